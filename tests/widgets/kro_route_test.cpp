// Value routes: formulas, their vocabulary, clamping, delta, pause, bad
// formulas and the route's own commands.
#include <cmath>

#include "app/kro_hooks.h"
#include "core/kro_framestate.h"
#include "io/kro_routefunctions.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_muparser.h"
#include "widgets/kro_route.h"

namespace {

// Collects what routes report through the static notice handler, so that tests can count the
// reports as well as read them.
class Route : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        kro_route::set_notice_handler([this](const wxString &m) { notices.push_back(m); });
    }
    void TearDown() override
    {
        // The handler captures this fixture, so it must be gone before the fixture is destroyed.
        kro_route::set_notice_handler(nullptr);
        widget_registry->frame_pass();  // deletes the routes queued by their ends
        widget_test::TearDown();
    }
    // A new route is appended to the source's list, so the last index is the one just made. The
    // reference is good only while the route exists: do not use it after either end has died and a
    // frame pass has run.
    static kro_route &connect(probe_widget &from, probe_widget &to)
    {
        from.add_route_to(kro_wptr<kro_widget>(&to));
        return *from.outgoing_route(from.outgoing_route_count() - 1).get();
    }
    std::vector<wxString> notices;
};

// x is written straight into the source's stored value, and expected is the target's stored value
// after one evaluation.
struct formula_case {
    const char *formula;
    double x;
    float expected;
};

}  // namespace

TEST_F(Route, FormulaTable)
{
    // The suffix rows fix the scale factors: 500m is 500 * 1e-3, 250000n is 250000 * 1e-6 = 0.25,
    // and 500000000mu is 500000000 * 1e-9 = 0.5. The if rows show that 0.5 counts as false while
    // 1.0 counts as true. The row with min adds up as 0.2 + 0.1 + 0.2 - 0.1 = 0.4, and mod(-1.25,
    // 1) is -0.25, which the added 1 lifts to 0.75.
    const formula_case cases[] = {
        {"1.0 * x", 0.25, 0.25f},
        {"1.0 - x                         // the negative", 0.25, 0.75f},
        {"1.7", 0.5, 1.0f},  // clamped into 0..1
        {"-0.3", 0.5, 0.0f},
        {"clamp(x, 0.8, 0.2)", 0.5, 0.2f},  // crossed bounds: the upper wins above it
        {"clamp(x, 0.8, 0.2)", 0.1, 0.8f},
        {"clamp(x, 0.2, 0.8)", 0.9, 0.8f},
        {"wii(1, 2)", 0.5, 0.0f},
        {"midi(1, 7) + keyboard(1, 65) + dmx(3) + 0.5", 0.1, 0.5f},  // no devices: 0
        {"mod(1.25, 1)", 0, 0.25f},
        {"mod(-1.25, 1) + 1", 0, 0.75f},  // the sign of the dividend
        {"ceil(x)", 0.3, 1.0f},
        {"if(x, 0.3, 0.6)", 1.0, 0.3f},
        {"if(x, 0.3, 0.6)", 0.5, 0.6f},
        {"log(100) / 4", 0, 0.5f},  // base 10
        {"ln(_e) * x", 0.4, 0.4f},
        {"rint(x)", 0.4, 0.0f},
        {"500m", 0, 0.5f},
        {"250000n * 2", 0, 0.5f},
        {"500000000mu", 0, 0.5f},
        {"min(x, 0.2) + max(0, 0.1) + sum(0.1, 0.1) - avg(0, 0.2)", 0.9, 0.4f},
        {"abs(-x) * sign(x)", 0.3, 0.3f},
        {"sqrt(x) + _pi * 0", 0.25, 0.5f},
    };
    for (const formula_case &c : cases) {
        SCOPED_TRACE(c.formula);
        // Fresh widgets for each row keep delta, the previous input and the old target value from
        // leaking into the next one.
        probe_widget source, target;
        kro_route &route = connect(source, target);
        route.set_formula(c.formula);
        EXPECT_EQ(route.formula, wxString(c.formula));  // the comment stays
        source.value = c.x;
        route.evaluate();
        EXPECT_NEAR(target.value, c.expected, 1e-6);
    }
    // A formula that failed to parse would be replaced by the default, which can give the expected
    // number by chance, as 1.0 * x does in the first row. The empty notice list rules that out.
    EXPECT_TRUE(notices.empty());
}

TEST_F(Route, DefaultFormulaPassesTheStoredValueEveryFrame)
{
    probe_widget source, target;
    // The range must not scale what is passed on: the target gets the stored 0.25, not 25.
    source.set_range(0, 100);
    kro_route &route = connect(source, target);
    EXPECT_EQ(route.formula, wxString("1.0 * x"));
    EXPECT_EQ(route.get_type_code(), 54);
    source.value = 0.25;
    for (int frame = 0; frame < 3; ++frame) {
        // Overwriting the target before each update shows that the route writes in every frame,
        // even though the source's value has not changed.
        target.value = 0.9;
        source.update();
        EXPECT_FLOAT_EQ(target.value, 0.25f);
    }
}

TEST_F(Route, BadFormulaResetsToTheDefaultAndIsReportedOnce)
{
    probe_widget source, target;
    kro_route &route = connect(source, target);
    route.set_formula("x +");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].StartsWith("Expression incorrect ("));
    EXPECT_TRUE(notices[0].EndsWith(") - reset to default [1.0 * x]")) << notices[0];
    EXPECT_EQ(route.formula, wxString("1.0 * x"));
    source.value = 0.4;
    // The bad text was replaced when it was set, so evaluating runs the default formula and has
    // nothing further to report.
    for (int frame = 0; frame < 10; ++frame)
        route.evaluate();
    EXPECT_FLOAT_EQ(target.value, 0.4f);
    EXPECT_EQ(notices.size(), 1u);

    route.set_formula("");  // an element without "Function"
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(route.formula, wxString("1.0 * x"));
}

TEST_F(Route, FormulaThatFailsWhileRunningSkipsTheFrameAndLogsOnce)
{
    probe_widget source, target;
    kro_route &route = connect(source, target);
    // What the editor's syntax check leaves in the route's parser.
    EXPECT_THROW(route.prepare_parser("x + ", route.get_parser()), mu::Parser::exception_type);
    // Capturing starts after the throw above, so the single line counted below comes from the five
    // evaluations. The parser still holds the broken text, because prepare_parser was called
    // directly and the reset in set_formula was bypassed.
    capture_log log;
    source.value = 0.6;
    target.value = 0.1;
    for (int frame = 0; frame < 5; ++frame)
        route.evaluate();
    EXPECT_FLOAT_EQ(target.value, 0.1f);
    EXPECT_EQ(route.previous_x, 0.0);  // no delta bookkeeping either
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(notices.empty());
}

TEST_F(Route, NotANumberLeavesTheTargetAlone)
{
    probe_widget source, target;
    kro_route &route = connect(source, target);
    // With x = 0.5 this is the root of -0.5, a NaN. Comparisons with NaN are false, so clamping by
    // comparison would not stop it from reaching the target.
    route.set_formula("sqrt(x - 1)");
    source.value = 0.5;
    target.value = 0.3;
    route.evaluate();
    EXPECT_FLOAT_EQ(target.value, 0.3f);
}

TEST_F(Route, DeltaSumsTheRisesOfEarlierFrames)
{
    probe_widget source, target;
    kro_route &route = connect(source, target);
    route.set_formula("delta / 10");
    // Frame by frame: at 0 nothing rises; at 1 the formula still sees delta 0, and the rise of 1
    // is added afterwards; at 0 it sees 1 / 10 = 0.1, and the fall subtracts nothing; at 1 it sees
    // 0.1 again, and the second rise brings delta to 2.
    const double steps[] = {0, 1, 0, 1};
    const float seen[] = {0, 0, 0.1f, 0.1f};  // the second rise is seen one frame later
    for (int i = 0; i < 4; ++i) {
        source.value = steps[i];
        route.evaluate();
        EXPECT_FLOAT_EQ(target.value, seen[i]) << "frame " << i;
    }
    EXPECT_DOUBLE_EQ(route.delta, 2.0);
}

TEST_F(Route, PausedRouteCountsDeltaButSetsNothing)
{
    probe_widget source, target;
    kro_route &route = connect(source, target);
    set_button_state_flag(&route.pause_button, true);
    source.value = 0.7;
    route.evaluate();
    EXPECT_EQ(target.value, 0.0);
    // The rise from 0 to 0.7 is counted although the target was not written, so pausing does not
    // lose rises.
    EXPECT_DOUBLE_EQ(route.delta, 0.7);
    set_button_state_flag(&route.pause_button, false);
    route.evaluate();
    EXPECT_FLOAT_EQ(target.value, 0.7f);
}

TEST_F(Route, MillisIsTheShowClock)
{
    probe_widget source, target;
    kro_route &route = connect(source, target);
    route.set_formula("millis / 1000");
    // The clock is shared by the whole program, so its value is put back before the check.
    const int before = show_clock_ms.load();
    show_clock_ms = 250;
    route.evaluate();
    show_clock_ms = before;
    EXPECT_FLOAT_EQ(target.value, 0.25f);
}

TEST_F(Route, DeviceLookupsGiveZeroWithoutDevices)
{
    // Puts the global lookup table back when the test ends, also when an ASSERT returns early.
    // Otherwise the lambdas below would stay installed with references to dead locals.
    struct restore_lookups {
        kro_route_functions saved = route_functions;
        ~restore_lookups() { route_functions = saved; }
    } restore;
    auto evaluate = [this](const char *formula, double x) {
        probe_widget source, target;
        kro_route &route = connect(source, target);
        route.set_formula(formula);
        source.value = x;
        // The 0.9 tells a route that wrote nothing from one that wrote 0.
        target.value = 0.9;
        route.evaluate();
        return static_cast<float>(target.value);
    };

    // The shell's lookups, with no device made: each gives 0 in a formula.
    install_upward_hooks();
    // Makes sure that the zeros below come from installed lookups and not from empty slots.
    ASSERT_TRUE(route_functions.midi && route_functions.keyboard && route_functions.dmx && route_functions.wii);
    // The added 0.25 separates a lookup that gave 0 from a formula that was reset to the default,
    // which would give 0 for x = 0.
    for (const char *formula : {"midi(1, 7) + 0.25", "keyboard(3, 65) + 0.25", "dmx(512) + 0.25", "wii(1, 2) + 0.25"}) {
        SCOPED_TRACE(formula);
        EXPECT_FLOAT_EQ(evaluate(formula, 0), 0.25f);
    }

    // A formula asks the installed lookup, its arguments cut to whole numbers.
    std::vector<std::array<int, 2>> asked;
    route_functions.midi = [&](int channel, int number) {
        asked.push_back({channel, number});
        return 0.75f;
    };
    route_functions.dmx = [&](int channel) {
        // The -1 marks a dmx call, which has no second argument.
        asked.push_back({channel, -1});
        return 0.5f;
    };
    EXPECT_FLOAT_EQ(evaluate("midi(2.9, 64)", 0), 0.75f);
    ASSERT_FALSE(asked.empty());
    // Only the last call is compared, so the test does not depend on how often a formula is run;
    // 2.9 is cut to 2, not rounded to 3.
    EXPECT_EQ(asked.back(), (std::array<int, 2>{2, 64}));
    EXPECT_FLOAT_EQ(evaluate("dmx(x * 512)", 0.25), 0.5f);
    EXPECT_EQ(asked.back(), (std::array<int, 2>{128, -1}));

    // A channel that is no number an int holds names no event: 0, unasked.
    const size_t asked_before = asked.size();
    // These give NaN, infinity, a value below the smallest 32-bit int, and NaN again. Converting
    // such a double to int is undefined in C++, so the range has to be tested before the cast and
    // the lookup left uncalled.
    for (const char *formula : {"midi(0/0, 7) + 0.1", "midi(1, 1/0) + 0.1", "dmx(-3e9) + 0.1", "dmx(sqrt(-1)) + 0.1"}) {
        SCOPED_TRACE(formula);
        EXPECT_FLOAT_EQ(evaluate(formula, 0), 0.1f);
    }
    EXPECT_EQ(asked.size(), asked_before);
    EXPECT_TRUE(notices.empty());
}

TEST_F(Route, ButtonReleasesRemoveAndHide)
{
    probe_widget source, target;
    kro_route &route = connect(source, target);
    source.routes_shown = target.routes_shown = true;

    route.command(0, 0, 0, 0);  // a press does nothing
    route.command(1, 0, 0, 0);
    EXPECT_EQ(source.outgoing_route_count(), 1u);
    EXPECT_TRUE(source.routes_shown);

    // The first argument picks the button, 0 for removing and 1 for hiding, and the last is 1 on a
    // release. Hiding clears the flag on both ends.
    route.command(1, 0, 0, 1);
    EXPECT_FALSE(source.routes_shown);
    EXPECT_FALSE(target.routes_shown);

    route.delete_button.set_value(0);  // the delete button's release arrives as command (0, 0, 0, 1)
    EXPECT_EQ(source.outgoing_route_count(), 0u);
    EXPECT_EQ(target.incoming_route_count(), 0u);
    // Removal detaches the route from both ends at once; the overlay list is checked after the
    // pass that deletes queued routes.
    widget_registry->frame_pass();
    EXPECT_EQ(widget_registry->overlay_list().size(), 0u);
}

TEST_F(Route, DraggingTheLabelOntoTheDeletionPanelRemovesTheRoute)
{
    // The panel is built with 4 and is the drop target that removes the route; elsewhere has the
    // default and must leave it alone.
    probe_widget source, target, panel(4), elsewhere;
    kro_route &route = connect(source, target);
    t_widget_mouse_event e;
    e.code = mouse_press;
    e.x = 100;
    e.y = 50;
    route.handle_mouse(e);
    widget_registry->drop_target = kro_wptr<kro_widget>(&elsewhere);
    e.code = mouse_drag;
    e.x = 130;
    e.y = 40;
    route.handle_mouse(e);
    e.code = mouse_release;
    route.handle_mouse(e);
    // The drag went from (100, 50) to (130, 40), so the label keeps 30 and -10 while the running
    // drag offset returns to 0.
    EXPECT_FLOAT_EQ(route.label_offset_x, 30);  // the label stays where it was dropped
    EXPECT_FLOAT_EQ(route.label_offset_y, -10);
    EXPECT_FLOAT_EQ(route.drag_offset_x, 0);

    e.code = mouse_press;
    route.handle_mouse(e);
    widget_registry->drop_target = kro_wptr<kro_widget>(&panel);
    e.code = mouse_drag;
    // Over the panel the drag event itself removes the route, with no release needed, so the route
    // is not touched after this call.
    route.handle_mouse(e);
    EXPECT_EQ(source.outgoing_route_count(), 0u);
    EXPECT_EQ(target.incoming_route_count(), 0u);
}

// Route drawing into a real GL context.
namespace {

class GlRoute : public gl_widget_test<Route> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        // Unblended, the smoothed line's pixels keep their full yellow.
        gl_set_capability(GL_BLEND, false);
    }
    // Yellow pixels (the route's line) inside a window rectangle.
    static int yellow_in(int x0, int y0, int x1, int y1)
    {
        const std::vector<unsigned char> rgb = read_pixels(x0, y0, x1, y1, GL_RGB);
        int n = 0;
        // The thresholds leave room for the slightly darker pixels of a smoothed line. The buffer
        // holds three bytes a pixel.
        for (size_t i = 0; i < rgb.size(); i += 3)
            n += rgb[i] > 150 && rgb[i + 1] > 150 && rgb[i + 2] < 80;
        return n;
    }
};

}  // namespace

TEST_F(GlRoute, LabelSitsBetweenTheEndsWithADottedLineToEach)
{
    probe_widget source, target;
    kro_route &route = connect(source, target);
    source.window_rect = {100, 100, 200, 150};
    target.window_rect = {900, 500, 1000, 550};

    route.paint();  // neither end shows its routes
    EXPECT_EQ(yellow_in(0, 0, 1700, 900), 0);

    // One end showing its routes is enough: the target's flag stays false.
    source.routes_shown = true;
    route.paint();
    // Anchor ((100 + 900) / 2, (100 + 500) / 2) pixels: a 2 x 1 unit label at (5, 3).
    EXPECT_FLOAT_EQ(route.bbox.x1, 5);
    EXPECT_FLOAT_EQ(route.bbox.y1, 3);
    EXPECT_FLOAT_EQ(route.bbox.x2, 7);
    EXPECT_FLOAT_EQ(route.bbox.y2, 4);
    // At 100 pixels a unit the label covers 500 to 700 across and 300 to 400 down, so these two
    // areas lie on either side of it and the third lies beyond the target.
    EXPECT_GT(yellow_in(200, 100, 500, 301), 20);  // source to label
    EXPECT_GT(yellow_in(700, 300, 900, 501), 20);  // label to target
    EXPECT_EQ(yellow_in(1100, 600, 1700, 900), 0);

    route.label_offset_x = 5000;  // kept on the canvas
    route.paint();
    // The label is 2 units wide, so x1 = 14 puts its right edge at 16 instead of far outside.
    EXPECT_FLOAT_EQ(route.bbox.x1, 14);

    // On another editor tab no route is drawn.
    route.label_offset_x = 0;
    // Lines left from the earlier paints would otherwise be counted as drawn on the inactive tab.
    clear_canvas();
    bool live_tab = false;
    kro_route::live_editor_tab_active = [&] { return live_tab; };
    route.paint();
    EXPECT_EQ(yellow_in(0, 0, 1700, 900), 0);
    live_tab = true;
    route.paint();
    // The function refers to the local live_tab, so it must not stay installed after this test.
    kro_route::live_editor_tab_active = nullptr;
    EXPECT_GT(yellow_in(200, 100, 500, 301), 20);
}
