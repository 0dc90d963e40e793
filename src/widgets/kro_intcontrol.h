#pragma once
// The integer field: a label with a caption and an integer (or a time in
// milliseconds) and "-" and "+" buttons to its right. The value stays within
// [minimum, maximum]; it is stepped with the buttons, dragged vertically
// (six control heights sweep the range) or set in the number settings.
// The pool kind may hold a number pool such as "1-3,2x6-8" instead, which
// blocks the buttons and dragging.
#include <wx/string.h>

#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

class kro_intcontrol : public kro_textbutton {
public:
    // 1: integer with an optional number pool; 2: time in milliseconds;
    // anything else: a plain integer.
    explicit kro_intcontrol(int kind = 0);
    ~kro_intcontrol() override {}

    int get_type_code() override { return 28; }
    void handle_mouse(t_widget_mouse_event &event) override;
    // The label, then "-" and "+" to its right.
    void paint() override;
    // paint, and one frame around label and buttons.
    void paint_with_frame() override;
    // The buttons' releases: code 0 adds the step, code 1 subtracts it.
    void command(float code, float value, float value2, float origin) override;
    // Disabled, the label shows "---" and nothing is sent.
    void set_enabled(bool on) override;
    // The label's width plus the buttons' when shown.
    float get_total_width();

    int get_value() const { return value; }
    void set_value(int v);
    // A step below 1 counts as 1.
    void set_range(int minimum, int maximum, int step);
    // Reads the text as a time (a plain number is milliseconds).
    void set_value_from_text(const wxString &text);
    void set_caption(const wxString &text);
    void set_pool_text(const wxString &text) { pool_text = text; }
    void get_pool_text(wxString &out) const { out = pool_text; }
    // True when the pool text is a pool expression rather than a plain number.
    bool text_is_invalid() const;
    // Limits the value, updates the label and tells the command target
    // (code, 0, 0, 2).
    void refresh();
    // The number settings (a double click); nothing changes unless OK.
    void open_settings();

    kro_addbutton add_button;
    kro_subtractbutton subtract_button;
    bool show_buttons = true;
    wxString shown_prefix;
    wxString caption;
    int value = 0;
    int minimum = 0;
    int maximum = 100;
    int step = 1;
    int press_y = 0;
    int press_value = 0;
    bool pool_allowed = false;
    wxString pool_text;
    bool time_kind = false;
    int display_mode = 0;  // 0 number, 1 h:m:s.ms, 2 timecode

private:
    void limit();
};
