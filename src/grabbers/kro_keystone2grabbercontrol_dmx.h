#pragma once
// The "DMX" page of the keystone editor's side panel: for the one selected
// DMX grabber, "Define Fixture" (DMX) or "Set Patchfile" (Art-Net), and the
// grabber's colour matrix below. GUI thread only.
#include "grabbers/kro_keystone2grabber_dmx.h"
#include "mapping/kro_keystone2elementcontrol.h"
#include "widgets/kro_filenamebutton.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_textbutton.h"

class kro_keystone2grabbercontrol_dmx : public kro_keystone2elementcontrol {
public:
    enum : int { code_define_fixture = 4, code_patch_file = 5 };

    kro_keystone2grabbercontrol_dmx();
    ~kro_keystone2grabbercontrol_dmx() override;

    // The page's buttons take their own events.
    void handle_mouse(t_widget_mouse_event &) override {}
    void paint() override;
    void command(float code, float value, float value2, float origin) override;
    // The DMX grabber when exactly one element is selected and it is one.
    kro_keystone2grabber_dmx *selected_grabber();

    kro_textbutton define_button;
    kro_filenamebutton patch_button;
    // The notebook that shows the page: its scroll position moves the page.
    kro_panel *side_panel = nullptr;
};
