/*
 * Paints one side-panel page and passes its button commands on to the selected element. Painting
 * and commands each look the grabber up afresh through selected_grabber(), so no pointer to it is
 * kept between calls, and both do nothing when that gives null.
 */
#include "grabbers/kro_keystone2grabbercontrol_dmx.h"

#include <wx/intl.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"

kro_keystone2grabbercontrol_dmx::kro_keystone2grabbercontrol_dmx()
    : patch_button(wxGetTranslation("Patch files (*.krodmxpatch)|*.krodmxpatch"))
{
    const kro_wptr<kro_widget> self(this);
    define_button.set_text(wxGetTranslation("Define Fixture"));
    define_button.set_x2(8);
    define_button.set_command_target(self, code_define_fixture);
    patch_button.set_text(wxGetTranslation("Set Patchfile"));
    patch_button.set_x2(8);
    patch_button.set_command_target(self, code_patch_file);
    set_bbox(0, 0, 20, 7);
}

kro_keystone2grabbercontrol_dmx::~kro_keystone2grabbercontrol_dmx() = default;

// A selected entry may no longer resolve to an element, so null is checked before the type is
// read.
kro_keystone2grabber_dmx *kro_keystone2grabbercontrol_dmx::selected_grabber()
{
    if (selection.size() != 1)
        return nullptr;
    kro_keystone2element *e = selection.front().get_or_null();
    return e && e->type == kro_keystone2grabber_dmx::type_grabber_dmx ? dynamic_cast<kro_keystone2grabber_dmx *>(e)
                                                                       : nullptr;
}

void kro_keystone2grabbercontrol_dmx::command(float code, float, float, float origin)
{
    kro_keystone2grabber_dmx *grabber = selected_grabber();
    if (!grabber)
        return;
    // Code and origin must both match: code 5 with origin 9 reads the patch file, code 5 with
    // origin 1 does nothing.
    if (int(code) == code_define_fixture && int(origin) == 1)
        grabber->define_fixture();
    else if (int(code) == code_patch_file && int(origin) == 9)
        grabber->patch_readfile(patch_button.get_text());
}

void kro_keystone2grabbercontrol_dmx::paint()
{
    kro_keystone2grabber_dmx *grabber = selected_grabber();
    if (!grabber)
        return;
    const float h = get_height();
    const float scroll = side_panel ? side_panel->get_scroll_position() : 0.0f;
    gl_matrix_guard page;
    // At scroll 1 the page sits at its origin; at 0.25 and height 8 it moves down by 6.
    gl_translate(0, -h * (1 - scroll), 0.01);
    kro_textbutton &button = grabber->dmx_sendtype == kro_keystone2grabber_dmx::send_artnet
                                 ? static_cast<kro_textbutton &>(patch_button)
                                 : define_button;
    const float bh = button.get_height();
    {
        gl_matrix_guard at;
        gl_translate(0.1, h - bh - 0.1, 0);
        gl_set_color(0.35f, 0.35f, 0.35f, 1);
        button.paint_with_frame();
    }
    gl_matrix_guard at;
    // The matrix's top lies two button rows down, leaving one row empty beneath the button.
    gl_translate(0.1, h - 2 * (bh + 0.1) - grabber->colormatrix.get_height(), 0);
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    grabber->colormatrix.paint();
}
