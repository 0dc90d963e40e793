/*
 * Keeps a slider's value as a fraction, changes it from the pointer and paints it as a bar or a
 * level meter. A press or drag on an expanded slider runs through pointer_fraction into set_value,
 * which stores the fraction and then notifies the command target; get_value turns it into the real
 * range. The normal and the expanded box take turns as bbox, so activate and deactivate decide
 * both the painted size and whether the pointer may change the value. A layer slider also reports
 * each accepted change through a hook shared by its class, and a static flag keeps that report
 * from starting another one.
 */
#include "widgets/kro_slider.h"

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include <tinyxml.h>
#include <wx/utils.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_mustexist.h"
#include "core/kro_rect.h"
#include "widgets/kro_maptarget.h"
#include "widgets/kro_widgetregistry.h"

namespace {

bool window_shift_state()
{
    return ui_shift_down();
}

bool (*shift_source)() = window_shift_state;

t_rect as_rect(const t_widget_box &b)
{
    return t_rect(b.x1, b.y1, b.x2, b.y2);
}

// A present but unreadable number reads as 0, as the file format reads it;
// a NaN ("nan") is refused and counts as missing, so the value stays.
bool read_number(const TiXmlElement *element, const char *name, double &out)
{
    const char *text = element->Attribute(name);
    if (!text || std::isnan(std::strtod(text, nullptr)))
        return false;
    if (!xml_read_number(*element, name, out))
        out = 0.0;
    return true;
}

}  // namespace

bool kro_layerslider::transform_set_report_running = false;
std::function<void(kro_layerslider &)> kro_layerslider::sync_transform_set_hook;

// One source serves all sliders; passing null puts the window system's key state back.
void kro_slider::set_shift_source(bool (*source)())
{
    shift_source = source ? source : window_shift_state;
}

kro_slider::kro_slider()
{
    kro_widget::set_value(0.5f);  // no command target exists yet to tell
}

// Moves the right edge of all three boxes together and leaves their other sides alone, so an
// expanded box that differs in height still differs afterwards.
void kro_slider::set_x2(float v)
{
    bbox.x2 = v;
    normal_box.x1 = v;
    expanded_box.x1 = v;
}

void kro_slider::set_y2(float v)
{
    bbox.y2 = v;
    normal_box.y1 = v;
    expanded_box.y1 = v;
}

void kro_slider::set_bbox(float x1, float y1, float x2, float y2)
{
    bbox = {x1, y1, x2, y2};
    // With both boxes equal to bbox, is_expanded holds at once, so the slider takes presses and
    // drags without being activated first.
    normal_box = t_rect(x1, y1, x2, y2);
    expanded_box = normal_box;
}

void kro_slider::activate()
{
    kro_widget::activate();
    // The current box is saved only while it is not the expanded one. Otherwise a second activate
    // would overwrite normal_box with the expanded size and deactivate could no longer shrink the
    // slider.
    if (as_rect(bbox).differs(expanded_box)) {
        normal_box = as_rect(bbox);
        bbox = {expanded_box.x0, expanded_box.y0, expanded_box.x1, expanded_box.y1};
    }
}

void kro_slider::deactivate()
{
    // A normal box without area, such as the initial all-zero one, means that no size has been
    // saved; bbox then stays as it is instead of collapsing.
    if (normal_box.x1 - normal_box.x0 > 0 && normal_box.y1 - normal_box.y0 > 0)
        bbox = {normal_box.x0, normal_box.y0, normal_box.x1, normal_box.y1};
}

bool kro_slider::is_expanded()
{
    return as_rect(bbox).equals(expanded_box);
}

float kro_slider::get_value()
{
    // With loval 2, hival 4 and a stored value of 0.5 this gives 3.
    return static_cast<float>(loval + (hival - loval) * value);
}

void kro_slider::set_value(float v)
{
    // A NaN is dropped before anything is stored, and the target is not told either.
    if (std::isnan(v))
        return;
    kro_widget::set_value(v);
    if (command_target)
        tell_command_target(0, 0, 4.0f);
}

float kro_slider::pointer_fraction(const t_widget_mouse_event &event)
{
    const float w = event.x2 - event.x1, h = event.y2 - event.y1;
    // For a rectangle from x 100 to 300 that is 20 high, a pointer at x 150 gives 50 / 200 = 0.25.
    // A zero length with a non-zero offset gives an infinity, which the clamp below turns into 1
    // or 0; only 0 / 0 reaches the NaN test.
    float t = w > h ? (static_cast<float>(event.x) - event.x1) / w : (static_cast<float>(event.y) - event.y1) / h;
    if (std::isnan(t))
        t = 0;  // a rectangle of no size, painted nowhere
    if (t > 1)
        t = 1;
    else
        t = std::max(0.0f, t);
    // Rounds down, so a third becomes 0.333 and 1 is reached only at or beyond the far edge.
    return std::floor(t * 1000) / 1000;
}

void kro_slider::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    // This goes out for every event code and before the switch, so on a press or drag it carries
    // the value from before the set_value below, which then sends a command of its own.
    if (command_target)
        command_target->command(static_cast<float>(command_code), get_value(), 0, static_cast<float>(event.code));
    switch (event.code) {
    case mouse_press:
    case mouse_drag:
        if (is_expanded())
            set_value(pointer_fraction(event));
        break;
    case mouse_release: {
        kro_wptr<kro_widget> drop = kro_must(widget_registry, "widget registry").drop_target;
        // A release over nothing or over the slider itself counts as a click and expands it. Only
        // a release over another control can make a connection.
        if (!drop || drop.points_at(this)) {
            activate();
            break;
        }
        const int type = drop->get_type_code();
        // Code 3 is what a slider itself returns. Routes to these two kinds need Shift at the
        // moment of the drop; the mapping branch for 19 does not.
        if ((type == 3 || type == 22) && shift_source()) {
            add_route_to(drop);
        } else if (type == 19) {
            if (auto *facet = dynamic_cast<kro_maptarget *>(drop.get()))
                facet->connect_widget(kro_wptr<kro_widget>(this));
        }
        break;
    }
    case mouse_double_click:
        reset_to_default();
        break;
    case mouse_pressed_elsewhere:
        deactivate();
        break;
    default:
        break;
    }
}

void kro_slider::paint()
{
    gl_set_color(col_grey35);
    kro_widget::paint();
    t_rect bar = as_rect(bbox);
    if (horizontal) {
        // The bar keeps a tenth of the box's thickness free on both sides: a box 1 high gets a bar
        // from 0.1 to 0.9, and its length is the stored fraction of the width.
        const float inset = (bar.y1 - bar.y0) * 0.1f;
        bar.y0 += inset;
        bar.y1 -= inset;
        bar.x1 = bar.x0 + (bar.x1 - bar.x0) * static_cast<float>(value);
    } else {
        const float inset = (bar.x1 - bar.x0) * 0.1f;
        bar.x0 += inset;
        bar.x1 -= inset;
        bar.y1 = bar.y0 + (bar.y1 - bar.y0) * static_cast<float>(value);
    }
    gl_translate(0, 0, 0.01);
    gl_set_color(col_orange);
    bar.fill();
    gl_translate(0, 0, 0.01);
    gl_set_color(col_grey75);
    draw_bbox_outline();
    // Undoes the two lifts of 0.01 that put bar and outline in front of the box, so that whatever
    // is drawn next starts at the old depth.
    gl_translate(0, 0, -0.02);
}

// The "Slider" element:
//   <Slider value="0.5" [loval="2"] [hival="4"]><InnerWidget .../></Slider>
// "value" is the widget value (0..1), not the real value; "loval" is written
// only when it is not 0 and "hival" only when it is not 1.
void kro_slider::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement element("Slider");
    element.SetAttribute("value", xml_number_text(value));
    if (loval != 0)
        element.SetAttribute("loval", xml_number_text(loval));
    if (hival != 1)
        element.SetAttribute("hival", xml_number_text(hival));
    // The base class adds its part as a child of the local element. This has to come before
    // InsertEndChild, which stores a copy of the element as it is at that moment.
    kro_widget::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_slider::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    double v;
    // Missing attributes leave the members untouched, so the bounds that save_xml omits come out
    // as 0 and 1 on a newly built slider. The value goes through set_value and thus notifies the
    // target.
    if (read_number(element, "value", v))
        set_value(static_cast<float>(v));
    if (read_number(element, "loval", v))
        loval = static_cast<float>(v);
    if (read_number(element, "hival", v))
        hival = static_cast<float>(v);
    if (TiXmlElement *inner = element->FirstChildElement("InnerWidget"))
        kro_widget::load_xml(inner, context);
}

// --- level meter

namespace {

// Three bands across the box, green at the bottom through yellow at 0.33 and
// 0.66 of the height to red at the top.
void draw_meter_scale(const t_widget_box &b, float alpha)
{
    const float h = b.y2 - b.y1;
    const float ys[4] = {b.y1, b.y1 + 0.33f * h, b.y1 + 0.66f * h, b.y2};
    const float rgb[4][3] = {{0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    // Three bands of four corners, with two coordinates and four colour components each. Corner 2
    // of band 1 starts at vertices[12] and colors[24].
    float vertices[24];
    float colors[48];
    for (int band = 0; band < 3; ++band) {
        const int lo = band, hi = band + 1;
        const float quad[4][2] = {{b.x1, ys[lo]}, {b.x1, ys[hi]}, {b.x2, ys[hi]}, {b.x2, ys[lo]}};
        // Tells which of the four heights each corner lies on, so that neighbouring bands get the
        // same colour along their common edge.
        const int edge[4] = {lo, hi, hi, lo};
        for (int v = 0; v < 4; ++v) {
            vertices[band * 8 + v * 2] = quad[v][0];
            vertices[band * 8 + v * 2 + 1] = quad[v][1];
            for (int i = 0; i < 3; ++i)
                colors[band * 16 + v * 4 + i] = rgb[edge[v]][i];
            colors[band * 16 + v * 4 + 3] = alpha;
        }
    }
    const t_rgba current = gl_get_color();
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, colors);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    gl_draw_arrays(GL_QUADS, 0, 12);
    glDisableClientState(GL_COLOR_ARRAY);
    // The colour array changed GL's current colour behind the cache.
    glColor4f(current.r, current.g, current.b, current.a);
}

}  // namespace

// A vertical meter draws the scale twice: faint over the whole box, then opaque but clipped at the
// level. For a window rectangle from y 100 to 300 and a level of 0.5, the opaque part ends at 200.
void kro_audioslider::paint()
{
    if (horizontal) {
        kro_slider::paint();
        return;
    }
    gl_set_color(col_clear);
    kro_widget::paint();
    gl_translate(0, 0, 0.01);
    draw_meter_scale(bbox, 0.4f);
    gl_translate(0, 0, 0.01);
    {
        const float w = window_rect.x2 - window_rect.x1, h = window_rect.y2 - window_rect.y1;
        gl_scissor_guard scissor(window_rect.x1, window_rect.y1, window_rect.x1 + w,
                                 window_rect.y1 + h * static_cast<float>(level));
        draw_meter_scale(bbox, 1.0f);
    }
    gl_translate(0, 0, -0.02);
}

// --- layer slider

void kro_layerslider::set_command_target(const kro_wptr<kro_widget> &target, int code)
{
    // The layer that owns the slider sets `layer` itself after this call:
    // the widget set cannot tell a layer from another target.
    layer.reset();
    kro_slider::set_command_target(target, code);
}

void kro_layerslider::set_value(float v)
{
    if (std::isnan(v))
        return;
    kro_slider::set_value(v);
    if (transform_set_report_running || !track)
        return;
    if (!sync_transform_set_hook)
        return;
    // Clears the flag through a destructor, so that a hook that throws does not leave all later
    // reports switched off.
    struct running_flag {
        running_flag() { transform_set_report_running = true; }
        ~running_flag() { transform_set_report_running = false; }
    } running;
    sync_transform_set_hook(*this);
}
