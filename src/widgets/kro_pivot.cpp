/*
 * Moves draggable handles alone or as a group, and stores their positions in XML. An independent
 * pivot moves by itself; the others share one static selection, which a press updates and a drag
 * shifts from the origins taken at that press. Drawing measures how far the handle is scaled to
 * its pixel size, and dragging converts pointer distance with that ratio, so a pivot has to be
 * painted before it can follow the pointer properly.
 */
#include "widgets/kro_pivot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <strings.h>

#include <tinyxml.h>
#include <wx/utils.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "widgets/kro_showchanged.h"

// Holds plain pointers without owning them. The destructor takes its pivot out; otherwise a later
// group move would write through a dangling pointer.
std::set<kro_pivot *> kro_pivot::selected_pivots;

namespace {

bool window_shift_state() { return ui_shift_down(); }
bool (*shift_source)() = window_shift_state;

// The bounds may come in either order.
bool between(double v, double a, double b) { return v >= std::min(a, b) && v <= std::max(a, b); }

void clamp_into_unit(kro_pivot &p)
{
    p.transX = std::clamp(p.transX, 0.0f, 1.0f);
    p.transY = std::clamp(p.transY, 0.0f, 1.0f);
    p.moved();
}

void read_field(const TiXmlElement &element, const char *name, float &field, double limit)
{
    // Read as a double so that the limit applies before narrowing to float. A missing or refused
    // number leaves the field as it was.
    double v = field;
    if (kro_pivot::read_limited(element, name, v, limit))
        field = static_cast<float>(v);
}

// "inf", "-inf" and "nan" as a stream writes them (the number reader takes
// none of them).
bool non_finite_text(const char *text, double &out)
{
    if (!text)
        return false;
    const double sign = *text == '-' ? -1 : 1;
    if (*text == '-' || *text == '+')
        ++text;
    // Only three letters are compared, ignoring case, so "Infinity" is accepted too.
    if (strncasecmp(text, "inf", 3) == 0) {
        out = sign * HUGE_VAL;
        return true;
    }
    if (strncasecmp(text, "nan", 3) == 0) {
        out = std::nan("");
        return true;
    }
    return false;
}

}  // namespace

// Counts numbers that were refused as well as those pulled back to their limit.
long kro_pivot::clamped_reads = 0;
double kro_pivot::position_limit = FLT_MAX;

bool kro_pivot::read_limited(const TiXmlElement &element, const char *name, double &field, double limit)
{
    double v = 0;
    if (!xml_read_number(element, name, v) && !non_finite_text(element.Attribute(name), v))
        return false;
    // NaN is refused and leaves the field alone. Infinity is refused only when the limit is
    // FLT_MAX or more; with a limit of 1000, "-inf" goes on to the next check and becomes -1000.
    if (std::isnan(v) || (std::isinf(v) && limit >= FLT_MAX)) {
        ++clamped_reads;
        return false;
    }
    if (v > limit || v < -limit) {
        ++clamped_reads;
        v = v > 0 ? limit : -limit;
    }
    field = v;
    return true;
}

float kro_pivot::peer_position(double v) const
{
    // Clamping would let NaN through, since its comparisons are false.
    if (std::isnan(v))
        return 0;
    return static_cast<float>(clamp_to_unit ? std::clamp(v, 0.0, 1.0) : std::clamp(v, peer_lo, peer_hi));
}

kro_pivot::kro_pivot(bool independent) : independent(independent)
{
    // Each forwarder gets this pivot and the setter for its axis; publish writes the other way,
    // from the position to the forwarders.
    xposition.target = kro_wptr<kro_pivot>(this);
    xposition.setter = &kro_pivot::set_x_from_forwarder;
    yposition.target = kro_wptr<kro_pivot>(this);
    yposition.setter = &kro_pivot::set_y_from_forwarder;
    add_child("xposition", &xposition);
    add_child("yposition", &yposition);
}

kro_pivot::~kro_pivot() { selected_pivots.erase(this); }

bool kro_pivot::shift_held() { return shift_source(); }

// A null source brings the window's own shift state back, so shift_held can call the pointer
// without a check.
void kro_pivot::set_shift_source(bool (*source)()) { shift_source = source ? source : window_shift_state; }

void kro_pivot::handle_mouse(t_widget_mouse_event &event)
{
    kro_button::handle_mouse(event);
    if (event.code == mouse_press || event.code == mouse_right_press) {
        press_x = static_cast<float>(event.x);
        press_y = static_cast<float>(event.y);
        // An independent pivot neither reads nor changes the shared selection.
        if (independent) {
            origin_x = transX;
            origin_y = transY;
            return;
        }
        // Pressing a pivot that is already selected keeps the group, so the whole group can be
        // dragged without shift. Pressing another one without shift starts a new selection.
        if (!shift_held() && !selected_pivots.count(this))
            selected_pivots.clear();
        selected_pivots.insert(this);
        for (kro_pivot *p : selected_pivots) {
            p->origin_x = p->transX;
            p->origin_y = p->transY;
        }
        return;
    }
    if (event.code != mouse_drag)
        return;
    // Within 10 pixels of the canvas edge the drag is ignored and the pivots stay where they last
    // were.
    if (!between(event.x, 10, canvas_width - 10) || !between(event.y, 10, canvas_height - 10))
        return;
    // Pixels per unit of the pivot's box as last painted; nothing to measure
    // against before it has a painted size.
    const double per_x = (static_cast<double>(window_rect.x2) - window_rect.x1) / (bbox.x2 - bbox.x1);
    const double per_y = (static_cast<double>(window_rect.y2) - window_rect.y1) / (bbox.y2 - bbox.y1);
    if (!std::isfinite(per_x) || !std::isfinite(per_y) || per_x == 0 || per_y == 0)
        return;
    // Converts pixels to box units, then to the units in force before scale_to_pixels. A box 2
    // units wide painted 100 pixels wide gives 50 pixels per unit, so 25 pixels are 0.5 box units,
    // or 0.05 with a ratio of 0.1.
    const double dx = pixel_ratio_x * (event.x - press_x) / per_x;
    const double dy = pixel_ratio_y * (event.y - press_y) / per_y;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    if (independent) {
        transX = static_cast<float>(origin_x + dx);
        transY = static_cast<float>(origin_y + dy);
        moved();
        return;
    }
    // Each pivot moves from its own origin, so clamping does not add up: from 0.9, an offset of
    // 0.3 stops at 1, and going back to 0.05 gives 0.95.
    for (kro_pivot *p : selected_pivots) {
        p->transX = static_cast<float>(p->origin_x + dx);
        p->transY = static_cast<float>(p->origin_y + dy);
        if (p->clamp_to_unit)
            clamp_into_unit(*p);
        else
            p->moved();
    }
}

void kro_pivot::on_press()
{
    // Only the first press records, which keeps the starting position; later positions are
    // recorded on release.
    if (snapshots.empty())
        record(kro_wptr<kro_widget>(this));
}

void kro_pivot::on_release()
{
    record(kro_wptr<kro_widget>(this));
    // A pivot dragged away from where the press found it changed its owner.
    if (transX != origin_x || transY != origin_y)
        widget_show_changed();
}

void kro_pivot::restore(wxRealPoint snapshot)
{
    transX = static_cast<float>(snapshot.x);
    transY = static_cast<float>(snapshot.y);
    moved();
    // Origin 1 lets the target tell a restored position from the origin 100 that publish sends.
    if (command_target)
        command_target->command(static_cast<float>(command_code), 0, 0, 1.0f);
}

void kro_pivot::publish()
{
    if (command_target)
        command_target->command(static_cast<float>(command_code), get_value(), 0, 100.0f);
    // The qualified calls bypass any override in the forwarders, which hold setters leading back
    // into this pivot.
    xposition.kro_widget::set_value(static_cast<float>(transX + home_x));
    yposition.kro_widget::set_value(static_cast<float>(transY + home_y));
}

void kro_pivot::set_home(float x, float y)
{
    transX = x;
    transY = y;
    home_x = x;
    home_y = y;
    moved();
}

void kro_pivot::begin_move_selection()
{
    // Has to run before a series of move_selection_by calls, whose offsets are totals from these
    // origins: 1 and then 2 ends 2 away, not 3.
    for (kro_pivot *p : selected_pivots) {
        p->origin_x = p->transX;
        p->origin_y = p->transY;
    }
}

void kro_pivot::move_selection_by(float dx, float dy)
{
    for (kro_pivot *p : selected_pivots) {
        p->transX = p->origin_x + dx;
        p->transY = p->origin_y + dy;
        if (p->clamp_to_unit)
            clamp_into_unit(*p);
        else
            p->moved();
    }
}

void kro_pivot::draw_handle(float width_px, float height_px, bool outline)
{
    gl_matrix_guard matrix;
    gl_translate(transX, transY, transZ);
    gl_scale(scale, scale, 1);
    // An independent pivot keeps the colour its caller has set.
    if (!independent)
        gl_set_color(selected_pivots.count(this) ? col_yellow : col_grey75);
    double before[16], after[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, before);
    scale_to_pixels(width_px, height_px);
    gl_get_matrix(GL_MODELVIEW_MATRIX, after);
    // Dividing the diagonal elements leaves the factor scale_to_pixels applied: 2 before and 0.1
    // after give 0.05. A zero or non-finite scale keeps the last usable ratio.
    if (before[0] != 0 && before[5] != 0 && std::isfinite(after[0] / before[0]) &&
        std::isfinite(after[5] / before[5])) {
        pixel_ratio_x = static_cast<float>(after[0] / before[0]);
        pixel_ratio_y = static_cast<float>(after[5] / before[5]);
    }
    gl_set_capability(GL_TEXTURE_2D, false);
    gl_set_capability(GL_TEXTURE_RECTANGLE_ARB, false);
    kro_widget::paint();
    if (outline) {
        gl_set_color(col_grey75);
        kro_widget::draw_bbox_outline();
    }
}

void kro_pivot::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement element("Pivot");
    element.SetAttribute("scale", xml_number_text(scale));
    element.SetAttribute("transX", xml_number_text(transX));
    element.SetAttribute("transY", xml_number_text(transY));
    element.SetAttribute("transZ", xml_number_text(transZ));
    kro_button::save_xml(&element);
    // InsertEndChild adds a copy, so the attributes and the button's part must be in the element
    // before this point.
    parent_node->InsertEndChild(element);
}

void kro_pivot::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    read_field(*element, "scale", scale, position_limit);
    read_field(*element, "transX", transX, position_limit);
    read_field(*element, "transY", transY, position_limit);
    read_field(*element, "transZ", transZ, position_limit);
    // Called once, after all four fields are read, so that nothing reacts to a half-loaded
    // position.
    moved();
    if (TiXmlElement *button = element->FirstChildElement("Button"))
        kro_button::load_xml(button, context);
}
