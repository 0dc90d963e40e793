#pragma once
// The small numeric field bound to a button or slider: shows its target's
// real value and, while it has the keyboard focus, takes typed numbers,
// editing keys and digit steps with the up and down arrows.
#include <wx/string.h>

#include "widgets/kro_widget.h"

class wxKeyEvent;

class kro_spinctrl : public kro_widget {
public:
    kro_spinctrl();

    int get_type_code() override { return 20; }
    // Press: focus and cursor under the mouse; double click: select all;
    // drag: extend the selection.
    void handle_mouse(t_widget_mouse_event &event) override;
    // The box, red while focused, the selection highlight and shown_text in
    // white inside it.
    void paint() override;

    // Binds the control to a button or slider (other kinds are refused and
    // the old target stays); the target's real value becomes the text ("%f")
    // and the cursor goes after its first decimal. Empty: unbinds.
    // A slider's real value is in its loval..hival, a button's in its range.
    void set_target(const kro_wptr<kro_widget> &new_target);
    // One key press of the focused control: an edit is kept only when the
    // result reads as a number (or is "", "-", "-."); Return writes the
    // text to the target and gives up the focus; Up and Down step the digit
    // at the cursor. Every key but Shift and Control alone notifies the
    // command target.
    void handle_key(wxKeyEvent &event);
    wxString get_text() const { return text; }
    int get_cursor() const { return cursor; }
    // What paint draws: the edited text with the edit point "|" at the
    // cursor while focused; else the target's real value, which the text
    // follows; empty without focus and target. At most eight characters.
    wxString shown_text();

    // Characters drawn; an accepted edit keeps one fewer.
    static constexpr int max_length = 8;

    kro_wptr<kro_widget> target;
    wxString text;
    int cursor = 0;
    // The selection by character index (empty when equal) and its drawn
    // ends in UI units from the box's left edge.
    int moving_index = 0, anchor_index = 0;
    float moving_x = 0, anchor_x = 0;
};

// The character index under a pixel offset from the field's left edge: each
// digit or sign is 9 pixels wide, any other character 3.
int spinctrl_char_at(const wxString &text, int offset);

// The spin control that has the keyboard focus (empty when none).
extern kro_wptr<kro_spinctrl> spinctrl_focus;
