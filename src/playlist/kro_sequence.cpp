/*
 * Drives one widget parameter from an editable curve: a position handed to set_position is
 * evaluated on the curve, and the result is written to the widget that the chosen receiver entry
 * names. The entry's text is turned into a widget path on every call, so a new choice takes effect
 * at the next position. Both drop-downs report back through command. Their item lists are static,
 * so a custom receiver entered in one sequence joins the list the others use.
 */
#include "playlist/kro_sequence.h"

#include <algorithm>

#include <GL/glew.h>
#include <wx/intl.h>

#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_widgetresolver.h"

wxArrayString kro_sequence::receiver_entries;
wxArrayString kro_sequence::end_mode_entries;

namespace {

// The last word of an entry becomes the widget name in receiver_address, so rewording an entry can
// change its target.
const char *const default_receivers[] = {"Layer 1 - Scale",        "Layer 1 - Opacity",      "Layer 1 - Rotation",
                                         "Layer 1 - TranslationX", "Layer 1 - TranslationY", "Clip 1 - Speed",
                                         "Clip 1 - Position",      "Custom ..."};
// The index in this list is what command passes to the curve as its end mode, so the order
// matters.
const char *const end_modes[] = {"Keep value", "Repeat", "Bounce"};

unsigned visible_receiver_rows() { return unsigned(std::min<size_t>(kro_sequence::receiver_entries.GetCount(), 8)); }

}  // namespace

kro_sequence::kro_sequence() : kro_class_with_one_single_active_member<kro_sequence>(this)
{
    // Filled by the first sequence only; a later one finds the list with any custom entries
    // already in it.
    if (receiver_entries.IsEmpty())
        for (const char *entry : default_receivers)
            receiver_entries.Add(wxGetTranslation(entry));
    if (end_mode_entries.IsEmpty())
        for (const char *entry : end_modes)
            end_mode_entries.Add(wxGetTranslation(entry));
    receiver_choice.set_x2(12);
    receiver_choice.set_visible_rows(visible_receiver_rows());
    receiver_choice.set_items(&receiver_entries);
    receiver_choice.set_command_target(kro_wptr<kro_widget>(this), 0);
    receiver_choice.set_selection(0);
    end_mode_choice.set_x2(12);
    end_mode_choice.set_visible_rows(3);
    end_mode_choice.set_items(&end_mode_entries);
    end_mode_choice.set_command_target(kro_wptr<kro_widget>(this), 1);
    end_mode_choice.set_selection(1);
    curve.set_points({wxRealPoint(0.25, 0.0), wxRealPoint(0.333, 0.33), wxRealPoint(0.416, 0.66), wxRealPoint(0.5, 1.0)},
                     1);
    curve.set_pivot_flags(false, true);
    set_bbox(0, 0, 32, 8);
    curve.set_bbox(0, 0, 32, 8);
    make_active();
}

kro_sequence::~kro_sequence()
{
    // The lists are shared: the choices must not reach them while they go.
    receiver_choice.items = nullptr;
    end_mode_choice.items = nullptr;
}

wxString kro_sequence::receiver_address(const wxString &entry)
{
    // Searches from the right: "Clip 1 - Speed" gives "Speed" and the path
    // "/kro/track/active/layer/active/clip/Speed". The number in the entry plays no part. An entry
    // ending in a blank yields an empty address.
    const int blank = entry.Find(' ', true);
    const wxString widget = blank == wxNOT_FOUND ? entry : entry.Mid(size_t(blank) + 1);
    if (widget.empty())
        return wxString();
    wxString address = "/kro/track/active/layer/active/";
    if (entry.Find("Clip") != wxNOT_FOUND)
        address += "clip/";
    return address + widget;
}

void kro_sequence::set_position(double p)
{
    // Stored before the receiver is looked up, so the position line in paint_in_window moves even
    // when no widget is found.
    position = p;
    const double v = curve.value_at(p);
    const wxString address = receiver_address(receiver_choice.get_selection_text());
    if (address.empty())
        return;
    singleton_ref<kro_widgetresolver> resolver;
    if (kro_widget *receiver = resolver->resolve_path(address).get_or_null())
        receiver->set_value(float(v));
}

void kro_sequence::command(float code, float, float, float origin)
{
    if (int(origin) != 1)
        return;
    switch (int(code)) {
    case 0:
        // The entries are stored translated, hence the comparison with the translated text. This
        // pick leaves last_receiver alone, so that a cancelled dialog can return to it.
        if (receiver_choice.get_selection_text() == wxGetTranslation("Custom ..."))
            ask_custom_receiver();
        else
            last_receiver = receiver_choice.get_selection();
        break;
    case 1:
        // Without a selection the index is negative; the clamp keeps it from wrapping to a huge
        // unsigned value.
        curve.set_end_mode(unsigned(std::max(0, end_mode_choice.get_selection())));
        break;
    default:
        break;
    }
}

void kro_sequence::ask_custom_receiver()
{
    wxString answer;
    frames_suspended_scope suspended;  // no frame runs inside the dialog
    const bool accepted = current_asker().text_entry(wxGetTranslation("New Receiver"),
                                                     wxGetTranslation("Enter new receiver"), "Layer 3 - ScaleXY ", answer);
    if (!accepted) {
        // Nothing is added; the list shows what it showed before.
        receiver_choice.selection = -1;
        receiver_choice.scroll_position = -1;
        receiver_choice.set_selection(last_receiver);
        return;
    }
    receiver_entries.Add(answer);
    receiver_choice.set_visible_rows(visible_receiver_rows());
    receiver_choice.set_items(&receiver_entries);
    receiver_choice.scroll_position = -1;
    receiver_choice.set_selection_by_text(answer);
    last_receiver = receiver_choice.get_selection();
}

kro_wptr<kro_widget> kro_sequence::resolve_path(wxStringTokenizer &tokens)
{
    if (!tokens.HasMoreTokens() || tokens.GetNextToken() != "pivot")
        return {};
    // The inner points are spaced evenly at every rebuild: an x given to
    // one would be undone at once, so its "xposition" is not offered.
    wxStringTokenizer rest(tokens.GetString(), "/", wxTOKEN_STRTOK);
    // Parsed on a copy, so that tokens still stands at the number when the curve reads it. Numbers
    // count from 1: with four points, "2/xposition" and "3/xposition" are refused, while 1 and 4
    // pass.
    long k = 0;
    if (rest.GetNextToken().ToLong(&k, 10) && k > 1 && size_t(k) < curve.points.size() &&
        rest.GetNextToken() == "xposition")
        return {};
    return curve.find_pivot_widget(tokens);
}

void kro_sequence::paint_in_window(double start, double size)
{
    const float w = get_width(), h = get_height();
    const float hc = receiver_choice.get_height();
    gl_push_matrix();
    gl_scale(size, 1, 1);
    // Dividing by size cancels the scale above, leaving a shift of 1.02 * w * start; size must not
    // be 0.
    gl_translate(w * 1.02 * start / size, h - hc, 0);
    receiver_choice.paint();
    gl_translate(receiver_choice.get_width(), 0, 0);
    end_mode_choice.paint();
    gl_pop_matrix();

    gl_push_matrix();
    // Lowers the body by the height of the choices, so its top edge meets the row they are drawn
    // at.
    gl_translate(0, -hc, 0);
    gl_set_color(0.8f, 0.8f, 0.8f, 1);
    kro_widget::paint();
    gl_translate(0, 0, 0.01);
    gl_set_color(0.9f, 0.9f, 0.9f, 1);
    draw_bbox_outline();
    gl_translate(0, 0, 0.01);
    // The inner push confines the half-row shift to the curve; the position line below uses the
    // unshifted box.
    gl_push_matrix();
    gl_translate(0, -0.5 * hc, 0);
    gl_set_color(0.2f, 0.2f, 0.2f, 1);
    curve.draw(true);
    gl_pop_matrix();
    gl_translate(0, 0, 0.01);
    gl_set_color(0.6f, 0, 0, 1);
    // Position 0.5 in a box 32 wide gives x = 16.
    const float x = float(w * position);
    gl_begin(GL_LINES);
    glVertex2f(x, bbox.y1 + 0.01f);
    glVertex2f(x, bbox.y2 - 0.01f);
    glEnd();
    gl_pop_matrix();
}
