/*
 * Checks how a set selects, steps through, reorders, creates and undoes its patches, driven by
 * values, OSC messages, device events and direct calls. Selections are not loaded when they
 * arrive: they wait as a pending request until the per-frame service finds their delay over, so
 * these tests move the show clock by hand. The patches of the selection tests sit on different
 * slots, which lets the filled slot tell which one was loaded. Throughout, -33 stands for "nothing
 * yet" in positions, indices and request times.
 */
#include "show/kro_set.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include "core/kro_framestate.h"
#include "kro_set_fixture.h"
#include "widgets/kro_undoable.h"

namespace {

using Set = set_test<>;

template <class... A>
bool send_set_osc(kro_set &s, A... args)
{
    // The received packet reads this memory in place, so the buffer has to live until receive_osc
    // has returned.
    char buffer[256];
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    out << osc::BeginMessage("/kro/set");
    ((out << args), ...);
    out << osc::EndMessage;
    osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
    osc::ReceivedMessage message(packet);
    return s.receive_osc(message, wxString());
}

// Patches A, B, C, D whose tracks hold a layer on slots 0, 1, 2, 3.
class SetSelection : public Set {
protected:
    void SetUp() override
    {
        Set::SetUp();
        singleton_ref<kro_config> cfg;
        // With a delay of 50 ms, frame_after(1) falls before its end and frame_after(60) after it.
        cfg->set_int("/io/dmx/", "patchloadingdelay", 50);
        add_patch("A", {0});
        add_patch("B", {1});
        add_patch("C", {2});
        add_patch("D", {3});
        show_clock_ms = 10000;
    }
    void TearDown() override
    {
        show_clock_ms = 0;
        Set::TearDown();
    }
    // The slot the active track shows, or -1.
    int loaded()
    {
        const std::vector<int> slots = occupied(manager->active_track_index());
        return slots.empty() ? -1 : slots.front();
    }
    void frame_after(int ms)
    {
        // The clock moves first, so the service already sees the new time when it compares it with
        // the request.
        show_clock_ms = show_clock_ms.load() + ms;
        set->service_pending_selection();
    }
};

TEST_F(SetSelection, OscNumbersFromOneAndIndicesAboveOneLoadAtOnce)
{
    struct {
        const char *label;
        std::function<bool(kro_set &)> send;
        int at_once;
        int after_delay;
    } cases[] = {
        {"3", [](kro_set &s) { return send_set_osc(s, 3); }, 2, 2},
        {"2.0", [](kro_set &s) { return send_set_osc(s, 2.0f); }, 1, 1},
        {"1", [](kro_set &s) { return send_set_osc(s, 1); }, -1, 0},
        {"none", [](kro_set &s) { return send_set_osc(s); }, -1, 0},
    };
    // OSC number n asks for index n - 1. The 3 and the 2.0 load index 2 and index 1 in the first
    // millisecond; 1 and a message without arguments mean index 0 and wait for the delay.
    for (const auto &c : cases) {
        track(manager->active_track_index()).release_all_layers();
        // Forgets the index of the previous case, because a repeated delayed index only re-arms
        // instead of loading.
        set->last_selected_index = -33;
        ASSERT_TRUE(c.send(*set)) << c.label;
        frame_after(1);
        EXPECT_EQ(loaded(), c.at_once) << c.label;
        frame_after(60);
        EXPECT_EQ(loaded(), c.after_delay) << c.label;
    }
}

TEST_F(SetSelection, FractionsAskForOneOf128AndNanOrHugeAskSafely)
{
    set->set_value(0.5f);
    // 128 * 0.5 - 1 = 63, with the configured delay because the value is a fraction.
    EXPECT_EQ(set->pending_index, 63);
    EXPECT_EQ(set->pending_delay, 50);
    // Set by hand so that a new request would show. NaN must not be turned into an index and
    // leaves this as it is.
    set->pending_request_time = -33;
    set->set_value(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(set->pending_request_time, -33);
    set->set_value(1e30f);
    // The conversion is capped at the largest index instead of overflowing, and the scroll bar
    // stops at its end.
    EXPECT_EQ(set->pending_index, std::numeric_limits<int32_t>::max());
    EXPECT_FLOAT_EQ(set->scroll_bar.get_value(), 1.0f);
    frame_after(1);
    EXPECT_EQ(loaded(), -1);  // past the end: dropped
    EXPECT_EQ(set->last_selected_index, -33);
    EXPECT_TRUE(send_set_osc(*set, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(set->pending_request_time, -33);

    set->clear();
    set->set_value(3.0f);
    EXPECT_FLOAT_EQ(set->scroll_bar.get_value(), 0.0f);  // empty: no division by zero
}

TEST_F(SetSelection, ARepeatedDelayedIndexReArmsAndTheThirdLoads)
{
    // Round 0 loads index 1. Round 1 asks for the same index, which loads nothing but arms it
    // again, so round 2 loads. The track is emptied each time to make that visible.
    for (int round = 0; round < 3; ++round) {
        track(manager->active_track_index()).release_all_layers();
        set->set_value(0.02f);  // 128 * 0.02 - 1 = 1.56: index 1
        frame_after(60);
        EXPECT_EQ(loaded(), round == 1 ? -1 : 1) << round;
    }
}

TEST_F(SetSelection, PlayStepsLoadsAndAlternatesTracks)
{
    set->step_next();  // straight after start-up: patch 0
    EXPECT_EQ(set->current_patch, set->patch(0));
    const int first_track = manager->active_track_index();
    // Steps from patch 0 to patch 1 and loads it on the other track; the next play returns to the
    // first track with patch 2.
    set->play();
    EXPECT_EQ(set->step_position, 1);
    EXPECT_NE(manager->active_track_index(), first_track);
    EXPECT_EQ(loaded(), 1);
    set->play();
    EXPECT_EQ(manager->active_track_index(), first_track);
    EXPECT_EQ(loaded(), 2);
    set->play();
    set->play();
    EXPECT_EQ(set->step_position, 3);
    set->play();  // at the last patch: loads it again
    EXPECT_EQ(set->step_position, 3);
    EXPECT_EQ(loaded(), 3);

    // Back to the start-up position: stepping backwards from there also gives patch 0.
    set->step_position = -33;
    set->step_prev();
    EXPECT_EQ(set->current_patch, set->patch(0));
    set->step_first();
    EXPECT_EQ(set->step_position, -1);
}

TEST_F(Set, PlayOnAnEmptySetOnlySetsThePosition)
{
    const int active = manager->active_track_index();
    set->play();
    EXPECT_EQ(set->step_position, -1);
    EXPECT_EQ(manager->active_track_index(), active);
    EXPECT_FALSE(set->current_patch);
}

TEST_F(Set, StepButtonsAndDeviceEventsDrive)
{
    add_patch("A");
    add_patch("B");
    set->command(3, 0, 0, 0);  // a press: ignored
    EXPECT_EQ(set->step_position, -33);
    set->next_button.set_value(0);  // value 0 sends origin 1: as OSC "/kro/set/next" 0
    EXPECT_EQ(set->step_position, 0);
    // The second argument picks the action: 3 steps forward, here from 0 to 1, and 1 goes to the
    // first position, which is -1.
    EXPECT_TRUE(set->on_io_event(0, 3, 1, 0, 0));
    EXPECT_EQ(set->step_position, 1);
    set->on_io_event(0, 1, 1, 0, 0);
    EXPECT_EQ(set->step_position, -1);
    EXPECT_EQ(set->next_button.get_name(), "/kro/set/next");
    EXPECT_EQ(widget_registry->find_by_name("/kro/set/next"), kro_wptr<kro_widget>(&set->next_button));
}

TEST_F(Set, MovingPutsThePatchAtTheTargetsPlace)
{
    struct {
        int from, to;
        std::vector<std::string> expected;
    } cases[] = {
        {0, 2, {"B", "C", "A", "D"}},
        {3, 1, {"A", "D", "B", "C"}},
    };
    for (const auto &c : cases) {
        set->clear();
        for (const char *t : {"A", "B", "C", "D"})
            add_patch(t);
        // The target's index is what the moved patch ends up with, in either direction: A moved
        // onto C lands on index 2, D moved onto B on index 1.
        set->move_patch(set->patch(c.from), set->patch(c.to));
        EXPECT_EQ(titles(), c.expected);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(set->patch(int(i))->index(), int(i));
    }
}

TEST_F(Set, WidthSnapsBetweenCollapsedAndFull)
{
    struct {
        float width;
        float expected;
        float toggle;
    } cases[] = {{0.5f, 0.4f, 0}, {3.0f, 2.0f, 1}, {1.0f, 1.0f, 1}, {0.1f, 0.4f, 0}};
    for (const auto &c : cases) {
        // The right edge stays at 17 and the left one moves. Full width is the configured 2.0, so
        // 3.0 is cut to it; 0.5 and 0.1 fall to the collapsed 0.4 with the toggle off, and 1.0 is
        // kept.
        set->on_user_resize(17 - c.width, 0, 17, 1);
        EXPECT_NEAR(set->bbox.x2 - set->bbox.x1, c.expected, 1e-5) << c.width;
        EXPECT_FLOAT_EQ(set->panel_toggle.get_value(), c.toggle) << c.width;
    }
}

TEST_F(Set, CreatingAsksForANameAndAControlDropMakesNone)
{
    track(0).place_clip(clip_pointer(), 0);
    asker.texts = {"0", "Verse"};
    set->create_patch(1);
    ASSERT_EQ(set->patch_count(), 1u);
    EXPECT_EQ(asker.text_requests[0][0], "New Patch Name");
    EXPECT_EQ(asker.text_requests[0][2], "0");
    // Accepting the suggested number does not count as a name, so nothing is remembered. "Verse"
    // below differs from its suggestion and is.
    EXPECT_TRUE(set->last_name.empty());
    EXPECT_FALSE(frames_suspended.load());

    // With a current patch the set would ask about replacing it instead of asking for a name.
    set->current_patch = kro_wptr<kro_patch>();
    set->create_patch(1);
    EXPECT_EQ(asker.text_requests[1][2], "1");
    EXPECT_EQ(set->last_name, "Verse");
    EXPECT_EQ(titles(), (std::vector<std::string>{"0", "Verse"}));

    set->create_patch(0);  // Control alone: no track, no patch
    // The text queue is empty by now, so the entry reports a cancel. Frames must not stay
    // suspended on this path either.
    set->create_patch(1);  // cancelled name
    EXPECT_EQ(set->patch_count(), 2u);
    EXPECT_FALSE(frames_suspended.load());
}

TEST_F(Set, ReplacingTakesTheOldPatchsPlaceAndSettings)
{
    add_patch("A");
    add_patch("B");
    kro_patch &c = add_patch("C");
    c.fade_in_time_control.set_value(750);
    set->make_current(kro_wptr<kro_patch>(&c));
    asker.replaces = {{wxID_CANCEL, true, 0}, {wxID_OK, true, 2}};
    set->create_patch(1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_EQ(asker.replace_requests.size(), 1u);
    // Indices count from zero: three patches give a maximum of 2, and the number offered is that
    // of the current patch.
    EXPECT_EQ(asker.replace_requests[0].maximum, 2);
    EXPECT_EQ(asker.replace_requests[0].number, 2);
    EXPECT_EQ(asker.replace_requests[0].title, "Update Patch Or Create New One");

    set->create_patch(1);
    ASSERT_EQ(set->patch_count(), 3u);
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_NE(set->patch(2), kro_wptr<kro_patch>(&c));
    // The new patch takes over title and fade time of the one it replaces, which is why no name
    // was asked for.
    EXPECT_EQ(set->patch(2)->fade_in_time(), 750);
    EXPECT_EQ(set->current_patch, set->patch(2));
    EXPECT_TRUE(asker.text_requests.empty());

    // OK with "New": the number is not looked at, the patch is appended.
    asker.replaces = {{wxID_OK, false, 0}};
    asker.texts = {"Outro"};
    set->create_patch(1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C", "Outro"}));
}

TEST_F(Set, UndoOfClearGivesTheStateBeforeTheLastRecordedChange)
{
    add_patch("A");
    add_patch("B");
    set->record_snapshot();  // A, B
    add_patch("C");
    set->move_patch(set->patch(2), set->patch(0));  // C, A, B recorded
    // Clearing records no snapshot. The latest one is still C, A, B, so undo goes one further back
    // to A, B, and redo returns to C, A, B.
    set->clear();
    set->undo_step();
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));
    set->redo_step();
    EXPECT_EQ(titles(), (std::vector<std::string>{"C", "A", "B"}));
    for (int i = 0; i < 15; ++i)
        set->record_snapshot();
    // However many snapshots are recorded, the history does not grow past its limit.
    EXPECT_EQ(set->history().size(), kro_undoable<TiXmlDocument>::max_snapshots);
}

}  // namespace
