// The value curve: evaluation by type and end mode, the evaluation cache, the
// rebuild of the drawn line, path look-up, the stored form and the editing by
// mouse, menu and the two-value question.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <wx/menu.h>
#include <wx/tokenzr.h>

#include "core/kro_glguards.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_splinecontrol.h"
#include "widgets/kro_asker.h"

namespace {

// Answers the two-value question with the texts it holds.
class values_asker : public kro_asker {
public:
    // set_asker hands back the asker installed before; the destructor puts it back, so an asker
    // declared in a test serves for that scope only.
    values_asker() : previous(set_asker(this)) {}
    ~values_asker() override { set_asker(previous); }
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_CANCEL; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    bool enter_two_values(wxString &x, wxString &y) override
    {
        ++asked;
        // The arguments carry the proposed texts in and the answers out, so the proposals are
        // saved before they are overwritten.
        shown_x = x;
        shown_y = y;
        x = answer_x;
        y = answer_y;
        // The answers are written even when ok is false: a caller has to go by the return value,
        // not by changed texts.
        return ok;
    }

    wxString answer_x, answer_y, shown_x, shown_y;
    bool ok = true;
    int asked = 0;

private:
    kro_asker *previous;
};

class ValueCurve : public widget_test {
protected:
    void TearDown() override
    {
        // The set is static and holds raw pointers to points of curves that ended with the test
        // body.
        kro_pivot::selected_pivots.clear();
        widget_test::TearDown();
    }
    static std::vector<double> xs(kro_splinecontrol &c)
    {
        std::vector<double> out;
        for (const auto &p : c.points)
            out.push_back(p->transX);
        return out;
    }
    // Replaces the whole pivot selection directly, without going through mouse or Shift handling;
    // the numbers are indices into points.
    static void select(kro_splinecontrol &c, std::initializer_list<size_t> which)
    {
        kro_pivot::selected_pivots.clear();
        for (size_t i : which)
            kro_pivot::selected_pivots.insert(c.points[i].get());
    }
    // A mouse event over a curve painted 100 x 100 pixels from (0, 0).
    static t_widget_mouse_event at(int code, int x, int y)
    {
        t_widget_mouse_event e = event_of(code);
        e.x = x;
        e.y = y;
        // With a size of 100, pixels read as hundredths: a click at (50, 30) means the curve
        // position (0.5, 0.3).
        e.x2 = e.y2 = 100;
        return e;
    }
};

}  // namespace

TEST_F(ValueCurve, DefaultCurveByType)
{
    // The default curve has five points on y = x, 0.25 apart. At 0.125 Catmull-Rom is halfway
    // through the first segment, with the end point repeated as outer neighbour: (-0 + 9 x 0 + 9 x
    // 0.25 - 0.5) / 16 = 0.109375. The flat type holds the left point's y, here 0, until the next
    // point. The unknown type 7 gives 0.
    const struct {
        int type;
        double x, expect;
    } cases[] = {
        {kro_splinecontrol::type_catmull, 0.125, 0.109375}, {kro_splinecontrol::type_linear, 0.125, 0.125},
        {kro_splinecontrol::type_flat, 0.125, 0},           {kro_splinecontrol::type_catmull, 0.5, 0.5},
        {kro_splinecontrol::type_linear, 0.5, 0.5},         {kro_splinecontrol::type_flat, 0.5, 0.5},
        {kro_splinecontrol::type_catmull, 1, 1},            {kro_splinecontrol::type_linear, 1, 1},
        {kro_splinecontrol::type_flat, 1, 1},               {7, 0.5, 0},
    };
    for (const auto &c : cases) {
        kro_splinecontrol curve;
        curve.curve_type = c.type;
        EXPECT_DOUBLE_EQ(curve.value_at(c.x), c.expect) << "type " << c.type << " at " << c.x;
    }
    kro_splinecontrol peak({wxRealPoint(0, 0), wxRealPoint(0.5, 1), wxRealPoint(1, 0)});
    // Halfway up the first segment with the y values 0, 0, 1, 0: 9 / 16 = 0.5625.
    EXPECT_DOUBLE_EQ(peak.value_at(0.25), 0.5625);
    EXPECT_DOUBLE_EQ(peak.value_at(0.5), 1.0);
}

TEST_F(ValueCurve, EndModesMapTheParameter)
{
    // On the domain 0 to 1, repeat keeps the part within one period, so -0.25 becomes 0.75. Bounce
    // runs back after the end: 1.25 becomes 0.75 and 2 is at the start again. Keep clamps to the
    // nearer end, and the unknown mode 9 passes the parameter through.
    const struct {
        unsigned mode;
        double x, expect;
    } cases[] = {
        {kro_splinecontrol::end_repeat, 1.25, 0.25}, {kro_splinecontrol::end_repeat, -0.25, 0.75},
        {kro_splinecontrol::end_bounce, 1.25, 0.75}, {kro_splinecontrol::end_bounce, 1, 1},
        {kro_splinecontrol::end_bounce, 2, 0},       {kro_splinecontrol::end_bounce, -0.25, 0.25},
        {kro_splinecontrol::end_keep, -3, 0},        {kro_splinecontrol::end_keep, 7, 1},
        {9, 7, 7},
    };
    for (const auto &c : cases) {
        kro_splinecontrol curve;
        curve.set_end_mode(c.mode);
        EXPECT_DOUBLE_EQ(curve.map_parameter(c.x), c.expect) << "mode " << c.mode << " at " << c.x;
    }
    // The first point past the last: every parameter maps to the mean y.
    kro_splinecontrol crossed({wxRealPoint(1, 0.2), wxRealPoint(0.5, 0.4), wxRealPoint(0.2, 0.9)});
    // (0.2 + 0.4 + 0.9) / 3 = 0.5, whatever the parameter.
    for (double x : {-1.0, 0.3, 5.0})
        EXPECT_NEAR(crossed.map_parameter(x), 0.5, 1e-6);
}

TEST_F(ValueCurve, SettingPointsMakesItCatmullRomWithTheGivenEndMode)
{
    kro_splinecontrol curve;
    // Set to another type first, so the test sees set_points change it back.
    curve.curve_type = kro_splinecontrol::type_linear;
    curve.set_points({wxRealPoint(0, 0.5), wxRealPoint(1, 0.5)}, kro_splinecontrol::end_repeat);
    EXPECT_EQ(curve.curve_type, kro_splinecontrol::type_catmull);
    EXPECT_EQ(curve.end_mode, kro_splinecontrol::end_repeat);
    EXPECT_TRUE(curve.dirty);
    ASSERT_EQ(curve.points.size(), 2u);
    curve.set_pivot_flags(false, true);
    EXPECT_TRUE(curve.points[0]->spare_flag_b);
    EXPECT_FALSE(curve.points[1]->spare_flag_a);
}

TEST_F(ValueCurve, RebuildSpacesInnerPointsAndSamplesByDomainWidth)
{
    kro_splinecontrol wide;
    wide.rebuild_samples();
    EXPECT_FALSE(wide.dirty);
    // A vertex takes five floats, so the size is divided by 5 to count vertices.
    EXPECT_EQ(wide.vertices.size() / 5, 61u);

    kro_splinecontrol narrow({wxRealPoint(0.2, 0), wxRealPoint(0.3, 1)});
    narrow.rebuild_samples();
    // The narrower domain is sampled more finely: 151 vertices for a width of 0.1 against 61 for a
    // width of 1.
    ASSERT_EQ(narrow.vertices.size() / 5, 151u);
    // Yellow inside the domain, white outside.
    EXPECT_EQ(narrow.vertices[4], 1.0f) << "x = 0 lies left of the domain";
    // The fifth float is the blue part of the colour, 0 for yellow and 1 for white. The line spans
    // x = 0 to 1 in 150 steps, so vertex 40 is at 40 / 150 = 0.267, between 0.2 and 0.3.
    EXPECT_EQ(narrow.vertices[5 * 40 + 4], 0.0f) << "x = 0.266 lies inside";

    kro_splinecontrol uneven({wxRealPoint(0, 0), wxRealPoint(0.1, 0), wxRealPoint(0.2, 0), wxRealPoint(0.9, 0),
                              wxRealPoint(1, 0)});
    // The rebuild moves the points themselves, not just the drawn line: the ends stay and the
    // three inner ones go to steps of 1 / 4.
    uneven.rebuild_samples();
    const std::vector<double> spaced = xs(uneven);
    const double expect[] = {0, 0.25, 0.5, 0.75, 1};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(spaced[i], expect[i], 1e-6);
}

TEST_F(ValueCurve, CacheFollowsEveryChangeAndStaysBounded)
{
    kro_splinecontrol curve;
    curve.curve_type = kro_splinecontrol::type_linear;
    // This look-up also puts the value at 0.3 into the cache, which the next check must not get
    // back.
    EXPECT_NEAR(curve.value_at(0.3), 0.3, 1e-6);
    // Moved without a draw in between: the new shape at once.
    curve.points[1]->transY = 0.75;
    // 0.3 is a fifth of the way from 0.25 to 0.5, so the line from 0.75 down to 0.5 gives 0.7.
    EXPECT_NEAR(curve.value_at(0.3), 0.75 + 0.2 * (0.5 - 0.75), 1e-6);
    curve.curve_type = kro_splinecontrol::type_flat;
    // A change of type must drop cached values as well: flat now holds the 0.75 of the point at
    // 0.25.
    EXPECT_DOUBLE_EQ(curve.value_at(0.3), 0.75);

    for (int i = 0; i < 1000000; ++i)
        curve.value_at(i * 1e-6);
    // The cache may drop entries to stay within its limit, but it must still be in use after a
    // million different parameters.
    EXPECT_LE(curve.sample_cache.size(), kro_splinecontrol::max_cached_samples);
    EXPECT_FALSE(curve.sample_cache.empty());
}

TEST_F(ValueCurve, FindsAChildOfANumberedPoint)
{
    kro_splinecontrol curve;
    // Points are numbered from 1, so 0 and 6 both miss the five default points. The others fail on
    // a number that is none, an unknown child name and an empty path.
    for (const char *path : {"0/xposition", "6/xposition", "x/xposition", "2/nothing", ""}) {
        wxStringTokenizer t(path, "/");
        EXPECT_FALSE(curve.find_pivot_widget(t)) << path;
    }
    // Cleared first, to show that the look-up alone marks the curve for a rebuild.
    curve.dirty = false;
    wxStringTokenizer t("2/yposition", "/");
    const kro_wptr<kro_widget> found = curve.find_pivot_widget(t);
    // Number 2 in the path is index 1 in points.
    EXPECT_EQ(found.get_or_null(), static_cast<kro_widget *>(&curve.points[1]->yposition));
    EXPECT_TRUE(curve.dirty);
}

TEST_F(ValueCurve, ReadsAndWritesSplineCurve)
{
    kro_splinecontrol curve({wxRealPoint(0, 0.25), wxRealPoint(1, 0.75)});
    TiXmlElement without("Owner");
    curve.load_xml(&without, 0);
    EXPECT_EQ(curve.points.size(), 2u) << "no SplineCurve leaves the curve";

    TiXmlDocument mixed;
    mixed.Parse("<Owner><SplineCurve><Other/><Pivot transX=\"0\" transY=\"0.1\"/><Button/>"
                "<Pivot transX=\"1\" transY=\"0.9\"/></SplineCurve></Owner>");
    curve.curve_type = kro_splinecontrol::type_flat;
    curve.load_xml(mixed.RootElement(), 0);
    // The Other element before the first Pivot adds no point, while the Button after it does;
    // having no transY, its point stays at 0.
    ASSERT_EQ(curve.points.size(), 3u) << "Pivot, Button, Pivot: the Button is read as a point";
    EXPECT_FLOAT_EQ(curve.points[0]->transY, 0.1f);
    EXPECT_FLOAT_EQ(curve.points[1]->transY, 0.0f);
    EXPECT_FLOAT_EQ(curve.points[2]->transY, 0.9f);

    TiXmlElement saved("Owner");
    curve.save_xml(&saved);
    kro_splinecontrol copy;
    copy.load_xml(&saved, 0);
    // The copy began with the five default points, so a count of three shows that loading replaces
    // them and does not add to them.
    ASSERT_EQ(copy.points.size(), 3u);
    EXPECT_FLOAT_EQ(copy.points[2]->transX, 1.0f);
    EXPECT_FLOAT_EQ(copy.points[2]->transY, 0.9f);
    EXPECT_EQ(copy.curve_type, kro_splinecontrol::type_catmull) << "the type is not stored";

    TiXmlDocument empty;
    empty.Parse("<Owner><SplineCurve/></Owner>");
    // An empty SplineCurve is not the same as a missing one: it removes all points, where a
    // missing one leaves the curve alone.
    copy.load_xml(empty.RootElement(), 0);
    EXPECT_TRUE(copy.points.empty());
    EXPECT_EQ(copy.value_at(0.5), 0.0) << "a curve without points is 0";
}

TEST_F(ValueCurve, UnderTwoPointsNothingIsEditedOrDrawn)
{
    kro_splinecontrol one({wxRealPoint(0.4, 0.6)});
    // A single point makes the curve constant: its y of 0.6 holds at 0.9 too, well right of the
    // point.
    EXPECT_NEAR(one.value_at(0.9), 0.6, 1e-6);
    t_widget_mouse_event click = at(mouse_double_click, 50, 50);
    one.handle_mouse(click);
    select(one, {0});
    wxCommandEvent remove(wxEVT_MENU, kro_splinecontrol::menu_remove_selected);
    one.on_remove_selected(remove);
    // vertices stays empty afterwards, so draw gives up before it builds the line.
    one.draw(true);
    EXPECT_EQ(one.points.size(), 1u);
    EXPECT_TRUE(one.vertices.empty());
}

TEST_F(ValueCurve, DoubleClickInsertsIntoTheFirstSegmentThatHoldsIt)
{
    kro_splinecontrol middle;
    t_widget_mouse_event half = at(mouse_double_click, 50, 30);
    middle.handle_mouse(half);
    ASSERT_EQ(middle.points.size(), 6u);
    EXPECT_FLOAT_EQ(middle.points[2]->transX, 0.5f) << "0.5 lies in [0.25, 0.5] first";
    EXPECT_FLOAT_EQ(middle.points[2]->transY, 0.3f);
    // The new point went in at 0.5 beside the old one there; the rebuild then spreads all six
    // evenly, 1 / 5 apart.
    middle.rebuild_samples();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(middle.points[i]->transX, 0.2 * double(i), 1e-6);

    kro_splinecontrol left;
    // -20 of 100 pixels would be x = -0.2. The new point is held at 0 and goes into the first
    // segment, behind the end point.
    t_widget_mouse_event edge = at(mouse_double_click, -20, 10);
    left.handle_mouse(edge);
    ASSERT_EQ(left.points.size(), 6u);
    EXPECT_FLOAT_EQ(left.points[1]->transX, 0.0f);
}

TEST_F(ValueCurve, RemovingSelectedKeepsBothEnds)
{
    kro_splinecontrol curve;
    // The raw address serves only as a key to search the selection with; the weak pointer beside
    // it tells when the point is really deleted.
    kro_pivot *inner = curve.points[2].get();
    const kro_wptr<kro_pivot> watched = curve.points[2];
    select(curve, {0, 2});
    wxCommandEvent event(wxEVT_MENU, kro_splinecontrol::menu_remove_selected);
    curve.on_remove_selected(event);
    // Of the two selected points just the inner one goes, so five become four.
    ASSERT_EQ(curve.points.size(), 4u);
    EXPECT_EQ(kro_pivot::selected_pivots.count(curve.points[0].get()), 1u) << "the first point stays selected";
    // The point leaves the selection at once, before its deletion, so the set holds no pointer
    // that the frame pass would leave dangling.
    EXPECT_EQ(kro_pivot::selected_pivots.count(inner), 0u);
    EXPECT_TRUE(watched) << "removed points go with the next frame pass";
    widget_registry->frame_pass();
    EXPECT_FALSE(watched);

    kro_splinecontrol two({wxRealPoint(0, 0), wxRealPoint(1, 1)});
    // Both points are ends, so nothing is removed and the curve keeps its minimum of two.
    select(two, {0, 1});
    two.on_remove_selected(event);
    EXPECT_EQ(two.points.size(), 2u);
}

TEST_F(ValueCurve, TypedValuesMoveTheSelectionByItsMean)
{
    values_asker asker;
    // The selected points (0.1, 0.2) and (0.3, 0.4) have the mean (0.2, 0.3). Typing 0.5 and 0.9
    // shifts both by 0.3 and 0.6. Typing 1 and 1 would bring the second to (1.1, 1.1), so it is
    // clamped to 1 and the distance between the two shrinks. A text that is no number leaves its
    // axis unmoved while the other still shifts.
    const struct {
        const char *x, *y;
        double x0, y0, x1, y1;
    } cases[] = {
        {"0.5", "0.9", 0.4, 0.8, 0.6, 1.0},
        {"1", "1", 0.9, 0.9, 1.0, 1.0},
        {"x", "0.5", 0.1, 0.4, 0.3, 0.6},
    };
    for (const auto &c : cases) {
        kro_splinecontrol curve({wxRealPoint(0, 0), wxRealPoint(0.1, 0.2), wxRealPoint(0.3, 0.4), wxRealPoint(1, 1)});
        select(curve, {1, 2});
        asker.answer_x = c.x;
        asker.answer_y = c.y;
        wxCommandEvent event(wxEVT_MENU, kro_splinecontrol::menu_set_values);
        curve.on_set_values(event);
        // The question opens with the mean of the selection, written with six decimals.
        EXPECT_EQ(asker.shown_x, "0.200000");
        EXPECT_EQ(asker.shown_y, "0.300000");
        EXPECT_NEAR(curve.points[1]->transX, c.x0, 1e-6) << c.x;
        EXPECT_NEAR(curve.points[1]->transY, c.y0, 1e-6) << c.x;
        EXPECT_NEAR(curve.points[2]->transX, c.x1, 1e-6) << c.x;
        EXPECT_NEAR(curve.points[2]->transY, c.y1, 1e-6) << c.x;
    }

    // Cancel changes nothing; without a selected point of this curve nothing is asked.
    kro_splinecontrol curve({wxRealPoint(0, 0), wxRealPoint(0.1, 0.2), wxRealPoint(1, 1)});
    select(curve, {1});
    asker.ok = false;
    asker.answer_x = "0.9";
    wxCommandEvent event(wxEVT_MENU, kro_splinecontrol::menu_set_values);
    curve.on_set_values(event);
    EXPECT_FLOAT_EQ(curve.points[1]->transX, 0.1f);
    kro_splinecontrol other;
    const int asked = asker.asked;
    // The other curve's point is still selected in the shared set, but it does not count for this
    // one.
    other.on_set_values(event);
    EXPECT_EQ(asker.asked, asked);
}

TEST_F(ValueCurve, OwnerSeesDragStepsAsOriginOneAndClicksByCode)
{
    probe_widget owner;
    kro_splinecontrol curve;
    curve.set_command_target(kro_wptr<kro_widget>(&owner), 5);
    // Cleared so that the drag itself is seen to mark the curve for a rebuild.
    curve.dirty = false;
    t_widget_mouse_event drag = event_of(mouse_drag);
    curve.points[1]->handle_mouse(drag);
    ASSERT_FALSE(owner.commands.empty());
    // The point's drag reaches the owner as a command of the curve, under the code 5 given above.
    EXPECT_EQ(owner.commands.back()[0], 5.0f);
    EXPECT_EQ(owner.commands.back()[3], 1.0f);
    EXPECT_TRUE(curve.dirty);

    owner.commands.clear();
    for (int code : {mouse_press, mouse_release}) {
        t_widget_mouse_event e = at(code, 10, 10);
        curve.handle_mouse(e);
    }
    ASSERT_EQ(owner.commands.size(), 2u);
    EXPECT_EQ(owner.commands[0][3], 0.0f);
    // Events on the curve itself give 0 for the press and 1 for the release, so an owner sees the
    // same origin for a release as for a drag step of a point.
    EXPECT_EQ(owner.commands[1][3], 1.0f);
}

// The context menu builds toolkit menus: it needs the toolkit. The menu is
// answered by the asker, as the program's asker pops it up.
class menu_answering_asker : public values_asker {
public:
    // Without an answer function it returns wxID_NONE, the same as a menu closed without a choice.
    int popup_menu(wxMenu &menu, wxEvtHandler &) override { return answer_menu ? answer_menu(menu) : wxID_NONE; }
    std::function<int(wxMenu &)> answer_menu;
};

class GuiValueCurveMenu : public ValueCurve {
protected:
    void SetUp() override
    {
        // The toolkit has to run before the test builds a menu. GTEST_FAIL returns from SetUp, and
        // the test body is then not run.
        if (!start_toolkit())
            GTEST_FAIL() << "no display for the toolkit";
        ValueCurve::SetUp();
    }
};

TEST_F(GuiValueCurveMenu, ChosenIdRunsItsHandler)
{
    kro_splinecontrol curve;
    int shown = 0;
    int answer = kro_splinecontrol::menu_set_linear;
    menu_answering_asker asker;
    // answer is captured by reference, so assigning to it later changes what the next menu
    // returns.
    asker.answer_menu = [&](wxMenu &menu) {
        ++shown;
        EXPECT_NE(menu.FindItem(kro_splinecontrol::menu_set_flat), nullptr);
        return answer;
    };
    curve.show_context_menu();
    EXPECT_EQ(curve.curve_type, kro_splinecontrol::type_linear);

    // A right release on the curve and on one of its points open it; a press does not.
    answer = kro_splinecontrol::menu_set_flat;
    t_widget_mouse_event press = at(mouse_right_press, 10, 10);
    curve.handle_mouse(press);
    EXPECT_EQ(shown, 1);
    t_widget_mouse_event release = at(mouse_right_release, 10, 10);
    curve.handle_mouse(release);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(curve.curve_type, kro_splinecontrol::type_flat);
    answer = wxID_NONE;
    t_widget_mouse_event on_point = event_of(mouse_right_release);
    // The point passes its right release on to its curve, whose menu then opens.
    curve.points[2]->handle_mouse(on_point);
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(curve.curve_type, kro_splinecontrol::type_flat) << "a dismissed menu changes nothing";
}

// The drawn curve: background, line and handles inside its box.
class GlValueCurveDrawing : public gl_widget_test<ValueCurve> {};

TEST_F(GlValueCurveDrawing, LineAndHandlesStayInsideTheBox)
{
    kro_widget::set_picking_enabled(true);
    kro_splinecontrol curve;
    curve.set_x2(4);
    curve.set_y2(2);
    // The background is drawn in the current colour: 0.35 x 255 = 89.25, read back as 89 below.
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    {
        gl_matrix_guard at;
        gl_translate(1, 1, 0);  // the box covers pixels 100 .. 500 x 100 .. 300
        curve.draw(true);
    }
    // Drawing a dirty curve rebuilds its line first, hence the cleared flag and the 61 vertices.
    EXPECT_FALSE(curve.dirty);
    EXPECT_EQ(curve.vertices.size() / 5, 61u);
    // The line at x = 0.375 (y = 0.375): yellow near (250, 175).
    bool yellow = false;
    // 100 + 0.375 x 400 = 250 and 100 + 0.375 x 200 = 175. The search of two pixels each way
    // allows for how the line is rasterized.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const auto c = pixel(250 + dx, 175 + dy);
            yellow = yellow || (c[0] > 200 && c[1] > 200 && c[2] < 100);
        }
    EXPECT_TRUE(yellow);
    EXPECT_EQ(pixel(400, 120), (std::array<int, 3>{89, 89, 89})) << "the background";
    // The end points' handles are pushed inside: from the left and bottom
    // edges at (0, 0), up to the right and top edges at (1, 1).
    EXPECT_EQ(pixel(101, 101), (std::array<int, 3>{191, 191, 191}));
    // The box ends at 500 x 300, so this lies two pixels inside its upper right corner, and the
    // next probe three pixels beyond its right edge.
    EXPECT_EQ(pixel(498, 298), (std::array<int, 3>{191, 191, 191}));
    EXPECT_EQ(pixel(503, 298), (std::array<int, 3>{0, 0, 0})) << "nothing outside the box";
    EXPECT_EQ(pixel(101, 97), (std::array<int, 3>{0, 0, 0}));
}
