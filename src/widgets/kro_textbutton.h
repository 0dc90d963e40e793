#pragma once
// A button with a text label, and the small delete and minimise buttons.
#include <wx/string.h>

#include "widgets/kro_button.h"

class kro_textbutton : public virtual kro_button {
public:
    explicit kro_textbutton(const wxString &text = wxString()) : label(text) {}
    ~kro_textbutton() override {}

    void set_text(const wxString &text) { label = text; }
    void clear_text() { label.clear(); }
    wxString get_text() const { return label; }

    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;

    // The part of the label that fits a box w pixels wide: shortened (file
    // name of a path, else head ".." tail), or the marquee window while the
    // pointer has rested on the button for more than 500 ms.
    wxString visible_label(float w, int now_ms) const;

    uint32_t font_size = 13;
    wxString label;
    bool scrolling = false;
    int32_t alignment = 0;  // 0 left, 1 centred, 2 right

private:
    // The label, lifted above the box, clipped to the painted rectangle.
    void paint_label();
};

// A text button that turns a value written to it (by a mapping line, OSC or
// a route) into a command: it stores the value as every widget does, then
// sends its target (code, the value unchanged, 0, 4).
class kro_internalvalueforwarding_textbutton : public kro_textbutton {
public:
    using kro_textbutton::kro_textbutton;
    void set_value(float v) override
    {
        kro_widget::set_value(v);
        if (command_target)
            tell_command_target(v, 0, 4.0f);
    }
};

class kro_deletebutton : public kro_textbutton {
public:
    kro_deletebutton() : kro_textbutton("x") { alignment = 1; }
};

class kro_minimizebutton : public kro_textbutton {
public:
    kro_minimizebutton() : kro_textbutton("_") { alignment = 1; }
};
