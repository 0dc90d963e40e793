#pragma once
// Buttons that draw a symbol over the button box instead of a label
// (transport, step, arrow and window buttons), the labelled "+" and "-"
// buttons, and the buttons that show pictures: the picture toggle, the
// textured button its owner paints, and the layer preview button.
#include <wx/string.h>

#include "widgets/kro_button.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_textbutton.h"

class kro_cached_media;

// Toggles its state (state_flag: paused) on every release, after the release
// has gone to the command target, and on every value of exactly 1. Its bars
// are dark red while paused, dark grey otherwise.
class kro_pausebutton : public kro_button {
public:
    void handle_mouse(t_widget_mouse_event &event) override;
    void set_value(float v) override;
    void paint() override;
    bool paused() const { return state_flag != 0; }
};

// The outline of the box, 1/6 unit inside it, in white.
class kro_maximizebutton : public kro_button {
public:
    void paint() override;
};

// A triangle with one or two bars.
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
// Two triangles along +x, the second 0.35 box widths right of the first.
class kro_skiptonextbutton : public kro_button {
public:
    void paint() override;
};

// Toggles its state (state_flag: playing) on every release, before the
// release goes out. Shows a square while playing, the triangle otherwise or
// when symbol_only is set.
class kro_playbutton : public kro_button {
public:
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    bool playing() const { return state_flag != 0; }
    bool symbol_only = false;
};

// A triangle drawn for a box one unit wide, whatever the box's width:
// direction 0 points to +y, 1 to -y, 2 to +x, 3 to -x; other values draw
// nothing visible.
class kro_arrowbutton : public kro_button {
public:
    void paint() override;
    int32_t direction = 0;
};

class kro_addbutton : public kro_textbutton {
public:
    kro_addbutton() : kro_textbutton("+") { alignment = 1; }
};

class kro_subtractbutton : public kro_textbutton {
public:
    kro_subtractbutton() : kro_textbutton("-") { alignment = 1; }
};

// A toggle that shows one of three pictures: the active one while selected,
// else the hover one while the pointer is over it, else the normal one. The
// pictures are opened by name from the media registry, which owns them.
// Without a normal picture it draws nothing and so cannot be picked.
class kro_mousesensitive_texture_button : public kro_toggleabletextbutton {
public:
    kro_mousesensitive_texture_button(const wxString &normal, const wxString &hover, const wxString &active);
    explicit kro_mousesensitive_texture_button(const wxString &picture);
    void paint() override;

    kro_cached_media *normal_media = nullptr;
    kro_cached_media *hover_media = nullptr;
    kro_cached_media *active_media = nullptr;
    kro_cached_media *current_media = nullptr;  // chosen by the last paint
};

// Draws nothing: its owner paints it (paint_textured, or
// paint_widget_in_preview_colour to be picked without showing).
class kro_texturedbutton : public kro_button {
public:
    void paint() override {}
};

class kro_layerpreviewbutton : public kro_texturedbutton {
public:
    int get_type_code() override { return 16; }
};

// Paints the widget's base box in (0, 0, 0, 0): registered for picking,
// nothing visible.
void paint_widget_in_preview_colour(kro_widget *widget);

// Stores symbol_only without sending anything; the next paint shows it.
void set_button_aux_flag(kro_playbutton *button, bool flag);
