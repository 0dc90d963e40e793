// Pivots: selection by press and Shift-press, dragging alone or as a group
// in the owner's units, the canvas margin, the children that move them,
// position undo, and the "Pivot" element.
#include <cmath>
#include <limits>
#include <memory>

#include <tinyxml.h>

#include "kro_widget_fixture.h"
#include "kro_showchanged_counter.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_pivot.h"
#include "widgets/kro_undoable.h"

namespace {

// Stands in for the keyboard. It lives at namespace scope because the shift source is a plain
// function, which cannot carry state of its own.
bool shift_down = false;
bool test_shift() { return shift_down; }

// Sends mouse events straight to a pivot, with no picking or painting. The shift source and the
// selection are static members of kro_pivot and outlive each test, so both are reset before and
// after.
class Pivot : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        shift_down = false;
        kro_pivot::set_shift_source(test_shift);
        kro_pivot::selected_pivots.clear();
    }
    void TearDown() override
    {
        kro_pivot::set_shift_source(nullptr);
        kro_pivot::selected_pivots.clear();
        widget_test::TearDown();
    }
    // A pivot whose unit box was painted 100 pixels wide and high.
    static void painted(kro_pivot &p)
    {
        // One unit over 100 pixels makes a drag of 50 pixels worth half a unit, the ratio behind
        // most of the numbers below.
        p.bbox = {0, 0, 1, 1};
        p.window_rect = {500, 400, 600, 500};
    }
    // Calls the handler of the given pivot whatever the coordinates are; they matter only as the
    // start and end of a drag.
    static void send(kro_pivot &p, int code, int x, int y)
    {
        t_widget_mouse_event e = event_of(code);
        e.x = x;
        e.y = y;
        p.handle_mouse(e);
    }
    static bool selected(kro_pivot &p) { return kro_pivot::selected_pivots.count(&p) > 0; }
};

}  // namespace

// Selection is decided on the press. Shift adds to the set and never toggles, a plain press on a
// member keeps the set, and a plain press on any other pivot replaces it.
TEST_F(Pivot, PressSelectsShiftAddsAndAPressInsideTheSelectionKeepsIt)
{
    kro_pivot a, b, c;
    for (kro_pivot *p : {&a, &b, &c})
        painted(*p);
    send(a, mouse_press, 550, 450);
    shift_down = true;
    send(b, mouse_press, 550, 450);
    send(b, mouse_press, 550, 450);
    EXPECT_TRUE(selected(a) && selected(b)) << "Shift adds, a second Shift-press keeps";
    shift_down = false;

    // A press on one of the two selected keeps both, and a drag moves both alike.
    a.transX = 0.2f;
    b.transX = 0.5f;
    send(a, mouse_press, 550, 450);
    EXPECT_EQ(kro_pivot::selected_pivots.size(), 2u);
    // From (550, 450) to (600, 425) is 50 pixels right and 25 down, or +0.5 and -0.25 units: a
    // goes from 0.2 to 0.7 and b from 0.5 to 1.0.
    send(a, mouse_drag, 600, 425);
    EXPECT_FLOAT_EQ(a.transX, 0.7f);
    EXPECT_FLOAT_EQ(b.transX, 1.0f);
    EXPECT_FLOAT_EQ(a.transY, -0.25f);
    EXPECT_FLOAT_EQ(b.transY, -0.25f);
    EXPECT_FLOAT_EQ(c.transX, 0) << "not selected, not moved";

    send(c, mouse_press, 550, 450);
    EXPECT_EQ(kro_pivot::selected_pivots, (std::set<kro_pivot *>{&c})) << "a plain press elsewhere selects it alone";
}

// Clamping belongs to each pivot, not to the one being dragged: both start at 0.5 and are asked to
// move by 1, but the flagged one stops at 1.0 while the other reaches 1.5.
TEST_F(Pivot, GroupDragsClampFlaggedPivotsAndIndependentOnesStayOut)
{
    kro_pivot clamped, free_one, independent(true);
    for (kro_pivot *p : {&clamped, &free_one, &independent})
        painted(*p);
    clamped.clamp_to_unit = true;
    clamped.transX = free_one.transX = 0.5f;
    send(clamped, mouse_press, 550, 450);
    shift_down = true;
    send(free_one, mouse_press, 550, 450);
    send(free_one, mouse_drag, 650, 450);  // one unit right
    EXPECT_FLOAT_EQ(clamped.transX, 1.0f);
    EXPECT_FLOAT_EQ(free_one.transX, 1.5f);

    independent.clamp_to_unit = true;
    independent.transX = 0.5f;
    // Shift is still down here, yet an independent pivot does not join the selection.
    send(independent, mouse_press, 550, 450);
    EXPECT_FALSE(selected(independent));
    // 200 pixels are two units, so 0.5 becomes 2.5 even with clamp_to_unit set.
    send(independent, mouse_drag, 750, 450);
    EXPECT_FLOAT_EQ(independent.transX, 2.5f) << "dragged alone, never clamped";
    EXPECT_FLOAT_EQ(free_one.transX, 1.5f) << "the selection did not move with it";

    // The release of a pivot that moved marks the show changed; a click does not.
    show_change_counter changes;
    independent.on_release();
    EXPECT_EQ(changes.marks, 1);
    // This press has no drag after it, so the release finds an unmoved pivot and the count stays
    // at 1.
    send(independent, mouse_press, 550, 450);
    independent.on_release();
    EXPECT_EQ(changes.marks, 1);
}

// The margin's edge itself still counts as inside the usable area: 10 and canvas_width - 10 are
// applied, while 5 and canvas_height - 9 are dropped.
TEST_F(Pivot, DragStepsInsideTheTenPixelMarginOfTheCanvasAreDropped)
{
    kro_pivot p(true);
    painted(p);
    send(p, mouse_press, 100, 100);
    struct {
        int x, y;
        bool applied;
    } cases[] = {{5, 100, false},    {10, 100, true},  {100, 5, false},
                 {100, 10, true},   {canvas_width - 5, 100, false}, {canvas_width - 10, 100, true},
                 {100, canvas_height - 9, false}};
    for (const auto &c : cases) {
        // The position starts at zero for each case, so any other value afterwards shows that the
        // step was applied.
        p.transX = p.transY = 0;
        send(p, mouse_drag, c.x, c.y);
        EXPECT_EQ(p.transX != 0 || p.transY != 0, c.applied) << c.x << ", " << c.y;
    }
}

TEST_F(Pivot, ADragIsMeasuredInTheScaledBoxAndNothingMovesWithoutAPaintedSize)
{
    kro_pivot p(true);
    painted(p);
    p.scale = 2;
    // Drawn at scale 2 the unit box covers 200 pixels: the pivot moves half
    // as far in its owner's units as it would unscaled.
    p.window_rect = {500, 400, 700, 600};
    send(p, mouse_press, 550, 450);
    // 100 pixels across a box painted 200 pixels wide are half a unit.
    send(p, mouse_drag, 650, 450);
    EXPECT_FLOAT_EQ(p.transX, 0.5f);

    // A painted rectangle without width or height gives no units per pixel; dividing by it would
    // turn the position into infinity or NaN, so the drag has to leave the pivot where it is.
    for (t_widget_box rect : {t_widget_box{500, 400, 500, 400}, t_widget_box{0, 0, 0, 0}}) {
        p.transX = 0.25f;
        p.window_rect = rect;
        send(p, mouse_press, 550, 450);
        send(p, mouse_drag, 650, 460);
        EXPECT_FLOAT_EQ(p.transX, 0.25f);
        EXPECT_FALSE(std::isnan(p.transY));
    }
    p.window_rect = {500, 400, 600, 500};
    // Here the rectangle is valid again and only the box in units is empty, which must block the
    // drag as well.
    p.bbox = {0, 0, 0, 0};
    send(p, mouse_drag, 650, 460);
    EXPECT_FLOAT_EQ(p.transX, 0.25f) << "an empty box";
    EXPECT_EQ(kro_pivot(true).pixel_ratio_x, 1.0f);
    EXPECT_EQ(kro_pivot(true).pixel_ratio_y, 1.0f);
}

// The position children hold the pivot's position plus its home. Setting a child subtracts the
// home and moves the pivot; publishing adds it back and fills in the children.
TEST_F(Pivot, ChildrenMoveItUnclampedAndPublishingShowsThePositionPlusHome)
{
    probe_widget owner;
    kro_pivot p;
    p.set_command_target(kro_wptr<kro_widget>(&owner), 9);
    // Setting the home also moves the pivot there, which is why transY is 0.5 below without any
    // successful move.
    p.set_home(0.25f, 0.5f);
    kro_wptr<kro_widget> x = p.find_child("xposition"), y = p.find_child("yposition");
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->get_type_code(), 38);
    // The pivot receives the raw 1.5 and ends at 1.5 - 0.25 = 1.25, while the child keeps its own
    // value within 1.0.
    x->set_value(1.5f);
    EXPECT_FLOAT_EQ(p.transX, 1.25f) << "1.5 - home, not clamped";
    EXPECT_FLOAT_EQ(x->get_value(), 1.0f) << "the child stores its clamped value";
    x->set_value(0.45f);
    y->set_value(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(p.transX, 0.2f);
    EXPECT_FLOAT_EQ(p.transY, 0.5f) << "a NaN moves nothing";
    p.publish();
    // 0.2 + 0.25 gives 0.45 for x, and 0.5 + 0.5 gives 1.0 for y.
    EXPECT_FLOAT_EQ(x->get_value(), 0.45f);
    EXPECT_FLOAT_EQ(y->get_value(), 1.0f);
    // A single command shows that the moves made through the children sent the owner nothing; only
    // publish did.
    ASSERT_EQ(owner.commands.size(), 1u);
    EXPECT_EQ(owner.commands[0], (std::array<float, 4>{9, 0, 0, 100}));
}

// The history keeps at most ten snapshots with the newest in front. Undo steps back through them
// without removing any; the next recorded position discards the undone ones.
TEST_F(Pivot, PositionUndoRestoresAndTellsTheOwner)
{
    probe_widget owner;
    kro_pivot p;
    p.set_command_target(kro_wptr<kro_widget>(&owner), 4);
    p.undo_step();
    p.redo_step();
    EXPECT_TRUE(owner.commands.empty()) << "an empty history does nothing";
    p.on_press();
    // A press records a starting position only while the history is empty, so that the first move
    // has something to go back to.
    p.on_press();
    EXPECT_EQ(p.history().size(), 1u) << "only the first press records";
    // Eleven releases after the first press make twelve snapshots, of which the ten newest stay: x
    // from 11 down to 2.
    for (int i = 1; i <= 11; ++i) {
        p.transX = float(i);
        p.on_release();
    }
    EXPECT_EQ(p.history().size(), 10u);
    p.undo_step();
    p.undo_step();
    // Two steps back from 11 pass 10 and reach 9.
    EXPECT_FLOAT_EQ(p.transX, 9);
    EXPECT_EQ(owner.commands.back(), (std::array<float, 4>{4, 0, 0, 1}));
    p.transX = 20;
    p.on_release();
    // Recording 20 drops the undone 11 and 10, so 20 stands directly before 9.
    EXPECT_EQ(p.history().front().x, 20);
    EXPECT_EQ(p.history()[1].x, 9) << "the two undone snapshots went first";
}

// A number that cannot be read or is not finite leaves the member as it was, so a damaged element
// cannot put NaN or infinity into a position.
TEST_F(Pivot, PivotElementRoundTripsAndSkipsMissingOrNonFiniteNumbers)
{
    kro_pivot p;
    p.transX = 1.0f / 3;
    p.transY = 2;
    TiXmlElement parent("Parent");
    p.save_xml(&parent);
    TiXmlElement *saved = parent.FirstChildElement("Pivot");
    ASSERT_TRUE(saved);
    EXPECT_STREQ(saved->Attribute("scale"), "1");
    // Numbers are written with six significant digits, so the reload below is compared with a
    // tolerance and not exactly.
    EXPECT_STREQ(saved->Attribute("transX"), "0.333333");
    EXPECT_TRUE(saved->FirstChildElement("Button"));

    kro_pivot q;
    // Values other than the defaults show that the skipped attributes keep what was there and do
    // not reset it.
    q.transY = 7;
    q.transZ = 3;
    TiXmlElement partial("Pivot");
    partial.SetAttribute("transX", "1.5");
    partial.SetAttribute("transY", "nan");
    partial.SetAttribute("transZ", "x");
    partial.SetAttribute("scale", "inf");
    q.load_xml(&partial, 0);
    EXPECT_FLOAT_EQ(q.transX, 1.5f);
    EXPECT_FLOAT_EQ(q.transY, 7);
    EXPECT_FLOAT_EQ(q.transZ, 3);
    EXPECT_FLOAT_EQ(q.scale, 1);
    q.load_xml(saved, 0);
    EXPECT_NEAR(q.transX, 1.0 / 3, 1e-6);
    EXPECT_FLOAT_EQ(q.transY, 2);
}

// The selection holds raw pointers, so a pivot has to take itself out when it is destroyed;
// otherwise the next group drag would reach freed memory.
TEST_F(Pivot, ADestroyedPivotLeavesTheSelection)
{
    auto p = std::make_unique<kro_pivot>();
    painted(*p);
    send(*p, mouse_press, 550, 450);
    ASSERT_EQ(kro_pivot::selected_pivots.size(), 1u);
    p.reset();
    EXPECT_TRUE(kro_pivot::selected_pivots.empty());
}

// The panel follows during the drag itself, with no release needed, and corrects the grip at each
// step.
TEST_F(Pivot, TheGripResizesThePanelUpToItsLimits)
{
    kro_panel panel;
    panel.set_bbox(1, 1, 5, 4);
    // 0.2 units over 20 pixels are 0.01 units a pixel, so 200 pixels move the corner by 2, from 5
    // to 7.
    panel.grip.bbox = {-0.2f, 0, 0, 0.2f};
    panel.grip.window_rect = {480, 100, 500, 120};
    send(panel.grip, mouse_press, 490, 110);
    send(panel.grip, mouse_drag, 690, 10 + 100);  // two units right
    EXPECT_FLOAT_EQ(panel.bbox.x2, 7);
    // This would put the corner at 3, left of the designed edge, so it stops at 5.
    send(panel.grip, mouse_drag, 290, 110);
    EXPECT_FLOAT_EQ(panel.bbox.x2, 5) << "never narrower than designed";
    EXPECT_FLOAT_EQ(panel.grip.transX, 5) << "the limited corner is written back";
    panel.grip.window_rect = {480, 100, 480.02f, 100.02f};  // 1000 units per pixel step
    send(panel.grip, mouse_press, 490, 110);
    // The corner asked for lies far beyond 100, so both the box and the grip have to end at that
    // limit.
    send(panel.grip, mouse_drag, 600, 110);
    EXPECT_FLOAT_EQ(panel.bbox.x2, 100);
    EXPECT_FLOAT_EQ(panel.grip.transX, 100);
}

namespace {

// Runs the pivots on a real canvas, where a mouse event has to find its handle by position.
// Picking is therefore switched on, and the shared selection and shift source are reset as in the
// fixture above.
class GlPivot : public gl_widget_test<> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        kro_widget::set_picking_enabled(true);
        kro_pivot::set_shift_source(test_shift);
        shift_down = false;
        kro_pivot::selected_pivots.clear();
    }
    void TearDown() override
    {
        kro_pivot::set_shift_source(nullptr);
        kro_pivot::selected_pivots.clear();
        gl_widget_test::TearDown();
    }
    // One frame as the canvas draws it: extents cleared, the handles painted.
    void frame(std::initializer_list<kro_pivot *> pivots)
    {
        // Extents from the previous frame would still describe handles at their old places, so
        // they are cleared before the handles are painted again.
        kro_widget::clear_extents_list();
        clear_canvas();
        for (kro_pivot *p : pivots)
            p->draw_handle(20, 20, false);
    }
};

}  // namespace

TEST_F(GlPivot, HandlesAreGreyOrYellowWhenSelectedAndDragAloneOrGrouped)
{
    kro_pivot a, b, c;
    // At 100 pixels a unit these homes lie at x 300, 600 and 900, far enough apart that no press
    // can hit two handles.
    a.set_home(3, 3);
    b.set_home(6, 3);
    c.set_home(9, 3);
    frame({&a, &b, &c});
    // A 20-pixel handle whatever the box's size in units.
    EXPECT_NEAR(a.window_rect.x2 - a.window_rect.x1, 20, 0.5);
    EXPECT_EQ(pixel(305, 305), (std::array<int, 3>{191, 191, 191}));

    mouse(mouse_press, 305, 305);
    mouse(mouse_drag, 355, 305);
    mouse(mouse_release, 355, 305);
    EXPECT_FLOAT_EQ(a.transX, 3.5f) << "dragged alone: 50 pixels are half a unit";
    EXPECT_FLOAT_EQ(b.transX, 6);
    // Painting again brings the colours and the handles' places up to date before the next press.
    frame({&a, &b, &c});
    EXPECT_EQ(pixel(355, 305), (std::array<int, 3>{255, 255, 0})) << "selected: yellow";
    EXPECT_EQ(pixel(605, 305), (std::array<int, 3>{191, 191, 191}));

    shift_down = true;
    mouse(mouse_press, 605, 305);
    mouse(mouse_release, 605, 305);
    // Shift is released first, so the next press is a plain one on a member of the selection and
    // must keep the group together.
    shift_down = false;
    frame({&a, &b, &c});
    mouse(mouse_press, 605, 305);
    // 100 pixels up are one unit: a and b go from 3 to 4, and c, which is not selected, stays at
    // 3.
    mouse(mouse_drag, 605, 405);
    mouse(mouse_release, 605, 405);
    EXPECT_FLOAT_EQ(a.transY, 4) << "grouped: both moved";
    EXPECT_FLOAT_EQ(b.transY, 4);
    EXPECT_FLOAT_EQ(c.transY, 3);
    // The two snapshots come from a's own press and release earlier; being moved along with b adds
    // none.
    EXPECT_EQ(a.history().size(), 2u) << "the pressed pivot records; the one dragged along did not this time";
}

TEST_F(GlPivot, DraggingThePanelGripResizesItAndADoubleClickRestores)
{
    kro_panel panel;
    panel.set_bbox(1, 1, 5, 4);  // pixels 100..500 by 100..400
    auto draw = [&] {
        kro_widget::clear_extents_list();
        clear_canvas();
        panel.paint();
    };
    draw();
    EXPECT_TRUE(pixel(497, 103)[0] > 140) << "the grip's red triangle in the corner";
    mouse(mouse_press, 495, 105);
    mouse(mouse_drag, 695, 5 + 100 - 50);  // 2 units right, half a unit down
    mouse(mouse_release, 695, 55);
    EXPECT_FLOAT_EQ(panel.bbox.x2, 7);
    EXPECT_FLOAT_EQ(panel.bbox.y1, 0.5f);
    draw();
    EXPECT_TRUE(pixel(697, 53)[0] > 140) << "the grip follows the corner";
    // The double click lands on the panel's body, away from the grip, and still restores the
    // designed corner (5, 1).
    mouse(mouse_double_click, 300, 300);
    EXPECT_FLOAT_EQ(panel.bbox.x2, 5);
    EXPECT_FLOAT_EQ(panel.bbox.y1, 1);
}

// A forwarder stores its clamped value and passes a new one on only while its target exists.
// Without a target it is just a value holder, so 1.5 is kept as 1.0.
TEST_F(Pivot, AnUnboundForwarderIsAPlainInvisibleValueWidget)
{
    kro_valueforwarder<kro_pivot> forwarder;
    EXPECT_EQ(forwarder.get_type_code(), 38);
    forwarder.set_value(1.5f);
    EXPECT_FLOAT_EQ(forwarder.get_value(), 1.0f);
    auto target = std::make_unique<kro_pivot>();
    // The forwarder does not own its target, so resetting the unique_ptr below really destroys the
    // pivot.
    forwarder.target = kro_wptr<kro_pivot>(target.get());
    forwarder.setter = &kro_pivot::set_x_from_forwarder;
    forwarder.set_value(0.25f);
    EXPECT_FLOAT_EQ(target->transX, 0.25f);
    target.reset();
    forwarder.set_value(0.5f);  // its target is gone: only stored
    EXPECT_FLOAT_EQ(forwarder.get_value(), 0.5f);
}
