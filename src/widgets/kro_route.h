#pragma once
// A value route: every frame the source's value goes through the formula into
// the target. Routes live in the registry's overlay list, not in any widget;
// a route's label box is its own bounding box, with four small buttons
// (pause, maximise, minimise, delete) and a dotted line to each end.
#include <functional>
#include <memory>

#include <wx/string.h>

#include "widgets/kro_button.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

namespace mu {
class Parser;
}
class TiXmlElement;

class kro_route : public kro_button {
public:
    kro_route(const kro_wptr<kro_widget> &source, const kro_wptr<kro_widget> &target);
    // A route whose target is found later by the id saved in a file.
    kro_route(const kro_wptr<kro_widget> &source, int saved_target_id, intptr_t load_context);
    ~kro_route() override;

    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    void draw_frame() override {}
    int get_type_code() override { return 54; }
    void save_xml(TiXmlNode *parent_node) override;
    void command(float code, float value, float value2, float origin) override;

    // Installs a formula; a bad one is replaced by the default and the
    // operator is told once.
    void set_formula(const wxString &text);
    // A parser that knows the formulas' functions and postfix scales.
    static std::unique_ptr<mu::Parser> make_parser();
    // Strips the "//" comment, gives the rest to the parser, binds "x",
    // "millis" and "delta" to the given variables and evaluates once; throws
    // the parser's error.
    static void prepare_parser(const wxString &text, mu::Parser &target_parser, double &x, double &millis,
                               double &delta);
    // The same with the route's own variables.
    void prepare_parser(const wxString &text, mu::Parser &target_parser)
    {
        prepare_parser(text, target_parser, x, millis, delta);
    }
    mu::Parser &get_parser() { return *parser; }
    // Opens the expression editor modally at its saved place; OK installs
    // its text and keeps the place. The route may be deleted while the
    // dialog runs: then nothing is stored.
    void edit_formula();
    // The source value through the formula into the target.
    void evaluate();
    // Detaches from both ends and queues the route for deletion.
    void remove();
    // The route leaves its target's (or source's) lists and is queued for
    // deletion at the next frame pass.
    void detach_from_target_and_queue();
    void detach_from_source_and_queue();
    void queue_deletion();
    bool is_paused() const { return pause_button.state_flag != 0; }

    // Rebuilds the route that one "Route" element describes, read in the
    // "InnerWidget" element of owner; adds nothing when the element names no
    // usable route.
    static void load_route_element(kro_widget &owner, const TiXmlElement &element);

    // How a rejected formula is shown: a modal notice in the running
    // program; tests and headless runs install their own.
    using notice_handler = std::function<void(const wxString &message)>;
    static void set_notice_handler(notice_handler handler);
    // Whether the live editor tab is the active editor tab: routes are drawn
    // only there. Installed by the shell; unset, they are drawn.
    static std::function<bool()> live_editor_tab_active;

    kro_wptr<kro_widget> source;
    kro_wptr<kro_widget> target;
    int saved_target_id = -1;
    intptr_t load_context = 0;
    // A target saved by name (a route written by an unnamed source): found
    // by that name when the route first runs.
    wxString saved_target_name;
    wxString formula = "1.0 * x";
    double x = 0, millis = 0, delta = 0, previous_x = 0;
    std::unique_ptr<mu::Parser> parser;
    float press_x = 0, press_y = 0;
    float label_offset_x = 0, label_offset_y = 0;
    float drag_offset_x = 0, drag_offset_y = 0;
    kro_pausebutton pause_button;
    kro_deletebutton delete_button;
    kro_minimizebutton minimize_button;
    kro_maximizebutton maximize_button;

private:
    void set_up();
    bool resolve_target();
    // Set once an evaluation error of the current formula has been logged.
    bool evaluation_error_logged = false;
};

// The device lookups that formulas call as "midi", "keyboard", "dmx" and
// "wii": the latest value stored for a key pair. The control devices install
// them at start-up; a lookup that is not installed gives 0.
struct kro_route_functions {
    std::function<float(int channel, int number)> midi;
    std::function<float(int modifiers, int key_code)> keyboard;
    std::function<float(int channel)> dmx;
    std::function<float(int a, int b)> wii;
};
extern kro_route_functions route_functions;
