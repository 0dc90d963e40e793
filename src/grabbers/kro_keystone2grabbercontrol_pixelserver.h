#pragma once
// The "Pixel Server" page of the keystone editor's side panel: one button,
// "Open settings dialog", that sends the first selected grabber the command
// that opens its settings. GUI thread only.
#include <vector>

#include "mapping/kro_keystone2elementcontrol.h"
#include "widgets/kro_textbutton.h"

class kro_keystone2grabbercontrol_pixelserver : public kro_keystone2elementcontrol {
public:
    kro_keystone2grabbercontrol_pixelserver();
    ~kro_keystone2grabbercontrol_pixelserver() override;

    // The page's button takes its own events.
    void handle_mouse(t_widget_mouse_event &) override {}
    // The grey panel with its outline, the button at its top left.
    void paint() override;
    // The button then speaks to the first element of the list.
    void set_selection(std::vector<kro_wptr<kro_keystone2element>> &list) override;

    kro_textbutton settings_button;
};
