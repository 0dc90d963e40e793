#pragma once
// Buttons that draw a symbol instead of a label: pause, maximise, the set's
// step buttons and its play control.
#include "widgets/kro_button.h"

// Toggles on every release and on a value of 1; the state is state_flag.
class kro_pausebutton : public kro_button {
public:
    void handle_mouse(t_widget_mouse_event &event) override;
    void set_value(float v) override;
    void paint() override;
};

class kro_maximizebutton : public kro_button {
public:
    void paint() override;
};

// A triangle and a bar, drawn with the depth test off.
class kro_stepfirstbutton : public kro_button {
public:
    void paint() override;
};
class kro_stepprevbutton : public kro_button {
public:
    void paint() override;
};
class kro_stepnextbutton : public kro_button {
public:
    void paint() override;
};

// The set's play and pause control: toggles on every release.
class kro_playbutton : public kro_button {
public:
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
};
