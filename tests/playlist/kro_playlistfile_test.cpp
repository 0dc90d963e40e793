// The page record and the playlist file: what is written, what is read back
// (replacing or inserting), the old page form, and files that are refused.
#include <algorithm>
#include <clocale>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "kro_playlist_fixture.h"
#include "kro_test_support.h"
#include "show/kro_editor.h"

namespace {

// Switches the whole process to another locale for one scope. The old name is copied into a
// std::string because the text behind setlocale's pointer may be overwritten by a later call.
struct scoped_locale {
    explicit scoped_locale(const char *name) : previous(std::setlocale(LC_ALL, nullptr))
    {
        // setlocale returns null for a locale that is not installed and then leaves the current
        // one in force, so the destructor merely sets the same locale again.
        ok = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~scoped_locale() { std::setlocale(LC_ALL, previous.c_str()); }
    std::string previous;
    bool ok = false;
};

// The search restarts one character past the start of the last match, so overlapping matches count
// too: "aa" in "aaa" gives 2. An empty part matches at each position and gives the text's length
// plus one.
size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class PlaylistFile : public playlist_test {
protected:
    // Fixes the configured grid at 3 columns by 20 cues, the size add_page() takes when called
    // without one. Tests that need another size set it again in their own body, after this has
    // run.
    void SetUp() override
    {
        playlist_test::SetUp();
        singleton_ref<kro_config> cfg;
        cfg->set_int("/windows/misc/playlistgrid", "cols", 3);
        cfg->set_int("/windows/misc/playlistgrid", "cues", 20);
    }
    // Saves the page under a throwaway parent and prints only the element added there. Stream
    // printing leaves out line breaks and indentation, so count_of can search for whole tags.
    // save_xml must add an element, since the first child is used directly.
    std::string page_text(kro_playlistcontainer &page)
    {
        TiXmlElement parent("parent");
        page.save_xml(&parent);
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        parent.FirstChildElement()->Accept(&printer);
        return printer.CStr();
    }
    // Loads the document text, written to a file.
    bool load_text(const std::string &text, int column_offset = -1, int cue_offset = -1)
    {
        // Each call writes over the same in.kroplaylist, so a test can load several texts in turn.
        // Both offsets at -1 replace the pages; from 0 upwards they name the column and cue where
        // the record is inserted.
        const std::string path = dir.file("in.kroplaylist");
        kro_test::write_file(path, text);
        return playlist->load_from_path(path, column_offset, cue_offset);
    }
    // Builds a page record whose cels tell where they came from: DMXChannel is 100 * column + cue,
    // so column 1, cue 4 carries 104. The numbers stay distinct up to 100 cues. Comments count up
    // from first_comment, so cue 0 has "c1" by default.
    static std::string page_xml(int columns, int cues, int first_comment = 1)
    {
        std::string text = "<KroventisPlaylistContainerVersion2>";
        for (int c = 0; c < columns; ++c) {
            text += "<PlaylistContainerCol ColWidth=\"9\">";
            for (int r = 0; r < cues; ++r)
                text += "<PlaylistItem Type=\"9\" DMXChannel=\"" + std::to_string(100 * c + r) + "\"/>";
            text += "</PlaylistContainerCol>";
        }
        for (int r = 0; r < cues; ++r)
            text += "<PlaylistContainerRowComment RowComment=\"c" + std::to_string(first_comment + r) + "\"/>";
        return text + "</KroventisPlaylistContainerVersion2>";
    }
    // Wraps page records in a root of version 2614. Tests about a missing or lower version write
    // the root themselves.
    static std::string file_xml(const std::string &pages)
    {
        return "<kroventis_playlist_file KroventisPlaylistVersion2=\"2614\">" + pages + "</kroventis_playlist_file>";
    }
    kro_test::temp_dir dir{"kro_playlistfile"};
};

// German number format has a decimal comma, so locale-dependent printing would give 4,5 for 4.5.
// The same page is written under both locales and must give the same text: 3 columns, 20 cue
// comments and 3 * 20 = 60 cels.
TEST_F(PlaylistFile, APageWritesItsWidthsInTheCLocale)
{
    for (const char *locale : {"C", "de_DE.utf8"}) {
        scoped_locale set(locale);
        // A missing locale stops the test, since the pass would otherwise run under the unchanged
        // locale and prove nothing.
        ASSERT_TRUE(set.ok) << locale;
        kro_playlistcontainer &page = add_page(3, 20);
        const std::string text = page_text(page);
        EXPECT_EQ(count_of(text, "<PlaylistContainerCol ColWidth=\"9\">"), 3u) << locale;
        EXPECT_EQ(count_of(text, "<PlaylistContainerRowComment "), 20u);
        // The width of the comment column is one value for the whole page, so just one of the 20
        // comment elements carries it.
        EXPECT_EQ(count_of(text, "RowCommentWidth=\"4.5\""), 1u) << locale;
        EXPECT_EQ(count_of(text, "<PlaylistItem "), 60u);
        playlist->delete_pages();
    }
}

TEST_F(PlaylistFile, TwoPagesAreWrittenAsTheGoldenBytes)
{
    add_page(1, 1);
    kro_playlistcontainer &second = add_page(1, 2);
    // Cue 0 keeps its default comment, the cue number counted from 1, so the expected text covers
    // both a default and a set comment.
    second.set_row_comment(1, "00:00:10:00 Ende");
    // The cels' date defaults to today: fixed here.
    for (auto &page : playlist->pages)
        for (int r = 0; r < page->cue_count(); ++r)
            edit(cel(*page, 0, r), [](kro_playlistitem_state &s) { s.CondDateToken = 1700000000999; });
    second.set_column_width(0, 12.25);
    const std::string path = dir.file("two.kroplaylist");
    ASSERT_TRUE(playlist->save_to_path(path));
    const std::string text = kro_test::read_file(path);
    // The attributes after PosCol, shared by the three cels. The file holds whole seconds where
    // the state holds milliseconds: 1700000000999 is written as 1700000000, the 999 dropped, and
    // the default time 86399 is 23:59:59.
    const std::string cel0 =
        "PosCue=\"0\" Type=\"0\" StartDelay=\"0\" FadeInTime=\"1000\" FadeOutTime=\"1000\" PreloadIndex=\"-33\" "
        "PreloadTriggerTextOrMedia=\"media\" PreloadTitleTextString=\"\" ClearOnEnd=\"1\" ClearAfterFade=\"0\" "
        "FadeTargetTime=\"1000\" RepeatPlayback=\"0\" DMXChannel=\"0\" DMXValue=\"0\" MIDIDevice=\"0\" "
        "MIDIChannel=\"0\" MIDIValue=\"0\" FadeTargetValue=\"0\" Comment=\"\" IOCommand=\"\" "
        "ClipPlayMode=\"oneshot\" ClipTriggerMode=\"manual\" KeystoneFilename=\"\" PreloadIndexString=\"\" "
        "CondBackforthToken=\"Go forward\" CondJumpAmount=\"1\" CondJumpName=\"\" CondJumpAmountString=\"\" "
        "CondSwitchToken=\"Before\" CondActionToken=\"\" CondDateToken=\"1700000000\" CondTimeToken=\"86399\" />";
    std::string cel1 = cel0;
    // The first ten characters are exactly the PosCue attribute with its quotes, so nothing but
    // the cue number changes.
    cel1.replace(0, 10, "PosCue=\"1\"");
    // The comparison is byte for byte, so attribute order, the four-space indent and the final
    // line break are all part of what is fixed here.
    EXPECT_EQ(text,
              "<kroventis_playlist_file KroventisPlaylistVersion2=\"2614\">\n"
              "    <KroventisPlaylistContainerVersion2>\n"
              "        <PlaylistContainerCol ColWidth=\"9\">\n"
              "            <PlaylistItem PosCol=\"0\" " + cel0 + "\n"
              "        </PlaylistContainerCol>\n"
              "        <PlaylistContainerRowComment RowComment=\"1\" RowCommentWidth=\"4.5\" />\n"
              "    </KroventisPlaylistContainerVersion2>\n"
              "    <KroventisPlaylistContainerVersion2>\n"
              "        <PlaylistContainerCol ColWidth=\"12.25\">\n"
              "            <PlaylistItem PosCol=\"0\" " + cel0 + "\n"
              "            <PlaylistItem PosCol=\"0\" " + cel1 + "\n"
              "        </PlaylistContainerCol>\n"
              "        <PlaylistContainerRowComment RowComment=\"1\" RowCommentWidth=\"4.5\" />\n"
              "        <PlaylistContainerRowComment RowComment=\"00:00:10:00 Ende\" />\n"
              "    </KroventisPlaylistContainerVersion2>\n"
              "</kroventis_playlist_file>\n");
    // An independent parser must also accept the file. With --noout xmllint prints no tree and
    // answers through its exit status; the quotes keep a path with spaces in one piece.
    EXPECT_EQ(kro_test::run_shell("xmllint --noout '" + path + "'"), 0);

    // Two pages into three leave two, the first active, both at their start.
    add_page(2, 2);
    // Moves page 1 off its start, and the next line makes page 2 active, so the zeros checked
    // after the load can come only from the load.
    playlist->pages[1]->go_to(1, true);
    playlist->active_page = 2;
    ASSERT_TRUE(playlist->load_from_path(path, -1, -1));
    ASSERT_EQ(playlist->pages.size(), 2u);
    EXPECT_EQ(playlist->active_page, 0);
    EXPECT_EQ(playlist->pages[1]->current_cue, 0);
    EXPECT_EQ(playlist->pages[1]->row_comment_text(1), "00:00:10:00 Ende");
    EXPECT_EQ(playlist->pages[1]->column_width(0), 12.25);
    // Column -1 is the column of cue comments, whose width is read from RowCommentWidth.
    EXPECT_EQ(playlist->pages[1]->column_width(-1), 4.5);
}

// A record of 2 columns and 5 cues goes in at column 1, cue 18 of a 3 by 20 page. Columns need 1 +
// 2 = 3 and fit; cues need 18 + 5 = 23, so three are added.
TEST_F(PlaylistFile, InsertingARecordGrowsTheGrid)
{
    kro_playlistcontainer &page = add_page(3, 20);
    page.set_row_comment(19, "kept");
    ASSERT_TRUE(load_text(file_xml(page_xml(2, 5)), 1, 18));
    EXPECT_EQ(page.column_count(), 3);
    EXPECT_EQ(page.cue_count(), 23);
    EXPECT_EQ(cel(page, 1, 18).get_state().DMXChannel, 0);
    // The record's last cel, column 1 and cue 4, lands at 1 + 1 = 2 and 18 + 4 = 22 and brings its
    // 104 along.
    EXPECT_EQ(cel(page, 2, 22).get_state().DMXChannel, 104);
    // Column 0 lies left of the record, so the cel added there to fill the new cue is a default
    // one.
    EXPECT_EQ(cel(page, 0, 22).get_state().Type, 0);
    // A cue that was there before keeps its comment: the record's "c2" falls on cue 19 and is
    // passed over. Added cues take the record's, so its third comment "c3" goes to 18 + 2 = 20.
    EXPECT_EQ(page.row_comment_text(19), "kept");
    EXPECT_EQ(page.row_comment_text(20), "c3");
    EXPECT_EQ(page.row_comment_text(22), "c5");
    // Each cel holds its own cue number, which must agree with its place across the old and the
    // added cues.
    for (int r = 0; r < 23; ++r)
        EXPECT_EQ(cel(page, 2, r).get_cue(), r);
}

TEST_F(PlaylistFile, ReadingFollowsTheElementsNotTheirNames)
{
    // Ragged columns fill with default cels.
    ASSERT_TRUE(load_text(file_xml("<KroventisPlaylistContainerVersion2>"
                                   "<PlaylistContainerCol><PlaylistItem Type=\"9\"/></PlaylistContainerCol>"
                                   "<PlaylistContainerCol ColWidth=\"nan\"><PlaylistItem/><PlaylistItem/>"
                                   "<PlaylistItem Type=\"5\"/></PlaylistContainerCol>"
                                   "</KroventisPlaylistContainerVersion2>")));
    // The next load replaces the pages, so this reference must not be used beyond it.
    kro_playlistcontainer &ragged = *playlist->pages[0];
    // The longest column sets the cue count: the columns have 1 and 3 cels, so the first is filled
    // up with two.
    EXPECT_EQ(ragged.cue_count(), 3);
    EXPECT_EQ(cel(ragged, 0, 2).get_state().Type, 0);
    EXPECT_EQ(cel(ragged, 1, 2).get_state().Type, 5);
    EXPECT_EQ(ragged.row_comment_text(2), "3");
    // A width that is not a number is ignored, which leaves the default of 9.
    EXPECT_EQ(ragged.column_width(1), 9.0);

    // A leading comment, no version, and a foreign sibling read as a page.
    ASSERT_TRUE(load_text("<kroventis_playlist_file><!-- notes -->" + page_xml(1, 2) +
                          "<Foreign><PlaylistContainerCol><PlaylistItem/></PlaylistContainerCol></Foreign>"
                          "</kroventis_playlist_file>"));
    // The comment node makes no page, while the Foreign element does, because its children are
    // read like those of a properly named record.
    ASSERT_EQ(playlist->pages.size(), 2u);
    EXPECT_EQ(playlist->pages[1]->cue_count(), 1);

    // Widths: too small ignored, too large capped.
    ASSERT_TRUE(load_text(file_xml("<KroventisPlaylistContainerVersion2>"
                                   "<PlaylistContainerCol ColWidth=\"0.5\"><PlaylistItem/></PlaylistContainerCol>"
                                   "<PlaylistContainerCol ColWidth=\"1e9\"><PlaylistItem/></PlaylistContainerCol>"
                                   "<PlaylistContainerRowComment RowCommentWidth=\"inf\"/>"
                                   "</KroventisPlaylistContainerVersion2>")));
    // The three widths show three outcomes: 0.5 is ignored and leaves 9, 1e9 is finite and capped
    // at 1000, and the infinite one is ignored rather than capped, leaving 4.5.
    EXPECT_EQ(playlist->pages[0]->column_width(0), 9.0);
    EXPECT_EQ(playlist->pages[0]->column_width(1), 1000.0);
    EXPECT_EQ(playlist->pages[0]->column_width(-1), 4.5);
}

TEST_F(PlaylistFile, TheOldFormIsReadOnlyWhenReplacing)
{
    // Each playlistelement becomes one cue, spread over three columns: the clip trigger in 0, the
    // keystone file in 1 and the I/O command in 2.
    const std::string old = "<kroventis_playlist_file><playlistcontainer>"
                            "<playlistelement preloadnumber=\"4\" crossfade=\"1\" playtitle=\"Opening\" "
                            "fadeintime=\"250\" playmode=\"oneshot\" keystonefile=\"a.krokeystone2\"/>"
                            "<playlistelement crossfade=\"1\" crossfade_manual=\"1\" iocommand=\"/kro/x\" "
                            "keystonefile=\"a.txt\"/>"
                            "</playlistcontainer></kroventis_playlist_file>";
    {
        // Two configured columns are fewer than the old form needs, so the import has to widen the
        // page to three by itself.
        singleton_ref<kro_config> cfg;
        cfg->set_int("/windows/misc/playlistgrid", "cols", 2);
    }
    kro_playlistcontainer &page = add_page(1, 4);
    // The load still reports success, although the page keeps its four cues.
    ASSERT_TRUE(load_text(old, 0, 0));  // inserting: nothing
    EXPECT_EQ(page.cue_count(), 4);
    ASSERT_TRUE(load_text(old));
    kro_playlistcontainer &imported = *playlist->pages[0];
    EXPECT_EQ(imported.column_count(), 3);
    EXPECT_EQ(imported.cue_count(), 2);
    const kro_playlistitem_state first = cel(imported, 0, 0).get_state();
    EXPECT_EQ(first.Type, 1);
    EXPECT_EQ(first.PreloadIndex, 4);
    // crossfade alone gives "auto"; with crossfade_manual set as well, as in the second element,
    // the trigger mode is "manual".
    EXPECT_EQ(first.ClipTriggerMode, "auto");
    EXPECT_EQ(first.ClipPlayMode, "oneshot");
    EXPECT_EQ(first.FadeInTime, 250);
    EXPECT_EQ(first.ClearOnEnd, 1);
    EXPECT_EQ(cel(imported, 1, 0).get_state().Type, 6);
    EXPECT_EQ(cel(imported, 0, 1).get_state().ClipTriggerMode, "manual");
    // The name a.txt lacks the .krokeystone2 ending, so no keystone cel is made, unlike in the cue
    // before.
    EXPECT_EQ(cel(imported, 1, 1).get_state().Type, 0);
    EXPECT_EQ(cel(imported, 2, 1).get_state().IOCommand, "/kro/x");
    EXPECT_EQ(imported.row_comment_text(0), "Opening");
    // An element without a playtitle leaves the comment empty instead of giving the cue its
    // number.
    EXPECT_EQ(imported.row_comment_text(1), "");
}

TEST_F(PlaylistFile, TheVersionDecidesTheCelsLegacyRule)
{
    // This local name hides the fixture's cel() helper, which is why the checks below go through
    // cel_at().
    const std::string cel = "<PlaylistContainerCol><PlaylistItem Type=\"7\" CondBackforthToken=\"Go back\" "
                            "CondJumpAmount=\"0\"/></PlaylistContainerCol>";
    const std::string page = "<KroventisPlaylistContainerVersion2>" + cel + "</KroventisPlaylistContainerVersion2>";
    ASSERT_TRUE(load_text("<kroventis_playlist_file KroventisPlaylistVersion2=\"2613\">" + page +
                          "</kroventis_playlist_file>"));
    // The same cel reads differently by version: below 2614, "Go back" with a jump amount of 0
    // becomes "Go forward"; at 2614 the token is kept as written.
    EXPECT_EQ(playlist->pages[0]->cel_at(0, 0)->get_state().CondBackforthToken, "Go forward");
    // The playlist carries the current version after the load, not the 2613 found in the file.
    EXPECT_EQ(playlist->file_version, kro_playlist::current_file_version);
    ASSERT_TRUE(load_text(file_xml(page)));
    EXPECT_EQ(playlist->pages[0]->cel_at(0, 0)->get_state().CondBackforthToken, "Go back");
}

TEST_F(PlaylistFile, RefusedFilesChangeNothing)
{
    kro_playlistcontainer &page = add_page(2, 4);
    page.set_row_comment(0, "mine");
    // A comment and a current cue other than 0 mark this page, so a load that replaced or reset it
    // before refusing would show.
    page.go_to(2, false);
    // Each size case exceeds one limit by the smallest step its shape allows, and the log must
    // name that very limit.
    struct {
        std::string name, text, reason;
    } cases[] = {
        {"malformed", "<kroventis_playlist_file><KroventisPlaylistContainerVersion2>", ""},
        {"foreign root", "<set/>", "not a playlist file"},
        {"too many pages", file_xml([] {
             std::string p;
             for (int i = 0; i < 101; ++i)
                 p += "<KroventisPlaylistContainerVersion2/>";
             return p;
         }()),
         "more than 100 pages"},
        {"too many columns", file_xml("<KroventisPlaylistContainerVersion2>" + [] {
             std::string p;
             for (int i = 0; i < 101; ++i)
                 p += "<PlaylistContainerCol/>";
             return p;
         }() + "</KroventisPlaylistContainerVersion2>"),
         "more than 100 columns"},
        {"too many cues", file_xml("<KroventisPlaylistContainerVersion2><PlaylistContainerCol>" + [] {
             std::string p;
             // Elements of any name count as cels, so the short tag is enough to reach 10001 cues.
             for (int i = 0; i < 10001; ++i)
                 p += "<a/>";
             return p;
         }() + "</PlaylistContainerCol></KroventisPlaylistContainerVersion2>"),
         "more than 10000 cues"},
        {"too many cels", file_xml([] {
             // Ten columns of 5001 cels stay within the column and cue limits, yet make 50010 cels
             // together, just above 50000.
             std::string col = "<PlaylistContainerCol>";
             for (int i = 0; i < 5001; ++i)
                 col += "<a/>";
             col += "</PlaylistContainerCol>";
             std::string p = "<KroventisPlaylistContainerVersion2>";
             for (int i = 0; i < 10; ++i)
                 p += col;
             return p + "</KroventisPlaylistContainerVersion2>";
         }()),
         "more than 50000 cels"},
    };
    for (const auto &c : cases) {
        // A fresh capture for each case keeps the message of an earlier one from satisfying the
        // checks.
        capture_log log;
        EXPECT_FALSE(load_text(c.text)) << c.name;
        EXPECT_TRUE(log.contains("Could not load playlist")) << c.name;
        EXPECT_TRUE(log.contains(c.reason)) << c.name;
        // Stops the test on a wrong count, since the checks below index page 0.
        ASSERT_EQ(playlist->pages.size(), 1u) << c.name;
        EXPECT_EQ(playlist->pages[0]->row_comment_text(0), "mine") << c.name;
        EXPECT_EQ(playlist->pages[0]->current_cue, 2) << c.name;
    }
    capture_log log;
    EXPECT_FALSE(playlist->load_from_path(dir.file("missing.kroplaylist"), -1, -1));
    EXPECT_TRUE(log.contains("Could not load playlist"));
    for (const kro_test::xml_limit_case &c : kro_test::xml_limit_cases()) {
        const std::string path = dir.file(c.name + ".kroplaylist");
        kro_test::write_xml_limit_case(path, c, "kroventis_playlist_file");
        capture_log limit_log;
        const bool loaded = playlist->load_from_path(path, -1, -1);
        // A null refusal marks a case that must load; otherwise it is the text the log has to
        // contain.
        EXPECT_EQ(loaded, c.refusal == nullptr) << c.name;
        if (c.refusal) {
            EXPECT_TRUE(limit_log.contains(c.refusal)) << c.name;
        }
        // An accepted file has replaced the page, so the list is built anew before the next case.
        playlist->delete_pages();
        kro_playlistcontainer &again = add_page(2, 4);
        again.set_row_comment(0, "mine");
    }
}

TEST_F(PlaylistFile, AFailedSaveKeepsTheOldFile)
{
    add_page(1, 1);
    // A folder where the file should go cannot be replaced, whoever runs this.
    const std::string taken = dir.file("taken.kroplaylist");
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    // The file inside makes the folder non-empty and shows afterwards whether the save touched it.
    kro_test::write_file(taken + "/inside", "old");
    {
        capture_log log;
        EXPECT_FALSE(playlist->save_to_path(taken));
        EXPECT_TRUE(log.contains("Could not save playlist"));
        EXPECT_EQ(kro_test::read_file(taken + "/inside"), "old");
    }
    {
        capture_log log;
        // Saving does not create missing parent folders.
        EXPECT_FALSE(playlist->save_to_path(dir.file("no/such/folder/x.kroplaylist")));
        EXPECT_TRUE(log.contains("Could not save playlist"));
    }
    // A read-only folder. Root writes into one regardless: the save runs in
    // a child as an unprivileged user.
    const std::string folder = dir.file("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the child reaches it
    const std::string path = folder + "/show.kroplaylist";
    kro_test::write_file(path, "old");
    // Without write permission on the folder no file can be created or replaced in it. The old
    // file is written first, while that is still possible.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    // The lambda's result comes back as a number from the child, so the log must be captured and
    // read there: memory the child changes is not seen here.
    const int seen = kro_test::run_unprivileged([&] {
        capture_log log;
        const bool saved = playlist->save_to_path(path);
        return saved ? 3 : log.contains("Could not save playlist") ? 0 : 4;
    });
    // Write permission returns before the checks, so the folder can be removed again whatever they
    // find.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(seen, 0) << "2: no user change, 3: saved, 4: not reported";
    EXPECT_EQ(kro_test::read_file(path), "old");
}

TEST_F(PlaylistFile, TheGridSizeIsClampedAndWrittenBack)
{
    singleton_ref<kro_config> cfg;
    cfg->set_int("/windows/misc/playlistgrid", "cols", 0);
    cfg->set_int("/windows/misc/playlistgrid", "cues", 20000);
    kro_playlistcontainer &page = playlist->add_page();
    EXPECT_EQ(page.column_count(), 1);
    EXPECT_EQ(page.cue_count(), 10000);
    // The fallbacks 3 and 20 differ from the expected 1 and 10000, so a setting that was never
    // written back could not pass.
    EXPECT_EQ(cfg->get_int("/windows/misc/playlistgrid", "cols", 3), 1);
    EXPECT_EQ(cfg->get_int("/windows/misc/playlistgrid", "cues", 20), 10000);
}

}  // namespace

namespace {

// Cels that trigger places the preload bank does not have are named at the
// load, in one record; a playlist without them loads without a word.
TEST_F(PlaylistFile, CelsOfMissingPlacesAreLoggedOnceAtTheLoad)
{
    auto editor = std::make_unique<kro_editor>();
    // Places count from 1, so the size itself is the last valid one, size + 1 is just beyond it
    // and 0 is just below the first.
    const std::string beyond = std::to_string(editor->preload_bank.places.size() + 1);
    const auto trigger = [](const std::string &place) {
        return "<PlaylistItem Type=\"1\" PreloadTriggerTextOrMedia=\"media\" PreloadIndex=\"" + place + "\"/>";
    };
    {
        capture_log log;
        ASSERT_TRUE(load_text(file_xml("<KroventisPlaylistContainerVersion2><PlaylistContainerCol>" + trigger("1") +
                                       trigger(beyond) + trigger("0") +
                                       "</PlaylistContainerCol></KroventisPlaylistContainerVersion2>")));
        // Adds 1 for each line with the phrase. Two bad cels must still give a single record.
        size_t records = 0;
        for (const std::string &line : log.lines)
            records += line.find("preload places that do not exist") != std::string::npos;
        EXPECT_EQ(records, 1u);
        // Pages, columns and cues are counted from 1 in the message: the second and third cels are
        // cues 2 and 3.
        EXPECT_TRUE(log.contains("page 1 column 1 cue 2 (place " + beyond + "), page 1 column 1 cue 3 (place 0)"));
        EXPECT_FALSE(log.contains("cue 1 "));
    }
    capture_log log;
    ASSERT_TRUE(load_text(file_xml("<KroventisPlaylistContainerVersion2><PlaylistContainerCol>" + trigger("1") +
                                   "</PlaylistContainerCol></KroventisPlaylistContainerVersion2>")));
    EXPECT_FALSE(log.contains("do not exist"));
    // The editor goes while the log still captures; at the end of the scope the log would be
    // destroyed first.
    editor.reset();
}

// The packed show keeps the playlist after the preload bank and reads it back.
TEST_F(PlaylistFile, APackedShowCarriesThePlaylist)
{
    auto editor = std::make_unique<kro_editor>();
    auto owned = std::make_unique<kro_playlist>();
    // The editor takes ownership in attach_playlist, so this plain pointer is valid only as long
    // as the editor lives.
    kro_playlist *list = owned.get();
    editor->attach_playlist(std::move(owned));
    const std::vector<kro_filesaveable *> members = editor->packed_show_members();
    // Right after the preload bank, whatever comes before it.
    const auto bank = std::find(members.begin(), members.end(), &editor->preload_bank);
    // Both checks must stop the test, because bank[1] below reads the element after the one found.
    ASSERT_NE(bank, members.end());
    ASSERT_NE(bank + 1, members.end());
    EXPECT_EQ(bank[1], static_cast<kro_filesaveable *>(list));

    list->pages[0]->set_row_comment(4, "00:01:00:00 Finale");
    const std::string show = dir.file("show.kro");
    ASSERT_TRUE(editor->save_file(wxFileName(wxString::FromUTF8(show))));
    // Changed after the save, so the old text can return only from the file. The load fills the
    // same playlist object, which keeps list usable.
    list->pages[0]->set_row_comment(4, "changed");
    ASSERT_TRUE(editor->load_file(wxFileName(wxString::FromUTF8(show))));
    EXPECT_EQ(list->pages[0]->row_comment_text(4), "00:01:00:00 Finale");
    editor.reset();
}

}  // namespace
