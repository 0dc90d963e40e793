#pragma once
// The live editor: the tabbed panel that owns the preload bank, the playlist
// and the keystone editor, and the packed show file.
#include "widgets/kro_widget.h"

class kro_editor : public kro_widget {
public:
    kro_editor() = default;
    int get_type_code() override { return 10; }
    // Called once per frame after the widget pass; draws the kiosk banner
    // while kiosk mode is on.
    void draw_kiosk_banner() {}
};

extern kro_editor *global_editor;
