/*
 * Keeps one warp point's position, texture coordinate, lattice place, colour and animation states,
 * and tells the owning element when they change. The setters for texture coordinate, grid and
 * colour go through publish, which runs moved and then the base's publish; animation, OSC input
 * and absolute placement stop at moved. Positions are relative to the element, so the absolute
 * calls add or subtract its offset. The element pointer may be null, and the code here tests it
 * before each use. Loading fills the fields directly and publishes at the end.
 */
#include "mapping/kro_keystone2pivot.h"

#include <algorithm>
#include <cmath>

#include <osc/OscReceivedElements.h>
#include <tinyxml.h>

#include "core/kro_glguards.h"
#include "core/kro_rect.h"
#include "mapping/kro_keystone2element.h"
#include "show/kro_editor.h"

namespace {

// The limit defaults to the one for positions, so a caller that reads a texture coordinate has to
// pass texcoord_limit itself.
void read_double(const TiXmlElement &node, const char *name, double &field,
                 double limit = kro_pivot::position_limit)
{
    kro_pivot::read_limited(node, name, field, limit);
}

// Texture coordinates: the output's share (0 .. 1) or, for the mask's own
// element, the mask's pixels.
constexpr double texcoord_limit = 1e6;

// "color" with r, g, b, a in the C locale, whatever the process locale.
void write_color(const t_rgba &c, TiXmlElement *parent)
{
    TiXmlElement node("color");
    node.SetAttribute("r", xml_number_text(c.r));
    node.SetAttribute("g", xml_number_text(c.g));
    node.SetAttribute("b", xml_number_text(c.b));
    node.SetAttribute("a", xml_number_text(c.a));
    parent->InsertEndChild(node);
}

}  // namespace

kro_keystone2pivot::kro_keystone2pivot(kro_keystone2element *element) : element(element), color(gl_get_color()) {}

kro_keystone2pivot::~kro_keystone2pivot() = default;

void kro_keystone2pivot::set_uv(double u, double v)
{
    u_coord = u;
    v_coord = v;
    publish();
}

void kro_keystone2pivot::set_grid(double u, double v)
{
    grid_u = u;
    grid_v = v;
    publish();
}

void kro_keystone2pivot::set_color(float r, float g, float b, float a)
{
    color = t_rgba{r, g, b, a};
    publish();
}

// A point at 0.5 in an element at 0.25 gives 0.75; a point without an element is already absolute.
void kro_keystone2pivot::get_absolute_position(double &x, double &y) const
{
    x = transX + (element ? element->transX : 0.0f);
    y = transY + (element ? element->transY : 0.0f);
}

// The inverse of get_absolute_position: 0.75 in an element at 0.25 stores 0.5. It ends in moved,
// so the base's publish does not run.
void kro_keystone2pivot::set_absolute_position(double x, double y)
{
    transX = static_cast<float>(x - (element ? element->transX : 0.0f));
    transY = static_cast<float>(y - (element ? element->transY : 0.0f));
    moved();
}

void kro_keystone2pivot::moved()
{
    if (element)
        element->mark_changed();
}

// The element is told first, so whatever the base's publish sets off comes after the element has
// been marked.
void kro_keystone2pivot::publish()
{
    moved();
    kro_pivot::publish();
}

bool kro_keystone2pivot::construction_shown() const { return element && element->bshowconstruction; }

// Takes position and colour; texture coordinate and grid place are not part of a state, so playing
// states back leaves them alone.
keystone_pivot_animateable kro_keystone2pivot::get_state()
{
    keystone_pivot_animateable s;
    s.transX = transX;
    s.transY = transY;
    s.color = color;
    return s;
}

void kro_keystone2pivot::apply_state(float t)
{
    const size_t n = states.size();
    // NaN needs its own test because it compares false with everything and would otherwise reach
    // the index casts below.
    if (std::isnan(t) || t < 0 || n == 0)
        return;
    const float lo_f = std::floor(t);
    float hi_f = std::ceil(t);
    // With three states, t = 2.5 has the ceiling 3, which is pulled back to 2; both ends are then
    // the last state and the point rests there. t = 3 leaves at the next test, before any
    // indexing.
    if (hi_f > static_cast<float>(n - 1))
        hi_f = static_cast<float>(n - 1);
    if (lo_f >= static_cast<float>(n))
        return;
    const keystone_pivot_animateable &lo = states[static_cast<size_t>(lo_f)];
    const keystone_pivot_animateable &hi = states[static_cast<size_t>(hi_f)];
    // t = 1.25 mixes three quarters of state 1 with one quarter of state 2; a whole t gives f = 0
    // and so exactly the lower state.
    const float f = t - lo_f;
    auto mix = [f](float a, float b) { return (b - a) * f + a; };
    color.r = mix(lo.color.r, hi.color.r);
    color.g = mix(lo.color.g, hi.color.g);
    color.b = mix(lo.color.b, hi.color.b);
    color.a = mix(lo.color.a, hi.color.a);
    const float lx = static_cast<float>(lo.transX), hx = static_cast<float>(hi.transX);
    const float ly = static_cast<float>(lo.transY), hy = static_cast<float>(hi.transY);
    transX = lx + (hx - lx) * f;
    transY = ly + (hy - ly) * f;
    moved();
}

void kro_keystone2pivot::handle_mouse(t_widget_mouse_event &event)
{
    if (event.code == mouse_press || event.code == mouse_release) {
        // Selecting comes before the base handles the event, so a drag that begins here starts
        // with this point in the selection.
        select_element();
        if (global_editor)
            global_editor->keystone_show_pivot_page();
    }
    kro_pivot::handle_mouse(event);
    // The base has to move the point first; publishing before it would announce the old position.
    if (event.code == mouse_drag)
        publish();
}

void kro_keystone2pivot::paint()
{
    gl_lift_guard lift(0.01);
    draw_handle(9, 9, true);
}

bool kro_keystone2pivot::receive_osc(const osc::ReceivedMessage &message, const wxString &message_id)
{
    if (message.ArgumentCount() == 0)
        return kro_widget::receive_osc(message, message_id);
    // With a message id the value is the second argument. A message that holds just the first one
    // goes to the widget.
    auto arg = message.ArgumentsBegin();
    if (!message_id.empty())
        ++arg;
    if (arg == message.ArgumentsEnd())
        return kro_widget::receive_osc(message, message_id);
    // All three number types widen to double so that the clamp runs before the narrowing to float;
    // an infinity ends on the nearer bound.
    double value = 0;
    if (arg->IsFloat())
        value = arg->AsFloatUnchecked();
    else if (arg->IsInt32())
        value = arg->AsInt32Unchecked();
    else if (arg->IsDouble())
        value = arg->AsDoubleUnchecked();
    else
        return kro_widget::receive_osc(message, message_id);
    const std::string address = message.AddressPattern();
    // Only the last part of the address counts: "/a/b/xposition" and a bare "xposition" name the
    // same field.
    const size_t slash = address.rfind('/');
    const std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
    float *field = name == "xposition" ? &transX : name == "yposition" ? &transY : nullptr;
    if (!field)
        return kro_widget::receive_osc(message, message_id);
    // A value that is no number leaves the point where it is.
    if (std::isnan(value))
        return true;
    *field = static_cast<float>(std::clamp(value, peer_lo, peer_hi));
    moved();
    return true;
}

void kro_keystone2pivot::save_states(TiXmlNode *parent)
{
    TiXmlElement list("Animateable");
    for (const keystone_pivot_animateable &s : states) {
        TiXmlElement state("AnimateableState");
        write_color(s.color, &state);
        state.SetAttribute("transX", xml_number_text(s.transX));
        state.SetAttribute("transY", xml_number_text(s.transY));
        list.InsertEndChild(state);
    }
    parent->InsertEndChild(list);
}

void kro_keystone2pivot::load_states(TiXmlElement *node, intptr_t)
{
    if (!node)
        return;
    // The first state is found by name, but the step to the next takes any sibling element.
    // Nothing is cleared beforehand, so states already in the list stay in front.
    for (TiXmlElement *s = node->FirstChildElement("AnimateableState"); s; s = s->NextSiblingElement()) {
        keystone_pivot_animateable state;
        const TiXmlElement *c = s->FirstChildElement("color");
        state.color = c ? color_from_xml(c) : gl_get_color();
        state.transX = 0;
        state.transY = 0;
        read_double(*s, "transX", state.transX);
        read_double(*s, "transY", state.transY);
        states.push_back(state);
    }
}

void kro_keystone2pivot::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement node("Keystone2Pivot");
    node.SetAttribute("u_coord", xml_number_text(u_coord));
    node.SetAttribute("v_coord", xml_number_text(v_coord));
    write_color(color, &node);
    kro_pivot::save_xml(&node);
    save_states(&node);
    // TinyXML inserts a copy, so the node must have all its attributes and children before this
    // line.
    parent_node->InsertEndChild(node);
}

void kro_keystone2pivot::load_xml(TiXmlElement *node, intptr_t context)
{
    if (!node)
        return;
    read_double(*node, "u_coord", u_coord, texcoord_limit);
    read_double(*node, "v_coord", v_coord, texcoord_limit);
    if (const TiXmlElement *c = node->FirstChildElement("color"))
        color = color_from_xml(c);
    // The base reads its own nested node, not this one; without that child its part of the point
    // stays as it was.
    if (TiXmlElement *p = node->FirstChildElement("Pivot"))
        kro_pivot::load_xml(p, context);
    load_states(node->FirstChildElement("Animateable"), context);
    publish();
}
