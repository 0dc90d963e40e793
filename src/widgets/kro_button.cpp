/*
 * Turns value changes and mouse events into commands for the command target, and draws the
 * button's shaded box with a two-tone edge. Values enter through set_value and mouse events
 * through handle_mouse, which also keeps the pressed flag that paint and draw_frame read. Both
 * drawing methods take the current GL colour as the box colour, so the caller sets it first. They
 * offer their vertices to the draw batch and draw directly only when it refuses them.
 */
#include "widgets/kro_button.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include <tinyxml.h>

#include "core/kro_drawbatch.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_mustexist.h"
#include "core/kro_rect.h"
#include "widgets/kro_maptarget.h"
#include "widgets/kro_widgetregistry.h"

kro_button::kro_button()
{
    kro_button::set_value(0);
}

void kro_button::set_value(float v)
{
    if (std::isnan(v))
        return;  // refused: nothing stored, nothing told
    kro_widget::set_value(v);
    if (!command_target)
        return;
    // Read back, so that the target hears the value the base class holds. The origin tells on from
    // off at 0.01: a value of 0.5 sends origin 0, while 0.005 or a negative value sends 1.
    const float now = kro_widget::get_value();
    tell_command_target(now, 0, now > 0.01f ? 0.0f : 1.0f);
}

void kro_button::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    // The target is told before the flags below change, so during the command of a release pressed
    // is still true.
    if (command_target)
        command_target->command(static_cast<float>(command_code), get_value(), 0, static_cast<float>(event.code));
    switch (event.code) {
    case mouse_press:
        pressed = true;
        break;
    case mouse_release:
        // Both flags are settled before the drop, because offer_to_drop_target can throw.
        pressed = false;
        hovering = false;
        offer_to_drop_target();
        break;
    case mouse_left:
        hovering = false;
        break;
    case mouse_move:
        // Only the first move of a hover takes the time, so hover_start_ms marks its start and not
        // the latest move. A release or a leave clears the flag, and the next move starts a new
        // hover.
        if (!hovering) {
            hovering = true;
            hover_start_ms = show_clock_ms.load();
        }
        break;
    default:
        break;
    }
}

void kro_button::offer_to_drop_target()
{
    // A release with no drop target, or over the button itself, connects nothing. The type code is
    // a first filter; the cast below still decides.
    kro_widget *target = kro_must(widget_registry, "widget registry").drop_target.get_or_null();
    if (!target || target == static_cast<kro_widget *>(this) || target->get_type_code() != 19)
        return;
    // Dropping a button onto a facet of the programming map gives it an input
    // mapping; both weak pointers throw while a widget is not registered.
    kro_wptr<kro_widget> facet(target);
    kro_wptr<kro_widget> self(static_cast<kro_widget *>(this));
    if (kro_maptarget *map_facet = dynamic_cast<kro_maptarget *>(facet.get()))
        map_facet->connect_widget(self);
}

void kro_button::paint()
{
    // Taken before col_clear replaces it, as this is the colour the visible box is made of.
    t_rgba c = gl_get_color();
    if (pressed && highlight) {
        c.r += 0.25f;
        c.g += 0.25f;
        c.b += 0.25f;
    }
    gl_set_color(col_clear);
    kro_widget::paint();  // records the extents for picking; the fill is invisible
    // The shade counts in 255ths: the default 25 makes the y1 edge about 0.098 darker per channel
    // than the y2 edge, and 0 gives a flat box.
    const float k = shade / 255.0f;
    const t_rgba d{c.r - k, c.g - k, c.b - k, c.a};
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    const float vertices[8] = {bbox.x1, bbox.y1, bbox.x1, bbox.y2, bbox.x2, bbox.y2, bbox.x2, bbox.y1};
    const float colors[16] = {d.r, d.g, d.b, d.a, c.r, c.g, c.b, c.a, c.r, c.g, c.b, c.a, d.r, d.g, d.b, d.a};
    if (!draw_batch_add(batch_primitive::fan, vertices, 4, colors)) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, 0, colors);
        glVertexPointer(2, GL_FLOAT, 0, vertices);
        gl_draw_arrays(GL_TRIANGLE_FAN, 0, 4);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    // The colour stays clear on return, so whoever goes on drawing has to set one, as
    // paint_with_frame does.
    gl_set_color(col_clear);
}

void kro_button::draw_frame()
{
    const t_rgba c = gl_get_color();
    // The x1 and y2 edges are lighter than the box and the other two darker, which looks raised.
    // While pressed the signs swap with smaller steps, which looks sunken.
    float light = 0.2f, dark = -0.2f;
    if (pressed && highlight) {
        light = -0.04f;
        dark = 0.04f;
    }
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    const float l[3] = {c.r + light, c.g + light, c.b + light}, s[3] = {c.r + dark, c.g + dark, c.b + dark};
    // Four separate lines of two vertices each: the x1 and y2 edges come first, so that v < 4
    // below picks the light colour for just these two.
    const float vertices[16] = {bbox.x1, bbox.y1, bbox.x1, bbox.y2, bbox.x1, bbox.y2, bbox.x2, bbox.y2,
                                bbox.x2, bbox.y2, bbox.x2, bbox.y1, bbox.x2, bbox.y1, bbox.x1, bbox.y1};
    float colors[32];
    for (int v = 0; v < 8; ++v) {
        for (int i = 0; i < 3; ++i)
            colors[v * 4 + i] = v < 4 ? l[i] : s[i];
        // The frame is opaque whatever alpha the box colour has.
        colors[v * 4 + 3] = 1.0f;
    }
    if (draw_batch_add(batch_primitive::lines, vertices, 8, colors))
        return;
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, colors);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    gl_draw_arrays(GL_LINES, 0, 8);
    glDisableClientState(GL_COLOR_ARRAY);
    // The colour arrays changed GL's current colour behind the cache.
    glColor4f(c.r, c.g, c.b, c.a);
}

void kro_button::paint_with_frame()
{
    // Kept because paint ends with the clear colour, and draw_frame derives its edges from the
    // current one.
    const t_rgba c = gl_get_color();
    paint();
    gl_set_color(c);
    draw_frame();
}

void kro_button::paint_textured(unsigned texture, float u, float v)
{
    kro_widget::paint();
    // Lifts the picture off the box it covers. The shift is on the caller's matrix, so it is taken
    // back on the normal path and on an exception alike.
    gl_translate(0, 0, 0.01);
    try {
        gl_draw_textured_quad(bbox.x1 + 0.1f, bbox.y1 + 0.1f, bbox.x2 - 0.1f, bbox.y2 - 0.1f, u, v, texture);
    } catch (...) {
        gl_translate(0, 0, -0.01);
        throw;
    }
    gl_translate(0, 0, -0.01);
}

void kro_button::save_value_element(TiXmlNode *parent_node, const char *name, double v)
{
    if (!parent_node)
        return;
    TiXmlElement element(name);
    element.SetAttribute("value", xml_number_text(v));
    // The element must be complete before InsertEndChild, which stores a copy; later changes to
    // the local one would be lost.
    kro_widget::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_button::save_xml(TiXmlNode *parent_node)
{
    save_value_element(parent_node, "Button", get_value());
}

void kro_button::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    // A value that does not read as a number counts as missing.
    double v = 0;
    // The call is virtual, so a derived class reacts to a loaded value as to any other, and the
    // command target is told. A missing value leaves the current one.
    if (xml_read_number(*element, "value", v))
        set_value(static_cast<float>(v));
    if (TiXmlElement *inner = element->FirstChildElement("InnerWidget"))
        kro_widget::load_xml(inner, context);
}

void set_button_state_flag(kro_button *button, bool flag)
{
    button->state_flag = flag ? 1 : 0;
}
