#pragma once
// The base of every OpenGL-drawn control, with the per-frame pass and the
// mouse entry of the widget set.
//
// Errors inside the widget set are character strings thrown with throw; the
// registry's frame pass and mouse dispatch catch them per widget and log them.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "widgets/kro_ptrbase.h"

class kro_route;
class wxRegEx;
namespace mu {
class Parser;
}
namespace osc {
class ReceivedMessage;
}
struct widget_fader;
class TiXmlElement;
class TiXmlNode;

// Four floats x1, y1, x2, y2: a widget's box in UI units, or its painted
// rectangle in window pixels (origin bottom left).
struct t_widget_box {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Mouse codes of the widget set.
enum : int {
    mouse_move = -2,           // move with no button down
    mouse_drag = -1,           // move with a button down
    mouse_press = 0,           // left or middle press
    mouse_release = 1,         // left or middle release
    mouse_double_click = 2,
    mouse_left = 3,            // the mouse is over another widget (sent once)
    mouse_pressed_elsewhere = 5,
    mouse_right_press = 6,
    mouse_right_release = 7,
};

// What handle_mouse receives.
struct t_widget_mouse_event {
    int32_t canvas_width = 0, canvas_height = 0;  // pixels
    int32_t x = 0, y = 0;                         // window pixels, origin bottom left
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;         // the target's window_rect
    int32_t code = 0;
    int32_t button = -1;  // 0 left, 1 middle, 2 right, -1 moves and drags
};

// One widget as painted in the current frame, for picking.
struct t_widget_extents_in_inwcoord {
    float x1, y1, x2, y2;  // window pixels, origin bottom left
    double depth;          // window depth of the first corner
    int32_t id;
};

// One value condition: when text holds, command (code, 0, 0, 0) goes to target.
struct t_cond_cb {
    int32_t code = 0;
    kro_wptr<class kro_widget> target;
    wxString text;
    bool one_shot = false;
};

// Cursor that the widget set asks the main canvas to show: a sizing cursor
// while the pointer rests on a resizable edge, the arrow otherwise. A change
// reaches the canvas through widget_frame_hooks.show_cursor; during a mouse
// dispatch only the target's own edges decide, once, at its end.
enum class t_widget_cursor { arrow, size_nwse, size_nesw, size_ns, size_we };
t_widget_cursor widget_requested_cursor();
void widget_request_cursor(t_widget_cursor cursor);


// Numbers in the widgets' XML: written in the "C" locale with six
// significant digits; read back the same way whatever the process locale.
std::string xml_number_text(double v);
// False when the attribute is missing or does not begin with a number.
bool xml_read_number(const TiXmlElement &element, const char *name, double &out);
// A number as "%.Nf" writes it in the "C" locale (a decimal point whatever
// LC_NUMERIC says), for texts that formulas and number fields read back.
std::string fixed_number_text(double v, int decimals);

class kro_widget : public kro_ptrbase {
public:
    kro_widget();
    virtual ~kro_widget();
    kro_widget(const kro_widget &) = delete;
    kro_widget &operator=(const kro_widget &) = delete;

    // --- the virtual operations, in table order
    virtual int get_type_code() = 0;
    virtual void set_x2(float v) { bbox.x2 = v; }
    virtual void set_y2(float v) { bbox.y2 = v; }
    virtual float get_width() { return bbox.x2 - bbox.x1; }
    virtual float get_height() { return bbox.y2 - bbox.y1; }
    virtual void set_bbox(float x1, float y1, float x2, float y2);
    virtual void translate_x(float fraction, float offset);
    virtual void translate_y(float fraction, float offset);
    virtual void activate();
    virtual void deactivate() {}
    virtual bool is_expanded() { return false; }
    virtual void set_enabled(bool on) { enabled = on; }
    virtual bool is_mouse_near();
    virtual bool is_mouse_over();
    virtual bool receive_text(const wxString &text);
    virtual void set_text_receiver(kro_wptr<kro_widget> receiver) { text_receiver = receiver; }
    virtual void handle_mouse(t_widget_mouse_event &event);
    virtual bool is_same_type_as_selected();
    virtual bool take_value_of_selected();
    virtual void paint();
    virtual void draw_bbox_outline();
    virtual void draw_mouse_marker();
    virtual void update();
    virtual void scissor_to_extents();
    virtual void scissor_intersect_extents();
    virtual void scale_to_pixels(double width, double height);
    virtual void translate_pixels(double dx, double dy);
    virtual void set_pixel_space(int width, int height, int x, int y);
    virtual void command(float code, float value, float value2, float origin);
    virtual void set_command_target(const kro_wptr<kro_widget> &target, int code);
    virtual void add_condition(const wxString &text, const kro_wptr<kro_widget> &target, int code, bool one_shot);
    virtual kro_wptr<kro_widget> find_child(const wxString &name);
    virtual void set_parent(const kro_wptr<kro_widget> &p) { parent = p; }
    virtual kro_wptr<kro_widget> get_parent() { return parent; }
    virtual void set_tooltip(const wxString &text);
    virtual bool receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest);
    virtual void save_xml(TiXmlNode *parent_node);
    virtual void load_xml(TiXmlElement *element, intptr_t context);
    virtual float get_value() { return static_cast<float>(value); }
    virtual float get_default_value() { return default_value; }
    virtual void set_value(float v);
    virtual void set_default_value(float v) { default_value = v; }
    virtual void reset_to_default() { set_value(default_value); }
    virtual void undo_step() {}
    virtual void redo_step() {}
    virtual void on_press() {}
    virtual void on_release() {}
    virtual void on_user_resize(float, float, float, float) {}

    // --- non-virtual operations
    void add_child(const wxString &label, kro_widget *child);
    kro_wptr<kro_widget> child_at(size_t index) const;
    size_t child_count() const { return children ? children->size() : 0; }
    void set_name(const wxString &text);
    wxString get_name() const { return name; }
    bool has_name() const { return !name.empty(); }
    wxString get_tooltip() const { return tooltip; }
    wxString get_name_or_id() const;
    t_widget_box get_window_extents() const { return window_rect; }
    bool copy_window_extents(t_widget_box &out) const
    {
        out = window_rect;
        return true;
    }
    void set_range(double lo, double hi);
    void get_range(double &lo, double &hi);
    float get_scaled_value();
    void set_scaled_value(double x, bool notify);
    widget_fader *get_fader();
    void add_route(const kro_wptr<kro_route> &route, bool incoming);
    void remove_route(const kro_route *route);
    kro_wptr<kro_route> outgoing_route(size_t index) const;
    kro_wptr<kro_route> incoming_route(size_t index) const;
    size_t outgoing_route_count() const { return routes_out ? routes_out->size() : 0; }
    size_t incoming_route_count() const { return routes_in ? routes_in->size() : 0; }
    void add_route_to(const kro_wptr<kro_widget> &target);
    void add_route_to_saved_id(int saved_id, intptr_t context);
    void add_to_overlay();
    void clear_conditions();
    size_t condition_count() const { return conditions ? conditions->size() : 0; }
    bool evaluate_conditional_callback(const t_cond_cb &condition);
    int get_id() const { return id; }
    bool is_mouse_down() const { return mouse_down; }
    bool are_routes_shown() const { return routes_shown; }
    int get_command_code() const { return command_code; }
    kro_wptr<kro_widget> get_command_target() const { return command_target; }
    // Sends (the widget's code, value, value2, origin) to the command target,
    // when there is one, and counts the send: the OSC input tells the target
    // itself only when set_value has not.
    void tell_command_target(float value, float value2, float origin);

    // Picking: the painted-extents list of the current frame.
    static void clear_extents_list();
    static const std::vector<t_widget_extents_in_inwcoord> &extents_list();
    static void cache_picking_projection();
    // The projection the picking uses (set by cache_picking_projection).
    static void set_picking_projection(const int viewport[4], const double projection[16]);
    static bool picking_enabled();
    static void set_picking_enabled(bool on);
    // The picking half of paint: projects bbox with the given modelview and
    // the cached projection into window_rect and appends the record (clipped
    // to the scissor corners when scissoring is on).
    void record_for_picking(const double modelview[16], bool scissor_on, const t_widget_box &scissor_corners);
    // The picking half of paint alone, with the current modelview and
    // scissor (nothing when picking is off).
    void record_painted_extents();
    // Drops a destroyed widget from the active-widget table.
    static void forget_active(const kro_widget *widget);
    // Expires widgets active for more than 4000 ms that the mouse is not over.
    static void expire_active(int now_ms);
    static bool is_active(const kro_widget *widget);

    // The frame clock the conditions see as "millis".
    static double condition_millis;

    t_widget_box bbox{0, 0, 1, 1};
    int32_t id = -1;
    bool mouse_down = false;
    bool routes_shown = false;
    intptr_t load_context = 0;
    int32_t command_code = -33;
    kro_wptr<kro_widget> command_target;
    uint32_t commands_told = 0;
    kro_wptr<kro_widget> text_receiver;
    std::unique_ptr<std::vector<t_cond_cb>> conditions;
    std::unique_ptr<mu::Parser> condition_parser;
    wxString tooltip;
    bool enabled = true;
    t_widget_box window_rect{0, 0, 0, 0};
    float drag_offset[2] = {0, 0};
    float drag_scale[2] = {0, 0};
    uint32_t edge_flags = 0;  // 0x1..0x8 edges may be dragged, 0x10..0x80 edges under the pointer
    widget_fader *fader = nullptr;
    std::unique_ptr<std::vector<kro_wptr<kro_route>>> routes_out;
    std::unique_ptr<std::vector<kro_wptr<kro_route>>> routes_in;
    std::unique_ptr<wxRegEx> condition_regex;
    kro_wptr<kro_widget> parent;
    std::unique_ptr<std::vector<kro_wptr<kro_widget>>> children;
    double value = 0.0;
    float default_value = 0.0f;
    std::unique_ptr<double[]> range;  // {lo, hi}
    wxString name;

private:
    void evaluate_conditions();

    // Split texts and compiled sides of the conditions, so that a condition
    // is parsed once, not every frame.
    struct condition_cache;
    std::unique_ptr<condition_cache> compiled_conditions;
};

// Edge bits of edge_flags.
enum : uint32_t {
    edge_left = 0x1, edge_right = 0x2, edge_top = 0x4, edge_bottom = 0x8,
    edge_hot_left = 0x10, edge_hot_right = 0x20, edge_hot_top = 0x40, edge_hot_bottom = 0x80,
};

// What the widget layer asks of the panels above it. The folders that own
// those panels install these at start-up; an empty one does nothing.
struct kro_widget_frame_hooks {
    // Drawn once per frame after the whole widget tree: the kiosk banner.
    std::function<void()> draw_kiosk_banner;
    // Shows a text in the status line of the bottom-left panel.
    std::function<void(const wxString &text)> show_status;
    // Sets the main canvas's cursor; called when the requested cursor changes.
    std::function<void(t_widget_cursor cursor)> show_cursor;
    // The main window's Copy and Paste commands.
    std::function<void()> copy;
    std::function<void()> paste;
    // A widget's value changed while the operator's own input (a press,
    // drag or release of the mouse, a key) was handed to the widgets: the
    // show changed.
    std::function<void()> operator_changed_show;
};
extern kro_widget_frame_hooks widget_frame_hooks;

// Held while the operator's mouse or keys are handed to the widgets; a
// widget value that changes meanwhile calls operator_changed_show.
class widget_operator_input_scope {
public:
    widget_operator_input_scope();
    ~widget_operator_input_scope();
    widget_operator_input_scope(const widget_operator_input_scope &) = delete;
    widget_operator_input_scope &operator=(const widget_operator_input_scope &) = delete;
    static bool active();
};

// Once per frame from the canvas's frame handler (after clear_extents_list).
void widget_frame_update();
// Once per mouse event: x, y in canvas pixels, origin top left; button 0 left,
// 1 middle, 2 right, -1 moves and drags; type one of the mouse codes.
void widget_dispatch_mouse(int button, int type, int x, int y);
// Ids of the painted widgets under a window pixel (origin bottom left), nearest first.
std::deque<int> widget_pick(int x, int y);
// Frames per second over the last 50 frames.
float gui_frame_rate();
// Records one frame time (ms) in the frame-time list.
void widget_record_frame_time(int ms);

// Used by the OSC dispatcher.
double zero_value();
int processor_count();
