#pragma once
// A text button that toggles between 0 and 1 on every click and switches
// the other members of its radio group off when it is switched on.
#include <vector>

#include "widgets/kro_textbutton.h"

class kro_choice : public virtual kro_textbutton {
public:
    kro_choice();
    ~kro_choice() override {}

    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    int get_type_code() override { return 12; }
    void set_value(float v) override;

    std::vector<kro_wptr<kro_choice>> group;
};

// Draws a disclosure triangle; owners open and close sub-panels with it.
class kro_openpanelchoice : public kro_choice {
public:
    void paint() override;
};

// Links the listed choices into one radio group.
struct kro_choicegroup {
    std::vector<kro_choice *> choices;
    void link();
};
