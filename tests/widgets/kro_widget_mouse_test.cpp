/*
 * Feeds mouse events at window pixels through the dispatcher and checks which widgets hear of
 * them, in what order and with which codes. A widget must first be recorded with
 * paint_for_picking, because picking works on the recorded rectangles and not on the boxes. The
 * probes log each code handed to handle_mouse, with markers for on_press and on_release, while the
 * registry holds the pressed widget and the drop target. The later tests cover cursors, hovering,
 * activity time, frame rate and clipping. The cursor hook, show clock and mouse source outlive a
 * test, so whoever sets them puts them back.
 */
#include "core/kro_framestate.h"
#include "core/kro_rect.h"
#include "kro_widget_fixture.h"

using WidgetMouse = widget_test;

namespace {
// Two widgets side by side: A at pixels 100..300, B at 500..700 (y 100..300).
struct two_widgets {
    // Widgets are known to the registry from construction, painted or not: B hears the 5 of a
    // press on A even in a test that paints only A.
    probe_widget a, b;
    two_widgets()
    {
        a.set_bbox(1, 1, 3, 3);
        b.set_bbox(5, 1, 7, 3);
    }
};
}  // namespace

TEST_F(WidgetMouse, PressOnADragToBRelease)
{
    two_widgets w;
    paint_for_picking(w.a);
    paint_for_picking(w.b);

    mouse(mouse_press, 200, 200);
    mouse(mouse_drag, 250, 200);
    mouse(mouse_drag, 600, 200);
    EXPECT_EQ(widget_registry->drop_target.get_or_null(), &w.b);
    mouse(mouse_drag, 610, 200);
    mouse(mouse_release, 610, 200);

    // The pressed widget keeps the drag: all three -1 codes go to A, though two of the drags are
    // over B. The probe logs a code on entering handle_mouse, so the marker in front of 0 shows
    // that on_press runs before the press is handled, and on_release follows the 1.
    EXPECT_EQ(w.a.codes, (std::vector<int>{code_on_press, 0, -1, -1, -1, 1, code_on_release}));
    EXPECT_EQ(w.b.codes, (std::vector<int>{5, 3}));
    EXPECT_FALSE(widget_registry->pressed);
    EXPECT_EQ(widget_registry->last_pressed.get_or_null(), &w.a);
    EXPECT_EQ(widget_registry->drop_target.get_or_null(), &w.b);  // kept after the release
    EXPECT_FALSE(w.a.is_mouse_down());
}

TEST_F(WidgetMouse, EmptyCanvasReachesNoWidget)
{
    two_widgets w;
    paint_for_picking(w.a);
    mouse(mouse_move, 1000, 800);
    mouse(mouse_press, 1000, 800);
    // A press that hits no widget does not even send the 5 that the others hear when one is
    // pressed.
    EXPECT_TRUE(w.a.codes.empty());
    EXPECT_TRUE(w.b.codes.empty());
}

TEST_F(WidgetMouse, EqualDepthFirstPaintedWinsNearerWinsOtherwise)
{
    probe_widget first, second, near;
    first.set_bbox(1, 1, 3, 3);
    second.set_bbox(2, 2, 4, 4);
    near.set_bbox(2, 2, 4, 4);
    paint_for_picking(first);
    paint_for_picking(second);
    // widget_pick counts y from the bottom, while widget_dispatch_mouse counts it from the top,
    // which is why mouse() flips it. Pixel (250, 250) lies in both boxes, 100..300 and 200..400.
    std::deque<int> ids = widget_pick(250, 250);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], first.get_id());

    paint_for_picking(near, 5);  // five units nearer
    ids = widget_pick(250, 250);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], near.get_id());
    EXPECT_EQ(ids[1], first.get_id());
    EXPECT_TRUE(widget_pick(50, 50).empty());
    EXPECT_EQ(widget_pick(300, 300).size(), 3u);  // edges included
}

// A right click on A that opens no menu: the next click, on B, reaches B.
TEST_F(WidgetMouse, RightReleaseEndsTheCapture)
{
    two_widgets w;
    paint_for_picking(w.a);
    paint_for_picking(w.b);
    mouse(mouse_right_press, 200, 200, 2);
    mouse(mouse_drag, 250, 200, 2);
    EXPECT_EQ(widget_registry->pressed.get_or_null(), &w.a);
    mouse(mouse_right_release, 250, 200, 2);
    EXPECT_EQ(w.a.codes.back(), mouse_right_release);
    // If the capture lasted beyond this release, the press at 600 below would go to A instead of
    // B.
    EXPECT_FALSE(widget_registry->pressed);
    w.b.codes.clear();
    mouse(mouse_right_press, 600, 200, 2);
    mouse(mouse_right_release, 600, 200, 2);
    // The exact list also shows that a right click calls neither on_press nor on_release.
    EXPECT_EQ(w.b.codes, (std::vector<int>{mouse_right_press, mouse_right_release}));
    mouse(mouse_press, 600, 200);
    EXPECT_EQ(widget_registry->pressed.get_or_null(), &w.b);
}

TEST_F(WidgetMouse, SecondPressSendsFiveToEveryOtherWidgetAgain)
{
    two_widgets w;
    probe_widget c;
    c.set_bbox(9, 1, 10, 3);
    paint_for_picking(w.a);
    paint_for_picking(w.b);
    paint_for_picking(c);
    mouse(mouse_press, 200, 200);
    mouse(mouse_release, 200, 200);
    mouse(mouse_move, 600, 200);  // b is target now; c gets 3 once
    mouse(mouse_press, 600, 200);
    EXPECT_EQ(c.codes, (std::vector<int>{5, 3, 5}));
    // A was the pressed widget the first time and is one of the others the second time, so its
    // list ends with the 3 of being left and the 5 of B's press.
    EXPECT_EQ(w.a.codes, (std::vector<int>{code_on_press, 0, 1, code_on_release, 3, 5}));
}

TEST_F(WidgetMouse, ErrorInOneHandlerIsLoggedAndTheOthersAreServed)
{
    two_widgets w;
    paint_for_picking(w.a);
    w.a.throw_in_mouse = true;
    capture_log log;
    mouse(mouse_press, 200, 200);
    // The probe throws a plain string, not a std::exception, so the dispatcher has to catch that
    // type too for its text to reach the log.
    EXPECT_TRUE(log.contains("kro_widgetregistry(365): probe failed"));
    EXPECT_EQ(w.b.codes, (std::vector<int>{5}));
}

TEST_F(WidgetMouse, EdgeDragProposesABoxAndSetsTheCursor)
{
    // What the canvas is told, in order.
    struct canvas_cursor {
        std::vector<t_widget_cursor> shown;
        std::function<void(t_widget_cursor)> saved = widget_frame_hooks.show_cursor;
        canvas_cursor()
        {
            // Requested before the hook is replaced, so the test starts from a known arrow and
            // this request is not in shown.
            widget_request_cursor(t_widget_cursor::arrow);
            widget_frame_hooks.show_cursor = [this](t_widget_cursor c) { shown.push_back(c); };
        }
        // The hook captures this, so it must be gone before the object is.
        ~canvas_cursor() { widget_frame_hooks.show_cursor = saved; }
    } canvas;
    using cursors = std::vector<t_widget_cursor>;
    const t_widget_cursor arrow = t_widget_cursor::arrow, nesw = t_widget_cursor::size_nesw;

    probe_widget w;
    w.set_bbox(1, 1, 4, 4);  // 300 x 300 pixels
    // These bits say which edges may be dragged. Hovering adds the edge_hot_ bits to the same
    // field, so a test of one kind has to mask out the other.
    w.edge_flags = edge_right | edge_top;
    paint_for_picking(w);
    mouse(mouse_move, 200, 200);
    EXPECT_TRUE(canvas.shown.empty());  // still the arrow: nothing to change
    // The box ends at pixel 400 both ways, so this point is 4 from the right edge and 6 from the
    // top. Both edges become hot, which makes it a corner.
    mouse(mouse_move, 396, 394);
    EXPECT_EQ(canvas.shown, cursors{nesw});
    EXPECT_EQ(widget_requested_cursor(), nesw);
    EXPECT_EQ(w.edge_flags & (edge_hot_right | edge_hot_top), edge_hot_right | edge_hot_top);
    mouse(mouse_move, 395, 395);
    EXPECT_EQ(canvas.shown, cursors{nesw});  // told once, not at every move
    mouse(mouse_press, 395, 395);
    // The box moves by the distance from the press, not to the pointer: 50 and 30 pixels are 0.5
    // and 0.3 units, so the corner goes from (4, 4) to (4.5, 4.3). The probe stores the proposal
    // without applying it, so its edges stay at 400 for the moves below.
    mouse(mouse_drag, 445, 425);  // outside the widget, still resizing it
    EXPECT_FLOAT_EQ(w.proposed[0], 1);
    EXPECT_FLOAT_EQ(w.proposed[1], 1);
    EXPECT_NEAR(w.proposed[2], 4.5, 1e-4);
    EXPECT_NEAR(w.proposed[3], 4.3, 1e-4);
    mouse(mouse_release, 445, 425);
    EXPECT_EQ(canvas.shown, cursors{nesw});  // the sizing cursor lasts the drag

    // Off the edge, onto empty canvas, and onto another widget: the arrow is back.
    mouse(mouse_move, 200, 200);
    EXPECT_EQ(canvas.shown, (cursors{nesw, arrow}));
    mouse(mouse_move, 395, 395);
    mouse(mouse_move, 1000, 800);  // no widget hears of this move
    EXPECT_EQ(canvas.shown, (cursors{nesw, arrow, nesw, arrow}));
    probe_widget right;
    right.set_bbox(4, 1, 6, 4);  // meets w's right edge
    right.edge_flags = edge_left;
    paint_for_picking(right);
    // Pixel 395 is still outside the neighbour, which starts at 400, so w's corner is hot once
    // more.
    mouse(mouse_move, 395, 395);
    mouse(mouse_move, 500, 200);  // inside the neighbour
    EXPECT_EQ(canvas.shown, (cursors{nesw, arrow, nesw, arrow, nesw, arrow}));

    // From w's edge straight onto the neighbour's: w hears "left" after the
    // neighbour's move (ids ascend), yet the neighbour's cursor shows.
    probe_widget left;
    left.set_bbox(9, 1, 11, 4);
    left.edge_flags = edge_right;
    probe_widget later;  // made after, so its id is higher
    later.set_bbox(11, 1, 13, 4);
    later.edge_flags = edge_left | edge_bottom;
    paint_for_picking(left);
    paint_for_picking(later);
    canvas.shown.clear();
    mouse(mouse_move, 1098, 200);
    EXPECT_EQ(canvas.shown, cursors{t_widget_cursor::size_we});
    mouse(mouse_move, 1103, 105);  // the neighbour's bottom-left corner
    // An arrow shown between the two shapes would be an extra entry here, so the change has to be
    // direct.
    EXPECT_EQ(canvas.shown, (cursors{t_widget_cursor::size_we, t_widget_cursor::size_nesw}));
    canvas.shown.clear();
    mouse(mouse_move, 1098, 200);  // back: now the neighbour's "left" comes after the move
    EXPECT_EQ(canvas.shown, cursors{t_widget_cursor::size_we});

    // On a widget 15 pixels wide the tolerance is 5 pixels.
    probe_widget narrow;
    narrow.set_bbox(10, 1, 10.15f, 4);
    narrow.edge_flags = edge_right;
    // The event goes straight to handle_mouse, so the pixel rectangle that picking would supply is
    // filled in by hand and nothing needs painting.
    t_widget_mouse_event e;
    e.code = mouse_move;
    e.x1 = 1000, e.x2 = 1015, e.y1 = 100, e.y2 = 400, e.y = 200;
    // The right edge is at 1015: 1011 is 4 pixels away and hot, while 1010 is exactly 5 away and
    // no longer counts.
    e.x = 1011;
    narrow.handle_mouse(e);
    EXPECT_TRUE(narrow.edge_flags & edge_hot_right);
    e.x = 1010;
    narrow.handle_mouse(e);
    EXPECT_FALSE(narrow.edge_flags & edge_hot_right);
    EXPECT_EQ(widget_requested_cursor(), t_widget_cursor::arrow);
}

TEST_F(WidgetMouse, DoubleClickTogglesRoutesShown)
{
    two_widgets w;
    paint_for_picking(w.a);
    mouse(mouse_double_click, 200, 200);
    EXPECT_TRUE(w.a.are_routes_shown());
    mouse(mouse_double_click, 200, 200);
    EXPECT_FALSE(w.a.are_routes_shown());
}

TEST_F(WidgetMouse, MouseNearAndOverUseThePaintedRectangle)
{
    probe_widget w;
    w.set_bbox(1, 1, 3, 3);  // pixels 100..300
    paint_for_picking(w);
    t_pixel at{0, 0};
    // The source reads at by reference, so it must be removed before at goes out of scope.
    ui_set_mouse_source([&] { return at; }, nullptr);
    // Near reaches 20 pixels beyond the rectangle, limit included: 80 is 20 left of the edge at
    // 100 and counts, 79 does not. The same holds above the top at 300, for 320 and 321.
    struct {
        int x, y;
        bool over, near;
    } cases[] = {{200, 200, true, true}, {300, 300, true, true}, {80, 200, false, true},
                 {79, 200, false, false}, {200, 320, false, true}, {200, 321, false, false}};
    for (auto c : cases) {
        at = t_pixel{c.x, canvas_height - c.y};
        // Without a new frame number the later cases would still see the first position.
        frame_counter.fetch_add(1);  // the position is taken once per frame
        EXPECT_EQ(w.is_mouse_over(), c.over) << c.x << "," << c.y;
        EXPECT_EQ(w.is_mouse_near(), c.near) << c.x << "," << c.y;
    }
    ui_set_mouse_source(nullptr, nullptr);
}

TEST_F(WidgetMouse, ActivityExpiresAfterFourSecondsWithoutTheMouse)
{
    probe_widget w;
    show_clock_ms = 1000;
    w.activate();
    // Activated at 1000, the widget is exactly 4000 ms old here and stays active; one millisecond
    // more ends it and calls deactivate once.
    kro_widget::expire_active(5000);
    EXPECT_TRUE(kro_widget::is_active(&w));
    kro_widget::expire_active(5001);
    EXPECT_FALSE(kro_widget::is_active(&w));
    EXPECT_EQ(w.deactivations, 1);
    show_clock_ms = 0;
}

TEST_F(WidgetMouse, FrameRateOverTheLastFiftyFrames)
{
    for (int i = 0; i < 60; ++i)
        widget_record_frame_time(1000 + i * 40);  // 25 frames a second
    // Every interval is 40 ms, so the rate is 1000 / 40 = 25 whichever stretch of these frames is
    // averaged.
    EXPECT_NEAR(gui_frame_rate(), 25.0f, 1e-3);
}

TEST_F(WidgetMouse, ScissorClipsThePickingRecordButNotTheWindowRect)
{
    probe_widget w;
    w.set_bbox(1, 1, 3, 3);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The scissor ends at x 200, so of the painted 100..300 only 100..200 can be picked: 150 hits
    // and 250 misses, while window_rect still reaches 300.
    w.record_for_picking(identity, true, t_widget_box{0, 0, 200, 900});
    EXPECT_NEAR(w.window_rect.x2, 300, 1e-3);
    EXPECT_EQ(widget_pick(150, 150).size(), 1u);
    EXPECT_TRUE(widget_pick(250, 150).empty());
    // Without this the first record would still answer at (150, 150) and hide the result of the
    // second.
    kro_widget::clear_extents_list();
    w.record_for_picking(identity, true, t_widget_box{500, 500, 600, 600});  // apart: all zero
    EXPECT_TRUE(widget_pick(150, 150).empty());
}
