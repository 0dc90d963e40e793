// The cue playlist: its transport, the time codes and requests it takes up
// once a frame, the go-to-cue button and prompt, and its undo history.
#include "playlist/kro_playlist.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include "kro_playlist_fixture.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_undoable.h"

namespace {

// Answers the go-to-cue prompt.
class prompt_asker : public kro_asker {
public:
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_CANCEL; }
    wxSize display_size() override { return {1920, 1080}; }
    bool text_entry(const wxString &message, const wxString &, const wxString &, wxString &answer) override
    {
        // The answer is filled in even on a cancel, so the playlist has to go by the returned
        // value and not by the text.
        asked = message;
        answer = reply;
        return !cancel;
    }
    wxString reply, asked;
    bool cancel = false;
};

TEST(TimeCodeTexts, AreFoundAnywhereAndComparedWhole)
{
    // The hour needs both its digits and minutes stay below 60, while a frame number of 35 still
    // passes and 45 does not.
    struct {
        const char *text;
        bool timecode;
    } cases[] = {
        {"00:00:00:00", true},    {"10:00:00:00 extra", true}, {"00:00:00:35", true}, {"Intro 00:00:10:00", true},
        {"1:00:00:00", false},    {"00:00:00:45", false},      {"00:60:00:00", false}, {"XX:XX:XX:XX", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_timecode_text(c.text), c.timecode) << c.text;
    // A text without a time code sorts before one that has it, whichever side it is on; two time
    // codes compare by their time.
    EXPECT_EQ(compare_timecode_texts("nothing", "00:00:01:00"), -1);
    EXPECT_EQ(compare_timecode_texts("00:00:01:00", "XX:XX:XX:XX"), 1);
    EXPECT_LT(compare_timecode_texts("00:00:09:00", "00:00:10:00"), 0);
    EXPECT_EQ(compare_timecode_texts("00:00:10:00", "00:00:10:00"), 0);
}

class CuePlaylist : public dmx_playlist_test {
protected:
    void SetUp() override
    {
        dmx_playlist_test::SetUp();
        // The asker set here is a member and dies with the test, so the one it replaces is kept
        // and put back in TearDown.
        previous_asker = set_asker(&asker);
    }
    void TearDown() override
    {
        set_asker(previous_asker);
        dmx_playlist_test::TearDown();
    }
    void release(const char *child)
    {
        kro_widget *button = playlist->find_child(child).get_or_null();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(button, nullptr) << child;
        button->set_value(0);  // a button's value 0 is its release
    }
    prompt_asker asker;
    kro_asker *previous_asker = nullptr;
};

TEST_F(CuePlaylist, AFreshPlaylistHasOnePageAndEmptyDisplays)
{
    // The fixture deletes the pages of its own playlist, so the default page can only be seen on a
    // new one.
    kro_playlist fresh;
    ASSERT_EQ(fresh.pages.size(), 1u);
    EXPECT_EQ(fresh.active_page, 0);
    EXPECT_EQ(fresh.get_type_code(), 24);
    EXPECT_EQ(fresh.pages[0]->get_type_code(), 26);
    EXPECT_EQ(fresh.standing_time_box.get_text(), "00:00:00");
    EXPECT_EQ(fresh.next_time_box.get_text(), "00:00:00");
    EXPECT_EQ(fresh.standing_name_box.get_text(), "(no clip)");
    EXPECT_EQ(fresh.next_name_box.get_text(), "(no clip)");
    // The starting state is already in the history, so the first edit has something to go back to.
    EXPECT_EQ(fresh.history().size(), 1u);
    for (const char *name : {"GoToStart", "GoToPrev", "Play", "SkipToNext", "Pause", "GoToNext", "GoToCue"})
        EXPECT_TRUE(fresh.find_child(name)) << name;
}

TEST_F(CuePlaylist, TimeCodesPassForwardUntilGoToStart)
{
    kro_playlistcontainer &page = dmx_page(1, 10);
    page.set_row_comment(2, "00:00:09:00");
    page.set_row_comment(5, "00:00:10:00");
    playlist->set_timecode_text("00:00:10:00");
    playlist->update();
    // Column 0, row 5 sends on channel 100 x 0 + 5 = 5. Row 2, with the earlier time, is passed
    // over and not caught up.
    EXPECT_EQ(fired(), (std::set<int>{5}));
    // Backwards: held back.
    playlist->set_timecode_text("00:00:09:00");
    playlist->update();
    // A second frame shows that the code held back is not run late either.
    playlist->update();
    EXPECT_EQ(fired(), (std::set<int>{}));
    EXPECT_EQ(page.current_cue, 6);
    // After the start it passes again and waits for nothing but its frame.
    playlist->go_to_start();
    playlist->set_timecode_text("00:00:09:00");
    playlist->update();
    EXPECT_EQ(fired(), (std::set<int>{2}));
}

TEST_F(CuePlaylist, RequestsBetweenFramesRunOnceStartFirst)
{
    dmx_page(1, 10);
    // Starts away from row 0, so that a go taken up before the request to start would show as
    // channel 4.
    playlist->current_page()->go_to(4, true);
    playlist->request_go_to_start();
    playlist->request_go_to_start();
    playlist->pending_go = true;
    playlist->update();
    // The start is taken up first and the go then runs row 0, leaving cue 1 current.
    EXPECT_EQ(fired(), (std::set<int>{0}));
    EXPECT_EQ(playlist->current_page()->current_cue, 1);
    // The requests were used up by the first update, so a further frame runs nothing.
    playlist->update();
    EXPECT_EQ(fired(), (std::set<int>{}));
}

TEST_F(CuePlaylist, TransportButtonsAndTheGoToCueButton)
{
    kro_playlistcontainer &page = dmx_page(2, 10);
    release("Play");
    EXPECT_EQ(fired(), (std::set<int>{0, 100}));
    release("SkipToNext");
    // Play left cue 1 current, so the skip passes over row 1 and fires row 2 in both columns: 100
    // x 0 + 2 and 100 x 1 + 2.
    EXPECT_EQ(fired(), (std::set<int>{2, 102}));
    release("GoToPrev");
    // The skip left cue 3 current, one past the row it fired, so one step back is 2.
    EXPECT_EQ(page.current_cue, 2);
    release("GoToStart");
    EXPECT_EQ(page.current_cue, 0);

    // A value forwarded by the button is a cue number (truncated), then a go.
    playlist->find_child("GoToCue")->set_value(7.9f);
    // fired reports what was sent since its last call, so this set also shows that GoToPrev and
    // GoToStart ran no cel.
    EXPECT_EQ(fired(), (std::set<int>{7, 107}));
    EXPECT_EQ(page.current_cue, 8);
    EXPECT_EQ(playlist->go_to_cue_button.get_value(), 1.0f);  // stored as every widget value
}

// By OSC the button forwards the number it is sent, once: no second go
// follows with the value the button stores.
TEST_F(CuePlaylist, GoToCueByOscFiresTheRowItNamesOnce)
{
    kro_playlistcontainer &page = dmx_page(2, 10);
    char buffer[128];
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    out << osc::BeginMessage("/kro/playlist/GoToCue") << 2.0f << osc::EndMessage;
    // The packet points into buffer and holds no copy, so buffer has to live until receive_osc
    // returns.
    osc::ReceivedPacket packet(out.Data(), osc::osc_bundle_element_size_t(out.Size()));
    ASSERT_TRUE(playlist->find_child("GoToCue")->receive_osc(osc::ReceivedMessage(packet), wxString()));
    // A second go with the stored value 1 would add channels 1 and 101 to this set.
    EXPECT_EQ(fired(), (std::set<int>{2, 102}));
    EXPECT_EQ(page.current_cue, 3);
}

TEST_F(CuePlaylist, TheGoToCuePromptIgnoresCancelAndEmptyText)
{
    kro_playlistcontainer &page = dmx_page(1, 10);
    page.go_to(5, false);
    asker.cancel = true;
    // This command brings up the prompt, as the recorded message shows; the cue must still be 5
    // after a cancel.
    playlist->command(1014, 0, 0, 1);
    EXPECT_EQ(asker.asked, "Enter cue number or name");
    EXPECT_EQ(page.current_cue, 5);
    asker.cancel = false;
    asker.reply = "";
    playlist->command(1014, 0, 0, 1);
    EXPECT_EQ(page.current_cue, 5);
    asker.reply = "3";
    playlist->command(1014, 0, 0, 1);
    EXPECT_EQ(page.current_cue, 3);
    // A cue typed into the prompt only becomes current, while a number sent to the button also
    // fires its row.
    EXPECT_EQ(fired(), (std::set<int>{}));
}

TEST_F(CuePlaylist, PagesAreChosenByCodeAndClick)
{
    add_page(1, 2);
    add_page(1, 2);
    add_page(1, 2);
    playlist->active_page = 2;
    playlist->command(1005, 0, 0, 1);
    EXPECT_EQ(playlist->active_page, 0);
    playlist->command(1004, 0, 0, 1);
    EXPECT_EQ(playlist->active_page, 0);
    playlist->command(2, 0, 0, 0);  // the press alone does nothing
    EXPECT_EQ(playlist->active_page, 0);
    // The same code with 1 as its last argument is the release, and that is what picks the page.
    playlist->command(2, 0, 0, 1);
    EXPECT_EQ(playlist->active_page, 2);
}

TEST_F(CuePlaylist, UndoKeepsTenSnapshotsAndTheViewOfTheMoment)
{
    kro_playlistcontainer &first = add_page(3, 20);
    playlist->record_undo();  // the starting state
    // The starting state and 12 edits are more records than the history holds, so the oldest ones
    // must drop out.
    for (int i = 0; i < 12; ++i) {
        first.set_row_comment(0, wxString::Format("edit %d", i));
        playlist->record_undo();
    }
    EXPECT_EQ(playlist->history().size(), kro_undoable<int>::max_snapshots);

    kro_playlistcontainer *page = playlist->pages[0].get();
    // None of these view changes is recorded. The undo has to carry them over from the present
    // page while it takes the row comment from the snapshot.
    page->set_column_width(1, 3.0);
    page->go_to(6, true);
    page->select_cel_at(2, 4);
    // The qualified name calls the base widget's set_value directly, whatever the scrollbar's
    // class does in its own.
    playlist->vertical_scrollbar.kro_widget::set_value(0.4f);
    playlist->undo_step();
    // The pointer is fetched again because a page object from before the step cannot be relied on
    // after it.
    page = playlist->pages[0].get();
    // The newest snapshot holds edit 11, so one step back gives edit 10.
    EXPECT_EQ(page->row_comment_text(0), "edit 10");
    EXPECT_EQ(page->column_width(1), 3.0);
    EXPECT_EQ(page->current_cue, 6);
    ASSERT_NE(page->get_selected_cel().get_or_null(), nullptr);
    EXPECT_EQ(page->get_selected_cel()->get_column(), 2);
    EXPECT_EQ(page->get_selected_cel()->get_cue(), 4);
    EXPECT_FLOAT_EQ(playlist->vertical_scrollbar.get_value(), 0.4f);

    // Recording is off while a step is restored and while asked to be.
    const size_t before = playlist->history().size();
    playlist->set_undo_recording(false);
    playlist->record_undo();
    playlist->set_undo_recording(true);
    EXPECT_EQ(playlist->history().size(), before);

    // A snapshot without pages leaves one default page.
    playlist->restore({});
    EXPECT_EQ(playlist->pages.size(), 1u);
}

TEST_F(CuePlaylist, TimeCodesFromAnotherThreadArriveWhole)
{
    kro_playlistcontainer &page = add_page(1, 3);
    (void)page;
    // The two codes differ in every digit, so a text mixed from both would match neither.
    const std::string a = "01:02:03:04", b = "23:58:57:26";
    std::atomic<bool> done{false};
    std::thread midi([&] {
        for (int i = 0; !done; ++i)
            playlist->set_timecode_text(i % 2 ? a : b);
    });
    for (int i = 0; i < 2000; ++i) {
        playlist->update();
        const std::string seen = playlist->timecode_text();
        // An empty text is allowed because the first updates may run before the thread has set any
        // code.
        ASSERT_TRUE(seen == a || seen == b || seen.empty()) << seen;
        // Time codes pass only forward, so without this the earlier code would be held back once
        // 23:58:57:26 had passed.
        playlist->go_to_start();
    }
    // The thread loops until it sees this flag, so it has to be set before the join.
    done = true;
    midi.join();
}

}  // namespace

namespace {

// A go the user starts first stops the auto steps that wait; one the
// page raised itself does not.
TEST_F(CuePlaylist, TheUsersGoStopsWaitingAutoSteps)
{
    kro_playlistcontainer &page = add_page(1, 4);
    for (int r = 0; r < 4; ++r)
        edit(cel(page, 0, r), [](kro_playlistitem_state &s) {
            s.Type = int(cel_type::auto_step);
            // The wait is far longer than the test, so a step found no longer waiting was stopped
            // and did not run out.
            s.FadeTargetTime = 60000;
        });
    release("Play");
    EXPECT_TRUE(cel(page, 0, 0).waiting);
    // This stands for the go a page raises itself: update runs row 1, which begins to wait beside
    // row 0.
    playlist->pending_go = true;
    playlist->update();
    EXPECT_TRUE(cel(page, 0, 0).waiting);
    EXPECT_TRUE(cel(page, 0, 1).waiting);
    // The stop comes before the go: rows 0 and 1 end their waits, then row 2 runs and waits in
    // turn. In the other order row 2 would be stopped as well.
    release("Play");
    EXPECT_FALSE(cel(page, 0, 0).waiting);
    EXPECT_FALSE(cel(page, 0, 1).waiting);
    EXPECT_TRUE(cel(page, 0, 2).waiting);
}

}  // namespace
