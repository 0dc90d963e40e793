// Control points of a warp element: animation states, OSC moves, selection
// by mouse, what publishes, and the stored form.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>
#include <tinyxml.h>

#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2element.h"

namespace {

// Exercises the control point of a warp element without an editor around it: the fixture makes one
// element, one point on it and a probe widget that records the commands the point sends. Tests
// change the point through stored states, encoded OSC messages, mouse events or XML, then check
// its fields and how many publishing commands reached the probe. The shift key is replaced by this
// flag. The selections, the position limit and the count of clamped reads are static and shared by
// all points, so they are cleared, restored or compared by difference.
bool shift_down = false;
bool test_shift() { return shift_down; }

class KeystonePivot : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // The flag is global to the tests, so one that ends with shift held would otherwise affect
        // the next.
        shift_down = false;
        kro_pivot::set_shift_source(test_shift);
        element = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
        // The point is given a bare pointer to the element, so the element is made first and, in
        // TearDown, released after the point.
        point = std::make_unique<kro_keystone2pivot>(element.get());
        probe = std::make_unique<probe_widget>();
        point->set_command_target(kro_wptr<kro_widget>(probe.get()), 7);
    }
    void TearDown() override
    {
        probe.reset();
        point.reset();
        element.reset();
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        widget_test::TearDown();
    }
    // Writes the fields directly, so placing a point sends no command and does not disturb the
    // publish count.
    void place(float x, float y, t_rgba c)
    {
        point->transX = x;
        point->transY = y;
        point->color = c;
    }
    // Counts the recorded commands whose fourth value is 100 and passes over the others. The total
    // runs from the start of the test, so a check on one action takes the difference.
    int publishes() const
    {
        int n = 0;
        for (const auto &c : probe->commands)
            n += c[3] == 100.0f;
        return n;
    }
    template <class... A>
    bool send(const char *address, const wxString &id, A... args)
    {
        return send_to(*point, address, id, args...);
    }
    template <class... A>
    static bool send_to(kro_widget &to, const char *address, const wxString &id, A... args)
    {
        // The message is encoded into a real packet and parsed again, so the C++ type of each
        // argument decides its OSC type: a float, an int32_t, a double and a text arrive as
        // different tags. The received message reads from this buffer and must be handled before
        // the function returns. Arguments that do not fit in 256 bytes make the stream throw.
        char buffer[256];
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginMessage(address);
        ((out << args), ...);
        out << osc::EndMessage;
        osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
        osc::ReceivedMessage message(packet);
        return to.receive_osc(message, id);
    }

    std::unique_ptr<kro_keystone2element> element;
    std::unique_ptr<kro_keystone2pivot> point;
    std::unique_ptr<probe_widget> probe;
};

}  // namespace

TEST_F(KeystonePivot, StoringFillsSkippedEntriesAndReplacesOnlyItsOwn)
{
    place(0.1f, 0.2f, {1, 0, 0, 1});
    // Storing at index 1 in an empty list has to create index 0 as well, and both get the current
    // values. Storing at 0 afterwards changes that entry to 0.5 and leaves entry 1 at 0.1.
    point->store_state(1);
    ASSERT_EQ(point->states.size(), 2u);
    EXPECT_EQ(point->states[0].transX, point->states[1].transX);
    EXPECT_EQ(point->states[0].color.r, point->states[1].color.r);
    place(0.5f, 0.6f, {0, 1, 0, 1});
    point->store_state(0);
    EXPECT_FLOAT_EQ(point->states[0].transX, 0.5f);
    EXPECT_FLOAT_EQ(point->states[1].transX, 0.1f);
    point->clear_states();
    EXPECT_TRUE(point->states.empty());
}

TEST_F(KeystonePivot, ApplyingBlendsNeighbourStatesAndIgnoresPositionsOutside)
{
    place(0, 0, {0, 0, 0, 0});
    point->store_state(0);
    place(1, 2, {1, 0.5f, 0.25f, 1});
    point->store_state(1);
    struct row {
        float t;
        float x, y, r, g;
    };
    // The whole part of the position picks a state and the fraction blends towards the next. At
    // 0.25, between (0, 0) and (1, 2), x is 0.25 and y is 0.5. At 1.7 there is no state 2 to blend
    // with, so state 1 applies unchanged.
    const row rows[] = {
        {0.25f, 0.25f, 0.5f, 0.25f, 0.125f},
        {1.0f, 1, 2, 1, 0.5f},
        {1.7f, 1, 2, 1, 0.5f},
    };
    for (const row &r : rows) {
        // Values found in no state, so a field that playback fails to write shows up.
        place(9, 9, {9, 9, 9, 9});
        point->apply_state(r.t);
        EXPECT_FLOAT_EQ(point->transX, r.x) << r.t;
        EXPECT_FLOAT_EQ(point->transY, r.y) << r.t;
        EXPECT_FLOAT_EQ(point->color.r, r.r) << r.t;
        EXPECT_FLOAT_EQ(point->color.g, r.g) << r.t;
    }
    // With two stored states, 2.0 is already past the end. It, a negative position and NaN must
    // leave all fields as they were.
    for (float t : {2.0f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
        place(9, 8, {7, 7, 7, 7});
        point->apply_state(t);
        EXPECT_EQ(point->transX, 9) << t;
        EXPECT_EQ(point->transY, 8) << t;
        EXPECT_EQ(point->color.r, 7) << t;
    }
    EXPECT_EQ(publishes(), 0) << "playback writes the fields only";
}

TEST_F(KeystonePivot, OscSetsAPositionWithinItsRangeWithoutPublishing)
{
    // The range here is -0.5 to 1.5, so 2.0 ends at 1.5 and the integer -3 at -0.5.
    EXPECT_TRUE(send("/kro/keystone/p/xposition", wxString(), 2.0f));
    EXPECT_FLOAT_EQ(point->transX, 1.5f);
    EXPECT_TRUE(send("/kro/keystone/p/xposition", wxString(), int32_t(-3)));
    EXPECT_FLOAT_EQ(point->transX, -0.5f);
    // When an id is passed, the message's first argument is that id and the value comes second.
    EXPECT_TRUE(send("/kro/keystone/p/yposition", wxString("MSGID12"), "MSGID12", 0.25f));
    EXPECT_FLOAT_EQ(point->transY, 0.25f);
    EXPECT_TRUE(send("/kro/keystone/p/yposition", wxString(), std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FLOAT_EQ(point->transY, 0.25f) << "a value that is no number leaves the point";
    EXPECT_FALSE(send("/kro/keystone/p/xposition", wxString(), "left")) << "the widget's handling refuses a text";
    EXPECT_FLOAT_EQ(point->transX, -0.5f);
    EXPECT_EQ(publishes(), 0);
    EXPECT_TRUE(point->history().empty()) << "no undo step";
}

TEST_F(KeystonePivot, APressSelectsAloneOrWithShiftAddsAndADragPublishesEachStep)
{
    kro_keystone2pivot other(element.get());
    // Selected beforehand, so the plain press on the other point has something to replace.
    other.select_element();
    t_widget_mouse_event press = event_of(mouse_press);
    point->handle_mouse(press);
    EXPECT_EQ(kro_keystone2pivot::selected, (std::set<kro_keystone2pivot *>{point.get()}));
    shift_down = true;
    other.handle_mouse(press);
    EXPECT_EQ(kro_keystone2pivot::selected.size(), 2u);
    // The base class keeps a selection of its own, which has to grow together with the one for
    // keystone points.
    EXPECT_EQ(kro_pivot::selected_pivots.size(), 2u);
    shift_down = false;

    // 100 pixels per unit as last painted.
    point->bbox = {0, 0, 1, 1};
    point->window_rect = {0, 0, 100, 100};
    // Read before the press, so a total of 3 for three drags also shows that the press publishes
    // nothing.
    const int before = publishes();
    t_widget_mouse_event start = event_of(mouse_press);
    start.x = start.y = 100;
    point->handle_mouse(start);
    for (int step = 1; step <= 3; ++step) {
        t_widget_mouse_event drag = event_of(mouse_drag);
        // The drags reach pixels 110, 120 and 130. The last is 30 pixels from the press, which at
        // 100 pixels per unit gives 0.3.
        drag.x = 100 + 10 * step;
        drag.y = 100;
        point->handle_mouse(drag);
    }
    EXPECT_EQ(publishes() - before, 3);
    EXPECT_NEAR(point->transX, 0.3f, 1e-5);
}

TEST_F(KeystonePivot, AnyDeletedPointEmptiesThePointSelection)
{
    auto a = std::make_unique<kro_keystone2pivot>(element.get());
    kro_keystone2pivot b(element.get());
    shift_down = true;
    a->select_element();
    b.select_element();
    // The selection holds bare pointers. Deleting one selected point empties the whole set, so b
    // drops out too although it still exists.
    a.reset();
    EXPECT_TRUE(kro_keystone2pivot::selected.empty());
}

TEST_F(KeystonePivot, StoredFormKeepsStatesAndLoadingAppends)
{
    point->u_coord = 0.25;
    point->v_coord = 0.75;
    place(0.125f, -0.25f, {0.5f, 0.25f, 1, 1});
    TiXmlElement parent("p");
    point->save_xml(&parent);
    TiXmlElement *node = parent.FirstChildElement("Keystone2Pivot");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->FirstChildElement("Animateable"), nullptr) << "written without states too";
    EXPECT_EQ(node->FirstChildElement("Animateable")->FirstChildElement(), nullptr);

    kro_keystone2pivot copy(element.get());
    copy.load_xml(node, 0);
    EXPECT_DOUBLE_EQ(copy.u_coord, 0.25);
    EXPECT_DOUBLE_EQ(copy.v_coord, 0.75);
    EXPECT_FLOAT_EQ(copy.transX, 0.125f);
    EXPECT_FLOAT_EQ(copy.color.g, 0.25f);
    EXPECT_TRUE(copy.states.empty());

    point->store_state(0);
    place(1, 1, {0, 0, 0, 1});
    point->store_state(1);
    TiXmlElement again("p");
    point->save_xml(&again);
    node = again.FirstChildElement("Keystone2Pivot");
    // Without the attribute, loading must leave u_coord at the 0.5 set on the next line instead of
    // resetting it.
    node->RemoveAttribute("u_coord");
    copy.u_coord = 0.5;
    copy.load_xml(node, 0);
    // Loaded twice on purpose: states are appended, not replaced, so two stored states become
    // four. Entry 0 comes from the first load and entry 3 is the last state of the second.
    copy.load_xml(node, 0);
    EXPECT_DOUBLE_EQ(copy.u_coord, 0.5) << "a missing coordinate keeps the one the point had";
    ASSERT_EQ(copy.states.size(), 4u);
    EXPECT_DOUBLE_EQ(copy.states[0].transX, 0.125);
    EXPECT_DOUBLE_EQ(copy.states[3].transX, 1.0);
    EXPECT_FLOAT_EQ(copy.states[0].color.r, 0.5f);
}

// The position children a peer writes ("…/xposition", "…/yposition") hold
// the point within the range its own OSC handling has, whatever the number;
// a file's position beyond its limit or infinite loads at the limit and is
// counted for the file's one report.
TEST_F(KeystonePivot, PositionsFromAPeerOrAFileAreHeldInTheirRange)
{
    // The children take a position that includes the home, while transX is the offset from it: 0.5
    // written with a home of 0.25 gives 0.25. Offsets are held between -0.5 and 1.5.
    point->set_home(0.25f, 0.5f);
    const struct {
        float value;
        float x;
    } peer[] = {{1e38f, 1.5f}, {-1e38f, -0.5f}, {0.5f, 0.25f}, {3.0e9f, 1.5f}};
    for (const auto &c : peer) {
        EXPECT_TRUE(send_to(point->xposition, "/kro/keystone/p/xposition", wxString(), c.value)) << c.value;
        EXPECT_FLOAT_EQ(point->transX, c.x) << c.value;
    }
    // 1e300 is beyond what a float can hold, yet it has to end at the upper bound like any other
    // large number.
    EXPECT_TRUE(send_to(point->yposition, "/kro/keystone/p/yposition", wxString(), 1e300));
    EXPECT_FLOAT_EQ(point->transY, 1.5f) << "a double is a number too";

    // Row order matters: "nan" leaves the position alone, so its expected 0.75 is what the row
    // before it loaded. It still counts as one clamped read.
    const struct {
        const char *text;
        float x;
        long counted;
    } stored[] = {{"inf", 16, 1}, {"1e+38", 16, 1}, {"-1e+38", -16, 1}, {"-inf", -16, 1}, {"0.75", 0.75f, 0},
                  {"nan", 0.75f, 1}};
    // The limit is static, so the destructor puts the old value back however the test ends. It has
    // to be declared before the limit is changed, because it takes its copy when it is created.
    struct limit_scope {
        double before = kro_pivot::position_limit;
        ~limit_scope() { kro_pivot::position_limit = before; }
    } limit;
    kro_pivot::position_limit = 16;
    for (const auto &c : stored) {
        TiXmlElement node("Pivot");
        node.SetAttribute("transX", c.text);
        const long before = kro_pivot::clamped_reads;
        // The qualified name runs the base class's loading alone, on a node that carries just the
        // one attribute.
        point->kro_pivot::load_xml(&node, 0);
        EXPECT_FLOAT_EQ(point->transX, c.x) << c.text;
        EXPECT_EQ(kro_pivot::clamped_reads - before, c.counted) << c.text;
    }
}
