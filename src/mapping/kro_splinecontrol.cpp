/*
 * Evaluates, draws and edits a value curve through a row of draggable points in a unit square.
 * value_at turns x into a curve parameter by the end mode, interpolates by the curve type and
 * caches the result. Edits set dirty, and the next draw then spreads the points evenly between the
 * first and the last and refills the line strip. The points report to command and the menu reaches
 * the on_ handlers; both pass changes on to the command target. The curve owns its points although
 * it holds them by weak pointers, so clear_points deletes them.
 */
#include "mapping/kro_splinecontrol.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <GL/glew.h>
#include <tinyxml.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/tokenzr.h>

#include "core/kro_error.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_widgetregistry.h"

namespace {

// Floats per point in the copies the evaluation works on.
constexpr size_t point_stride = 3;

// Type choices a command may carry besides the menu (origin 1).
constexpr int command_set_catmull = 20006;
constexpr int command_set_linear = 20007;
constexpr int command_set_flat = 20008;

// For places that cannot go on without the point. It throws a string literal, not a
// std::exception, so only a catch (...) or a catch of const char * stops it.
kro_pivot &point_of(const kro_wptr<kro_pivot> &p)
{
    kro_pivot *point = p.get_or_null();
    if (!point)
        throw "Null pointer";
    return *point;
}

// NaN comes out as 0: it fails the first comparison, and std::max then keeps its first argument.
float clamp_unit(float v) { return v > 1 ? 1.0f : std::max(0.0f, v); }

}  // namespace

// --- Catmull-Rom

catmull_rom_spline::catmull_rom_spline(const float *source, size_t count, size_t stride)
{
    points.reserve(count);
    for (size_t i = 0; i < count; ++i)
        points.push_back({source[i * stride], source[i * stride + 1], source[i * stride + 2]});
}

// Takes t over the whole curve, 0 at the first point and 1 at the last, and gives each segment an
// equal share of it, however far apart its points lie.
catmull_rom_spline::point catmull_rom_spline::evaluate(float t) const
{
    const size_t n = points.size();
    if (n == 0)
        return {0, 0, 0};
    const float b = static_cast<float>(n - 1) * t;
    if (b <= 0 || std::isnan(b))
        return points[0];
    if (b >= static_cast<float>(n))
        return points[n - 1];
    // The whole part picks the segment and the rest is the position in it: with 5 points, t =
    // 0.625 gives b = 2.5, halfway between points 2 and 3.
    const size_t i = static_cast<size_t>(b);
    const float g = b - static_cast<float>(i);
    auto at = [&](size_t k) { return points[std::min(k, n - 1)]; };
    // The curve runs from q1 to q2, while q0 and q3 only shape its slope. At the ends the missing
    // neighbour is the end point repeated, which bends even a straight row a little: heights 0,
    // 0.25, 0.5 give 0.109 halfway through the first segment, not 0.125.
    const point q0 = i == 0 ? points[0] : at(i - 1), q1 = at(i), q2 = at(i + 1), q3 = at(i + 2);
    auto mix = [g](float a0, float a1, float a2, float a3) {
        return 0.5f * (2 * a1 + g * ((a2 - a0) + g * ((2 * a0 - 5 * a1 + 4 * a2 - a3) + g * (a3 + 3 * a1 - a0 - 3 * a2))));
    };
    return {mix(q0.x, q1.x, q2.x, q3.x), mix(q0.y, q1.y, q2.y, q3.y), mix(q0.z, q1.z, q2.z, q3.z)};
}

// --- the curve

wxBEGIN_EVENT_TABLE(kro_splinecontrol, wxEvtHandler)
    EVT_MENU(kro_splinecontrol::menu_remove_selected, kro_splinecontrol::on_remove_selected)
    EVT_MENU(kro_splinecontrol::menu_set_values, kro_splinecontrol::on_set_values)
    EVT_MENU(kro_splinecontrol::menu_set_catmull, kro_splinecontrol::on_set_catmull)
    EVT_MENU(kro_splinecontrol::menu_set_linear, kro_splinecontrol::on_set_linear)
    EVT_MENU(kro_splinecontrol::menu_set_flat, kro_splinecontrol::on_set_flat)
wxEND_EVENT_TABLE()

kro_splinecontrol::kro_splinecontrol()
{
    set_points({wxRealPoint(0, 0), wxRealPoint(0.25, 0.25), wxRealPoint(0.5, 0.5), wxRealPoint(0.75, 0.75),
                wxRealPoint(1, 1)});
}

kro_splinecontrol::kro_splinecontrol(const std::vector<wxRealPoint> &list) { set_points(list); }

kro_splinecontrol::~kro_splinecontrol() { clear_points(); }

// The new point is not yet in the list, so the caller must store it in points or delete it. Its
// command code 0 is how command recognises messages from points.
kro_pivot *kro_splinecontrol::make_point()
{
    auto *p = new kro_pivot(false);
    p->set_x2(0.04f);
    p->set_y2(0.04f);
    p->clamp_to_unit = true;
    p->set_command_target(kro_wptr<kro_widget>(this), 0);
    return p;
}

void kro_splinecontrol::add_point() { points.emplace_back(make_point()); }

// Replaces all points and also puts the type back to Catmull-Rom, so a caller wanting another type
// has to set it afterwards.
void kro_splinecontrol::set_points(const std::vector<wxRealPoint> &list, unsigned mode)
{
    clear_points();
    curve_type = type_catmull;
    end_mode = mode;
    dirty = true;
    for (const wxRealPoint &at : list) {
        add_point();
        kro_pivot &p = point_of(points.back());
        p.transX = static_cast<float>(at.x);
        p.transY = static_cast<float>(at.y);
    }
}

void kro_splinecontrol::clear_points()
{
    // A point may already have been deleted elsewhere; its weak pointer then yields null, and
    // deleting null does nothing.
    for (const kro_wptr<kro_pivot> &p : points)
        delete p.get_or_null();
    points.clear();
}

void kro_splinecontrol::set_end_mode(unsigned mode)
{
    end_mode = mode;
    dirty = true;
}

void kro_splinecontrol::set_pivot_flags(bool a, bool b)
{
    for (const kro_wptr<kro_pivot> &p : points)
        if (kro_pivot *point = p.get_or_null()) {
            point->spare_flag_a = a;
            point->spare_flag_b = b;
        }
}

// Flat x, y, 0 triples in list order, the layout that evaluate and catmull_rom_spline index with
// point_stride. Throws if a point is gone.
std::vector<float> kro_splinecontrol::point_coordinates() const
{
    std::vector<float> p;
    p.reserve(points.size() * point_stride);
    for (const kro_wptr<kro_pivot> &point : points) {
        const kro_pivot &q = point_of(point);
        p.insert(p.end(), {q.transX, q.transY, 0.0f});
    }
    return p;
}

// Turns x into the parameter v that evaluate takes, where 0 is the first point's x and 1 the last
// one's. The end mode decides what happens to an x outside that range.
double kro_splinecontrol::map_parameter(double x)
{
    const std::vector<float> p = point_coordinates();
    const size_t n = p.size() / point_stride;
    if (n == 0)
        return 0;
    const double f = p[0], l = p[(n - 1) * point_stride];
    // Past this check r is above zero, which the divisions below rely on.
    if (f >= l) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += p[i * point_stride + 1];
        return sum / static_cast<double>(n);
    }
    const double r = l - f;
    switch (end_mode) {
    case end_keep:
        return x <= f ? 0.0 : x >= l ? 1.0 : (x - f) / r;
    case end_repeat: {
        // Subtracting the floor also wraps values left of the range: over 0 to 1, x = 1.25 gives
        // 0.25 and x = -0.25 gives 0.75. The last point's own x gives 0, the start of the next
        // round.
        const double s = x / r - f / r;
        return s - std::floor(s);
    }
    case end_bounce: {
        const double s = x / r - f / r;
        const double w = s - std::floor(s);
        const double m = f + r / 2;
        // u tells how many range lengths x lies from the middle, and odd ones run backwards. Over
        // 0 to 1, x = 1.25 has w = 0.25 and u = 1.25, so k = 1 and the result is 0.75; x = 2.25
        // has k = 2 and gives 0.25.
        const double u = (std::fabs(x - m) + r / 2) / r;
        const long long k = static_cast<long long>(u);
        if (k % 2 == 0)
            return w;
        // Both edges of the range have u = 1 and w = 0. The left one must stay 0 and the right one
        // become 1, hence the test against the middle.
        return u == 1.0 && x <= m ? w : 1 - w;
    }
    default:
        return x;
    }
}

// Needs at least one point in p, since n - 1 would wrap round on an empty list; value_at sees to
// that.
double kro_splinecontrol::evaluate(const std::vector<float> &p, double v) const
{
    const size_t n = p.size() / point_stride;
    auto x_of = [&](size_t i) { return p[i * point_stride]; };
    auto y_of = [&](size_t i) { return p[i * point_stride + 1]; };
    const double f = x_of(0), l = x_of(n - 1);
    // Linear and flat search by position, so v is turned back into an x between the end points.
    // Catmull-Rom uses v directly and ignores the points' x.
    const double xe = f + (l - f) * v;
    switch (curve_type) {
    case type_linear:
        if (f >= xe)
            return y_of(0);
        if (xe >= l)
            return y_of(n - 1);
        // Searching from the right finds the last point at or before xe. The next point then lies
        // strictly after xe, so the divisor is above zero even when several points share an x.
        for (size_t i = n - 1; i-- > 0;)
            if (xe >= x_of(i)) {
                const float t = static_cast<float>((xe - x_of(i)) / (x_of(i + 1) - x_of(i)));
                return y_of(i) + t * (y_of(i + 1) - y_of(i));
            }
        return 0;
    case type_flat:
        if (xe <= f)
            return y_of(0);
        // Each point's height holds until the next point: with points at 0.25 and 0.5, xe = 0.3
        // takes the height of the one at 0.25.
        for (size_t i = n; i-- > 0;)
            if (xe >= x_of(i))
                return y_of(i);
        return 0;
    case type_catmull:
        // A Catmull-Rom curve can swing beyond the heights of its points, so the result is brought
        // back into 0 to 1.
        return clamp_unit(catmull_rom_spline(p.data(), n, point_stride).evaluate(static_cast<float>(v)).y);
    default:
        return 0;
    }
}

double kro_splinecontrol::value_at(double x)
{
    std::vector<float> p = point_coordinates();
    if (p.empty())
        return 0;
    const double v = map_parameter(x);
    // The cache serves the shape it was filled for only: a moved point, a new
    // type or end mode empties it, so that curves nobody draws follow too.
    if (p != cached_points || curve_type != cached_type || end_mode != cached_end_mode) {
        sample_cache.clear();
        cached_points = std::move(p);
        cached_type = curve_type;
        cached_end_mode = end_mode;
    }
    // The key is the mapped parameter, not x, so in the repeating modes positions that fold onto
    // the same v share one entry.
    const auto hit = sample_cache.find(v);
    if (hit != sample_cache.end())
        return hit->second;
    const double y = evaluate(cached_points, v);
    // A full cache is emptied rather than trimmed, which bounds its size at the cost of computing
    // some samples again.
    if (sample_cache.size() >= max_cached_samples)
        sample_cache.clear();
    sample_cache.emplace(v, y);
    return y;
}

// Moves the points as well as sampling the curve: every point after the first gets an evenly
// spaced x, so a sideways drag of an inner point does not last. Ends at 0.2 and 1 with 5 points
// give 0.2, 0.4, 0.6, 0.8, 1.
void kro_splinecontrol::rebuild_samples()
{
    dirty = false;
    const size_t n = points.size();
    if (n < 2)
        return;
    sample_cache.clear();
    const double f = point_of(points.front()).transX, l = point_of(points.back()).transX;
    const double step = (l - f) / static_cast<double>(n - 1);
    double x = f;
    for (size_t i = 1; i < n; ++i) {
        x += step;
        point_of(points[i]).transX = static_cast<float>(x);
    }
    // More samples for a narrow domain, at least 60 segments for a wide one.
    const double q = 16 / (l - f);
    // Rounded down to a multiple of 15: a width of 1 gives q = 16, raised to 64 and cut to 60, and
    // a width of 0.1 gives 160, cut to 150. Zero width makes q infinite and takes the 4095 branch,
    // so infinity is never cast to unsigned.
    const unsigned count = q > 4096 ? 4095u : static_cast<unsigned>(std::max(64.0, q)) / 15 * 15;
    vertices.clear();
    vertices.reserve(5 * (static_cast<size_t>(count) + 1));
    const float sample_step = 1.0f / static_cast<float>(count);
    float at = 0;
    const float lo = static_cast<float>(std::min(f, l)), hi = static_cast<float>(std::max(f, l));
    for (unsigned i = 0; i <= count; ++i) {
        const bool inside = at >= lo && at <= hi;
        // Five floats per vertex, x, y, red, green, blue, matching the stride and offsets in draw.
        // The line is yellow between the end points and white outside them.
        vertices.insert(vertices.end(), {at, static_cast<float>(value_at(at)), 1.0f, 1.0f, inside ? 0.0f : 1.0f});
        at += sample_step;
    }
}

// The path's first token is the point's number counted from 1, and the next names the child within
// that point. A number that is unreadable or out of range gives an empty pointer.
kro_wptr<kro_widget> kro_splinecontrol::find_pivot_widget(wxStringTokenizer &path)
{
    if (!path.HasMoreTokens())
        return {};
    long k = 0;
    if (!path.GetNextToken().ToLong(&k, 10) || k < 1 || static_cast<unsigned long>(k) > points.size())
        return {};
    const wxString child_name = path.HasMoreTokens() ? path.GetNextToken() : wxString();
    kro_wptr<kro_widget> child = point_of(points[static_cast<size_t>(k - 1)]).find_child(child_name);
    if (!child)
        return {};
    // The caller may change the point through the returned widget, so the samples are rebuilt at
    // the next draw.
    dirty = true;
    return child;
}

// --- drawing

void kro_splinecontrol::draw(bool draw_points)
{
    if (points.size() < 2)
        return;
    gl_matrix_mode_modelview();
    gl_matrix_guard base;
    gl_translate(0, 0, 0.01);
    kro_widget::paint();
    gl_scissor_guard scissor;
    scissor_intersect_extents();
    gl_matrix_guard unit_square;
    // From here on the widget is the unit square, so the points' transX and transY serve directly
    // as drawing coordinates.
    gl_scale(get_width(), get_height(), 1);
    // The ends are clamped before the rebuild because it spaces all the other points between them.
    for (kro_pivot *end : {&point_of(points.front()), &point_of(points.back())})
        end->transX = clamp_unit(end->transX);
    if (dirty)
        rebuild_samples();

    gl_translate(0, 0, 0.01);
    {
        gl_capability_guard smooth(GL_LINE_SMOOTH, true);
        const t_rgba colour = gl_get_color();
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(2, GL_FLOAT, 5 * sizeof(float), vertices.data());
        glColorPointer(3, GL_FLOAT, 5 * sizeof(float), vertices.data() + 2);
        gl_draw_arrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(vertices.size() / 5));
        glDisableClientState(GL_COLOR_ARRAY);
        // The colour array left the current colour at the last vertex's: the
        // state layer's record is made true again.
        glColor4f(colour.r, colour.g, colour.b, colour.a);
    }

    gl_translate(0, 0, 0.01);
    if (!draw_points)
        return;
    const t_widget_box r = get_window_extents();
    // Centres the 5 pixel handle on the point but keeps it inside the widget. At an extent of 100,
    // c = 0.5 gives -2.5 (47.5 to 52.5), c = 0 gives 0 (0 to 5) and c = 1 gives -5 (95 to 100).
    auto handle_offset = [](double extent, double c) {
        const double p = extent * c;
        double o = p - 2.5 >= 0 ? -2.5 : 0;
        if (p + o + 5 > extent)
            o = -5;
        return o;
    };
    for (const kro_wptr<kro_pivot> &entry : points) {
        kro_pivot &p = point_of(entry);
        gl_set_color(1, 1, 0, 1);
        gl_matrix_guard at;
        translate_pixels(handle_offset(double(r.x2) - r.x1, p.transX), handle_offset(double(r.y2) - r.y1, p.transY));
        p.draw_handle(5, 5, false);
    }
}

// --- editing

void kro_splinecontrol::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (command_target)
        command_target->command(static_cast<float>(command_code), get_value(), 0, static_cast<float>(event.code));
    if (event.code == mouse_right_release) {
        show_context_menu();
        return;
    }
    if (event.code != mouse_double_click || points.size() < 2)
        return;
    auto fraction = [](float at, float lo, float hi) {
        const float v = (at - lo) / (hi - lo);
        return v > 1 ? 1.0f : std::max(0.0f, v);
    };
    const float nx = fraction(static_cast<float>(event.x), event.x1, event.x2);
    const float ny = fraction(static_cast<float>(event.y), event.y1, event.y2);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const float a = point_of(points[i]).transX, b = point_of(points[i + 1]).transX;
        // Takes the first segment that spans the click, in whichever direction it runs. With
        // points at 0, 0.25 and 0.5, a click at 0.3 inserts at index 2; a click outside the end
        // points adds nothing.
        if (nx < std::min(a, b) || nx > std::max(a, b))
            continue;
        kro_pivot *p = make_point();
        p->transX = nx;
        p->transY = ny;
        points.insert(points.begin() + static_cast<std::ptrdiff_t>(i + 1), kro_wptr<kro_pivot>(p));
        dirty = true;
        return;
    }
}

void kro_splinecontrol::command(float code_value, float value, float value2, float origin_value)
{
    const int code = static_cast<int>(code_value);
    int origin = static_cast<int>(origin_value);
    if (code == 0 && origin == mouse_drag) {
        dirty = true;
        // A drag is passed on as origin 1, the code of a release, so a target that acts only on
        // releases follows the point while it moves.
        origin = 1;
    } else if (code == 0 && origin == mouse_right_release) {
        show_context_menu();
    } else if (origin == 1 && code >= command_set_catmull && code <= command_set_flat) {
        // The type is the distance from the first code, 20007 giving 1, so the three codes must
        // stay consecutive and in the order of the type constants.
        curve_type = code - command_set_catmull;
        dirty = true;
    }
    if (command_target)
        command_target->command(static_cast<float>(command_code), value, value2, static_cast<float>(origin));
}

// For edits made through the menu: marks the samples stale and sends the command target one
// command with origin 1.
void kro_splinecontrol::changed()
{
    dirty = true;
    if (command_target)
        command_target->command(static_cast<float>(command_code), 0, 0, 1.0f);
}

void kro_splinecontrol::show_context_menu()
{
    wxMenu menu;
    menu.Append(menu_remove_selected, wxGetTranslation("Remove selected pivots"),
                wxGetTranslation("Use this to remove selected pivots"));
    menu.Append(menu_set_values, wxGetTranslation("Set pivot values"), wxGetTranslation("Use this to set pivot values"));
    // On the heap because AppendSubMenu hands it to the parent menu, which deletes it.
    auto *types = new wxMenu;
    types->Append(menu_set_catmull, wxGetTranslation("Set catmull"), wxGetTranslation("Use this for the curve type catmull"));
    types->Append(menu_set_linear, wxGetTranslation("Set linear"), wxGetTranslation("Use this for the curve type linear"));
    types->Append(menu_set_flat, wxGetTranslation("Set flat"), wxGetTranslation("Use this for the curve type flat"));
    menu.AppendSubMenu(types, wxGetTranslation("Curve type"), wxGetTranslation("Select different curve types"));
    // The right click that led here must not stay the registry's pressed widget while the menu is
    // open.
    if (widget_registry)
        widget_registry->pressed.reset();
    const int chosen = current_asker().popup_menu(menu, *this);
    if (chosen == wxID_NONE)
        return;
    wxCommandEvent event(wxEVT_MENU, chosen);
    event.SetEventObject(&menu);
    // Handled before the call returns, so the event may point at the menu on the stack. The event
    // table picks the handler by the chosen id.
    ProcessEvent(event);
}

void kro_splinecontrol::on_remove_selected(wxCommandEvent &)
{
    const size_t n = points.size();
    if (n < 2)
        return;
    // The first and last points stay even when selected, because they set the curve's range. With
    // points 0, 2 and 4 of five selected, only point 2 goes.
    std::vector<kro_wptr<kro_pivot>> kept{points.front()};
    for (size_t i = 1; i + 1 < n; ++i) {
        kro_pivot *p = &point_of(points[i]);
        if (!kro_pivot::selected_pivots.count(p)) {
            kept.push_back(points[i]);
            continue;
        }
        // The selection holds plain pointers, so the point must leave it before it is deleted.
        kro_pivot::selected_pivots.erase(p);
        // The point may be the one whose mouse event opened the menu: it
        // goes with the next frame pass, not now.
        if (widget_registry) {
            widget_registry->remove_overlay(kro_wptr<kro_widget>(p));
            widget_registry->queue_deletion(kro_wptr<kro_widget>(p));
        } else {
            delete p;
        }
    }
    kept.push_back(points.back());
    points = kept;
    changed();
}

void kro_splinecontrol::on_set_values(wxCommandEvent &)
{
    float sum_x = 0, sum_y = 0;
    int count = 0;
    for (const kro_wptr<kro_pivot> &entry : points) {
        kro_pivot &p = point_of(entry);
        if (!kro_pivot::selected_pivots.count(&p))
            continue;
        sum_x += p.transX;
        sum_y += p.transY;
        ++count;
    }
    if (count == 0)
        return;
    // The dialog shows the middle of the selected points, and a new value moves the group by the
    // difference: x of 0.2 and 0.4 show 0.3, and entering 0.5 gives 0.4 and 0.6.
    const float mean_x = sum_x / static_cast<float>(count), mean_y = sum_y / static_cast<float>(count);
    wxString text_x = wxString::FromUTF8(fixed_number_text(mean_x, 6));
    wxString text_y = wxString::FromUTF8(fixed_number_text(mean_y, 6));
    if (!current_asker().enter_two_values(text_x, text_y))
        return;
    // Text that is no finite number falls back to the mean, which leaves that axis unmoved.
    // ToCDouble expects a decimal point whatever the locale.
    auto read = [](const wxString &text, float fallback) {
        double v = 0;
        return text.Strip(wxString::both).ToCDouble(&v) && std::isfinite(v) ? static_cast<float>(v) : fallback;
    };
    const float new_x = read(text_x, mean_x), new_y = read(text_y, mean_y);
    for (const kro_wptr<kro_pivot> &entry : points) {
        kro_pivot &p = point_of(entry);
        if (!kro_pivot::selected_pivots.count(&p))
            continue;
        // Each point is clamped by itself, so a group pushed against an edge loses its spacing.
        p.transX = std::clamp((p.transX - mean_x) + new_x, 0.0f, 1.0f);
        p.transY = std::clamp((p.transY - mean_y) + new_y, 0.0f, 1.0f);
    }
    changed();
}

void kro_splinecontrol::on_set_catmull(wxCommandEvent &)
{
    curve_type = type_catmull;
    changed();
}

void kro_splinecontrol::on_set_linear(wxCommandEvent &)
{
    curve_type = type_linear;
    changed();
}

void kro_splinecontrol::on_set_flat(wxCommandEvent &)
{
    curve_type = type_flat;
    changed();
}

// --- the "SplineCurve" element
//
//   <SplineCurve>
//     <Pivot scale= transX= transY= transZ=><Button .../></Pivot>   one per point
//   </SplineCurve>
//
// Reading takes the first "Pivot" child and every element after it, whatever
// its name. Curve type and end mode are the owner's to store.

void kro_splinecontrol::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement node("SplineCurve");
    // A lost point throws here, before the parent node has been touched.
    for (const kro_wptr<kro_pivot> &p : points)
        point_of(p).save_xml(&node);
    parent_node->InsertEndChild(node);
}

void kro_splinecontrol::load_xml(TiXmlElement *node, intptr_t context)
{
    TiXmlElement *curve = node ? node->FirstChildElement("SplineCurve") : nullptr;
    if (!curve)
        return;
    // The new points are gathered apart, so a failed read leaves the current curve as it was.
    std::vector<kro_pivot *> read;
    auto discard = [&read] {
        for (kro_pivot *p : read)
            delete p;
    };
    try {
        for (TiXmlElement *e = curve->FirstChildElement("Pivot"); e; e = e->NextSiblingElement()) {
            // Stored before it is loaded, so that discard also deletes a point whose own load
            // throws.
            read.push_back(make_point());
            read.back()->load_xml(e, context);
        }
    } catch (const std::exception &e) {
        report_error(e.what());
        discard();
        return;
    } catch (...) {
        report_error("Cannot load animation curve");
        discard();
        return;
    }
    // From here nothing is read any more, so the old points can go. An element without any Pivot
    // child leaves the curve empty; value_at then returns 0 and draw shows nothing.
    clear_points();
    for (kro_pivot *p : read)
        points.emplace_back(p);
    dirty = true;
}
