#pragma once
// Blends two stored poses of a set of element control points ("State 1" and
// "State 2") with one slider, through an editable curve. The slider is
// reachable as the widget "/kro/keystone_io_animator", so devices, OSC and
// scripts drive the blend live; each frame a changed slider position applies
// the curve's value at it to every member. The keystone editor owns one and
// stores it as "AnimationController". GUI thread only.
#include <set>

#include "mapping/kro_animateable.h"
#include "mapping/kro_splinecontrol.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_editabletextbutton.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_spinctrl.h"
#include "widgets/kro_textbutton.h"

class kro_animationcontroller : public kro_widget {
public:
    // Button command codes.
    enum : int { code_state1 = 1, code_state2 = 2, code_set_selection = 3, code_show = 4 };

    kro_animationcontroller();
    // Members are told they no longer belong to a controller.
    ~kro_animationcontroller() override;

    int get_type_code() override { return 40; }
    // Applies the curve's value at a changed slider position to every member.
    void update() override;
    void command(float code, float value, float value2, float origin) override;
    void paint() override;
    // The own value, then the slider's.
    void set_value(float v) override;
    void save_xml(TiXmlNode *parent_node) override;
    void load_xml(TiXmlElement *node, intptr_t context) override;

    void add_member(kro_animateablebase *member);
    void store_state_all(unsigned index);
    void clear_states_all();
    // As built: no members, no states, the default title and curve (a
    // keystone file without a controller record).
    void reset();
    // "Set Selection": after a question when members exist, the selected
    // control points join the set.
    void set_animation_set();
    // "Show": the members that are pivots become the pivot selection.
    void show_animation_set();

    kro_openpanelchoice open_toggle;
    kro_editabletextbutton title;
    kro_textbutton set_selection_button;
    kro_textbutton show_button;
    kro_textbutton state1_button;
    kro_textbutton state2_button;
    kro_slider position_slider;
    kro_spinctrl position_field;
    kro_splinecontrol curve;
    // The slider position last applied; -1 until the first update.
    double last_position = -1.0;
    // By address, as inserted; a member leaving removes itself.
    std::set<kro_animateablebase *> members;
};
