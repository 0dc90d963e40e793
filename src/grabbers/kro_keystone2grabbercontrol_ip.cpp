/*
 * Shows two buttons that act on the one selected network grabber. The constructor aims both at the
 * page itself under different codes, so command() can tell them apart and pass the request on.
 * Both command() and paint() ask selected_grabber() anew, so nothing is cached: without a single
 * matching selection the page draws nothing and ignores commands.
 */
#include "grabbers/kro_keystone2grabbercontrol_ip.h"

#include <wx/intl.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"

kro_keystone2grabbercontrol_ip::kro_keystone2grabbercontrol_ip()
{
    const kro_wptr<kro_widget> self(this);
    sdp_button.set_text(wxGetTranslation("Make SDP file"));
    sdp_button.set_tooltip(wxGetTranslation("Create SDP file, copy to connected system, open with a media player"));
    sdp_button.set_x2(12);
    sdp_button.set_command_target(self, code_sdp_file);
    settings_button.set_text(wxGetTranslation("Open settings dialog"));
    settings_button.set_x2(12);
    settings_button.set_command_target(self, code_settings);
    set_bbox(0, 0, 20, 7);
}

kro_keystone2grabbercontrol_ip::~kro_keystone2grabbercontrol_ip() = default;

kro_keystone2grabber_ipsink *kro_keystone2grabbercontrol_ip::selected_grabber()
{
    if (selection.size() != 1)
        return nullptr;
    kro_keystone2element *e = selection.front().get_or_null();
    // The type tag is tested before the cast; a dead pointer, another type or a failed cast gives
    // null.
    return e && e->type == kro_keystone2grabber_ipsink::type_grabber_ip
               ? dynamic_cast<kro_keystone2grabber_ipsink *>(e)
               : nullptr;
}

void kro_keystone2grabbercontrol_ip::command(float code, float, float, float origin)
{
    kro_keystone2grabber_ipsink *grabber = selected_grabber();
    // Only an origin that truncates to 1 is acted on.
    if (!grabber || int(origin) != 1)
        return;
    if (int(code) == code_sdp_file)
        grabber->write_sdp_file();
    else if (int(code) == code_settings)
        grabber->settings_dialog();
}

void kro_keystone2grabbercontrol_ip::paint()
{
    if (!selected_grabber())
        return;
    const float w = get_width(), h = get_height();
    const float scroll = side_panel ? side_panel->get_scroll_position() : 0.0f;
    gl_matrix_guard page;
    // Scroll 1 leaves the page in place; 0, also used without a side panel, moves it down by its
    // whole height. With h = 7 and scroll 0.5 it is drawn 3.5 lower.
    gl_translate(0, -h * (1 - scroll), 0.01);
    {
        gl_lift_guard fill(0.01);
        gl_set_color(0.25f, 0.25f, 0.25f, 1);
        t_rect(0, 0, w, h).fill();
        gl_lift_guard outline(0.01);
        gl_set_color(0.75f, 0.75f, 0.75f, 1);
        t_rect(0, 0, w, h).outline();
    }
    gl_lift_guard buttons(0.03);
    float top = h - 0.5f;
    for (kro_textbutton *button : {&sdp_button, &settings_button}) {
        // The height comes off before drawing because top is the button's lower edge: with h = 7
        // and buttons 1 high they sit at 5.5 and 4.45.
        top -= button->get_height();
        gl_matrix_guard at;
        gl_translate(0.5, top, 0);
        gl_set_color(0.35f, 0.35f, 0.35f, 1);
        button->paint_with_frame();
        top -= 0.05f;
    }
}
