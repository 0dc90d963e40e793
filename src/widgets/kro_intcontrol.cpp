/*
 * Edits a bounded integer shown on a label, fed by button commands, vertical drags, the number
 * settings or direct calls. Each of these paths stores a candidate in value and then calls
 * refresh, which limits it, rebuilds the label and notifies the command target. While pool_text
 * holds an expression, stepping and dragging are blocked and refresh leaves that text alone.
 * Painting lays the two buttons out to the right of the label box.
 */
#include "widgets/kro_intcontrol.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

#include "core/kro_glstate.h"
#include "core/kro_timetext.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_numberpool.h"

namespace {

int clamp_to_int(double v)
{
    // Only NaN differs from itself. The clamp then comes before the cast, because casting a double
    // outside the int range is undefined.
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

}  // namespace

kro_intcontrol::kro_intcontrol(int kind) : kro_textbutton()
{
    pool_allowed = kind == 1;
    time_kind = kind == 2;
    bbox = {0, 0, 6, 1};
    // The codes 0 and 1 come back through command as a step up and a step down.
    add_button.set_command_target(kro_wptr<kro_widget>(this), 0);
    subtract_button.set_command_target(kro_wptr<kro_widget>(this), 1);
    refresh();
}

void kro_intcontrol::limit()
{
    // With the minimum above the maximum the result depends on the value: for 10 and 5, a value of
    // 3 becomes 10, and a second pass would make that 5.
    if (maximum >= value)
        value = std::max(value, minimum);
    else
        value = maximum;
}

void kro_intcontrol::set_value(int v)
{
    value = v;
    refresh();  // limits, once: with the minimum above the maximum a second pass would flip the value
}

void kro_intcontrol::set_range(int lo, int hi, int new_step)
{
    minimum = lo;
    maximum = hi;
    // The drag snaps by dividing by the step.
    step = std::max(new_step, 1);
    refresh();
}

void kro_intcontrol::set_value_from_text(const wxString &text)
{
    value = parse_time_to_ms(text.ToStdString());
    refresh();
}

void kro_intcontrol::set_caption(const wxString &text)
{
    caption = text;
    // While disabled the caption is only stored; set_enabled puts it into the prefix later.
    if (enabled)
        shown_prefix = caption;
    refresh();
}

bool kro_intcontrol::text_is_invalid() const
{
    if (time_kind || pool_text.empty())
        return false;
    // "-5" and ".5" count as plain numbers; "1-3", "2x6" and "5." do not.
    static const std::regex plain_number("[-+]?[0-9]*\\.?[0-9]+");
    return !std::regex_match(pool_text.ToStdString(), plain_number);
}

void kro_intcontrol::refresh()
{
    // Limited even while disabled, so that the value never leaves its range.
    limit();
    if (!enabled) {
        set_text(shown_prefix);
        return;
    }
    // The text follows the value unless it is a pool expression, which would be lost here.
    if (!text_is_invalid())
        pool_text = wxString::Format("%ld", static_cast<long>(value));
    set_text(shown_prefix + " " + wxString(format_time(value, display_mode)));
    // The command carries no value, so the target reads it from the control. Calling set_value
    // from that handler would lead straight back here.
    if (command_target)
        command_target->command(static_cast<float>(command_code), 0, 0, 2.0f);
}

void kro_intcontrol::set_enabled(bool on)
{
    kro_widget::set_enabled(on);
    shown_prefix = on ? caption : wxString("---");
    refresh();
}

void kro_intcontrol::command(float code, float, float, float origin)
{
    if (origin != 1 || text_is_invalid())
        return;
    // Adding in double avoids int overflow; refresh then applies the range, so 98 plus a step of 5
    // ends at 100 by default.
    if (code == 0)
        value = clamp_to_int(double(value) + step);
    else if (code == 1)
        value = clamp_to_int(double(value) - step);
    else
        return;
    refresh();
}

void kro_intcontrol::handle_mouse(t_widget_mouse_event &event)
{
    kro_textbutton::handle_mouse(event);
    switch (event.code) {
    case mouse_press:
        press_value = value;
        press_y = event.y;
        break;
    case mouse_drag: {
        const float height = event.y2 - event.y1;
        if (text_is_invalid() || !(height > 0))
            return;
        // With a height of 20 and the range 0 to 100, moving 30 gives 30 / 120 = 0.25, which adds
        // 25 to the value at the press.
        const double t = std::clamp((event.y - press_y) / (6.0 * height), -1.0, 1.0);
        const int v = clamp_to_int(press_value + (double(maximum) - minimum) * t);
        const int s = std::max(step, 1);
        // Snaps down to multiples of the step counted from zero, not from the minimum: with a step
        // of 5, 27 becomes 25 and -3 becomes -5.
        value = clamp_to_int(std::floor(double(v) / s) * s);
        refresh();
        break;
    }
    case mouse_double_click:
        open_settings();
        break;
    default:
        break;
    }
}

void kro_intcontrol::open_settings()
{
    kro_number_settings settings;
    settings.minimum = minimum;
    settings.maximum = maximum;
    settings.value = value;
    settings.number = value;
    settings.display_mode = display_mode;
    settings.time_kind = time_kind;
    settings.pool_kind = pool_allowed;
    if (time_kind)
        settings.time_text = format_time(value, display_mode);
    if (pool_allowed) {
        settings.pool_text = pool_text;
        settings.use_pool = !pool_text.empty() && text_is_invalid();
    }
    if (!current_asker().number_settings(settings))
        return;
    if (pool_allowed && settings.use_pool) {
        // Stored before refresh, which would otherwise overwrite the pool with the number just
        // drawn from it.
        pool_text = settings.pool_text;
        value = parse_number_expression(settings.pool_text);
        refresh();
        return;
    }
    const wxString entered = time_kind ? settings.time_text : wxString::Format("%d", settings.number);
    display_mode = settings.display_mode;
    // Cleared first, so that refresh replaces the old expression with the new number.
    pool_text.clear();
    set_value_from_text(entered);
}

float kro_intcontrol::get_total_width()
{
    const float label = bbox.x2 - bbox.x1;
    if (!show_buttons)
        return label;
    return label + subtract_button.get_width() + add_button.get_width();
}

void kro_intcontrol::paint()
{
    // Read before the label is painted, so that both buttons start from the caller's colour
    // whatever painting changes.
    const t_rgba colour = gl_get_color();
    kro_textbutton::paint();
    if (!show_buttons)
        return;
    kro_textbutton *const buttons[] = {&subtract_button, &add_button};
    for (kro_textbutton *b : buttons)
        b->set_bbox(bbox.x1, bbox.y1, bbox.x1 + b->get_width(), bbox.y2);
    gl_push_matrix();
    gl_translate(bbox.x2 - bbox.x1, 0, 0);
    gl_set_color(colour.r, colour.g, colour.b, colour.a);
    subtract_button.paint();
    gl_translate(subtract_button.get_width(), 0, 0);
    gl_set_color(colour.r, colour.g, colour.b, colour.a);
    add_button.paint();
    gl_pop_matrix();
}

void kro_intcontrol::paint_with_frame()
{
    paint();
    gl_translate(0, 0, 0.01);
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    const float right = bbox.x2;
    // The box is widened only for the frame; paint places the buttons from bbox.x2, so it has to
    // be put back.
    if (show_buttons)
        bbox.x2 = right + subtract_button.get_width() + add_button.get_width();
    draw_frame();
    bbox.x2 = right;
    gl_translate(0, 0, -0.01);
}
