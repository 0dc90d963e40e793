#pragma once
// The live editor: the widget that fills the left half of the main canvas
// above the bottom-left panel. Its Live Editor page lists every clip of the
// show (drawn in list order, the last on top) with the "New Clip .." button.
// The other pages (preload bank, playlist, keystone editor, capture list),
// the tab row and the packed show file join with their own code.
//
// One instance, published through global_editor; GUI thread only.
#include <memory>
#include <vector>

#include "widgets/kro_choice.h"
#include "widgets/kro_textbutton.h"

class FramebufferObject;
class kro_cached_media;
class kro_clip;

class kro_editor : public kro_widget {
public:
    kro_editor();
    ~kro_editor() override;

    int get_type_code() override { return 10; }
    void paint() override;
    // Code 0 with origin 1, the New Clip button's release: the default clip.
    void command(float code, float value, float value2, float origin) override;

    bool is_live_editor_tab_active() const { return true; }
    // Called once per frame after the widget pass; draws the kiosk banner
    // while kiosk mode is on.
    void draw_kiosk_banner() {}

    // A new clip, registered but not listed.
    kro_wptr<kro_clip> create_clip();
    // A new listed clip showing the medium (none for an empty clip).
    kro_wptr<kro_clip> create_clip_for_media(kro_cached_media *medium);
    // Takes a listed clip out and deletes it (deferred while the program
    // runs); false for a clip the editor does not list. Throws "Null
    // pointer" for an empty pointer.
    bool remove_clip(const kro_wptr<kro_clip> &clip);
    // Draws the clip last.
    void raise_clip(const kro_wptr<kro_clip> &clip);
    // The projection-mapping output pass: the texture bound on the current
    // unit is its input, target its output, with the caller's projection and
    // viewport. Without keystone elements the picture passes unchanged.
    void keystone_output_pass(unsigned target);

    std::vector<kro_wptr<kro_clip>> clips;
    kro_textbutton new_clip_button;
    kro_textbutton active_only_label;
    kro_choice active_only_toggle;

private:
    std::unique_ptr<FramebufferObject> keystone_fbo;  // made at the first pass

    void paint_live_editor_page();
    float bottom_panel_height() const;
};

extern kro_editor *global_editor;
