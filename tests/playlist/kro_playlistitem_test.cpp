// The cel's settings record, its "PlaylistItem" element and the cel widget:
// the controls all cels share, the column resize, the page template and the
// paste of another cel's settings.
#include "playlist/kro_playlistitem.h"

#include <clocale>
#include <climits>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_config.h"
#include "kro_playlist_fixture.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_intcontrol.h"

namespace {

using CelRecord = playlist_test;
using CelWidget = playlist_test;

// Compares the settings one by one with non-fatal checks, so a failing round trip names each field
// that differs instead of stopping at the first. A field added to the record goes unchecked by the
// callers until it gets a line here. The cel's column and cue are not compared.
void expect_same_record(const kro_playlistitem_state &a, const kro_playlistitem_state &b)
{
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.StartDelay, b.StartDelay);
    EXPECT_EQ(a.FadeInTime, b.FadeInTime);
    EXPECT_EQ(a.FadeOutTime, b.FadeOutTime);
    EXPECT_EQ(a.RepeatPlayback, b.RepeatPlayback);
    EXPECT_EQ(a.DMXChannel, b.DMXChannel);
    EXPECT_EQ(a.DMXValue, b.DMXValue);
    EXPECT_EQ(a.MIDIDevice, b.MIDIDevice);
    EXPECT_EQ(a.MIDIChannel, b.MIDIChannel);
    EXPECT_EQ(a.MIDIValue, b.MIDIValue);
    EXPECT_EQ(a.ClearOnEnd, b.ClearOnEnd);
    EXPECT_EQ(a.ClearAfterFade, b.ClearAfterFade);
    EXPECT_EQ(a.ClipPlayMode, b.ClipPlayMode);
    EXPECT_EQ(a.ClipTriggerMode, b.ClipTriggerMode);
    EXPECT_EQ(a.PreloadTriggerTextOrMedia, b.PreloadTriggerTextOrMedia);
    EXPECT_EQ(a.IOCommand, b.IOCommand);
    EXPECT_EQ(a.KeystoneFilename, b.KeystoneFilename);
    EXPECT_EQ(a.PreloadIndex, b.PreloadIndex);
    EXPECT_EQ(a.PreloadIndexString, b.PreloadIndexString);
    EXPECT_EQ(a.PreloadTitleTextString, b.PreloadTitleTextString);
    EXPECT_EQ(a.CondJumpAmount, b.CondJumpAmount);
    EXPECT_EQ(a.CondJumpName, b.CondJumpName);
    EXPECT_EQ(a.CondJumpAmountString, b.CondJumpAmountString);
    EXPECT_EQ(a.CondSwitchToken, b.CondSwitchToken);
    EXPECT_EQ(a.CondActionToken, b.CondActionToken);
    EXPECT_EQ(a.CondBackforthToken, b.CondBackforthToken);
    EXPECT_EQ(a.CondDateToken, b.CondDateToken);
    EXPECT_EQ(a.CondTimeToken, b.CondTimeToken);
    EXPECT_EQ(a.FadeTargetTime, b.FadeTargetTime);
    // The double comparison allows a few units in the last place, so it passes for a value read
    // back from decimal text but not for one cut to fewer digits.
    EXPECT_DOUBLE_EQ(a.FadeTargetValue, b.FadeTargetValue);
    EXPECT_EQ(a.comment, b.comment);
}

// Sets the process locale for the test's length.
struct scoped_locale {
    // The name is copied into a string before the locale changes, because a later setlocale call
    // may overwrite the buffer that the returned pointer refers to.
    explicit scoped_locale(const char *name) : previous(std::setlocale(LC_ALL, nullptr))
    {
        // setlocale returns null and changes nothing when the locale is not installed. The test
        // has to look at ok, or it would go on under the old locale without noticing.
        ok = std::setlocale(LC_ALL, name) != nullptr;
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT, so
    // later tests in the process don't inherit the locale.
    ~scoped_locale() { std::setlocale(LC_ALL, previous.c_str()); }
    std::string previous;
    bool ok = false;
};

}  // namespace

TEST_F(CelRecord, DefaultsAreWrittenInTheirOrder)
{
    kro_playlistcontainer &page = add_page(2, 3);
    kro_playlistitem &c = cel(page, 1, 2);
    // The record holds milliseconds and the file whole seconds. The 999 shows that the rest is cut
    // off and not rounded: 1700000000999 is written as 1700000000, not as 1700000001.
    edit(c, [](kro_playlistitem_state &s) { s.CondDateToken = 1700000000999; });
    // The whole element is compared as text, so an attribute that is added, dropped, renamed or
    // moved fails here, as does a changed default. Column 1 and cue 2 differ, which would show the
    // two positions being swapped.
    EXPECT_EQ(element_text(c),
              "<PlaylistItem PosCol=\"1\" PosCue=\"2\" Type=\"0\" StartDelay=\"0\" FadeInTime=\"1000\" "
              "FadeOutTime=\"1000\" PreloadIndex=\"-33\" PreloadTriggerTextOrMedia=\"media\" "
              "PreloadTitleTextString=\"\" ClearOnEnd=\"1\" ClearAfterFade=\"0\" FadeTargetTime=\"1000\" "
              "RepeatPlayback=\"0\" DMXChannel=\"0\" DMXValue=\"0\" MIDIDevice=\"0\" MIDIChannel=\"0\" "
              "MIDIValue=\"0\" FadeTargetValue=\"0\" Comment=\"\" IOCommand=\"\" ClipPlayMode=\"oneshot\" "
              "ClipTriggerMode=\"manual\" KeystoneFilename=\"\" PreloadIndexString=\"\" "
              "CondBackforthToken=\"Go forward\" CondJumpAmount=\"1\" CondJumpName=\"\" "
              "CondJumpAmountString=\"\" CondSwitchToken=\"Before\" CondActionToken=\"\" "
              "CondDateToken=\"1700000000\" CondTimeToken=\"86399\" />");
}

// Saves one cel under a column element and loads that element into its neighbour. The neighbour
// must then equal the source, apart from the three values that the file stores less exactly than
// the record does.
TEST_F(CelRecord, ReadsBackWhatItWroteToWholeSecondsAndSixDigits)
{
    kro_playlistcontainer &page = add_page(1, 2);
    kro_playlistitem &source = cel(page, 0, 0);
    edit(source, [](kro_playlistitem_state &s) {
        // Every field away from its default.
        s.Type = 2;
        s.StartDelay = 250;
        s.FadeInTime = 11;
        s.FadeOutTime = 12;
        s.RepeatPlayback = 3;
        s.DMXChannel = 300;
        s.DMXValue = 13;
        s.MIDIDevice = 14;
        s.MIDIChannel = 15;
        s.MIDIValue = 99;
        s.ClearOnEnd = 0;
        s.ClearAfterFade = 1;
        s.ClipPlayMode = "loop";
        s.ClipTriggerMode = "manual, end clip";
        s.PreloadTriggerTextOrMedia = "text";
        s.IOCommand = "midi 1/7 0.9";
        s.KeystoneFilename = "/shows/a.krokeystone2";
        s.PreloadIndex = 6;
        s.PreloadTitleTextString = "Title";
        s.CondJumpAmount = 4;
        s.CondJumpName = "Intro";
        s.CondSwitchToken = "After";
        s.CondActionToken = "kept";
        s.CondBackforthToken = "Go to";
        s.FadeTargetTime = 16;
        s.CondDateToken = 1700000000123;
        s.CondTimeToken = 72000999;
        s.FadeTargetValue = 0.123456789;
        s.comment = "Fade Clip";
    });
    TiXmlElement column("Column");
    source.save(&column);
    kro_playlistitem &target = cel(page, 0, 1);
    target.load(column.FirstChildElement());

    // Starts from a copy of the source and lowers just what the text can't carry: 1700000000123
    // loses its 123 ms, 72000999 becomes 72000000, and 0.123456789 becomes 0.123457 with six
    // significant digits.
    kro_playlistitem_state expected = source.get_state();
    expected.CondDateToken = 1700000000000;
    expected.CondTimeToken = 72000000;
    expected.FadeTargetValue = 0.123457;
    expect_same_record(target.get_state(), expected);
    // The element was saved by the cel at cue 0, yet the target stays at cue 1: loading takes over
    // the settings, not the stored position.
    EXPECT_EQ(target.get_cue(), 1);

    // An element without attributes leaves a new cel at its defaults.
    kro_playlistcontainer &other = add_page(1, 1);
    // Taken as a copy before the load, so that it can't change along with the cel it is compared
    // to.
    kro_playlistitem_state fresh = cel(other, 0, 0).get_state();
    TiXmlElement empty("PlaylistItem");
    cel(other, 0, 0).load(&empty);
    expect_same_record(cel(other, 0, 0).get_state(), fresh);
}

// Runs a table of single attributes through load. Each row starts from a reset cel, may prepare a
// value first, and then judges the resulting record with its own predicate.
TEST_F(CelRecord, AttributesAreCheckedAsTheyAreRead)
{
    struct {
        // Whole numbers are read as far as they go and limited to the int range: "7abc" gives 7,
        // "abc" gives 0 and not the earlier 3, "99999999999" gives INT_MAX. Dates are stricter:
        // "12abc" or an empty text leaves the old value. ClearOnEnd keeps the low eight bits, so
        // 258 becomes 2.
        const char *attribute, *text;
        // Gives the field a value that the text must replace or leave alone. Without it, a
        // rejected text such as "nan" could not be told from one that was read as the default.
        // Rows with nullptr start from the defaults.
        std::function<void(kro_playlistitem_state &)> before;
        std::function<bool(const kro_playlistitem_state &)> holds;
    } cases[] = {
        {"Type", "7abc", nullptr, [](auto &s) { return s.Type == 7; }},
        {"Type", "abc", [](auto &s) { s.Type = 3; }, [](auto &s) { return s.Type == 0; }},
        {"Type", "99999999999", nullptr, [](auto &s) { return s.Type == INT_MAX; }},
        {"StartDelay", "-99999999999", nullptr, [](auto &s) { return s.StartDelay == INT_MIN; }},
        {"PreloadIndex", "0", nullptr, [](auto &s) { return s.PreloadIndex == 0; }},
        {"PreloadIndex", "-5", nullptr, [](auto &s) { return s.PreloadIndex == -33; }},
        {"DMXValue", "300", nullptr, [](auto &s) { return s.DMXValue == 300; }},
        {"ClearOnEnd", "258", nullptr, [](auto &s) { return s.ClearOnEnd == 2; }},
        {"CondDateToken", "0", nullptr, [](auto &s) { return s.CondDateToken == 0; }},
        {"CondDateToken", "-1", nullptr, [](auto &s) { return s.CondDateToken == -1000; }},
        {"CondDateToken", "12abc", [](auto &s) { s.CondDateToken = 5; }, [](auto &s) { return s.CondDateToken == 5; }},
        {"CondDateToken", "", [](auto &s) { s.CondDateToken = 5; }, [](auto &s) { return s.CondDateToken == 5; }},
        // Its milliseconds leave 64 bits.
        {"CondDateToken", "100000000000000000", [](auto &s) { s.CondDateToken = 5; },
         [](auto &s) { return s.CondDateToken == 5; }},
        {"CondTimeToken", "72000", nullptr, [](auto &s) { return s.CondTimeToken == 72000000; }},
        {"FadeTargetValue", "0.25xyz", nullptr, [](auto &s) { return s.FadeTargetValue == 0.25; }},
        {"FadeTargetValue", "-1e-2", nullptr, [](auto &s) { return s.FadeTargetValue == -0.01; }},
        {"FadeTargetValue", "nan", [](auto &s) { s.FadeTargetValue = 0.5; },
         [](auto &s) { return s.FadeTargetValue == 0.5; }},
        {"FadeTargetValue", "inf", [](auto &s) { s.FadeTargetValue = 0.5; },
         [](auto &s) { return s.FadeTargetValue == 0.5; }},
        {"FadeTargetValue", "0x1p3", [](auto &s) { s.FadeTargetValue = 0.5; },
         [](auto &s) { return s.FadeTargetValue == 0.5; }},
        {"FadeTargetValue", "1e999", [](auto &s) { s.FadeTargetValue = 0.5; },
         [](auto &s) { return s.FadeTargetValue == 0.5; }},
    };
    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    for (const auto &k : cases) {
        // The rows share one cel, so a value left by an earlier row could otherwise make a later
        // one pass.
        c.reset();
        if (k.before)
            edit(c, k.before);
        TiXmlElement e("PlaylistItem");
        e.SetAttribute(k.attribute, k.text);
        c.load(&e);
        EXPECT_TRUE(k.holds(c.get_state())) << k.attribute << "=\"" << k.text << "\"";
    }

    // A pool wins over the stored index.
    TiXmlElement pooled("PlaylistItem");
    pooled.SetAttribute("PreloadIndex", "9");
    pooled.SetAttribute("PreloadIndexString", "3");
    c.load(&pooled);
    EXPECT_EQ(c.get_state().PreloadIndex, 3);
}

// German writes a decimal comma. Output that followed the locale would give "0,5", and input that
// followed it would stop reading "0.75" at the point and yield 0. Both directions are therefore
// checked while the locale is active.
TEST_F(CelRecord, NumbersKeepTheirPointUnderAGermanLocale)
{
    scoped_locale german("de_DE.utf8");
    // Without the locale the numbers would keep their point anyway and the test would pass while
    // proving nothing, so a missing locale counts as a failure.
    ASSERT_TRUE(german.ok) << "the de_DE.utf8 locale is missing";
    kro_playlistcontainer &page = add_page(1, 2);
    edit(cel(page, 0, 0), [](kro_playlistitem_state &s) { s.FadeTargetValue = 0.5; });
    const std::string text = element_text(cel(page, 0, 0));
    EXPECT_NE(text.find("FadeTargetValue=\"0.5\""), std::string::npos) << text;
    TiXmlElement e("PlaylistItem");
    e.SetAttribute("FadeTargetValue", "0.75");
    cel(page, 0, 1).load(&e);
    EXPECT_EQ(cel(page, 0, 1).get_state().FadeTargetValue, 0.75);
}

// Loads the same element under two file versions on either side of the limit: 2613 still turns "Go
// back" by 0 into "Go forward" by 1, while 2614 keeps both values as stored.
TEST_F(CelRecord, OldFilesTurnGoBackNoneIntoGoForwardOne)
{
    kro_playlistcontainer &page = add_page(1, 3);
    TiXmlElement e("PlaylistItem");
    e.SetAttribute("CondBackforthToken", "Go back");
    e.SetAttribute("CondJumpAmount", "0");
    for (int version : {2613, 2614}) {
        // The version belongs to the playlist and not to the element, so it has to be set before
        // load is called.
        playlist->file_version = version;
        kro_playlistitem &c = cel(page, 0, 0);
        c.reset();
        c.load(&e);
        EXPECT_EQ(c.get_state().CondBackforthToken, version == 2613 ? "Go forward" : "Go back");
        EXPECT_EQ(c.get_state().CondJumpAmount, version == 2613 ? 1 : 0);
    }
    // A paste after reading an older file passes the same rule.
    edit(cel(page, 0, 1), [](kro_playlistitem_state &s) {
        s.CondBackforthToken = "Go back";
        s.CondJumpAmount = 0;
    });
    // The loop above left the version at 2614, under which the values would be kept, so it is put
    // back to the older one before the paste.
    playlist->file_version = 2613;
    cel(page, 0, 2).take_settings_from(cel(page, 0, 1), false);
    EXPECT_EQ(cel(page, 0, 2).get_state().CondBackforthToken, "Go forward");
    EXPECT_EQ(cel(page, 0, 2).get_state().CondJumpAmount, 1);
}

TEST_F(CelRecord, MarkupSurvivesAFileRoundTrip)
{
    kro_playlistcontainer &page = add_page(1, 2);
    const wxString markup = "a & <b> \"c\" 'd'";
    edit(cel(page, 0, 0), [&](kro_playlistitem_state &s) {
        // Each field gets its own ending, so that two attributes swapped on the way out or in
        // would show up as well as a character lost in escaping.
        s.comment = markup;
        s.IOCommand = markup + " io";
        s.CondJumpName = markup + " name";
    });
    TiXmlDocument doc;
    // Goes through real text and the parser instead of handing the element over in memory. Only
    // then do the ampersand, the angle brackets and both kinds of quotes have to be escaped and
    // restored.
    doc.Parse(("<Column>" + element_text(cel(page, 0, 0)) + "</Column>").c_str());
    // Stops here on a parse error, since the root element used below might then be null.
    ASSERT_FALSE(doc.Error());
    kro_playlistitem &target = cel(page, 0, 1);
    target.load(doc.RootElement()->FirstChildElement("PlaylistItem"));
    EXPECT_EQ(target.get_text(), markup);
    EXPECT_EQ(target.get_state().IOCommand, markup + " io");
    EXPECT_EQ(target.get_state().CondJumpName, markup + " name");
}

TEST_F(CelRecord, MoveLeavesTheSourceEmptyAndRecordsOneStep)
{
    kro_playlistcontainer &page = add_page(2, 1);
    edit(cel(page, 0, 0), [](kro_playlistitem_state &s) {
        s.Type = 1;
        s.PreloadIndex = 4;
        s.comment = "Trigger Clip";
    });
    // Counted after the edit, so that the difference at the end belongs to the move alone.
    const size_t steps = playlist->history().size();
    // Passing true makes it a move, which empties the source. Two cels change, but they must share
    // one step, or a single undo would restore only half of the move.
    cel(page, 1, 0).take_settings_from(cel(page, 0, 0), true);
    EXPECT_EQ(cel(page, 0, 0).get_state().Type, 0);
    EXPECT_EQ(cel(page, 0, 0).get_text(), "");
    EXPECT_EQ(cel(page, 1, 0).get_state().PreloadIndex, 4);
    EXPECT_EQ(cel(page, 1, 0).get_text(), "Trigger Clip");
    // The settings came from column 0, but the target keeps its own column.
    EXPECT_EQ(cel(page, 1, 0).get_column(), 1);
    EXPECT_EQ(playlist->history().size(), steps + 1);
}

TEST_F(CelRecord, ThePlaylistsHistoryRestoresThePagesCels)
{
    kro_playlistcontainer &page = add_page(2, 2);
    playlist->record_undo();  // the starting state
    const size_t start = playlist->history().size();
    // This edit adds no step of its own. It becomes part of the step recorded by the paste below,
    // which is why one undo later takes back both the edit and the paste.
    edit(cel(page, 0, 0), [](kro_playlistitem_state &s) {
        s.Type = 9;
        s.comment = "Send DMX";
    });
    cel(page, 1, 1).take_settings_from(cel(page, 0, 0), false);
    ASSERT_EQ(playlist->history().size(), start + 1);
    // With recording off, the next paste still runs but must leave the history at the same length.
    playlist->set_undo_recording(false);
    cel(page, 1, 0).take_settings_from(cel(page, 0, 0), false);
    EXPECT_EQ(playlist->history().size(), start + 1);
    playlist->set_undo_recording(true);

    // A step rebuilds the pages.
    playlist->undo_step();
    // The page has to be fetched again after each undo or redo. References taken before the step,
    // such as page above, belong to the pages that were replaced.
    kro_playlistcontainer &undone = *playlist->pages[0];
    EXPECT_EQ(cel(undone, 1, 1).get_state().Type, 0);
    EXPECT_EQ(cel(undone, 0, 0).get_state().Type, 0);  // back to the state first recorded
    playlist->redo_step();
    kro_playlistcontainer &redone = *playlist->pages[0];
    EXPECT_EQ(cel(redone, 1, 1).get_state().Type, 9);
    EXPECT_EQ(cel(redone, 1, 1).get_text(), "Send DMX");
    EXPECT_EQ(cel(redone, 1, 1).get_cue(), 1);
}

// The controls are static and counted by instance_count: the first cel creates them, further cels
// only raise the count, and the last one to go deletes them. The test needs a count of zero at the
// start, so no cel may be left over from elsewhere.
TEST_F(CelWidget, FirstCelBuildsTheSharedControlsAndTheLastDeletesThem)
{
    ASSERT_EQ(kro_playlistitem::instance_count, 0);
    // The second round proves that the controls can be built again after they were deleted.
    for (int round = 0; round < 2; ++round) {
        {
            kro_playlistitem first(nullptr, 0, 0);
            EXPECT_EQ(kro_playlistitem::instance_count, 1);
            ASSERT_TRUE(kro_playlistitem::trigger_mode_choice);
            ASSERT_TRUE(kro_playlistitem::jump_name_button);
            kro_playlistitem second(nullptr, 0, 1);
            EXPECT_EQ(kro_playlistitem::instance_count, 2);
            // Each item once, however often the lists were built.
            EXPECT_EQ(kro_playlistitem::trigger_mode_items.GetCount(), 4u);
            EXPECT_EQ(kro_playlistitem::jump_direction_items.GetCount(), 3u);
            // The visible rows are not the number of items: the trigger mode list holds four items
            // but shows three rows.
            EXPECT_EQ(kro_playlistitem::trigger_mode_choice->get_visible_rows(), 3u);
            EXPECT_EQ(kro_playlistitem::play_mode_choice->get_visible_rows(), 2u);
        }
        EXPECT_EQ(kro_playlistitem::instance_count, 0);
        EXPECT_FALSE(kro_playlistitem::trigger_mode_choice);
        EXPECT_FALSE(kro_playlistitem::keystone_file_button);
        // The item lists must be emptied along with the controls, or the second round would add
        // its four trigger modes to the old ones and count eight.
        EXPECT_EQ(kro_playlistitem::trigger_mode_items.GetCount(), 0u);
    }
}

TEST_F(CelWidget, TimeControlsTakeTheirRangeFromTheStore)
{
    singleton_ref<kro_config> cfg;  // the store lives as long in the program
    // Has to come before the first cel, because the ranges are read when the shared controls are
    // built. With the section gone, the built-in default applies.
    cfg->remove_section("/windows/misc/playlistgrid");
    kro_playlistitem c(nullptr, 0, 0);
    // Building the controls also writes the default to the store. The fallback of -1 would show a
    // key that is still missing.
    EXPECT_EQ(cfg->get_int("/windows/misc/playlistgrid", "max_fade_time", -1), 100000);
    for (const auto &control : {kro_playlistitem::start_delay_control, kro_playlistitem::fade_in_control,
                                kro_playlistitem::fade_out_control, kro_playlistitem::fade_target_time_control}) {
        EXPECT_EQ(control->minimum, 0);
        EXPECT_EQ(control->maximum, 100000);
        EXPECT_EQ(control->step, 250);
    }
    // The whole universe and the sixteen MIDI channels.
    EXPECT_EQ(kro_playlistitem::dmx_channel_control->maximum, 511);
    EXPECT_EQ(kro_playlistitem::midi_device_control->maximum, 15);
    EXPECT_EQ(kro_playlistitem::midi_channel_control->maximum, 127);
}

TEST_F(CelWidget, ResizeSetsTheColumnWidthAtLeastOne)
{
    kro_playlistcontainer &page = add_page(3, 2);
    // The width is the distance between the two x values. From 2.0 to 2.4 it would be 0.4, which
    // is raised to the minimum of 1.
    cel(page, 1, 0).on_user_resize(2.0f, 0, 2.4f, 1);
    EXPECT_EQ(page.column_width(1), 1.0);
    // Any cel of a column sets the width for the whole column: here the one at cue 1, from 0 to
    // 12.
    cel(page, 2, 1).on_user_resize(0, 0, 12.0f, 1);
    EXPECT_EQ(page.column_width(2), 12.0);
    EXPECT_EQ(page.column_width(-1), 4.5);
    EXPECT_EQ(page.column_width(0), 9.0);
    // Three columns and the one at index -1 make four widths; resizing changes entries without
    // adding new ones.
    EXPECT_EQ(page.column_widths.size(), 4u);
}

TEST_F(CelWidget, ANewCelResetsThePageTemplate)
{
    kro_playlistcontainer &page = add_page(1, 1);
    cel(page, 0, 0).remember_edits = true;
    edit(cel(page, 0, 0), [](kro_playlistitem_state &s) { s.Type = 5; });
    cel(page, 0, 0).store_as_template();
    // Makes sure that the template really held the edited type, as the return to 0 below would
    // otherwise prove nothing.
    ASSERT_EQ(page.cel_template.Type, 5);
    // Constructing a cel on the page is enough to reset the template; no method of the new cel has
    // to be called.
    kro_playlistitem another(&page, 0, 1);
    EXPECT_EQ(page.cel_template.Type, 0);
    EXPECT_EQ(page.cel_template.FadeInTime, 1000);
}

TEST_F(CelWidget, PasteFromAnotherPageKeepsThePosition)
{
    kro_playlistcontainer &a = add_page(1, 1);
    kro_playlistcontainer &b = add_page(2, 3);
    edit(cel(a, 0, 0), [](kro_playlistitem_state &s) {
        s.Type = 9;
        s.DMXValue = 200;
        s.comment = "Send DMX";
    });
    kro_playlistitem &target = cel(b, 1, 2);
    EXPECT_FALSE(target.take_value_of_selected());  // nothing copied yet
    // The copied cel is held by reference to the widget, not as a stored set of values, and the
    // paste reads its settings from there.
    widget_registry->copied = kro_wptr<kro_widget>(&cel(a, 0, 0));
    EXPECT_TRUE(target.take_value_of_selected());
    EXPECT_EQ(target.get_state().DMXValue, 200);
    EXPECT_EQ(target.get_text(), "Send DMX");
    // The source stood at column 0, cue 0 of the other page, so these numbers can only be the
    // target's own.
    EXPECT_NE(element_text(target).find("PosCol=\"1\" PosCue=\"2\""), std::string::npos);
    // A cel does not paste onto itself.
    widget_registry->copied = kro_wptr<kro_widget>(&target);
    EXPECT_FALSE(target.take_value_of_selected());
}

TEST_F(CelWidget, MenuCopyAndPasteRunTheMainWindowsCommands)
{
    kro_playlistcontainer &page = add_page(1, 1);
    int copies = 0, pastes = 0;
    // The hooks are global and capture the local counters by reference. They have to be cleared
    // again before this test ends, or a later copy or paste would write to counters that no longer
    // exist.
    widget_frame_hooks.copy = [&] { ++copies; };
    widget_frame_hooks.paste = [&] { ++pastes; };
    wxCommandEvent copy(wxEVT_MENU, kro_playlistitem::id_copy), paste(wxEVT_MENU, kro_playlistitem::id_paste);
    // ProcessEvent runs the handler before it returns, so the counters can be checked without an
    // event loop.
    cel(page, 0, 0).ProcessEvent(copy);
    cel(page, 0, 0).ProcessEvent(paste);
    widget_frame_hooks.copy = nullptr;
    widget_frame_hooks.paste = nullptr;
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(pastes, 1);

    // A type entry takes the template and records a step, except DMX and MIDI.
    const size_t steps = playlist->history().size();
    wxCommandEvent dmx(wxEVT_MENU, kro_playlistitem::id_send_dmx), fade(wxEVT_MENU, kro_playlistitem::id_fade);
    cel(page, 0, 0).ProcessEvent(dmx);
    EXPECT_EQ(cel(page, 0, 0).get_state().Type, 9);
    EXPECT_EQ(playlist->history().size(), steps);
    cel(page, 0, 0).ProcessEvent(fade);
    EXPECT_EQ(cel(page, 0, 0).get_state().Type, 2);
    EXPECT_EQ(playlist->history().size(), steps + 1);

    // "Clear this cel" empties it with one step.
    wxCommandEvent clear(wxEVT_MENU, kro_playlistitem::id_clear_cel);
    // Gives the cel a text beside its type, so that clearing has both to remove. Setting the text
    // adds no step, which leaves the one after the fade entry to the clear command.
    cel(page, 0, 0).set_text("Fade Clip");
    cel(page, 0, 0).ProcessEvent(clear);
    EXPECT_EQ(cel(page, 0, 0).get_state().Type, 0);
    EXPECT_EQ(cel(page, 0, 0).get_text(), "");
    EXPECT_EQ(playlist->history().size(), steps + 2);
}
