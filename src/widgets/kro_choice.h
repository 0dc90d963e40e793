#pragma once
// A text button that toggles between 0 and 1 on every click, shows its label
// (by default "x") only while selected, and switches the other members of its
// radio group off when it is switched on.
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
    // Element "Choice": "value" and the "InnerWidget" child.
    void save_xml(TiXmlNode *parent_node) override;
    // A present "value" goes through set_value, so the group reacts.
    void load_xml(TiXmlElement *element, intptr_t context) override;

    // The other members of the radio group; they are not kept alive by it.
    std::vector<kro_wptr<kro_choice>> group;
};

// A choice that always shows its label, turns red while selected, and sends
// exactly one command per click (on the release, with the new value).
class kro_toggleabletextbutton : public virtual kro_textbutton, public virtual kro_choice {
public:
    kro_toggleabletextbutton() {}
    ~kro_toggleabletextbutton() override {}

    int get_type_code() override { return 12; }
    void paint() override;
    void handle_mouse(t_widget_mouse_event &event) override;
    void save_xml(TiXmlNode *parent_node) override { kro_choice::save_xml(parent_node); }
    void load_xml(TiXmlElement *element, intptr_t context) override { kro_choice::load_xml(element, context); }
    void set_value(float v) override { kro_choice::set_value(v); }
};

// Draws a disclosure triangle (along +x closed, along -y open) relative to
// the current origin; owners open and close sub-panels with it.
class kro_openpanelchoice : public kro_choice {
public:
    void paint() override;
};

// Links the listed choices into one radio group.
struct kro_choicegroup {
    std::vector<kro_choice *> choices;
    // Throws "No strong pointer yet" for a choice that is not registered.
    void link();
};
