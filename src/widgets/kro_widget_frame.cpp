// The per-frame pass and the mouse entry of the widget set: activity expiry,
// picking from the extents recorded while painting, capture, drop targets,
// edge resizing, and the base paint, update and mouse handling of a widget.
#include <algorithm>
#include <memory>
#include <cmath>
#include <map>

#include <wx/utils.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_mustexist.h"
#include "core/kro_rect.h"
#include "platform/kro_criticalregion.h"
#include "widgets/kro_route.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetregistry.h"

// Drives the widgets through a frame and through a mouse event. The frame function expires idle
// widgets, runs the registry's frame pass with extents recording switched on if the list of
// extents is empty, then draws drag feedback over the result. The mouse function flips the pointer
// into the bottom-up pixels of those records, picks the nearest one, lets a pressed widget
// override the pick, and hands the event to the registry. The picking projection has to be set
// before extents are recorded, since both the records and each widget's window_rect are computed
// through it.
kro_widget_frame_hooks widget_frame_hooks;

namespace {

// Keyed by the widget's address taken at insertion: a weak-pointer key would
// be nulled in place when its widget dies. Destroyed widgets leave the table.
struct active_entry {
    // Weak, so an entry does not keep its widget alive; expire_active drops entries whose widget
    // has gone.
    kro_wptr<kro_widget> widget;
    int since_ms;
};
// Allocated once and never deleted, so the table is still usable by widgets destroyed while the
// program's statics are being torn down.
std::map<const kro_widget *, active_entry> &active_widgets()
{
    static auto *table = new std::map<const kro_widget *, active_entry>();
    return *table;
}

std::vector<t_widget_extents_in_inwcoord> &extents()
{
    static auto *list = new std::vector<t_widget_extents_in_inwcoord>();
    return *list;
}

// True while painting widgets should append their extents. widget_frame_update sets it around the
// frame pass.
bool picking = false;
// Viewport as x, y, width, height, and a column-major projection. Until they are set, the identity
// and the 1 by 1 viewport map -1..1 to 0..1.
int picking_viewport[4] = {0, 0, 1, 1};
double picking_projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The times are read and written under the region, so a reader never sees the list between a push
// and the trim that follows it.
struct frame_times {
    kro_criticalregion region;
    std::deque<int> times;
};
frame_times &frame_time_list()
{
    static auto *list = new frame_times();
    return *list;
}

t_widget_cursor requested_cursor = t_widget_cursor::arrow;  // what the widgets asked for last
t_widget_cursor shown_cursor = t_widget_cursor::arrow;      // what the canvas was told last
bool dispatching_mouse = false;

// Tells the canvas only about a real change, and nothing during a dispatch: there the requests
// merely overwrite requested_cursor, and the last one is shown after the dispatch.
void show_requested_cursor()
{
    if (dispatching_mouse || requested_cursor == shown_cursor)
        return;
    shown_cursor = requested_cursor;
    if (widget_frame_hooks.show_cursor)
        widget_frame_hooks.show_cursor(shown_cursor);
}

// The sizing cursor of a widget's hot edges, the arrow when none is hot.
t_widget_cursor cursor_for_edges(uint32_t flags)
{
    const bool left = flags & edge_hot_left, right = flags & edge_hot_right;
    const bool top = flags & edge_hot_top, bottom = flags & edge_hot_bottom;
    // Corners are tested before single edges; otherwise top plus left would end as a plain
    // vertical sizing cursor.
    if ((top && left) || (bottom && right))
        return t_widget_cursor::size_nwse;
    if ((top && right) || (bottom && left))
        return t_widget_cursor::size_nesw;
    if (top || bottom)
        return t_widget_cursor::size_ns;
    if (left || right)
        return t_widget_cursor::size_we;
    return t_widget_cursor::arrow;
}

// gluProject: object point through modelview and projection to window pixels.
void project(const double *mv, const double *proj, const int *vp, double x, double y, double z, double &wx,
             double &wy, double &wz)
{
    // Matrices are column-major as OpenGL returns them: element 4 * column + row, with the
    // translation in 12 to 14.
    double eye[4], clip[4];
    for (int r = 0; r < 4; ++r)
        eye[r] = mv[r] * x + mv[4 + r] * y + mv[8 + r] * z + mv[12 + r];
    for (int r = 0; r < 4; ++r)
        clip[r] = proj[r] * eye[0] + proj[4 + r] * eye[1] + proj[8 + r] * eye[2] + proj[12 + r] * eye[3];
    // A zero w would divide by zero, so the clip coordinates are then used undivided.
    const double w = clip[3] != 0.0 ? clip[3] : 1.0;
    const double nx = clip[0] / w, ny = clip[1] / w, nz = clip[2] / w;
    // Maps -1..1 onto the viewport: with vp = {0, 0, 1000, 500}, nx = 0.5 gives 750 and ny = 0
    // gives 250. Depth ends in 0..1, smaller being nearer.
    wx = vp[0] + (nx * 0.5 + 0.5) * vp[2];
    wy = vp[1] + (ny * 0.5 + 0.5) * vp[3];
    wz = nz * 0.5 + 0.5;
}

// The corners may come in either order, as a mirrored modelview yields them, and points on the
// border count as inside.
bool inside(float x1, float y1, float x2, float y2, float x, float y)
{
    return x >= std::min(x1, x2) && x <= std::max(x1, x2) && y >= std::min(y1, y2) && y <= std::max(y1, y2);
}

int shift_held()
{
    return ui_shift_down() ? 1 : 0;
}

}  // namespace

t_widget_cursor widget_requested_cursor()
{
    return requested_cursor;
}

// The request is stored even during a dispatch, when showing it is put off.
void widget_request_cursor(t_widget_cursor cursor)
{
    requested_cursor = cursor;
    show_requested_cursor();
}

// --- picking

void kro_widget::clear_extents_list()
{
    // An empty list is also the signal for widget_frame_update to record anew, so this is how
    // stale extents get replaced after a layout change.
    extents().clear();
}

const std::vector<t_widget_extents_in_inwcoord> &kro_widget::extents_list()
{
    return extents();
}

// Reads the current OpenGL state, so it must run while the projection and viewport used for
// painting the widgets are in force.
void kro_widget::cache_picking_projection()
{
    const gl_box vp = gl_get_viewport();
    const int viewport[4] = {static_cast<int>(vp.x), static_cast<int>(vp.y), static_cast<int>(vp.width),
                             static_cast<int>(vp.height)};
    double projection[16];
    gl_get_matrix(GL_PROJECTION_MATRIX, projection);
    set_picking_projection(viewport, projection);
}

void kro_widget::set_picking_projection(const int viewport[4], const double projection[16])
{
    std::copy(viewport, viewport + 4, picking_viewport);
    std::copy(projection, projection + 16, picking_projection);
}

bool kro_widget::picking_enabled()
{
    return picking;
}

void kro_widget::set_picking_enabled(bool on)
{
    picking = on;
}

// Projects two opposite corners of the bbox at z = 0, so the rectangle fits the widget as long as
// the modelview does not rotate it. window_rect keeps the full rectangle, while the picking record
// is cut to the scissor box: a widget part hidden by scissoring cannot be picked, yet still counts
// for is_mouse_over.
void kro_widget::record_for_picking(const double modelview[16], bool scissor_on, const t_widget_box &scissor)
{
    double wx1, wy1, wz1, wx2, wy2, wz2;
    project(modelview, picking_projection, picking_viewport, bbox.x1, bbox.y1, 0, wx1, wy1, wz1);
    project(modelview, picking_projection, picking_viewport, bbox.x2, bbox.y2, 0, wx2, wy2, wz2);
    window_rect = {static_cast<float>(wx1), static_cast<float>(wy1), static_cast<float>(wx2),
                   static_cast<float>(wy2)};
    // The first corner's depth stands for the whole widget when hits are sorted.
    t_widget_extents_in_inwcoord record{window_rect.x1, window_rect.y1, window_rect.x2, window_rect.y2, wz1, id};
    if (scissor_on) {
        t_rect r = t_rect(window_rect.x1, window_rect.y1, window_rect.x2, window_rect.y2)
                       .intersection(t_rect(scissor.x1, scissor.y1, scissor.x2, scissor.y2));
        record.x1 = r.x0;
        record.y1 = r.y0;
        record.x2 = r.x1;
        record.y2 = r.y1;
    }
    extents().push_back(record);
}

// Takes window pixels with y counted from the bottom, and returns the ids under the point, nearest
// first; empty when nothing is hit. Records 7, 8 and 9 with depths 0.5, 0.2 and 0.5 come back as
// 8, 7, 9.
std::deque<int> widget_pick(int x, int y)
{
    // Pointers into the list are enough here, because nothing is appended to it before the ids are
    // copied out.
    std::vector<const t_widget_extents_in_inwcoord *> hits;
    for (const t_widget_extents_in_inwcoord &r : extents())
        if (inside(r.x1, r.y1, r.x2, r.y2, static_cast<float>(x), static_cast<float>(y)))
            hits.push_back(&r);
    // Records of equal depth keep their painting order, so the widget
    // painted first wins among equals.
    std::stable_sort(hits.begin(), hits.end(), [](auto *a, auto *b) { return a->depth < b->depth; });
    std::deque<int> ids;
    for (auto *r : hits)
        ids.push_back(r->id);
    return ids;
}

// --- activity

void kro_widget::activate()
{
    auto &table = active_widgets();
    auto found = table.find(this);
    // Activating an active widget just restarts its four seconds.
    if (found != table.end()) {
        found->second.since_ms = show_clock_ms.load();
        return;
    }
    table.emplace(this, active_entry{kro_wptr<kro_widget>(this), show_clock_ms.load()});
}

// Erases by address without dereferencing it, so it can be called for a widget already being
// destroyed; an unknown address changes nothing.
void kro_widget::forget_active(const kro_widget *widget)
{
    active_widgets().erase(widget);
}

bool kro_widget::is_active(const kro_widget *widget)
{
    return active_widgets().count(widget) != 0;
}

// Ends the activity of widgets left alone for more than 4000 ms. One activated at 1000 is kept at
// 5000 and expires at 5001, unless the mouse is over it; hovering does not restart the time, so a
// late one expires on the first call after the pointer leaves.
void kro_widget::expire_active(int now_ms)
{
    auto &table = active_widgets();
    for (auto it = table.begin(); it != table.end();) {
        kro_widget *widget = it->second.widget.get_or_null();
        if (!widget) {
            it = table.erase(it);
            continue;
        }
        if (it->second.since_ms + 4000 < now_ms && !widget->is_mouse_over()) {
            // Erased before deactivate is called, so is_active already answers false there, and
            // the iterator has moved past the removed entry.
            it = table.erase(it);
            widget->deactivate();
            continue;
        }
        ++it;
    }
}

// --- mouse position tests

bool kro_widget::is_mouse_over()
{
    // Compares against window_rect as last recorded, not against the bbox, so a widget moved since
    // then is still tested at its old place.
    const t_pixel m = gl_mouse_position();
    return inside(window_rect.x1, window_rect.y1, window_rect.x2, window_rect.y2, static_cast<float>(m.x),
                  static_cast<float>(m.y));
}

bool kro_widget::is_mouse_near()
{
    const t_pixel m = gl_mouse_position();
    // The corners are ordered first so that the 20 pixel margin grows outwards: 200..100 becomes
    // 80..220.
    const float x1 = std::min(window_rect.x1, window_rect.x2) - 20, x2 = std::max(window_rect.x1, window_rect.x2) + 20;
    const float y1 = std::min(window_rect.y1, window_rect.y2) - 20, y2 = std::max(window_rect.y1, window_rect.y2) + 20;
    return inside(x1, y1, x2, y2, static_cast<float>(m.x), static_cast<float>(m.y));
}

// --- base painting and pixel spaces

void kro_widget::record_painted_extents()
{
    if (!picking)
        return;
    // The modelview is read at the moment of the call, so this has to run under the same transform
    // the widget is painted with.
    double modelview[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, modelview);
    const bool scissor_on = gl_scissor_enabled();
    t_widget_box corners;
    if (scissor_on) {
        t_rect c = gl_get_scissor_corners();
        corners = {c.x0, c.y0, c.x1, c.y1};
    }
    record_for_picking(modelview, scissor_on, corners);
}

void kro_widget::paint()
{
    // Recorded before anything is drawn, while the modelview is still the caller's.
    record_painted_extents();
    if ((routes_out && !routes_out->empty()) || (routes_in && !routes_in->empty())) {
        t_rgba c = gl_get_color();
        gl_set_color(c.r, c.g - 0.2f, c.b - 0.2f, c.a);  // a red tint marks widgets with routes
    }
    t_rect(bbox.x1, bbox.y1, bbox.x2, bbox.y2).fill();
}

void kro_widget::draw_bbox_outline()
{
    t_rect(bbox.x1, bbox.y1, bbox.x2, bbox.y2).outline();
}

void kro_widget::draw_mouse_marker()
{
    // Without the depth test the marker shows over whatever was painted before it. It is 0.3 by
    // 0.2 units, centred on the mouse.
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    const t_point2d m = mouse_position_in_ui_units();
    const t_rect marker(static_cast<float>(m.x - 0.15), static_cast<float>(m.y - 0.1), static_cast<float>(m.x + 0.15),
                        static_cast<float>(m.y + 0.1));
    gl_set_color(col_outline);
    marker.fill();
    gl_set_color(col_grey75);
    marker.outline();
}

void kro_widget::translate_x(float fraction, float offset)
{
    // With a width of 4, a fraction of 0.5 and an offset of 1, the move is 3 units.
    gl_translate(get_width() * fraction + offset, 0, 0);
}

void kro_widget::translate_y(float fraction, float offset)
{
    gl_translate(0, get_width() * fraction + offset, 0);  // the width, as callers expect
}

void kro_widget::scissor_to_extents()
{
    // Relies on window_rect, so the extents must have been recorded under the present layout. The
    // scissor test is left on for the caller's drawing.
    gl_set_scissor(gl_box{window_rect.x1, window_rect.y1, window_rect.x2 - window_rect.x1,
                          window_rect.y2 - window_rect.y1});
    gl_enable_scissor_counted();
}

// Narrows the scissor box already set instead of replacing it, so a nested widget cannot draw
// outside its parent's box. The former box is not kept here; a caller that needs it again must
// save it.
void kro_widget::scissor_intersect_extents()
{
    t_rect r = t_rect(window_rect.x1, window_rect.y1, window_rect.x2, window_rect.y2)
                   .intersection(gl_get_scissor_corners());
    gl_set_scissor(gl_box{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
    gl_enable_scissor_counted();
}

// Scales so that the bbox covers w by h pixels. The canvas is 17 units wide, so u is pixels per
// unit. Dividing by m[0] and m[5] cancels the scale already in force: on a 1700 pixel canvas u is
// 100, a bbox 2 units wide at scale 1 covers 200 pixels, and w = 50 gives a factor of 0.25. The
// bbox and the current scale must not be zero.
void kro_widget::scale_to_pixels(double w, double h)
{
    const double u = canvas_width / 17.0;
    double m[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, m);
    gl_scale(w / ((bbox.x2 - bbox.x1) * u * m[0]), h / ((bbox.y2 - bbox.y1) * u * m[5]), 1);
}

void kro_widget::translate_pixels(double dx, double dy)
{
    const double u = canvas_width / 17.0;
    double m[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, m);
    // Pixels are turned into units of the current scale: with u = 100 and m[0] = 0.5, 50 pixels
    // become 1 unit.
    gl_translate(dx / (u * m[0]), dy / (u * m[5]), 0);
}

// Replaces the modelview outright, so callers push it first if they need it back, and leaves
// modelview as the current matrix mode.
void kro_widget::set_pixel_space(int w, int h, int px, int py)
{
    const double u = canvas_width / 17.0;
    gl_matrix_mode_modelview();
    gl_load_identity();
    const double sx = w / ((bbox.x2 - bbox.x1) * u), sy = h / ((bbox.y2 - bbox.y1) * u);
    // The bbox corner is subtracted already scaled, since the translation is applied outside the
    // scale: bbox.x1 then lands on px / u, which is pixel px, and bbox.x2 lands w pixels further.
    gl_translate(px / u - bbox.x1 * sx, py / u - bbox.y1 * sy, 1);
    gl_scale(sx, sy, 1);
}

// --- per-frame update

void kro_widget::update()
{
    // The fader's value is set before the routes are evaluated, so they work with this frame's
    // value. The list and its size are checked again in each round because evaluating a route may
    // change them.
    if (fader && fader->type != 0)
        set_value(static_cast<float>(widget_fader_value(fader)));
    for (size_t i = 0; routes_out && i < routes_out->size(); ++i)
        (*routes_out)[i].get()->evaluate();  // a null entry throws "Null pointer"
    evaluate_conditions();
}

// A condition that fires is removed, and j stays put because its successor slides into the slot:
// when the second of three fires, the third is evaluated next at index 1.
void kro_widget::evaluate_conditions()
{
    size_t j = 0;
    while (conditions && j < conditions->size()) {
        if (evaluate_conditional_callback((*conditions)[j])) {
            // The command may have cleared the list.
            if (conditions && j < conditions->size())
                conditions->erase(conditions->begin() + static_cast<std::ptrdiff_t>(j));
        } else {
            ++j;
        }
    }
}

// --- base mouse handling

void kro_widget::handle_mouse(t_widget_mouse_event &event)
{
    switch (event.code) {
    case mouse_press:
        mouse_down = true;
        break;
    case mouse_release:
        mouse_down = false;
        break;
    case mouse_double_click:
        routes_shown = !routes_shown;
        break;
    // The pointer has gone, so no edge may stay hot; otherwise a later drag would still resize.
    case mouse_left:
        widget_request_cursor(t_widget_cursor::arrow);
        edge_flags &= ~(edge_hot_left | edge_hot_right | edge_hot_top | edge_hot_bottom);
        break;
    case mouse_move: {
        const float x = static_cast<float>(event.x), y = static_cast<float>(event.y);
        const float w = event.x2 - event.x1, h = event.y2 - event.y1;
        // The grab zone is 10 pixels, but at most a third of the widget, so a small one keeps a
        // middle that is not an edge: a width of 15 gives 5.
        const float tol_x = std::min(10.0f, w / 3), tol_y = std::min(10.0f, h / 3);
        // Widget units per pixel, kept together with the offset for the drag that may follow.
        drag_scale[0] = get_width() / w;
        drag_scale[1] = get_height() / h;
        bool left = false, right = false, top = false, bottom = false;
        if ((edge_flags & edge_right) && event.x2 - x < tol_x) {
            right = true;
            // Chosen so that the pointer's present position maps exactly onto the edge, which
            // keeps it from jumping when the drag starts. With bbox.x2 = 4, a scale of 0.01 and x
            // = 395 the offset is 0.05; dragging to 405 gives 4.1.
            drag_offset[0] = bbox.x2 - x * drag_scale[0];
        } else if ((edge_flags & edge_left) && x - event.x1 < tol_x) {
            left = true;
            drag_offset[0] = bbox.x1 - x * drag_scale[0];
        }
        // y counts from the bottom, so the top edge is at y2.
        if ((edge_flags & edge_top) && event.y2 - y < tol_y) {
            top = true;
            drag_offset[1] = bbox.y2 - y * drag_scale[1];
        } else if ((edge_flags & edge_bottom) && y - event.y1 < tol_y) {
            bottom = true;
            drag_offset[1] = bbox.y1 - y * drag_scale[1];
        }
        // Last move's hot edges are dropped before the new ones are set, since the flags share a
        // word with the edges that permit resizing.
        edge_flags &= ~(edge_hot_left | edge_hot_right | edge_hot_top | edge_hot_bottom);
        if (left)
            edge_flags |= edge_hot_left;
        if (right)
            edge_flags |= edge_hot_right;
        if (top)
            edge_flags |= edge_hot_top;
        if (bottom)
            edge_flags |= edge_hot_bottom;
        widget_request_cursor(cursor_for_edges(edge_flags));
        if (widget_frame_hooks.show_status)
            widget_frame_hooks.show_status("[ " + tooltip + " ]");
        break;
    }
    case mouse_drag: {
        // Hot edges come from the last move and are not recomputed while dragging, so the grabbed
        // edge stays grabbed even when the pointer outruns it. With none hot the drag is ignored
        // here.
        if (!(edge_flags & (edge_hot_left | edge_hot_right | edge_hot_top | edge_hot_bottom)))
            break;
        const float x = static_cast<float>(event.x), y = static_cast<float>(event.y);
        const float nx = x * drag_scale[0] + drag_offset[0], ny = y * drag_scale[1] + drag_offset[1];
        // Edges that are not hot are passed on unchanged, so a corner moves two sides and an edge
        // one.
        on_user_resize((edge_flags & edge_hot_left) ? nx : bbox.x1, (edge_flags & edge_hot_bottom) ? ny : bbox.y1,
                       (edge_flags & edge_hot_right) ? nx : bbox.x2, (edge_flags & edge_hot_top) ? ny : bbox.y2);
        break;
    }
    default:
        break;
    }
}

// --- the frame pass and the mouse entry

void widget_record_frame_time(int ms)
{
    frame_times &list = frame_time_list();
    kro_criticalregion_guard guard(list.region);
    list.times.push_back(ms);
    // Keeps the newest 50 times.
    if (list.times.size() > 50)
        list.times.pop_front();
}

// n times span n - 1 intervals: 50 times covering 980 ms give 49 * 1000 / 980 = 50 frames per
// second. Fewer than two times, or a span of zero, give 0 instead of a division by zero.
float gui_frame_rate()
{
    frame_times &list = frame_time_list();
    kro_criticalregion_guard guard(list.region);
    const size_t n = list.times.size();
    if (n < 2 || list.times.back() == list.times.front())
        return 0.0f;
    return static_cast<float>((n - 1) * 1000.0 / (list.times.back() - list.times.front()));
}

void widget_frame_update()
{
    // One reading of the clock serves both the expiry and the frame time.
    const int now = show_clock_ms.load();
    kro_widget::condition_millis = show_clock_double.load();
    kro_widget::expire_active(now);

    kro_widgetregistry &registry = kro_must(widget_registry, "widget registry");
    // Extents are recorded only when the list has been emptied; in other frames the old records go
    // on serving the mouse.
    picking = extents().empty();
    if (picking)
        extents().reserve(registry.widget_count());
    registry.frame_pass();
    // Recording ends once something was recorded. If nothing was, it stays on.
    picking = extents().empty();

    // Drag feedback.
    gl_matrix_mode_texture();
    // Both matrix stacks are saved and set to identity, so the feedback is drawn in plain canvas
    // units whatever the frame pass left behind.
    gl_push_matrix();
    gl_load_identity();
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_load_identity();
    kro_widget *pressed = registry.pressed.get_or_null();
    if (pressed) {
        const int t = pressed->get_type_code();
        bool marker = false;
        if (t == 1 || t == 6 || t == 8 || t == 14 || t == 16 || t == 25 || t == 27) {
            marker = true;
        } else if (t == 3 || t == 19) {
            kro_widget *drop = registry.drop_target.get_or_null();
            // The connecting line needs shift held and a drop target of type 3 other than the
            // pressed widget itself.
            if (drop && drop != pressed && shift_held() && drop->get_type_code() == 3) {
                const t_point2d m = mouse_position_in_ui_units();
                // Window pixels to canvas units: on a 1700 pixel canvas k is 0.01, so pixel 500
                // becomes 5.
                const double k = 17.0 / canvas_width;
                gl_capability_guard smooth(GL_LINE_SMOOTH, true);
                gl_capability_guard depth(GL_DEPTH_TEST, false);
                gl_set_color(col_yellow);
                const float line[4] = {static_cast<float>(m.x), static_cast<float>(m.y),
                                       static_cast<float>(pressed->window_rect.x1 * k),
                                       static_cast<float>(pressed->window_rect.y1 * k)};
                // OpenGL keeps just the pointer to this local array, so the draw call has to
                // follow before the block ends.
                glVertexPointer(2, GL_FLOAT, 0, line);
                gl_draw_arrays(GL_LINES, 0, 2);
            }
            marker = true;
        }
        // Near the pressed widget, within 20 pixels, the marker is left out.
        if (marker && !pressed->is_mouse_near())
            pressed->draw_mouse_marker();
    }
    if (widget_frame_hooks.draw_kiosk_banner)
        widget_frame_hooks.draw_kiosk_banner();
    widget_record_frame_time(now);
    // A pop acts on the stack of the current mode, so the mode is selected before each one. The
    // pass ends in modelview mode.
    gl_matrix_mode_modelview();
    gl_pop_matrix();
    gl_matrix_mode_texture();
    gl_pop_matrix();
    gl_matrix_mode_modelview();
}

void widget_dispatch_mouse(int button, int type, int x, int y)
{
    if (!widget_registry)
        return;
    kro_widgetregistry &reg = *widget_registry;
    // A captured drag may run outside the canvas, so the pointer is clamped first and then
    // flipped: on a canvas 600 high, y = 0 becomes 600.
    x = std::clamp(x, 0, canvas_width);
    y = std::clamp(y, 0, canvas_height);
    y = canvas_height - y;

    std::deque<int> ids = widget_pick(x, y);
    kro_wptr<kro_widget> target;
    // The records may be older than the widgets, so an id is looked up only if the registry still
    // has it.
    if (!ids.empty() && reg.has_id(ids.front()))
        target = reg.get_by_id(ids.front());

    if (kro_widget *pressed = reg.pressed.get_or_null()) {
        // While a widget is pressed it receives the events wherever the pointer is; the pick then
        // serves just to find the drop target.
        target = reg.pressed;
        int drop = -1;
        if (!ids.empty()) {
            // For type codes above 51 the second hit is taken, for others the front one. A drop
            // target equal to the pressed widget is refused below.
            if (pressed->get_type_code() > 51)
                drop = ids.size() >= 2 ? ids[1] : -1;
            else
                drop = ids.front();
        }
        if (drop >= 0 && reg.has_id(drop) && drop != pressed->id)
            reg.drop_target = reg.get_by_id(drop);
        else
            reg.drop_target = nullptr;
    }
    if (!target) {
        // Over empty canvas no widget hears of the pointer, not even that it
        // left: the canvas's cursor is put back here.
        widget_request_cursor(t_widget_cursor::arrow);
        return;
    }

    if (type == mouse_press || type == mouse_right_press || type == mouse_drag) {
        reg.pressed = target;
        reg.last_pressed = target;
    } else if (type == mouse_release || type == mouse_right_release) {
        // Either release ends the capture its press began: a right click
        // that opens no menu must not keep the widget holding the mouse, or
        // the next click anywhere would reach that widget.
        reg.pressed = nullptr;
    }

    t_widget_mouse_event event;
    event.canvas_width = canvas_width;
    event.canvas_height = canvas_height;
    event.x = x;
    event.y = y;
    // The target's last recorded rectangle, in the same bottom-up pixels as x and y, which the
    // edge tests of handle_mouse rely on.
    event.x1 = target->window_rect.x1;
    event.y1 = target->window_rect.y1;
    event.x2 = target->window_rect.x2;
    event.y2 = target->window_rect.y2;
    event.code = type;
    event.button = button;
    // Every other widget hears "left" (3) after the target, in id order, and
    // would put the arrow back over the target's own edge: the target's hot
    // edges decide the cursor, once the event has been delivered.
    struct dispatch_scope {
        dispatch_scope() { dispatching_mouse = true; }
        // Resetting in the destructor covers a handler that throws; a flag left set would freeze
        // the cursor for good.
        ~dispatch_scope() { dispatching_mouse = false; }
    };
    {
        dispatch_scope scope;
        // Presses, drags and releases are the operator's changes; moves are not.
        std::unique_ptr<widget_operator_input_scope> input;
        if (type != mouse_move)
            input = std::make_unique<widget_operator_input_scope>();
        reg.dispatch_mouse(event, target);
    }
    // A handler may have destroyed the target, so it is fetched again through the weak pointer.
    // The dispatch scope has ended, so this request does reach the canvas.
    kro_widget *still_there = target.get_or_null();
    widget_request_cursor(still_there ? cursor_for_edges(still_there->edge_flags) : t_widget_cursor::arrow);
}
