/*
 * Shows one key pair of an input device as a control on screen and lets the mouse play and map it.
 * A facet registers with its device for its whole life; notify_event stamps value and time, and
 * paint derives the fading flash from that stamp and the pointer or level from the device's last
 * value. Mouse input goes the other way, into the device's handle_event. Dropping a widget adds a
 * mapping line to the device, and a shift-drag removes the pair's lines. Times are show clock
 * milliseconds, and the shift source is shared by all facets.
 */
#include "io/kro_mapfacet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <wx/utils.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "io/kro_iomapline.h"
#include "show/kro_patch.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_widgetregistry.h"
#include "widgets/kro_widgetresolver.h"

namespace {

bool window_shift_state() { return ui_shift_down(); }

// Never null, because set_shift_source puts the window's state back when given null; handle_mouse
// calls it without a test.
bool (*shift_source)() = window_shift_state;

constexpr t_rgba dark_red{0.6f, 0.0f, 0.0f, 1.0f};
constexpr t_rgba fader_grey{0.25f, 0.25f, 0.25f, 1.0f};
constexpr t_rgba black{0.0f, 0.0f, 0.0f, 1.0f};

// Previews are collected on every 52nd frame: they resolve receiver paths.
constexpr int preview_refresh_frames = 52;

void draw_line(float x0, float y0, float x1, float y1)
{
    const float line[4] = {x0, y0, x1, y1};
    // GL keeps only the pointer to this local array, so the draw has to follow before the function
    // returns.
    glVertexPointer(2, GL_FLOAT, 0, line);
    gl_draw_arrays(GL_LINES, 0, 2);
}

// Delta, time and type of a dropped widget's line, by the facet's iotype and
// the widget's type code (patches are decided by the caller).
struct t_line_defaults {
    double delta = 0, time = 0;
    int type = 1;  // pass value
};

// Pairs not listed get delta 0, time 0 and type 1: widget type 3 bounces from a keyboard facet but
// just passes the value from a MIDI one.
t_line_defaults defaults_for(int iotype, int widget_type)
{
    if (iotype == facet_iotype_keyboard && (widget_type == 3 || widget_type == 11))
        return {0.1, 100, 8};  // go for and bounce
    if (iotype == facet_iotype_midi && widget_type == 12)
        return {0, 100, 3};  // go to
    return {};
}

}  // namespace

kro_mapfacet::kro_mapfacet(kro_iobase *device, int iotype, int kind, int keyA, int keyB)
    : iotype(iotype), kind(kind), device(device), keyA(keyA), keyB(keyB)
{
    if (device)
        device->add_facet(this, keyA, keyB);
}

kro_mapfacet::~kro_mapfacet()
{
    // The device may have been destroyed first, so the pointer is only compared with the live list
    // and not followed until it is found there.
    const auto &devices = io_device_list();
    if (device && std::find(devices.begin(), devices.end(), device) != devices.end())
        device->remove_facet(this, keyA, keyB);
}

void kro_mapfacet::set_shift_source(bool (*source)()) { shift_source = source ? source : window_shift_state; }

void kro_mapfacet::notify_event(float value)
{
    event_value = value;
    event_ms = show_clock_ms.load();
}

void kro_mapfacet::paint()
{
    gl_lift_guard lifted(kind == facet_black_key ? 0.02 : 0.01);
    kro_widget::paint();
    // The canvas tests depth: each layer of the facet lies a little above the
    // one before (well below the 0.01 between facets and black keys).
    double layer_z = 0;
    const auto layer = [&layer_z] {
        gl_translate(0, 0, 0.0005);
        layer_z += 0.0005;
    };
    // Takes back the sum of all layer steps on every way out, the early returns included. A knob
    // makes four steps, so 0.002 is undone.
    struct undo_layers {
        double &z;
        ~undo_layers() { gl_translate(0, 0, -z); }
    } undo{layer_z};
    layer();
    const int now = show_clock_ms.load();
    const float x1 = bbox.x1, y1 = bbox.y1, x2 = bbox.x2, y2 = bbox.y2;
    const t_rect box(x1, y1, x2, y2);
    const float v = device ? device->last_value(keyA, keyB) : float(io_no_key);

    // A fader's body lies under its flash, so that the flash shows on it too.
    if (kind == facet_fader) {
        gl_set_color(fader_grey);
        box.fill();
        layer();
    }
    // The flash fades from full to nothing within a second of the last event.
    float c = float(std::max<int64_t>(0, int64_t(event_ms) - now + 1000)) * 0.001f;
    // 250 ms after an event c is 0.75: a button keeps that, a knob gets 0.12 and the other kinds
    // 0.3.
    if (kind == facet_knob)
        c *= 0.16f;
    else if (kind != facet_button)
        c *= 0.4f;
    gl_set_color(0.8f * c, 0, 0, c);
    box.fill();
    layer();

    switch (kind) {
    case facet_knob: {
        // The pointer sweeps 324 degrees, from 252 at value 0 through 90 at 0.5 to -72 at 1.
        // Values above 1 stay at that end, negative ones at the start.
        const float angle = v > 1 ? -1.2566371f : (std::max(v, 0.0f) * -0.9f + 0.95f) * 6.28318f - 1.570795f;
        const float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
        const float ex = cx + 0.3f * (x2 - x1) * std::cos(angle), ey = cy + 0.3f * (y2 - y1) * std::sin(angle);
        gl_capability_guard line_smooth(GL_LINE_SMOOTH, true);
        gl_capability_guard point_smooth(GL_POINT_SMOOTH, true);
        glLineWidth(3);
        glPointSize(3);
        gl_set_color(black);
        draw_line(cx, cy, ex, ey);
        layer();
        gl_set_color(dark_red);
        const float point[2] = {ex, ey};
        glVertexPointer(2, GL_FLOAT, 0, point);
        gl_draw_arrays(GL_POINTS, 0, 1);
        // Width and size are GL state that outlasts this call, so they go back to 1 before the
        // outline below is drawn.
        glLineWidth(1);
        glPointSize(1);
        break;
    }
    case facet_fader: {
        gl_lift_guard level_lifted(0.01);
        layer();
        // The level counts from the smaller y, whichever corner holds it: y 10 to 110 with value
        // 0.25 gives 35.
        const float y = std::min(y1, y2) + std::clamp(v, 0.0f, 1.0f) * std::fabs(y2 - y1);
        gl_set_color(col_white);
        draw_line(x1, y, x2, y);
        break;
    }
    case facet_channel:
        // The bar shows the last notified event, not the device's last value, and grows from the
        // middle: 0.5 on a box from 0 to 100 covers 25 to 75.
        if (event_value > 0) {
            const float mid = (x1 + x2) * 0.5f, half = (x2 - x1) * event_value * 0.5f;
            gl_set_color(col_white);
            t_rect(mid - half, y1, mid + half, y2).fill();
        }
        break;
    default:
        break;
    }

    layer();
    if (device && device->has_lines(keyA, keyB)) {
        gl_set_color(dark_red);
        if (kind == facet_white_key || kind == facet_black_key) {
            glLineWidth(3);
            draw_line(x1, y1, x2, y1);
            glLineWidth(1);
        } else {
            box.outline();
        }
    }

    if (kind != facet_button && kind != facet_white_key && kind != facet_black_key)
        return;
    // Between refreshes the stored list is drawn, so a new mapping's preview waits for the next
    // frame number divisible by 52.
    if (device && frame_counter.load() % preview_refresh_frames == 0)
        previews = device->preview_textures(keyA, keyB);
    if (previews.empty())
        return;
    // Without the mouse the last preview shows. Under it they take turns every 500 ms from
    // hover_ms: with three previews, 1200 ms gives index 2. The empty test must come first, as
    // size() - 1 would wrap.
    size_t shown = previews.size() - 1;
    if (is_mouse_over())
        shown = size_t(std::max(0, now - hover_ms) / 500) % previews.size();
    layer();
    const t_texturehandle &picture = previews[shown];
    const float top = kind == facet_button ? y2 : y1 + 0.3f * (y2 - y1);
    gl_draw_textured_quad(x1, y1, x2, top, picture.x_extent, picture.y_extent, picture.texture);
}

void kro_mapfacet::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    // Sent before the device test, so a facet without a device still works as a command button.
    if (command_target)
        command_target->command(float(command_code), get_value(), 0, float(event.code));
    if (!device)
        return;
    // With shift held no event reaches the device, so dragging a control away to clear it doesn't
    // play it as well.
    if (shift_source()) {
        // Shift-dragged onto the bottom-left panel: the pair loses its lines.
        if (event.code != mouse_release || !widget_registry)
            return;
        kro_widget *drop = widget_registry->drop_target.get_or_null();
        if (drop && drop->get_type_code() == 4) {
            device->remove_key(keyA, keyB);
            widget_show_changed();
        }
        return;
    }
    const int now = show_clock_ms.load();
    float value = 0;
    switch (event.code) {
    case mouse_drag: {
        const float span = event.y2 - event.y1;
        if (span == 0)
            return;
        // Cut down to whole thousandths: 100 of a span of 300 gives 0.333. A negative span works
        // too, as the signs cancel.
        const float share = std::clamp((float(event.y) - event.y1) / span, 0.0f, 1.0f);
        value = std::floor(share * 1000.0f) / 1000.0f;
        break;
    }
    case mouse_move:
        // Moving only lights the flash and restarts the preview cycle at its first picture; the
        // device hears nothing.
        event_ms = hover_ms = now;
        return;
    case mouse_press:
    case mouse_release:
        // These kinds take values from drags alone; a press would otherwise make them jump to 1
        // and the release to 0.
        if (kind == facet_channel || kind == facet_knob || kind == facet_fader)
            return;
        value = event.code == mouse_press ? 1.0f : 0.0f;
        break;
    default:
        return;
    }
    device->handle_event(keyA, keyB, value, io_event_value, io_device_map);
}

void kro_mapfacet::connect_widget(const kro_wptr<kro_widget> &widget)
{
    // Throws a string literal, so a handler must catch const char *. It comes before the device
    // test, so an empty reference throws even without a device.
    if (!widget)
        throw "Null pointer";
    if (!device)
        return;
    kro_widget *w = widget.get();
    const int type = w->get_type_code();
    t_line_defaults line = defaults_for(iotype, type);
    wxString receiver;
    if (w->has_name()) {
        receiver = w->get_name();
    } else {
        singleton_ref<kro_widgetresolver> resolver;
        receiver = resolver->get_path(widget);
        if (type == 8) {
            // A patch is chosen by its number in the set.
            receiver = "/kro/set";
            // An unnamed patch with index 7 gives delta 7, time 0 and type 3. MIDI knobs, faders
            // and channels are left out and keep type 1, so their own value goes to the set. A
            // named patch doesn't come here and keeps the defaults.
            const bool pressable = kind == facet_button || kind == facet_white_key || kind == facet_black_key;
            if (iotype != facet_iotype_midi || pressable)
                if (auto *patch = dynamic_cast<kro_patch *>(w))
                    line = {double(patch->index()), 0, 3};
        }
    }
    if (receiver.empty())
        return;
    // The line is added to a local copy that still holds the earlier lines, and the whole map is
    // then handed back through merge_map.
    TiXmlElement map = device->stored_map();
    map.InsertEndChild(write_iomapline(keyA, keyB, receiver.utf8_string(), "", line.delta, line.time, line.type));
    device->merge_map(map);
    widget_show_changed();
}
