#pragma once
// The small numeric field bound to a slider: shows its target's real value
// and takes typed numbers while it has the keyboard focus.
#include <wx/string.h>

#include "widgets/kro_widget.h"

class wxKeyEvent;

class kro_spinctrl : public kro_widget {
public:
    int get_type_code() override { return 20; }
    void handle_mouse(t_widget_mouse_event &event) override;
    // The box, red while focused, and shown_text in white inside it.
    void paint() override;

    // Binds the control to a slider; its real value becomes the text ("%f").
    // A slider's real value is in its loval..hival, a button's in its range.
    void set_target(const kro_wptr<kro_widget> &slider);
    // Digits, ".", "-" and the editing keys edit the text; every edit that
    // reads as a number sets the target's real value.
    void handle_key(wxKeyEvent &event);
    wxString get_text() const { return text; }
    // What paint draws: the edited text and the edit point "|" while
    // focused; else the target's real value, which the text follows; empty
    // without focus and target. At most eight characters.
    wxString shown_text();

    kro_wptr<kro_widget> target;
    wxString text;
};

// The spin control that has the keyboard focus (empty when none); the main
// canvas empties it on every mouse button press.
extern kro_wptr<kro_spinctrl> spinctrl_focus;
