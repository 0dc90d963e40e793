// Editing a playlist page: the cel menu's grid edits, the row comments'
// commands, "Clear Playlist", the insert's ranges and file, the wizard's fill
// and the text files it loads.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clips/kro_preloadbank.h"
#include "clips/kro_preloadclip.h"
#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "kro_playlist_fixture.h"
#include "kro_test_support.h"
#include "kro_showchanged_counter.h"
#include "playlist/kro_dialog_preload2playlist.h"
#include "show/kro_editor.h"

namespace {

// The "cols" and "cues" in this section set the grid that a rebuilt page gets.
const char *const grid_section = "/windows/misc/playlistgrid";

// Gives the edit tests an asker in place of the dialogs, plus helpers that label a grid and check
// that its columns, comments and positions still agree after an edit.
class PageEdit : public playlist_test {
protected:
    void SetUp() override
    {
        playlist_test::SetUp();
        previous = set_asker(&asker);
    }
    void TearDown() override
    {
        set_asker(previous);
        playlist_test::TearDown();
    }
    // Tests compare this with an earlier count, since the steps already there are of no interest.
    size_t undo_steps() const { return playlist->history().size(); }
    // Every cel knows where it stands and every comment sends its own code.
    static void expect_consistent(kro_playlistcontainer &page)
    {
        // The sizes are asserted before indexing, as a short column would otherwise be read past
        // its end. A failed ASSERT leaves this helper alone; the calling test goes on.
        for (int c = 0; c < page.column_count(); ++c) {
            ASSERT_EQ(page.grid[size_t(c)].size(), size_t(page.cue_count()));
            for (int r = 0; r < page.cue_count(); ++r) {
                EXPECT_EQ(cel(page, c, r).get_column(), c);
                EXPECT_EQ(cel(page, c, r).get_cue(), r);
            }
        }
        ASSERT_EQ(page.row_comments.size(), size_t(page.cue_count()));
        for (size_t r = 0; r < page.row_comments.size(); ++r)
            EXPECT_EQ(page.row_comments[r]->get_command_code(), 100 + int(r));
    }
    static void label(kro_playlistcontainer &page)
    {
        // Writes column/row into each cel, so that after an edit the text still tells where the
        // cel came from: "2/4" found at row 5 has moved down by one.
        for (int c = 0; c < page.column_count(); ++c)
            for (int r = 0; r < page.cue_count(); ++r)
                cel(page, c, r).set_text(wxString::Format("%d/%d", c, r));
    }
    recording_asker asker;
    kro_asker *previous = nullptr;
};

TEST_F(PageEdit, InsertingACelGrowsEveryColumnByOne)
{
    kro_playlistcontainer &page = add_page(3, 20);
    label(page);
    const size_t steps = undo_steps();
    show_change_counter changes;
    // The arguments are column, cue, insert or remove, whole cue, whole column; with the last two
    // false a single cel is meant. Column 2 moves down from row 4, so "2/19" ends at row 20. The
    // other columns get an empty cel at the bottom, which keeps the grid rectangular.
    page.edit_grid(2, 4, true, false, false);
    EXPECT_GT(changes.marks, 0) << "an edit of the grid marks the show changed";
    EXPECT_EQ(page.cue_count(), 21);
    EXPECT_EQ(cel(page, 2, 4).get_text(), "");
    EXPECT_EQ(cel(page, 2, 5).get_text(), "2/4");
    EXPECT_EQ(cel(page, 0, 4).get_text(), "0/4");
    EXPECT_EQ(cel(page, 0, 20).get_text(), "");
    EXPECT_EQ(cel(page, 1, 20).get_text(), "");
    EXPECT_EQ(cel(page, 2, 20).get_text(), "2/19");
    // The edit was outside the first column, so the comments stay put and the new one, "21", is
    // added at the end.
    EXPECT_EQ(page.row_comment_text(20), "21");
    EXPECT_EQ(page.row_comment_text(4), "5");
    EXPECT_EQ(undo_steps(), steps + 1);
    expect_consistent(page);

    // In the first column the new comment goes in at the cue.
    page.edit_grid(0, 2, true, false, false);
    // The new row 2 gets its own number, "3", and the former "3" moves to row 3, so the text now
    // stands twice.
    EXPECT_EQ(page.row_comment_text(2), "3");
    EXPECT_EQ(page.row_comment_text(3), "3");
    expect_consistent(page);
}

TEST_F(PageEdit, InsertedCuesTakeTheCommentAboveWithASuffix)
{
    kro_playlistcontainer &page = add_page(3, 20);
    // Cue 0 has no comment above it to build on, so it gets "1", and the old "1" moves to row 1.
    page.edit_grid(1, 0, true, true, false);
    EXPECT_EQ(page.row_comment_text(0), "1");
    EXPECT_EQ(page.row_comment_text(1), "1");
    EXPECT_EQ(page.cue_count(), 21);

    page.set_row_comment(7, "7");
    page.edit_grid(0, 8, true, true, false);
    EXPECT_EQ(page.row_comment_text(8), "7.1");
    // The suffix is added to whatever stands above: row 8 holds "7.1", so row 9 becomes "7.1.1".
    page.edit_grid(2, 9, true, true, false);
    EXPECT_EQ(page.row_comment_text(9), "7.1.1");
    // No comment is renumbered.
    EXPECT_EQ(page.row_comment_text(10), "8");
    expect_consistent(page);
}

TEST_F(PageEdit, RemovalsKeepLengthsWidthsAndTheirWidgetsUntilTheFramePass)
{
    kro_playlistcontainer &page = add_page(3, 20);
    label(page);
    // A weak pointer, which turns null once the widget is deleted. It lets the test tell a cel
    // taken off the page from one that is gone.
    kro_wptr<kro_playlistitem> removed = page.cel_at(1, 3);
    page.select_cel(removed);

    size_t steps = undo_steps();
    // Column 1 alone moves up and gets an empty cel at the end. The cue count stays 20, and the
    // comments are not touched.
    page.edit_grid(1, 3, false, false, false);
    EXPECT_EQ(page.cue_count(), 20);
    EXPECT_EQ(cel(page, 1, 3).get_text(), "1/4");
    EXPECT_EQ(cel(page, 1, 19).get_text(), "");
    EXPECT_EQ(page.row_comment_text(3), "4");
    EXPECT_EQ(undo_steps(), ++steps);
    EXPECT_EQ(page.get_selected_cel().get_or_null(), nullptr);
    // The cel whose menu asked may still be running its handler.
    ASSERT_NE(removed.get_or_null(), nullptr);
    // The removed cel is cut off from its page at once, although the object lives until frame_pass
    // deletes it.
    EXPECT_EQ(removed->page, nullptr);
    widget_registry->frame_pass();
    EXPECT_EQ(removed.get_or_null(), nullptr);
    expect_consistent(page);

    // A removed cue takes its comment along and the codes follow.
    kro_wptr<kro_widget> comment(page.row_comments[5].get());
    // Here the whole row leaves, in each column. Comment "6" goes with it, so "7" is now at row 5
    // and the count drops to 19.
    page.edit_grid(0, 5, false, true, false);
    EXPECT_EQ(page.cue_count(), 19);
    EXPECT_EQ(page.row_comment_text(5), "7");
    EXPECT_EQ(cel(page, 2, 5).get_text(), "2/6");
    EXPECT_EQ(undo_steps(), ++steps);
    expect_consistent(page);
    EXPECT_NE(comment.get_or_null(), nullptr);
    widget_registry->frame_pass();
    EXPECT_EQ(comment.get_or_null(), nullptr);

    // The widths stay where they were: the former column 1 is drawn 12 wide.
    page.column_widths = {4.5, 12, 9, 9};
    // Entry 0 is the comment column, so column 0 reads entry 1, which is 12 before and after. The
    // list is neither shifted nor shortened.
    page.edit_grid(0, 0, false, false, true);
    EXPECT_EQ(page.column_count(), 2);
    EXPECT_EQ(page.get_column_widths(), (std::vector<double>{4.5, 12, 9, 9}));
    EXPECT_EQ(page.column_width(0), 12);
    EXPECT_EQ(cel(page, 0, 0).get_text(), "1/0");
    EXPECT_EQ(undo_steps(), ++steps);
    expect_consistent(page);

    // A column put in at 1 is empty and pushes the old one, labelled "2/0", from index 1 to 2.
    page.edit_grid(1, 0, true, false, true);
    EXPECT_EQ(page.column_count(), 3);
    EXPECT_EQ(cel(page, 1, 0).get_text(), "");
    EXPECT_EQ(cel(page, 2, 0).get_text(), "2/0");
    expect_consistent(page);

    // The last column may go too; the page then has no cues.
    for (int i = 0; i < 3; ++i)
        page.edit_grid(0, 0, false, false, true);
    EXPECT_EQ(page.column_count(), 0);
    EXPECT_EQ(page.cue_count(), 0);
}

TEST_F(PageEdit, EditsOutsideTheGridOrPastTheLimitsChangeNothing)
{
    kro_playlistcontainer &page = add_page(3, 20);
    const size_t steps = undo_steps();
    // One step outside each side of the 3 x 20 grid. Column 3 and cue 20 are refused for inserts
    // too, so edit_grid can't append behind the last column or cue.
    struct {
        int column, cue;
    } outside[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 20}};
    for (const auto &at : outside)
        for (int kind = 0; kind < 6; ++kind) {
            // Kinds 0 to 2 remove and 3 to 5 insert. The remainder by 3 picks a cel, a cue or a
            // column, so kind 4 inserts a cue. With four positions that makes 24 calls.
            page.edit_grid(at.column, at.cue, kind >= 3, kind % 3 == 1, kind % 3 == 2);
            EXPECT_EQ(page.column_count(), 3);
            EXPECT_EQ(page.cue_count(), 20);
        }
    EXPECT_EQ(undo_steps(), steps);

    // These two pages stand exactly at the limits for columns and cues, so one insert more has to
    // be refused with a log line.
    kro_playlistcontainer &wide = add_page(100, 2);
    kro_playlistcontainer &long_page = add_page(1, 10000);
    capture_log log;
    wide.edit_grid(0, 0, true, false, true);
    EXPECT_EQ(wide.column_count(), 100);
    EXPECT_TRUE(log.contains("at most 100 columns")) << (log.lines.empty() ? "" : log.lines[0]);
    long_page.edit_grid(0, 0, true, true, false);
    EXPECT_EQ(long_page.cue_count(), 10000);
    EXPECT_TRUE(log.contains("at most 10000 cues"));
    // 3 x 20 + 100 x 2 + 10000 + 4 x 9935 is 50000 cels: not one row more.
    kro_playlistcontainer &big = add_page(4, 9935);
    big.edit_grid(0, 0, true, false, false);
    // The 50000 cels are counted over all the pages. Inserting one cel would lengthen all four
    // columns here and so add 4 cels, not 1.
    EXPECT_EQ(big.cue_count(), 9935);
    EXPECT_TRUE(log.contains("at most 50000 cels"));
    EXPECT_EQ(undo_steps(), steps);
}

TEST_F(PageEdit, RowCommentCommandsMoveThePointerOrRecordTheEdit)
{
    kro_playlistcontainer &page = add_page(3, 20);
    playlist->vertical_scrollbar.kro_widget::set_value(0.7f);
    const size_t steps = undo_steps();
    // Code 100 + row with the value 1 is a jump: 106 sets the pointer to 6. It neither scrolls nor
    // leaves an undo step.
    page.command(106, 0, 0, 1);
    EXPECT_EQ(page.current_cue, 6);
    EXPECT_FLOAT_EQ(playlist->vertical_scrollbar.get_value(), 0.7f);
    EXPECT_EQ(undo_steps(), steps);

    // Values of 0 and below do nothing. Nor do the codes 99 and 121, since 20 cues have 100 to
    // 119, with 120 for the end.
    page.command(103, 0, 0, 0);
    page.command(103, 0, 0, -2);
    page.command(99, 0, 0, 1);
    page.command(121, 0, 0, 1);
    EXPECT_EQ(page.current_cue, 6);
    // The code after the last cue names the position past it.
    page.command(120, 0, 0, 1);
    EXPECT_EQ(page.current_cue, 20);

    page.set_row_comment(2, "Intro");
    // The value 9 reports that a comment was edited. The newest step is at the front of the
    // history and already holds the new text.
    page.command(102, 0, 0, 9);
    EXPECT_EQ(undo_steps(), steps + 1);
    EXPECT_EQ(playlist->history().front()[0].comments[2], "Intro");
}

TEST_F(PageEdit, DraggingACommentsRightEdgeSetsTheCommentColumnToAtLeastOne)
{
    kro_playlistcontainer &page = add_page(3, 20);
    kro_playlistcuecomment &comment = *page.row_comments[3];
    // Only the right edge may be grabbed, so a drag changes the width and can't move or heighten
    // the comment.
    EXPECT_TRUE(comment.edge_flags & edge_right);
    EXPECT_FALSE(comment.edge_flags & (edge_left | edge_top | edge_bottom));
    // 100 pixels a unit: the comment spans x 100 to 550.
    comment.set_bbox(1, 1, 5.5f, 2);
    // The mouse finds widgets by what was painted for picking, so the comment has to be painted
    // before the first move.
    paint_for_picking(comment);
    mouse(mouse_move, 548, 150);
    mouse(mouse_press, 548, 150);
    // The press was at 548, 2 pixels left of the edge at 550. Dragged to 750, the edge goes to
    // 752, and with the left side at 100 the width is 652 pixels, or 6.52 units.
    mouse(mouse_drag, 750, 150);
    // The edge keeps the 2 pixels it was grabbed left of.
    EXPECT_NEAR(page.column_width(-1), 6.52, 1e-4);
    mouse(mouse_drag, 140, 150);  // 0.4 wide
    mouse(mouse_release, 140, 150);
    // Column -1 is the comment column. A drag narrower than one unit is held at 1, so the edge
    // stays wide enough to be grabbed again.
    EXPECT_EQ(page.column_width(-1), 1.0);
    // The box itself follows when the page lays out its rows.
    EXPECT_FLOAT_EQ(comment.get_width(), 4.5f);
}

TEST_F(PageEdit, ClearPlaylistRebuildsEveryPageWithTheConfiguredGrid)
{
    singleton_ref<kro_config> cfg;
    // 4 x 10 differs from both pages, so the sizes checked below can only come from the settings.
    cfg->set_int(grid_section, "cols", 4);
    cfg->set_int(grid_section, "cues", 10);
    kro_playlistcontainer &a = add_page(3, 20);
    kro_playlistcontainer &b = add_page(5, 12);
    a.go_to(7, false);
    b.go_to(3, false);
    edit(cel(a, 0, 0), [](kro_playlistitem_state &s) { s.Type = 1; });
    playlist->active_page = 1;
    // go_to(3) leaves row 2 standing and row 3 next, so these two comments are what the name boxes
    // show.
    b.set_row_comment(2, "Opening");
    b.set_row_comment(3, "Finale");
    playlist->refresh_display();
    // Asserted first, because the checks after the rebuild only ask that the names are gone and
    // would pass with boxes that had never held them.
    ASSERT_EQ(playlist->standing_name_box.get_text(), "Opening");
    ASSERT_EQ(playlist->next_name_box.get_text(), "Finale");
    const size_t steps = undo_steps();
    playlist->apply_grid_settings();
    // The name boxes show the new grid's cues, not the deleted ones.
    EXPECT_NE(playlist->standing_name_box.get_text(), "Opening");
    EXPECT_NE(playlist->next_name_box.get_text(), "Finale");
    // Both page objects outlive the rebuild, so a and b may still be used. Their pointers go back
    // to 0, and cels fetched before are no longer valid.
    for (kro_playlistcontainer *page : {&a, &b}) {
        EXPECT_EQ(page->column_count(), 4);
        EXPECT_EQ(page->cue_count(), 10);
        EXPECT_EQ(page->current_cue, 0);
    }
    EXPECT_EQ(cel(a, 0, 0).type(), cel_type::none);
    EXPECT_EQ(playlist->active_page, 1);
    EXPECT_EQ(undo_steps(), steps);
}

TEST_F(PageEdit, InsertOffersThePositionsEveryPageHasAndKeepsTheRememberedFile)
{
    add_page(3, 20);
    add_page(5, 12);
    int columns = 0, rows = 0;
    playlist->insert_limits(columns, rows);
    // The smaller page decides, plus one for the place behind its end: 3 + 1 columns from the
    // first page, 12 + 1 rows from the second. A larger offer would name a place that one page
    // lacks.
    EXPECT_EQ(columns, 4);
    EXPECT_EQ(rows, 13);

    kro_test::temp_dir dir;
    const std::string file = dir.file("two.kroplaylist");
    ASSERT_TRUE(playlist->save_to_path(file));
    const wxFileName remembered = playlist->get_remembered_file();
    // Cancelling the file dialog inserts nothing.
    EXPECT_FALSE(playlist->insert_playlist());
    EXPECT_EQ(playlist->get_remembered_file(), remembered);

    kro_playlistcontainer &first = *playlist->pages[0];
    // Marks the first cel before the file is saved again over the old one, so that its copy can be
    // recognised at the insertion point.
    edit(cel(first, 0, 0), [](kro_playlistitem_state &s) { s.Type = 9; });
    ASSERT_TRUE(playlist->save_to_path(file));
    EXPECT_TRUE(playlist->insert_file(file, 2, 5));
    // The file's 3 x 20 go in from column 1, cue 4.
    kro_playlistcontainer &page = *playlist->pages[0];
    // Column 2, row 5 leaves one column and four rows before the file: 1 + 3 = 4 columns and 4 +
    // 20 = 24 cues.
    EXPECT_EQ(page.column_count(), 4);
    EXPECT_EQ(page.cue_count(), 24);
    EXPECT_EQ(cel(page, 1, 4).type(), cel_type::send_dmx);
    // The page's own cel lies outside the inserted area and has to survive.
    EXPECT_EQ(cel(page, 0, 0).type(), cel_type::send_dmx);

    capture_log log;
    EXPECT_FALSE(playlist->insert_file(dir.file("missing.kroplaylist"), 1, 1));
    EXPECT_TRUE(log.contains("Could not load playlist"));
    EXPECT_EQ(playlist->pages[0]->cue_count(), 24);
    // Past 100 columns nothing goes in.
    EXPECT_FALSE(playlist->insert_file(file, 99, 1));
    // Column 99 is index 98, and three columns from there would make 101.
    EXPECT_TRUE(log.contains("more than 100 columns"));
    EXPECT_EQ(playlist->pages[0]->column_count(), 4);
}

// Runs the wizard's fill directly with values instead of a dialog. The 3 x 20 grid set here is
// what a fill with clear_playlist rebuilds the page to.
class PlaylistWizard : public PageEdit {
protected:
    void SetUp() override
    {
        PageEdit::SetUp();
        singleton_ref<kro_config> cfg;
        cfg->set_int(grid_section, "cols", 3);
        cfg->set_int(grid_section, "cues", 20);
    }
    static kro_playlist_wizard_values preloads(int start, int amount, int column, bool clear)
    {
        // Start and column count from 1, as in the dialog. Fields not set here keep the defaults
        // of the struct.
        kro_playlist_wizard_values v;
        v.start_preload = start;
        v.amount = amount;
        v.column = column;
        v.clear_playlist = clear;
        return v;
    }
};

TEST_F(PlaylistWizard, PreloadsFillTheChosenColumn)
{
    kro_playlistcontainer &page = add_page(3, 20);
    // Lies outside the filled column, so it shows that the rebuild emptied the page and the fill
    // did not just write over it.
    edit(cel(page, 0, 0), [](kro_playlistitem_state &s) { s.Type = 9; });
    kro_playlist_wizard_values v = preloads(3, 4, 2, true);
    v.fade_in_time = 250;
    v.fade_out_time = 500;
    ASSERT_TRUE(playlist->fill_from_wizard(v));
    EXPECT_EQ(page.cue_count(), 20);
    EXPECT_EQ(cel(page, 0, 0).type(), cel_type::none);
    for (int j = 0; j < 4; ++j) {
        const kro_playlistitem_state &s = cel(page, 1, j).settings();
        EXPECT_EQ(s.Type, 1);
        // Rows take successive places: start 3 and amount 4 give 3, 4, 5 and 6.
        EXPECT_EQ(s.PreloadIndex, 3 + j);
        EXPECT_EQ(s.PreloadTriggerTextOrMedia, "media");
        EXPECT_EQ(s.ClearOnEnd, 1);
        EXPECT_EQ(s.FadeInTime, 250);
        EXPECT_EQ(s.FadeOutTime, 500);
        EXPECT_EQ(s.ClipPlayMode, "oneshot");
        EXPECT_EQ(s.ClipTriggerMode, "manual");
    }
    EXPECT_EQ(cel(page, 1, 4).type(), cel_type::none);

    // Loop and fade modes by their shown texts and positions.
    struct {
        const char *loop;
        int fade;
        const char *play_mode, *trigger_mode;
    } modes[] = {{"oneshot", 0, "oneshot", "default"}, {"loop", 1, "loop", "auto"},
                 {"loop", 3, "loop", "manual, end clip"}, {"oneshot", 7, "oneshot", "auto"}};
    for (const auto &m : modes) {
        // Nothing is rebuilt in this loop, so the same cel is written over each time and keeps
        // whatever the fill leaves alone.
        kro_playlist_wizard_values w = preloads(1, 1, 1, false);
        w.loop_mode = m.loop;
        w.fade_mode = m.fade;
        // Position 7 names no fade mode, so the cel should keep the one it has. It still holds
        // "manual, end clip" from the round before; "auto" is set to have a known value to find
        // again.
        if (m.fade == 7)
            edit(cel(page, 0, 0), [](kro_playlistitem_state &s) { s.ClipTriggerMode = "auto"; });
        ASSERT_TRUE(playlist->fill_from_wizard(w));
        EXPECT_EQ(cel(page, 0, 0).settings().ClipPlayMode, m.play_mode) << m.loop;
        EXPECT_EQ(cel(page, 0, 0).settings().ClipTriggerMode, m.trigger_mode) << m.fade;
    }
}

TEST_F(PlaylistWizard, TextLinesGetOneRowEachAndAFreeRowBelow)
{
    kro_playlistcontainer &page = add_page(3, 20);
    // The amount of 0 is of no account for text: the number of lines, 25, decides how many rows
    // are filled.
    kro_playlist_wizard_values v = preloads(1, 0, 1, true);
    v.wizard_type = 1;
    for (int i = 0; i < 25; ++i)
        v.text_lines.Add(wxString::Format("Line %d \t ", i + 1));
    ASSERT_TRUE(playlist->fill_from_wizard(v));
    // The settings ask for 20 cues, but 25 lines and the empty row below them need 26, so the
    // rebuilt page grows. The columns stay at the 3 configured.
    EXPECT_EQ(page.cue_count(), 26);
    EXPECT_EQ(page.column_count(), 3);
    for (int j = 0; j < 25; ++j) {
        const kro_playlistitem_state &s = cel(page, 0, j).settings();
        EXPECT_EQ(s.PreloadTitleTextString, wxString::Format("Line %d", j + 1));
        EXPECT_EQ(s.PreloadTriggerTextOrMedia, "text");
        EXPECT_EQ(s.PreloadIndex, -33);
    }
    EXPECT_EQ(cel(page, 0, 25).type(), cel_type::none);
}

TEST_F(PlaylistWizard, AColumnBeyondTheGridIsRefusedUnlessThePageIsRebuilt)
{
    kro_playlistcontainer &page = add_page(3, 20);
    // Column 4 of three without a rebuild: the fill stops with a message box before it writes a
    // cel.
    EXPECT_FALSE(playlist->fill_from_wizard(preloads(1, 4, 4, false)));
    ASSERT_EQ(asker.boxes.size(), 1u);
    EXPECT_EQ(asker.boxes[0], "Not enough columns|Requested column is outside playlist,\nplease rebuild playlist");
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(cel(page, 2, j).type(), cel_type::none);

    // Column 3 is the last one the page has and is accepted. Row 3 gets the fourth preload.
    EXPECT_TRUE(playlist->fill_from_wizard(preloads(1, 4, 3, false)));
    EXPECT_EQ(cel(page, 2, 3).settings().PreloadIndex, 4);

    // Rebuilt, a column beyond the grid fills the last one.
    EXPECT_TRUE(playlist->fill_from_wizard(preloads(5, 2, 5, true)));
    // Column 5 falls back to index 2. Rows 0 and 1 hold preloads 5 and 6, and row 2 is empty
    // because the rebuild wiped the earlier fill.
    EXPECT_EQ(cel(page, 2, 0).settings().PreloadIndex, 5);
    EXPECT_EQ(cel(page, 2, 2).type(), cel_type::none);

    // Column 0 names none: nothing is rebuilt.
    EXPECT_FALSE(playlist->fill_from_wizard(preloads(1, 2, 0, true)));
    // The 5 from the fill before is still there, so the column is checked ahead of the rebuild.
    // The other way round, a refused run would already have emptied the page.
    EXPECT_EQ(cel(page, 2, 0).settings().PreloadIndex, 5);
    // Past the page's cues nothing is rebuilt either.
    capture_log log;
    // A page may have 10000 cues, but that many filled rows plus the free one below make 10001.
    kro_playlist_wizard_values many = preloads(1, 10000, 1, true);
    EXPECT_FALSE(playlist->fill_from_wizard(many));
    EXPECT_EQ(cel(page, 2, 0).settings().PreloadIndex, 5);
    EXPECT_TRUE(log.contains("at most 10000 cues"));
}

TEST_F(PlaylistWizard, AmountStartsAtTheRunOfFilledPlaces)
{
    // preload_run is static and takes no editor, so it depends on this one being alive to find the
    // places.
    auto editor = std::make_unique<kro_editor>();
    // Declared after the editor and so destroyed before it. That is why the last loop takes the
    // medium out of the clips again.
    kro_test_medium medium{kro_kind_picture};
    ASSERT_TRUE(medium.set_format(32, 24, 1, 25.0f, false, false));
    // Starts at -1 so that the 0 expected below has to be written by the call.
    int places = 0, filled = -1;
    kro_playlist::preload_run(places, filled);
    ASSERT_GE(places, 10);
    EXPECT_EQ(filled, 0);
    for (int n = 1; n <= 6; ++n)
        editor->preload_bank.places[size_t(n - 1)]->clip.set_media(&medium);
    // Index 8 is place 9, behind the empty places 7 and 8. The run counts from the first place to
    // the first gap, so it stays 6 although seven places are filled.
    editor->preload_bank.places[8]->clip.set_media(&medium);
    kro_playlist::preload_run(places, filled);
    EXPECT_EQ(filled, 6);
    for (auto &place : editor->preload_bank.places)
        place->clip.set_media(&medium);
    // With no gap left the run has to stop at the last place and not look beyond it.
    kro_playlist::preload_run(places, filled);
    EXPECT_EQ(filled, places);
    for (auto &place : editor->preload_bank.places)
        place->clip.set_media(nullptr);
}

TEST(WizardTextFile, IsReadAsUtf8OrLatin1WithinItsLimits)
{
    kro_test::temp_dir dir;
    // The first literal is split so that the "e" is not read as another hex digit of \x9F. A lone
    // \xE9 before a line end is not valid UTF-8, which sends that file down the Latin-1 path. The
    // big file has 2 MiB, twice the limit.
    struct {
        const char *name;
        std::string bytes;
        bool read;
        const char *text;   // when read
        const char *why;    // when refused
    } cases[] = {
        {"utf8.txt", "Gr\xC3\xBC\xC3\x9F" "e\nZwei\n", true, "Gr\u00FC\u00DFe\nZwei\n", ""},
        {"bom.txt", "\xEF\xBB\xBFOne", true, "One", ""},
        {"latin1.txt", "Caf\xE9\n", true, "Caf\u00E9\n", ""},
        {"crlf.txt", "a\r\nb\rc\n", true, "a\nb\nc\n", ""},
        {"big.txt", std::string(2u << 20, 'x'), false, "", "larger than 1 MiB"},
        {"nul.txt", std::string("a\0b", 3), false, "", "NUL"},
    };
    for (const auto &c : cases) {
        const std::string path = dir.file(c.name);
        kro_test::write_file(path, c.bytes);
        // A refused file must leave the caller's text alone, so it starts with a word that no case
        // contains.
        wxString text = "kept";
        std::string why;
        EXPECT_EQ(kro_dialog_preload2playlist::read_text_file(path, text, why), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(text, wxString::FromUTF8(c.text)) << c.name;
        } else {
            EXPECT_EQ(text, "kept") << c.name;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        }
    }
    wxString text;
    std::string why;
    // A path that can't be opened gives the system's own message as the reason. A directory is
    // refused as well, though its path exists.
    EXPECT_FALSE(kro_dialog_preload2playlist::read_text_file(dir.file("missing.txt"), text, why));
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    EXPECT_FALSE(kro_dialog_preload2playlist::read_text_file(dir.path(), text, why));
}

}  // namespace
