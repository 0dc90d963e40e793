#include "widgets/kro_choice.h"

#include <cmath>

#include "core/kro_drawbatch.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"

namespace {
// 0 becomes 1; anything else, 1 included, becomes 0.
float toggled(double value)
{
    return static_cast<float>(std::fabs(std::trunc(value - 1)));
}
}  // namespace

kro_choice::kro_choice()
{
    group.clear();
    kro_choice::set_value(0);
    label = "x";
    alignment = 1;
}

void kro_choice::set_value(float v)
{
    if (std::isnan(v))
        return;
    kro_button::set_value(v);
    if (kro_widget::get_value() <= 0.5f)
        return;
    // Members are set through the button so that none walks its own group in
    // turn; each tells its own target.
    for (size_t i = 0; i < group.size(); ++i) {
        kro_choice *member = group[i].get();  // a destroyed member throws "Null pointer"
        member->kro_button::set_value(kro_widget::get_value() > 0.5f ? 0.0f : 1.0f);
    }
}

void kro_choice::handle_mouse(t_widget_mouse_event &event)
{
    if (event.code == mouse_release)
        kro_choice::set_value(toggled(value));
    kro_button::handle_mouse(event);
}

void kro_choice::paint()
{
    if (kro_widget::get_value() > 0.5f)
        kro_textbutton::paint();
    else
        kro_button::paint();
}

void kro_choice::save_xml(TiXmlNode *parent_node)
{
    save_value_element(parent_node, "Choice", value);
}

void kro_choice::load_xml(TiXmlElement *element, intptr_t context)
{
    // The button's reader: its set_value is this choice's, so the group reacts.
    kro_button::load_xml(element, context);
}

void kro_toggleabletextbutton::handle_mouse(t_widget_mouse_event &event)
{
    // The toggle itself runs without a target, so that the click reaches the
    // target once, as the mouse command below; members switched off by the
    // group still tell their own targets.
    const kro_wptr<kro_widget> target = command_target;
    command_target.reset();
    try {
        if (event.code == mouse_release)
            kro_choice::set_value(toggled(value));
        kro_button::handle_mouse(event);
    } catch (...) {
        command_target = target;
        throw;
    }
    command_target = target;
    kro_textbutton::handle_mouse(event);
}

void kro_toggleabletextbutton::paint()
{
    if (kro_widget::get_value() > 0.5f) {
        const t_rgba c = gl_get_color();
        gl_set_color(c.r, 0, 0, c.a);
    }
    kro_textbutton::paint();
}

void kro_openpanelchoice::paint()
{
    kro_widget::paint();
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    t_rect(bbox.x1, bbox.y1, bbox.x2, bbox.y2).fill();
    draw_frame();
    gl_push_matrix();
    const float w = bbox.x2 - bbox.x1, h = bbox.y2 - bbox.y1;
    if (kro_widget::get_value() > 0.5f) {
        gl_translate(0, w, 0);
        gl_rotate(-90, 0, 0, 1);
    }
    const float v[6] = {0.2f * w, 0.2f * h, 0.2f * w, 0.8f * h, 0.8f * w, 0.5f * h};
    gl_set_color(col_grey05);
    if (!draw_batch_add(batch_primitive::triangles, v, 3)) {
        glVertexPointer(2, GL_FLOAT, 0, v);
        gl_draw_arrays(GL_TRIANGLES, 0, 3);
    }
    gl_set_color(col_grey75);
    if (!draw_batch_add(batch_primitive::loop, v, 3)) {
        glVertexPointer(2, GL_FLOAT, 0, v);
        gl_draw_arrays(GL_LINE_LOOP, 0, 3);
    }
    gl_pop_matrix();
}

void kro_choicegroup::link()
{
    for (kro_choice *m : choices)
        for (kro_choice *o : choices)
            if (m != o)
                m->group.push_back(kro_wptr<kro_choice>(o));
}
