/*
 * Paints a panel with one settings button and keeps that button aimed at the first selected
 * element. The button starts out aimed at the page itself; set_selection() redirects it, so its
 * command goes to the element without passing through this class. paint() works from back to
 * front, raising the depth before the outline and the button.
 */
#include "grabbers/kro_keystone2grabbercontrol_pixelserver.h"

#include <wx/intl.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"

kro_keystone2grabbercontrol_pixelserver::kro_keystone2grabbercontrol_pixelserver()
{
    set_bbox(0, 0, 20, 7);
    settings_button.set_text(wxGetTranslation("Open settings dialog"));
    settings_button.set_x2(12);
    settings_button.set_command_target(kro_wptr<kro_widget>(this), 0);
}

kro_keystone2grabbercontrol_pixelserver::~kro_keystone2grabbercontrol_pixelserver() = default;

void kro_keystone2grabbercontrol_pixelserver::set_selection(std::vector<kro_wptr<kro_keystone2element>> &list)
{
    // The base class takes a non-const reference, so it gets a copy and the caller's list stays as
    // it was for the test below.
    std::vector<kro_wptr<kro_keystone2element>> copy = list;
    kro_keystone2elementcontrol::set_selection(copy);
    // With an empty list or a dead first entry the button keeps its previous target.
    if (list.empty() || !list.front())
        return;
    settings_button.set_command_target(kro_wptr<kro_widget>(list.front()), 0);
}

void kro_keystone2grabbercontrol_pixelserver::paint()
{
    gl_matrix_guard matrix;
    gl_translate(0, 0, 0.01);
    gl_set_color(0.25f, 0.25f, 0.25f, 1);
    t_rect(bbox.x1, bbox.y1, bbox.x2, bbox.y2).fill();
    gl_translate(0, 0, 0.01);
    gl_set_color(0.75f, 0.75f, 0.75f, 1);
    t_rect(bbox.x1, bbox.y1, bbox.x2, bbox.y2).outline();
    gl_translate(bbox.x1 + 0.5, bbox.y2 - 0.55 - settings_button.get_height(), 0.01);
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    settings_button.paint_with_frame();
}
