// The pivot animation controller: when it applies the curve to its members,
// the "Set Selection" questions, "Show", its record, and its teardown before
// members that outlive it.
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>
#include <tinyxml.h>

#include "kro_widget_fixture.h"
#include "mapping/kro_animationcontroller.h"
#include "mapping/kro_keystone2element.h"
#include "widgets/kro_asker.h"

namespace {

// Answers the message boxes in turn and records their captions.
class answering_asker : public kro_asker {
public:
    // Installs itself on construction and puts the former asker back on destruction, so a test
    // only needs a local object. Nested askers must end in reverse order, as locals do.
    answering_asker() : previous(set_asker(this)) {}
    ~answering_asker() override { set_asker(previous); }
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    // Takes the answers from the front, one for each question. When they run out it returns
    // wxID_CANCEL, so an unexpected question cannot block the test, and its caption is still
    // recorded.
    int message_box(const wxString &, const wxString &caption, long) override
    {
        captions.push_back(caption);
        if (answers.empty())
            return wxID_CANCEL;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }

    std::vector<int> answers;
    std::vector<wxString> captions;

private:
    // Not owned; it must outlive this object.
    kro_asker *previous;
};

class AnimationController : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // Shift counts as not pressed, whatever the real keyboard says.
        kro_pivot::set_shift_source([] { return false; });
        element = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
        controller = std::make_unique<kro_animationcontroller>();
    }
    void TearDown() override
    {
        // The controller goes before its members, so it can still detach from them. The selections
        // are shared by all tests and selected_pivots holds plain pointers, so they are emptied
        // before another test can meet pointers to destroyed points.
        controller.reset();
        element.reset();
        kro_selectablepivot<kro_keystone2pivot>::clear_selection();
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        widget_test::TearDown();
    }
    kro_keystone2pivot &point(int i) { return *element->pivots[static_cast<size_t>(i)].get(); }
    // Point i stored at (x0, y0) as State 1 and at (x1, y1) as State 2, then
    // left at (x1, y1).
    void two_poses(int i, float x0, float y0, float x1, float y1)
    {
        point(i).transX = x0;
        point(i).transY = y0;
        // store_state takes the point's current position, so the position has to be set before
        // each call. Index 0 is State 1 and index 1 is State 2.
        point(i).store_state(0);
        point(i).transX = x1;
        point(i).transY = y1;
        point(i).store_state(1);
    }
    // Presses a button by sending its code as the first command argument, which is a float like
    // the others.
    void press(int code) { controller->command(float(code), 0, 0, 1); }

    std::unique_ptr<kro_keystone2element> element;
    std::unique_ptr<kro_animationcontroller> controller;
};

}  // namespace

TEST_F(AnimationController, AppliesOnlyWhenTheSliderMoves)
{
    controller->add_member(&point(0));
    two_poses(0, 0.1f, 0.1f, 0.9f, 0.5f);
    controller->update();  // the first update always applies: position 0
    EXPECT_FLOAT_EQ(point(0).transX, 0.1f);

    // Curve and states change; the slider stays: nothing moves.
    controller->curve.set_points({wxRealPoint(0, 1), wxRealPoint(1, 1)});
    // State 2 now has x = 0.3 and the curve is 1 everywhere, so applying it would move the point
    // to 0.3. The point is put back to 0.1 to make that visible.
    point(0).transX = 0.3f;
    point(0).store_state(1);
    point(0).transX = 0.1f;
    controller->update();
    EXPECT_FLOAT_EQ(point(0).transX, 0.1f);

    // Driven through the widget's address: the next frame applies curve(0.5).
    controller->curve.set_points({wxRealPoint(0, 0), wxRealPoint(0.5, 0.5), wxRealPoint(1, 1)});
    const kro_wptr<kro_widget> found = widget_registry->find_by_name("/kro/keystone_io_animator");
    ASSERT_EQ(found.get_or_null(), static_cast<kro_widget *>(controller.get()));
    char buffer[128];
    // The stream writes into buffer and the received packet reads from it, so buffer has to live
    // until the message is handled.
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    out << osc::BeginMessage("/kro/keystone_io_animator") << 0.5f << osc::EndMessage;
    osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
    ASSERT_TRUE(found->receive_osc(osc::ReceivedMessage(packet), ""));
    EXPECT_FLOAT_EQ(controller->position_slider.get_value(), 0.5f);
    EXPECT_FLOAT_EQ(point(0).transX, 0.1f) << "not before the next frame";
    controller->update();
    // Halfway between the states: 0.1 + 0.5 * 0.2 = 0.2. This uses the State 2 stored above; the
    // first one, 0.9, would give 0.5.
    EXPECT_NEAR(point(0).transX, 0.1 + 0.5 * (0.3 - 0.1), 1e-5);
    EXPECT_DOUBLE_EQ(controller->last_position, 0.5);
}

TEST_F(AnimationController, OnlyStateOneStoredLeavesPositionOneUnchanged)
{
    controller->add_member(&point(1));
    point(1).transX = 0.2f;
    press(kro_animationcontroller::code_state1);
    point(1).transX = 0.7f;
    // Position 1 needs State 2, which was never stored, so the point keeps 0.7. Back at position 0
    // it takes the stored 0.2.
    controller->set_value(1);
    controller->update();
    EXPECT_FLOAT_EQ(point(1).transX, 0.7f);
    controller->set_value(0);
    controller->update();
    EXPECT_FLOAT_EQ(point(1).transX, 0.2f);
}

TEST_F(AnimationController, SetSelectionAsksAndOnlyGrows)
{
    answering_asker asker;
    kro_selectablepivot<kro_keystone2pivot>::set_selection({element->pivots[0]});
    press(kro_animationcontroller::code_set_selection);
    EXPECT_TRUE(asker.captions.empty()) << "an empty set is set without a question";
    ASSERT_EQ(controller->members.size(), 1u);
    EXPECT_EQ(point(0).controller, controller.get());
    press(kro_animationcontroller::code_state1);
    ASSERT_EQ(point(0).states.size(), 1u);

    // No: nothing changes.
    kro_selectablepivot<kro_keystone2pivot>::set_selection({element->pivots[1]});
    // The selection is now point 1 alone. After No it must not join, and point 0 keeps its state.
    asker.answers = {wxID_NO};
    press(kro_animationcontroller::code_set_selection);
    EXPECT_EQ(asker.captions.back(), "Change animation set");
    EXPECT_EQ(controller->members.size(), 1u);
    EXPECT_EQ(point(0).states.size(), 1u);

    // Yes twice with different selections: the union.
    asker.answers = {wxID_YES};
    // Point 1 is still the only selected point, yet point 0 remains a member: Yes adds the
    // selection and does not replace the set.
    press(kro_animationcontroller::code_set_selection);
    EXPECT_EQ(controller->members.size(), 2u);
    EXPECT_TRUE(point(0).states.empty()) << "Yes forgets the states";

    // Yes, no points selected, No: the members stay without their states.
    press(kro_animationcontroller::code_state1);
    kro_selectablepivot<kro_keystone2pivot>::clear_selection();
    // The first answer is for "Change animation set". With nothing selected a second question
    // follows, "Set animation set", and No to that one comes too late to save the states.
    asker.answers = {wxID_YES, wxID_NO};
    press(kro_animationcontroller::code_set_selection);
    EXPECT_EQ(asker.captions.back(), "Set animation set");
    EXPECT_EQ(controller->members.size(), 2u);
    EXPECT_TRUE(point(0).states.empty());
    EXPECT_TRUE(point(1).states.empty());

    // "Show" makes the members the pivot selection.
    kro_pivot::selected_pivots = {&point(3)};
    press(kro_animationcontroller::code_show);
    EXPECT_EQ(kro_pivot::selected_pivots, (std::set<kro_pivot *>{&point(0), &point(1)}));
}

TEST_F(AnimationController, RecordKeepsTitleCurveAndFoundReferences)
{
    controller->title.set_text("sweep");
    controller->add_member(&point(2));
    TiXmlElement root("KroventisKeystone2File");
    // The points are saved along with the controller, because its references name them by id and
    // need them on loading.
    element->save_xml(&root);
    controller->save_xml(&root);
    TiXmlElement *record = root.FirstChildElement("AnimationController");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->Attribute("animationtitle"), "sweep");
    ASSERT_NE(record->FirstChildElement("SplineCurve"), nullptr);
    TiXmlElement *ref = record->FirstChildElement("AnimateableRef");
    ASSERT_NE(ref, nullptr);
    // One reference to a point that is not read, and ids that are no ints.
    for (const char *bad : {"999999", "12x", "", "99999999999"}) {
        TiXmlElement extra("AnimateableRef");
        extra.SetAttribute("id", bad);
        // InsertEndChild stores a copy, so the local element may end with the loop pass.
        record->InsertEndChild(extra);
    }

    // Read back into a fresh element and controller, in the file's order.
    const intptr_t load = 4242;
    auto copy = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
    // The element is read before the controller and with the same load value, so the points are
    // there when the references are looked up.
    copy->load_xml(root.FirstChildElement("Keystone2Element"), load);
    kro_animationcontroller again;
    again.load_xml(&root, load);
    EXPECT_EQ(again.title.get_text(), "sweep");
    ASSERT_EQ(again.members.size(), 1u);
    // The member must be the copy's point, not the original's, which is still alive and has the
    // same place in its element.
    EXPECT_EQ(*again.members.begin(), static_cast<kro_animateablebase *>(copy->pivots[2].get()));
    copy.reset();
    EXPECT_TRUE(again.members.empty()) << "a member leaving removes itself";

    TiXmlElement none("KroventisKeystone2File");
    again.title.set_text("kept");
    again.load_xml(&none, load);
    EXPECT_EQ(again.title.get_text(), "kept");
}

TEST_F(AnimationController, TeardownBeforeItsMembersLeavesThemClean)
{
    for (int i = 0; i < 4; ++i)
        controller->add_member(&point(i));
    // Each point must lose its pointer here; otherwise its own destruction would reach back to a
    // controller that is gone. TearDown later finds both pointers empty and resets them without
    // effect.
    controller.reset();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(point(i).controller, nullptr);
    element.reset();  // the members go later, as the mask's element does
}
