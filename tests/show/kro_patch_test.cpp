/*
 * Tests a kro_patch as a holder of an XML snapshot: its title, fade options and preview picture go
 * to and from elements, and the track manager captures tracks into it and loads it onto tracks
 * again. The first group works on the patch's own elements and buttons, the second, under the name
 * PatchCapture, on capture and loading. Loading records the clips and layers it made in the patch,
 * and the later pause and stop commands act on those records, so a load has to come before them.
 * Fades run on show_clock_ms, which the tests move by hand.
 */
#include "show/kro_patch.h"

#include <string>
#include <vector>

#include <tinyxml.h>

#include <gtest/gtest.h>

#include "clips/kro_clip.h"
#include "core/kro_base64.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "kro_set_fixture.h"
#include "kro_test_support.h"
#include "show/kro_layer.h"

namespace {

using Patch = set_test<>;

// Gives the document a root, because write_element puts the patch beneath the root and the tests
// look for it there.
TiXmlDocument set_document()
{
    TiXmlDocument d;
    d.InsertEndChild(TiXmlElement("KroventisSet_V2_0"));
    return d;
}

// A title counts as a number when it is digits with an optional leading minus: "-2" with index 5
// becomes "5", while "12b" and a lone "-" stay. The index is taken in either case.
TEST_F(Patch, NumbersReplaceEmptyAndDigitTitlesOnly)
{
    struct {
        const char *title;
        int number;
        const char *expected;
    } cases[] = {
        {"", 0, "0"}, {"7", 3, "3"}, {"-2", 5, "5"}, {"Intro", 4, "Intro"}, {"12b", 1, "12b"}, {"-", 2, "-"},
    };
    for (const auto &c : cases) {
        kro_patch p;
        p.set_title(c.title);
        p.set_index(c.number);
        EXPECT_EQ(p.title(), c.expected) << c.title;
        EXPECT_EQ(p.index(), c.number);
    }
}

TEST_F(Patch, WritingTwiceKeepsOnePreviewInTheFirstTrack)
{
    kro_patch p;
    p.append_track_element(track_element({0}));
    p.append_track_element(track_element({1}));
    p.set_title("Intro");
    TiXmlDocument first = set_document(), second = set_document();
    ASSERT_TRUE(p.write_element(first));
    // The first writing left a picture in the patch's own snapshot. A second writing that merely
    // appended would give two, so the old one has to be replaced.
    ASSERT_TRUE(p.write_element(second));
    const TiXmlElement *e = second.RootElement()->FirstChildElement("KroventisPatch_V2_0");
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->Attribute("title"), "Intro");
    // Nothing set these options, so the written values are the defaults of a new patch: not kept
    // running, and a fade of 2000 ms.
    EXPECT_STREQ(e->Attribute("keep_running"), "0");
    EXPECT_STREQ(e->Attribute("fade_in_time"), "2000");
    const TiXmlElement *t1 = e->FirstChildElement("Track");
    const TiXmlElement *t2 = t1->NextSiblingElement("Track");
    int pictures = 0;
    for (const TiXmlElement *c = t1->FirstChildElement("PreviewPic"); c; c = c->NextSiblingElement("PreviewPic"))
        ++pictures;
    EXPECT_EQ(pictures, 1);
    // The picture comes after the track's other children.
    EXPECT_EQ(std::string(t1->LastChild()->Value()), "PreviewPic");
    EXPECT_FALSE(t2->FirstChildElement("PreviewPic"));
    // The patch's own element, not only the written copy, holds it.
    EXPECT_TRUE(p.snapshot.FirstChildElement("Track")->FirstChildElement("PreviewPic"));
}

TEST_F(Patch, AnElementWithoutTrackIsWrittenWithoutPreview)
{
    kro_patch p;
    TiXmlDocument d = set_document();
    // With no track element there is no place for the picture, yet writing still succeeds and
    // yields the bare patch element.
    ASSERT_TRUE(p.write_element(d));
    const TiXmlElement *e = d.RootElement()->FirstChildElement("KroventisPatch_V2_0");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->FirstChildElement());
}

TEST_F(Patch, ReadingTakesOptionsOnlyWhenComplete)
{
    ASSERT_GE(manager->wipe_mode_names.GetCount(), 2u);
    const wxString other_mode = manager->wipe_mode_names[1];
    // The mode and time are taken as a pair: with either missing, both keep their former values.
    // keep_running is read on its own. Times are held within 0 to 30000, so 99999 gives 30000 and
    // -4 gives 0, and the keep values 5 and -1 both read as 1.
    struct {
        const char *mode;
        const char *time;
        const char *keep;
        int expected_time;
        bool mode_taken;
        float expected_keep;
    } cases[] = {
        {"other", nullptr, nullptr, 2000, false, 0.0f},
        {nullptr, "500", "1", 2000, false, 1.0f},
        {"other", "750", "5", 750, true, 1.0f},
        {"other", "99999", "0", 30000, true, 0.0f},
        {"other", "-4", "-1", 0, true, 1.0f},
    };
    for (const auto &c : cases) {
        kro_patch p;
        const wxString before = p.fade_in_mode();
        TiXmlElement e("KroventisPatch_V2_0");
        // The text "other" in the table is a mere marker; the element gets the name of wipe mode
        // 1.
        if (c.mode)
            e.SetAttribute("fade_in_mode", other_mode.utf8_string().c_str());
        if (c.time)
            e.SetAttribute("fade_in_time", c.time);
        if (c.keep)
            e.SetAttribute("keep_running", c.keep);
        e.SetAttribute("title", "T");
        p.read_element(e);
        EXPECT_EQ(p.fade_in_time(), c.expected_time) << c.time;
        EXPECT_EQ(p.fade_in_mode(), c.mode_taken ? other_mode : before) << c.time;
        EXPECT_FLOAT_EQ(p.keep_running_value(), c.expected_keep) << c.keep;
        EXPECT_EQ(p.title(), "T");
    }
}

// A stored mode that names no wipe mode ("none") is reported once and
// written back as it stood, until the operator chooses a mode.
TEST_F(Patch, AFadeInModeNamingNoWipeModeIsReportedAndKept)
{
    ASSERT_GE(manager->wipe_mode_names.GetCount(), 2u);
    kro_test::error_capture errors;
    // The sink is global, so the previous one is put back right after the reading, before any
    // check can end the test.
    kro_log_sink *previous = kro_set_log_sink(&errors);
    kro_patch p;
    TiXmlElement e("KroventisPatch_V2_0");
    e.SetAttribute("fade_in_mode", "none");
    e.SetAttribute("fade_in_time", "500");
    e.SetAttribute("title", "Intro");
    p.read_element(e);
    kro_set_log_sink(previous);
    // Comparing the whole list proves that the message came exactly once. It takes the title from
    // the element being read and names the mode used in place of the unknown one.
    EXPECT_EQ(errors.logged, std::vector<std::string>{"patch Intro: fade_in_mode \"none\" names no wipe mode; the "
                                                      "patch fades with " + p.fade_in_mode().utf8_string() +
                                                      " and keeps the stored name"});
    // Writes into a fresh document at each call and returns an empty string if the element or
    // attribute is missing, so a failed writing shows as a mismatch.
    const auto written = [&] {
        TiXmlDocument d = set_document();
        EXPECT_TRUE(p.write_element(d));
        const TiXmlElement *w = d.RootElement()->FirstChildElement("KroventisPatch_V2_0");
        return std::string(w && w->Attribute("fade_in_mode") ? w->Attribute("fade_in_mode") : "");
    };
    EXPECT_EQ(written(), "none");
    EXPECT_EQ(written(), "none");
    // Takes an index that differs from the present one, so that this is a real choice: from 0 it
    // goes to 1, from anything else to 0.
    const int other = p.fade_in_mode_choice.get_selection() == 0 ? 1 : 0;
    p.fade_in_mode_choice.set_selection(other);
    EXPECT_EQ(written(), manager->wipe_mode_names[size_t(other)].utf8_string());
}

TEST_F(Patch, PreviewSplitOverLinesGivesTheSamePicture)
{
    std::vector<unsigned char> rgb(256 * 256 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (unsigned char)((i * 7) & 0xff);
    const std::string data = kro_patch::encode_preview(rgb.data());
    ASSERT_FALSE(data.empty());
    std::string split;
    // Cuts the text into lines of 76 characters and alternates the breaks: the pieces at 0 and 152
    // end in space, tab and newline, the one at 76 in a carriage return and newline. The decoder
    // has to skip all of them.
    for (size_t i = 0; i < data.size(); i += 76)
        split += data.substr(i, 76) + (i % 152 ? "\r\n" : " \t\n");
    std::vector<unsigned char> whole, pieces;
    ASSERT_TRUE(kro_patch::decode_preview(data, whole));
    ASSERT_TRUE(kro_patch::decode_preview(split, pieces));
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole.size(), 256u * 256 * 3);
}

TEST_F(Patch, OutsidePreviewDataIsBoundedAndIgnoredWhenUnknown)
{
    std::vector<unsigned char> rgb;
    EXPECT_FALSE(kro_patch::decode_preview("", rgb));
    EXPECT_FALSE(kro_patch::decode_preview("bm90IGEgcGljdHVyZQ==", rgb));  // "not a picture"
    EXPECT_FALSE(kro_patch::decode_preview(std::string(kro_patch::max_preview_text + 4, 'A'), rgb));
    // A JPEG whose frame header claims 9000 x 9000 is refused before decoding.
    std::vector<unsigned char> pixels(256 * 256 * 3, 90);
    std::string jpeg = base64_decode(kro_patch::encode_preview(pixels.data()));
    // The unchanged JPEG must decode first, so that the refusal below can come only from the
    // altered size.
    ASSERT_TRUE(kro_patch::decode_preview(base64_encode(jpeg), rgb));
    // FF C0 marks a baseline frame header. Two length bytes and one precision byte follow, then
    // the height at offsets 5 and 6 and the width at 7 and 8, high byte first.
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = jpeg[sof + 7] = char(0x23);  // 0x2328 = 9000
    jpeg[sof + 6] = jpeg[sof + 8] = char(0x28);
    EXPECT_FALSE(kro_patch::decode_preview(base64_encode(jpeg), rgb));
    // A reading with an unknown picture keeps the rest and reports nothing.
    capture_log log;
    kro_patch p;
    TiXmlElement e("KroventisPatch_V2_0");
    e.SetAttribute("title", "kept");
    TiXmlElement t = track_element({0});
    TiXmlElement pic("PreviewPic");
    pic.SetAttribute("data", "bm90IGEgcGljdHVyZQ==");
    t.InsertEndChild(pic);
    e.InsertEndChild(t);
    p.read_element(e);
    EXPECT_EQ(p.title(), "kept");
    EXPECT_FALSE(log.contains("Cannot load patch"));
}

TEST_F(Patch, PauseAndStopReachOnlyWhatTheLastLoadingCreated)
{
    // Both patches use slot 0 of the same track, so loading the second replaces what the first one
    // made.
    kro_patch &first = add_patch("A", {0});
    kro_patch &second = add_patch("B", {0});
    first.command(kro_patch::code_pause, 0, 0, 1);  // nothing loaded: nothing happens
    EXPECT_TRUE(first.clips.empty());
    manager->load_patch(kro_wptr<kro_patch>(&first), manager->track(0));
    ASSERT_EQ(first.clips.size(), 1u);
    kro_clip &clip = *first.clips.begin()->second;
    // Remembered because a second pause has to bring back the mode the clip had before, not some
    // fixed one.
    const std::string mode = clip.play_mode_name();
    first.command(kro_patch::code_pause, 0, 0, 1);
    // command() acts on the flag as it stood before the release and does not change it. Called
    // directly like this, the test has to flip the flag itself, or the next call would pause again
    // instead of resuming.
    set_button_state_flag(&first.pause_button, true);  // what the button's own release does
    EXPECT_EQ(clip.play_mode_name(), "stop");
    first.command(kro_patch::code_pause, 0, 0, 1);
    set_button_state_flag(&first.pause_button, false);
    EXPECT_EQ(clip.play_mode_name(), mode);

    // The track's layers were replaced by the second patch: stop deletes none of them.
    manager->load_patch(kro_wptr<kro_patch>(&second), manager->track(0));
    kro_wptr<kro_layer> other = track(0).layer(0);
    ASSERT_TRUE(other);
    // Carries out the pending deletions first, so the stop below runs when the first patch's own
    // layer has already been dropped from the track.
    track(0).flush_deleted_layers(true);
    first.command(kro_patch::code_stop, 0, 0, 1);
    EXPECT_EQ(track(0).layer(0), other);
    // Stop also clears the patch's records, even when it found nothing of its own left to delete.
    EXPECT_TRUE(first.clips.empty());
    EXPECT_TRUE(first.layers.empty());
    second.command(kro_patch::code_stop, 0, 0, 1);
    EXPECT_FALSE(track(0).layer(0));
}

TEST_F(Patch, DeleteAsksAndRemovesOnYesOnly)
{
    kro_patch &p = add_patch("A");
    // The answers are used in order: No for the first command, Yes for the second.
    asker.box_answers = {wxID_NO, wxID_YES};
    p.command(kro_patch::code_delete, 0, 0, 1);
    EXPECT_EQ(set->patch_count(), 1u);
    // The set drops the patch here, so the checks that follow go through the set and the asker and
    // leave p alone.
    p.command(kro_patch::code_delete, 0, 0, 1);
    EXPECT_EQ(set->patch_count(), 0u);
    ASSERT_EQ(asker.messages.size(), 2u);
    EXPECT_EQ(asker.messages[0], "Delete patch?");
}

TEST_F(Patch, ReleaseOverItselfTogglesTheExpansion)
{
    kro_patch &p = add_patch("A");
    // The release looks up the widget under the pointer here, so the target must be set before
    // handle_mouse.
    widget_registry->drop_target = kro_wptr<kro_widget>(&p);
    t_widget_mouse_event release = event_of(mouse_release);
    p.handle_mouse(release);
    EXPECT_EQ(p.expansion_direction, 1.0f);
    // Puts the patch at rest and fully open, as if the opening had run to its end; the same
    // release then starts the closing.
    p.expansion = 1;
    p.expansion_direction = 0;
    p.handle_mouse(release);
    EXPECT_EQ(p.expansion_direction, -1.0f);
    // Over its own title: neither a load nor a toggle.
    p.expansion_direction = 0;
    widget_registry->drop_target = kro_wptr<kro_widget>(&p.title_button);
    p.handle_mouse(release);
    EXPECT_EQ(p.expansion_direction, 0.0f);
    EXPECT_TRUE(occupied(0).empty());
}

// --- capture and loading

using PatchCapture = set_test<>;

TEST_F(PatchCapture, CountsBackFromTheActiveTrackWrapping)
{
    use_tracks(3);
    // Each track holds its clip in the slot of its own number, so a captured positioninstack names
    // the track it came from.
    for (int t = 0; t < 3; ++t)
        track(t).place_clip(clip_pointer(), t);
    manager->set_active_index(0);
    kro_patch p;
    // Starting at active track 0, two tracks are taken: 0, then one back, which wraps round to 2.
    manager->snapshot_into_patch(kro_wptr<kro_patch>(&p), 2);
    std::vector<std::string> slots;
    for (TiXmlElement *t = p.snapshot.FirstChildElement("Track"); t; t = t->NextSiblingElement("Track"))
        slots.push_back(t->FirstChildElement("Layer")->Attribute("positioninstack"));
    EXPECT_EQ(slots, (std::vector<std::string>{"0", "2"}));
    kro_patch none;
    manager->snapshot_into_patch(kro_wptr<kro_patch>(&none), 0);
    EXPECT_FALSE(none.snapshot.FirstChildElement());
}

TEST_F(PatchCapture, ElementsLoadBackwardsFromTheTarget)
{
    struct {
        // Elements go to the target and then backwards with wrapping. On two tracks, starting at
        // 0, they reach tracks 0, 1 and 0 again, so in the second case slot 2 replaces slot 0 on
        // the first track.
        std::vector<std::vector<int>> elements;
        std::vector<int> on_first, on_second;
    } cases[] = {
        {{{0}, {1}}, {0}, {1}},
        {{{0}, {1}, {2}}, {2}, {1}},  // the third overwrites the first
    };
    for (const auto &c : cases) {
        kro_patch p;
        for (const auto &slots : c.elements) {
            TiXmlElement t("Track");
            for (int s : slots)
                t = track_element({s});
            p.append_track_element(t);
        }
        p.keep_running_toggle.set_value(0);
        manager->load_patch(kro_wptr<kro_patch>(&p), manager->track(0));
        EXPECT_EQ(occupied(0), c.on_first);
        EXPECT_EQ(occupied(1), c.on_second);
        EXPECT_EQ(manager->active_track_index(), 0);  // loading does not change it
    }
}

TEST_F(PatchCapture, FadeInSwitchesTheWipeModeAndFadesAboveTenMs)
{
    ASSERT_GE(manager->wipe_mode_names.GetCount(), 2u);
    const wxString mode = manager->wipe_mode_names[1];
    // As members of one crossfade the two tracks move against each other: as one rises to 1 the
    // other falls to 0.
    manager->set_crossfade_member(manager->track(0), true);
    manager->set_crossfade_member(manager->track(1), true);
    track(0).set_value(0.3f);

    kro_patch quick;
    quick.append_track_element(track_element({0}));
    quick.fade_in_mode_choice.set_selection_by_text(mode);
    // 10 ms is still too short to fade: the wipe mode changes, but the value stays at 0.3.
    quick.fade_in_time_control.set_value(10);
    manager->load_patch(kro_wptr<kro_patch>(&quick), manager->track(0));
    EXPECT_EQ(track(0).wipe_mode_choice.get_selection_text(), mode);
    EXPECT_FLOAT_EQ(track(0).get_value(), 0.3f);

    const int start = show_clock_ms.load();
    kro_patch slow;
    slow.append_track_element(track_element({0}));
    slow.fade_in_time_control.set_value(2000);
    manager->load_patch(kro_wptr<kro_patch>(&slow), manager->track(0));
    // The fade starts at once from 0, whatever the value was, with the partner at 1.
    EXPECT_FLOAT_EQ(track(0).get_value(), 0.0f);
    EXPECT_FLOAT_EQ(track(1).get_value(), 1.0f);
    // Half of the 2000 ms has passed, so both tracks stand near 0.5. Updating track 0 moves its
    // partner too.
    show_clock_ms = start + 1000;
    track(0).update();
    EXPECT_NEAR(track(0).get_value(), 0.5f, 0.02f);
    EXPECT_NEAR(track(1).get_value(), 0.5f, 0.02f);
    // 100 ms past the end, where the values must stop at 1 and 0 and not overshoot.
    show_clock_ms = start + 2100;
    track(0).update();
    EXPECT_FLOAT_EQ(track(0).get_value(), 1.0f);
    EXPECT_FLOAT_EQ(track(1).get_value(), 0.0f);
    show_clock_ms = start;
}

TEST_F(PatchCapture, KeepRunningNeitherWipesNorFades)
{
    const wxString before = track(0).wipe_mode_choice.get_selection_text();
    track(0).set_value(0.7f);
    kro_patch p;
    p.append_track_element(track_element({0}));
    p.fade_in_mode_choice.set_selection(1);
    // With this on, the loading must skip the chosen mode and the default 2000 ms fade, but still
    // place the clip in slot 0.
    p.keep_running_toggle.set_value(1);
    manager->load_patch(kro_wptr<kro_patch>(&p), manager->track(0));
    EXPECT_EQ(track(0).wipe_mode_choice.get_selection_text(), before);
    EXPECT_FLOAT_EQ(track(0).get_value(), 0.7f);
    EXPECT_EQ(occupied(0), std::vector<int>{0});
}

TEST_F(PatchCapture, AnotherElementNameOrNoTargetLoadsNothing)
{
    kro_patch p;
    p.append_track_element(track_element({0}));
    // The snapshot still has its proper name here, so the missing target alone stops the loading.
    // The next call has a target and fails by the name.
    manager->load_patch(kro_wptr<kro_patch>(&p), kro_wptr<kro_track>());
    p.snapshot.SetValue("Something_Else");
    manager->load_patch(kro_wptr<kro_patch>(&p), manager->track(0));
    EXPECT_TRUE(occupied(0).empty());
    EXPECT_TRUE(p.clips.empty());
}

TEST_F(PatchCapture, LoadingMakesThePatchCurrentInTheSet)
{
    add_patch("A");
    kro_patch &b = add_patch("B");
    manager->load_patch(kro_wptr<kro_patch>(&b), manager->track(1));
    EXPECT_EQ(set->current_patch, kro_wptr<kro_patch>(&b));
    // B was added second and positions count from zero, hence 1.
    EXPECT_EQ(set->step_position, 1);
}

}  // namespace
