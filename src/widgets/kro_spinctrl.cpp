/*
 * Keeps a short text in step with another widget's real value and lets mouse and keyboard edit it.
 * Without the focus, shown_text overwrites the text from the target whenever it runs; a press
 * takes the shared focus pointer, and from then on the text holds the user's edit until Return
 * writes it to the target. handle_key splits the text at the cursor or around the selection,
 * builds a candidate and stores it only if it is a number or the start of one. Both directions of
 * the exchange go through real_value and set_real_value, which treat a slider's own range apart
 * from the general widget range.
 */
#include "widgets/kro_spinctrl.h"

#include <algorithm>
#include <cmath>
#include <wx/event.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_textrenderer.h"

kro_wptr<kro_spinctrl> spinctrl_focus;

namespace {

// The target's value in its real units. A slider's real range is its own
// loval..hival; any other target maps its value through its widget range.
double real_value(kro_widget &target)
{
    if (auto *slider = dynamic_cast<kro_slider *>(&target))
        return slider->get_value();
    return target.get_scaled_value();
}

void set_real_value(kro_widget &target, double x)
{
    auto *slider = dynamic_cast<kro_slider *>(&target);
    if (!slider) {
        target.set_scaled_value(x, true);
        return;
    }
    // An empty range gives a NaN here, which the slider refuses.
    const double lo = slider->loval, hi = slider->hival;
    // The inverse of the slider's get_value: in a range of 2 to 4, x = 3 becomes 0.5. Nothing is
    // clamped here, so x = 5 is passed on as 1.5.
    slider->set_value(static_cast<float>((x - lo) / (hi - lo)));
}

wxString shown_number(double v)
{
    // Only values above 5 get two decimals: 12.5 reads "12.50", while 5 reads "5.0000" and a
    // negative number has four decimals whatever its size.
    return v > 5 ? wxString::Format("%.2f", v) : wxString::Format("%.4f", v);
}

// The whole text reads as a finite number. Leading blanks, which strtod
// would skip, and infinities or NaNs are refused, so that nothing typed can
// write a non-finite value into the target.
bool parse_number(const wxString &s, double *out)
{
    if (s.empty() || wxIsspace(s[0]))
        return false;
    double v;
    // ToCDouble expects '.' as the decimal point in any locale and fails when characters are left
    // over, so "1.5q" is refused.
    if (!s.ToCDouble(&v) || !std::isfinite(v))
        return false;
    if (out)
        *out = v;
    return true;
}

bool is_focused(const kro_spinctrl *self) { return spinctrl_focus.get_or_null() == self; }

}  // namespace

// Subtracts character widths until the offset is used up. In "12.5" an offset of 20 leaves 11,
// then 2, then -1 at the point, so the result is 2. An offset right on a border belongs to the
// character on its left, and one beyond the text gives the length.
int spinctrl_char_at(const wxString &text, int offset)
{
    if (offset <= 0 || text.empty())
        return 0;
    int n = offset;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        const bool wide = (c >= '0' && c <= '9') || c == '+' || c == '-';
        n -= wide ? 9 : 3;
        if (n <= 0)
            return static_cast<int>(i);
    }
    return static_cast<int>(text.length());
}

kro_spinctrl::kro_spinctrl() { bbox = {0, 0, 4, 1}; }

void kro_spinctrl::set_target(const kro_wptr<kro_widget> &new_target)
{
    if (!new_target) {
        target.reset();
        text.clear();
        cursor = 0;
        return;
    }
    const int type = new_target->get_type_code();
    // After a refused kind the code goes on with the old target, if there is one, and rebuilds
    // text and cursor from it.
    if (type == 1 || type == 3)
        target = new_target;
    if (!target)
        return;
    text = wxString::Format("%f", real_value(*target));
    const int point = text.Find('.');
    // For "0.500000" the point is at 1 and the cursor lands at 3, after the first decimal.
    cursor = point == wxNOT_FOUND ? static_cast<int>(text.length())
                                  : std::min(point + 2, static_cast<int>(text.length()));
}

void kro_spinctrl::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    const float box_width = bbox.x2 - bbox.x1;
    // Pixels per UI unit: a box 4 units wide painted over 200 pixels gives 50, so a press at pixel
    // 100 lies at 2 units. An empty box gives 0, which units() answers with 0 instead of dividing.
    const float ppu = box_width > 0 ? (event.x2 - event.x1) / box_width : 0;
    const int x = static_cast<int>(event.x - event.x1);
    const auto units = [ppu](float px) { return ppu > 0 ? px / ppu : 0.0f; };
    const int length = static_cast<int>(text.length());
    switch (event.code) {
    case mouse_press:
        spinctrl_focus = kro_wptr<kro_spinctrl>(this);
        cursor = moving_index = anchor_index = std::min(spinctrl_char_at(text, x), length);
        moving_x = anchor_x = units(static_cast<float>(x));
        break;
    case mouse_double_click:
        anchor_index = 0;
        moving_index = length;
        anchor_x = 0;
        // The highlight's end is an estimate that counts every character as 9 pixels wide, plus 6;
        // four characters give 42 pixels. The selection itself goes by the indexes.
        moving_x = units(static_cast<float>(length * 9 + 6));
        break;
    case mouse_drag:
        moving_index = cursor = std::min(spinctrl_char_at(text, x), length);
        // std::clamp needs an upper bound no smaller than the lower one, hence the max for a box
        // of negative width.
        moving_x = std::clamp(units(static_cast<float>(x)), 0.0f, std::max(box_width, 0.0f));
        break;
    default:
        break;
    }
}

wxString kro_spinctrl::shown_text()
{
    wxString shown;
    if (is_focused(this)) {
        const size_t at = std::min<size_t>(std::max(cursor, 0), text.length());
        shown = text.Left(at) + "|" + text.Mid(at);
    } else if (target) {
        // Also stores the number in text, so a press that takes the focus starts editing what was
        // last shown.
        shown = text = shown_number(real_value(*target));
    }
    return shown.Left(max_length);
}

void kro_spinctrl::paint()
{
    const bool focused = is_focused(this);
    if (focused)
        gl_set_color(0.6f, 0, 0, 1);
    else
        gl_set_color(0.35f, 0.35f, 0.35f, 1);
    kro_widget::paint();

    // Sums up the depth shifts so that the early return, the exception path and the normal end can
    // each undo exactly what was applied.
    float lift = 0;
    if (focused) {
        gl_translate(0, 0, 0.01);
        lift += 0.01f;
        gl_set_color(0.15f, 0.15f, 0.15f, 1);
        t_rect(bbox.x1 + anchor_x, bbox.y1, bbox.x1 + moving_x, bbox.y2).fill();
    }
    const wxString shown = shown_text();
    if (shown.empty() || !text_renderer_instance) {
        gl_translate(0, 0, -lift);
        return;
    }
    gl_translate(0, 0, 0.01);
    lift += 0.01f;
    gl_set_color(col_white);
    gl_push_matrix();
    try {
        gl_translate(bbox.x1 + 0.1f, bbox.y1 + 0.1f, 0);
        gl_scissor_guard scissor;
        scissor_intersect_extents();
        text_renderer_instance->draw_text(shown, 13);
    } catch (...) {
        // The scissor guard has already been destroyed by unwinding here; only the matrix and the
        // lift are left to restore by hand.
        gl_pop_matrix();
        gl_translate(0, 0, -lift);
        throw;
    }
    gl_pop_matrix();
    gl_translate(0, 0, -lift);
}

void kro_spinctrl::handle_key(wxKeyEvent &event)
{
    const int key = event.GetKeyCode();
    if (key == WXK_SHIFT || key == WXK_CONTROL)
        return;

    const int length = static_cast<int>(text.length());
    cursor = std::clamp(cursor, 0, length);
    wxString before, after, edited;
    const bool had_selection = moving_index != anchor_index;
    if (!had_selection) {
        before = text.Left(cursor);
        after = text.Mid(cursor);
        edited = text;
    } else {
        // The drag may have run either way, so the ends are sorted first. Selecting 1 to 3 in
        // "12.50" leaves "1" and "50"; typing 7 then gives "1750" with the cursor at 2.
        const int lo = std::clamp(std::min(moving_index, anchor_index), 0, length);
        const int hi = std::clamp(std::max(moving_index, anchor_index), 0, length);
        before = text.Left(lo);
        after = text.Mid(hi);
        edited = before + after;
        cursor = lo;
        moving_index = anchor_index = 0;
        moving_x = anchor_x = 0;
    }

    // How far the cursor moves, applied only if the edit is accepted.
    int d = 0;
    auto insert = [&](wxUniChar c) {
        edited = before + wxString(c) + after;
        d = 1;
    };
    switch (key) {
    case WXK_LEFT:
        if (cursor > 0)
            d = -1;
        break;
    case WXK_RIGHT:
        if (cursor < static_cast<int>(text.length()))
            d = 1;
        break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: {
        double number;
        // Parses text, not edited, so a selection still counts as part of the number that Return
        // writes.
        if (target && parse_number(text, &number))
            set_real_value(*target, number);
        // Checked after the write, because the target's reaction may have given the focus to
        // another field.
        if (is_focused(this))
            spinctrl_focus.reset();
        break;
    }
    // Over a selection, Delete and Backspace remove just the selection.
    case WXK_DELETE:
        if (!had_selection && !after.empty())
            edited = before + after.Mid(1);
        break;
    case WXK_BACK:
        if (!had_selection && !before.empty()) {
            edited = before.Left(before.length() - 1) + after;
            d = -1;
        }
        break;
    case WXK_UP:
    case WXK_DOWN:
        if (target) {
            const int point = text.Find('.');
            // The distance from the decimal point selects the power of ten. In "12.50" cursor 0
            // steps by 10, cursors 1 to 3 by 1, cursor 4 by 0.1 and cursor 5 by 0.01; Shift makes
            // each ten times larger.
            const int e = std::max(std::abs(cursor - point) - 1, 0);
            float step = point > cursor ? std::pow(10.0f, static_cast<float>(e))
                                        : std::pow(10.0f, -static_cast<float>(e));
            if (event.ShiftDown())
                step *= 10;
            const float now = static_cast<float>(real_value(*target));
            set_real_value(*target, key == WXK_UP ? now + step : now - step);
            // Read back from the target, so the text shows what the target made of the step.
            edited = shown_number(real_value(*target));
        }
        break;
    default:
        // Keypad codes lie above 255 and have to be mapped to characters. Other keys below 256 are
        // inserted unchecked; a letter such as q then fails the number test below and is not
        // stored.
        if (key >= WXK_NUMPAD0 && key <= WXK_NUMPAD9)
            insert(static_cast<wxUniChar>('0' + (key - WXK_NUMPAD0)));
        else if (key == WXK_NUMPAD_DECIMAL)
            insert('.');
        else if (key >= 0 && key < 256)
            insert(static_cast<wxUniChar>(key));
        break;
    }

    if (edited == ".") {
        edited = "0.";
        cursor = 2;
        d = 0;
    }
    if (edited.empty() || edited == "-" || edited == "-." || parse_number(edited, nullptr)) {
        text = edited.Left(max_length - 1);
        // The cut can leave the cursor past the end; keep it on the text.
        cursor = std::clamp(cursor + d, 0, static_cast<int>(text.length()));
    }
    if (command_target)
        command_target->command(static_cast<float>(command_code), 0, 0, 0);
}
