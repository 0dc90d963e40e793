#pragma once
// The "Network" page of the keystone editor's side panel: for the one
// selected network grabber, "Make SDP file" and "Open settings dialog".
// GUI thread only.
#include "grabbers/kro_keystone2grabber_ipsink.h"
#include "mapping/kro_keystone2elementcontrol.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_textbutton.h"

class kro_keystone2grabbercontrol_ip : public kro_keystone2elementcontrol {
public:
    enum : int { code_sdp_file = 4, code_settings = 5 };

    kro_keystone2grabbercontrol_ip();
    ~kro_keystone2grabbercontrol_ip() override;

    // The page's buttons take their own events.
    void handle_mouse(t_widget_mouse_event &) override {}
    void paint() override;
    void command(float code, float value, float value2, float origin) override;
    // The network grabber when exactly one element is selected and it is one.
    kro_keystone2grabber_ipsink *selected_grabber();

    kro_textbutton sdp_button;
    kro_textbutton settings_button;
    // The notebook that shows the page: its scroll position moves the page.
    kro_panel *side_panel = nullptr;
};
