// A playlist page as a cue list: which rows its gos, jumps and time codes
// fire, seen through Send DMX cels whose channel is 100 x column + row.
#include "playlist/kro_playlistcontainer.h"

#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kro_playlist_fixture.h"

namespace {

using PlaylistPage = dmx_playlist_test;

TEST_F(PlaylistPage, GoFiresTheRowOfEveryColumnAndMovesOn)
{
    // Each channel is 100 x column + row, so 0, 100 and 200 mean row 0 went out in all three
    // columns.
    kro_playlistcontainer &page = dmx_page(3, 20);
    EXPECT_EQ(page.current_cue, 0);
    page.go(true);
    EXPECT_EQ(fired(), (std::set<int>{0, 100, 200}));
    EXPECT_EQ(page.current_cue, 1);
    EXPECT_EQ(page.standing_cue_name(), "1");

    // The last row fires again and the pointer stays past it.
    page.go_to(19, true);
    // The first go fires row 19 and moves the pointer to 20. The second finds no row there, fires
    // 19 again and leaves the pointer at 20.
    page.go(true);
    EXPECT_EQ(fired(), (std::set<int>{19, 119, 219}));
    page.go(true);
    EXPECT_EQ(fired(), (std::set<int>{19, 119, 219}));
    EXPECT_EQ(page.current_cue, 20);
    EXPECT_FALSE(page.can_skip_forward());
}

TEST_F(PlaylistPage, AOneCuePageHasNoPointerButStillFires)
{
    kro_playlistcontainer &page = dmx_page(1, 1);
    // With a single cue reset_run refuses and current_cue holds -33, so go has to pick row 0
    // without a pointer.
    EXPECT_FALSE(page.reset_run());
    EXPECT_EQ(page.current_cue, -33);
    EXPECT_EQ(page.next_cue_name(), "-");
    page.go(true);
    EXPECT_EQ(fired(), (std::set<int>{0}));
}

TEST_F(PlaylistPage, TheClipEndHoldOnlyArmsAndAutoGosCountOncePerRow)
{
    kro_playlistcontainer &page = dmx_page(2, 10);
    page.go(true);
    // fired() hands over the channels seen so far and empties the record. Without this call, row
    // 0's channels would turn up in the next expectation.
    fired();
    // A "manual, end clip" cel of the standing row that holds no layer
    // does not hold the go.
    edit(cel(page, 1, 0), [](kro_playlistitem_state &s) { s.ClipTriggerMode = "manual, end clip"; });
    page.go(true);
    EXPECT_EQ(fired(), (std::set<int>{1, 101}));

    page.go_to(5, true);
    // Two cels of row 5 ask for a go. The first moves the pointer to 6 and the second is refused,
    // so the row is not skipped past twice.
    EXPECT_TRUE(page.go_from_cel(cel(page, 0, 5)));
    EXPECT_FALSE(page.go_from_cel(cel(page, 1, 5)));
    EXPECT_EQ(fired(), (std::set<int>{5, 105}));
    EXPECT_EQ(page.current_cue, 6);
}

TEST_F(PlaylistPage, CommentTimeCodesFireOncePerRunOnTheActivePage)
{
    kro_playlistcontainer &page = dmx_page(1, 10);
    page.set_row_comment(3, "00:00:10:00");
    page.set_row_comment(7, "00:00:20:00");
    page.set_row_comment(9, "Intro 00:00:10:00");

    EXPECT_TRUE(page.fire_timecode("00:00:15:00"));
    EXPECT_EQ(page.current_cue, 3);
    // fire_timecode just places the pointer and sets pending_go. The row goes out in the following
    // update, which moves the pointer on to 4.
    EXPECT_TRUE(playlist->pending_go.load());
    playlist->update();
    EXPECT_EQ(fired(), (std::set<int>{3}));

    // The result stays true because 00:00:10:00 is still reached, but that code has already fired
    // in this run.
    EXPECT_TRUE(page.fire_timecode("00:00:16:00"));
    playlist->update();
    EXPECT_EQ(fired(), (std::set<int>{}));
    EXPECT_EQ(page.current_cue, 4);

    EXPECT_TRUE(page.fire_timecode("00:00:25:00"));
    playlist->update();
    EXPECT_EQ(fired(), (std::set<int>{7}));
    // A word before the time code sorts after every digit: never reached.
    EXPECT_TRUE(page.fire_timecode("23:59:59:29"));
    EXPECT_NE(page.current_cue, 9);
    EXPECT_FALSE(page.fire_timecode("no time code"));
    EXPECT_FALSE(page.fire_timecode("00:00:05:00"));

    // A changed comment is seen at once.
    page.reset_run();
    // After the reset 00:00:15:00 reaches neither row 3, now at 30 seconds, nor row 7 at 20.
    page.set_row_comment(3, "00:00:30:00");
    page.fire_timecode("00:00:15:00");
    EXPECT_EQ(page.current_cue, 0);
}

TEST_F(PlaylistPage, ATimeCodeOnAnInactivePageMovesOnlyThatPage)
{
    kro_playlistcontainer &active = dmx_page(1, 10);
    kro_playlistcontainer &other = dmx_page(1, 10);
    other.set_row_comment(4, "00:00:10:00");
    playlist->set_timecode_text("00:00:12:00");
    playlist->update();
    EXPECT_EQ(other.current_cue, 4);
    EXPECT_EQ(other.fired_timecodes.count("00:00:10:00"), 1u);
    EXPECT_FALSE(playlist->pending_go.load());
    EXPECT_EQ(active.current_cue, 0);
    EXPECT_EQ(fired(), (std::set<int>{}));
}

TEST_F(PlaylistPage, NamedCuesAndColumnWidths)
{
    kro_playlistcontainer &page = add_page(3, 20);
    // By default row r is commented r + 1, so "3" is row 2 and the pointer lands behind it, on 3.
    EXPECT_TRUE(page.go_to_named_cue("3", true));
    EXPECT_EQ(page.current_cue, 3);
    EXPECT_TRUE(page.go_to_named_cue("", true));
    EXPECT_EQ(page.current_cue, 1);
    EXPECT_FALSE(page.go_to_named_cue("none", true));

    page.set_column_width(0, 12.0);
    // The first width belongs to the comment column, so column c has entry c + 1.
    EXPECT_EQ(page.get_column_widths(), (std::vector<double>{4.5, 12.0, 9.0, 9.0}));
    bool refused = false;
    try {
        page.set_column_width(3, 5.0);
    } catch (const std::out_of_range &) {
        refused = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(page.clear_column(1));
    EXPECT_EQ(page.running.count(1), 1u);
}

TEST_F(PlaylistPage, GoToOnAPageWithoutColumnsScrollsToTheTop)
{
    kro_playlistcontainer &page = add_page(0, 0);
    // Starting at 0.25 proves that go_to itself moves the bar to 1, the top.
    playlist->vertical_scrollbar.kro_widget::set_value(0.25f);
    page.go_to(7, true);
    EXPECT_FLOAT_EQ(playlist->vertical_scrollbar.get_value(), 1.0f);
    page.go(true);  // nothing to fire
    EXPECT_EQ(page.current_cue, -1);
}

}  // namespace
