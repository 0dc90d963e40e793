#pragma once
// A text button whose label the user edits: a double click opens a
// text-entry dialog with the label, and OK stores the entered text and tells
// the command target with (code, 0, 0, 9), origin 9 meaning "the user edited
// the label". The owner reads the new label from the button and stores it.
#include "widgets/kro_textbutton.h"

class kro_editabletextbutton : public kro_textbutton {
public:
    using kro_textbutton::kro_textbutton;
    ~kro_editabletextbutton() override {}

    void handle_mouse(t_widget_mouse_event &event) override;
};
