/*
 * Checks how the track manager reads the layer mode and wipe mode texts, what shader source is
 * built from them, and how it handles the active track, the crossfade pair, layers and widget
 * paths. Parsed mode lines end up in a track's fragment text and the wipe code in the output mix;
 * both are compiled with glslangValidator. Settings are read when a manager is constructed, so
 * tests that change them build a new one. The effect tests write a pack with python3 and then
 * resolve paths to its controls. The settings store, log sink, hooks and effect registry are
 * shared, so the tests put them back after use.
 */
#include "show/kro_trackmanager.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_render.h"
#include "kro_show_fixture.h"
#include "kro_test_support.h"
#include "widgets/kro_colorpicker.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// The two lists run in parallel: entry i of both belongs to the same layer mode.
struct layer_modes {
    std::vector<std::string> lines;
    wxArrayString names;
};

layer_modes layer_modes_of(const std::string &text)
{
    layer_modes m;
    kro_trackmanager::parse_layer_modes(text, m.lines, m.names);
    return m;
}

// The statement runs up to and including the first semicolon, and the name starts three characters
// after that semicolon, whatever they are. In "x = 1; y = 2;  two" the semicolon is at index 5, so
// the name begins at index 8. A line without one behaves as if it were at index -1: the statement
// is empty and the name begins at index 2.
TEST(LayerModeFile, DefiningLinesGiveStatementAndName)
{
    const layer_modes m = layer_modes_of(
        "a = b;//first line, never a mode\n"
        "// a comment\n"
        "\n"
        "BUFCOL = LAYCOL;//copy\r\n"
        "no semicolon here\r\n"
        "x = 1; y = 2;  two\n"
        "last;//unterminated");
    // Seven lines give four modes: the first line, the comment and the empty line are passed over.
    ASSERT_EQ(m.lines.size(), 4u);
    ASSERT_EQ(m.names.GetCount(), 4u);
    EXPECT_EQ(m.lines[0], "BUFCOL = LAYCOL;");
    EXPECT_EQ(m.names[0], "copy");
    EXPECT_EQ(m.lines[1], "");
    EXPECT_EQ(m.names[1], " semicolon here");
    EXPECT_EQ(m.lines[2], "x = 1;");
    EXPECT_EQ(m.names[2], " = 2;  two");
    EXPECT_EQ(m.lines[3], "last;");
    EXPECT_EQ(m.names[3], "unterminated");
    // The input mixes both kinds of line ending; a carriage return left behind would end up in
    // shader source or in a drop-down entry.
    for (size_t i = 0; i < m.lines.size(); ++i) {
        EXPECT_EQ(m.lines[i].find('\r'), std::string::npos);
        EXPECT_EQ(m.names[i].Find('\r'), wxNOT_FOUND);
    }
    EXPECT_TRUE(layer_modes_of("a = b;//only line\n").lines.empty());
}

// A name that is no GLSL identifier would break the whole mix program: it is
// refused, with its line, and the other modes stay.
TEST(WipeModeFile, NamesAndCodeFollowTheMarkersAndNamesThatAreNoIdentifiersAreRefused)
{
    struct {
        const char *text;
        std::vector<std::string> names;
        std::string code;
        std::vector<int> refused_lines;
    } cases[] = {
        {"//--header is never read", {}, "", {}},
        {"h\n//--\n", {}, "", {2}},
        {"h\n//---x\n// --y\n//plain\n\n   \r\nvec2 a;\r\n", {}, "   \nvec2 a;\n", {2}},
        {"h\n//--one\n//--two\ncode one\ncode two", {"one", "two"}, "code one\ncode two\n", {}},
        {"h\r//--cr\rcode\r", {"cr"}, "code\n", {}},
        {"h\n//--fade\n//--fa de\n//--2x\n//--a__b\n//--wipe_2", {"fade", "wipe_2"}, "", {3, 4, 5}},
    };
    // In the third case "//---x" is a marker with the bad name "-x", "// --y" is an ordinary
    // comment and is dropped, and so is the empty line. The line of three blanks counts as code
    // and is kept. Kept code lines always end in one newline, even if the text's last line had
    // none.
    for (const auto &c : cases) {
        kro_test::error_capture errors;
        kro_log_sink *before = kro_set_log_sink(&errors);
        wxArrayString names;
        std::string code;
        kro_trackmanager::parse_wipe_modes(c.text, names, code);
        // The old sink is put back before the first check, because a failing ASSERT leaves the
        // function and the log would go on pointing at the local capture.
        kro_set_log_sink(before);
        ASSERT_EQ(names.GetCount(), c.names.size()) << c.text;
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(names[i].ToStdString(), c.names[i]) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        // One error per refused name, in the order of the lines.
        ASSERT_EQ(errors.errors.size(), c.refused_lines.size()) << c.text;
        for (size_t i = 0; i < c.refused_lines.size(); ++i)
            EXPECT_NE(errors.errors[i].find("line " + std::to_string(c.refused_lines[i]) + ":"), std::string::npos)
                << errors.errors[i];
    }
    // The names refused above were reported as errors, so the error counters and the last error
    // text in the shared settings are set back to their neutral values for the tests that follow.
    singleton_ref<kro_config> cfg;
    cfg->set_int("/stability/", "allerrcount", 0);
    cfg->set_int("/stability/", "lasterrcount", 0);
    cfg->set_string("/stability/", "lasterror", "noerror");
}

using TrackManagerModes = show_test<>;

// Runs the parsers on the real files through the manager's constructor. The count check guards the
// pairing of lines and names, and the child called "Mode" shows that the track built its wipe
// drop-down.
TEST_F(TrackManagerModes, ShippedFilesFillTheTablesAndTheDropDowns)
{
    ASSERT_GE(manager->layer_mode_names.GetCount(), 7u);
    EXPECT_EQ(manager->layer_mode_names[0], "alpha blend");
    EXPECT_EQ(manager->layer_mode_lines.size(), manager->layer_mode_names.GetCount());
    ASSERT_GE(manager->wipe_mode_names.GetCount(), 2u);
    EXPECT_EQ(manager->wipe_mode_names[0], "fade");
    EXPECT_NE(manager->wipe_code.find("coord_fade"), std::string::npos);
    EXPECT_TRUE(manager->track(0)->find_child("Mode"));
}

TEST_F(TrackManagerModes, MissingFilesAreReportedAndLeaveEmptyTables)
{
    kro_test::temp_dir empty("kro_nomodes");
    kro_test::error_capture errors;
    // The capture has to be in place before the new manager is made, since both files are read,
    // and both errors reported, during its construction: wipe modes first, then layer modes.
    kro_log_sink *before = kro_set_log_sink(&errors);
    manager.reset();
    manager.reset(new kro_trackmanager(empty.path()));
    kro_set_log_sink(before);
    ASSERT_EQ(errors.errors.size(), 2u);
    EXPECT_NE(errors.errors[0].find("Wipe modes file corrupt, please re-install"), std::string::npos);
    EXPECT_NE(errors.errors[1].find("Layer modes file corrupt, please re-install"), std::string::npos);
    EXPECT_TRUE(manager->layer_mode_lines.empty());
    EXPECT_FALSE(manager->track(0)->find_child("Mode"));
    // A layer still gets its declarations, and no statement.
    EXPECT_EQ(kro_track::blend_line(0, 2, "", "", "c"), "");
    first_track().place_clip(clip_pointer(), 2);
    EXPECT_NE(first_track().fragment_text().find("uniform sampler2D L2;"), std::string::npos);
}

using BlendLine = show_test<>;

// BUFCOL becomes the given accumulator name, LAYCOL the texture read of the slot and OPACITY the
// slot's opacity uniform. Slot 5 therefore gives L5, gl_TexCoord[5] and opacityL5.
TEST_F(BlendLine, PlaceholdersAreReplacedAndOutOfRangeTakesTheLast)
{
    manager->layer_mode_lines = {"BUFCOL = LAYCOL * OPACITY + BUFCOL * (1.0 - OPACITY);", "BUFCOL = BUFCOL;",
                                 "BUFCOL = max(BUFCOL, LAYCOL);"};
    EXPECT_EQ(kro_track::blend_line(0, 2, "", "", "c"),
              "c = texture2D(L2,gl_TexCoord[2].xy) * opacityL2 + c * (1.0 - opacityL2);");
    // The third and fourth arguments are wrapped around the texture coordinate, so "p(" and ")"
    // turn it into a call of p.
    EXPECT_EQ(kro_track::blend_line(0, 5, "p(", ")", "acc"),
              "acc = texture2D(L5,p(gl_TexCoord[5].xy)) * opacityL5 + acc * (1.0 - opacityL5);");
    // The table has three entries, so 2 is the last valid index; 3, 99 and also -1 fall back to it
    // instead of reading outside the table.
    for (int mode : {2, 3, 99, -1})
        EXPECT_EQ(kro_track::blend_line(mode, 0, "", "", "c"), "c = max(c, texture2D(L0,gl_TexCoord[0].xy));")
            << mode;
}

// An empty track still yields a complete program that outputs opaque black.
TEST_F(BlendLine, ProgramTextsForSlotsOneAndSixAndForAnEmptyTrack)
{
    manager->layer_mode_lines = {"BUFCOL = LAYCOL;"};
    EXPECT_EQ(first_track().fragment_text(),
              "\nvoid main()\n{\n\tvec4 c = vec4(0.0,0.0,0.0,1.0);\n\tgl_FragColor = c;\n}\n\n");
    // Slot 6 is filled before slot 1, yet the expected text blends 1 first: the order comes from
    // the slot number. Only used slots get their two uniforms.
    first_track().place_clip(clip_pointer(), 6);
    first_track().place_clip(clip_pointer(), 1);
    EXPECT_EQ(first_track().fragment_text(),
              "\nuniform sampler2D L1;\nuniform float opacityL1;\nuniform sampler2D L6;\nuniform float opacityL6;\n"
              "void main()\n{\n\tvec4 c = vec4(0.0,0.0,0.0,1.0);\n"
              "\tc = texture2D(L1,gl_TexCoord[1].xy);\n\tc = texture2D(L6,gl_TexCoord[6].xy);\n"
              "\tgl_FragColor = c;\n}\n\n");
    std::string vertex = "void main(void){\ngl_Position= gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                         "gl_FrontColor = gl_Color;\n";
    // The vertex text sets texture coordinates for all eight slots whether or not they are used,
    // so one vertex text fits every fragment text.
    for (int j = 0; j < 8; ++j)
        vertex += "gl_TexCoord[" + std::to_string(j) + "] = gl_TextureMatrix[" + std::to_string(j) +
                  "] * gl_MultiTexCoord" + std::to_string(j) + ";\n";
    EXPECT_EQ(kro_track::vertex_text(), vertex + "} //vertexshader end\n");
}

// Every shipped mode in every slot, the vertex text, and the output mix of
// two tracks with each shipped wipe mode pass the reference GLSL compiler.
using ShippedShaders = show_test<>;

// The stage is used as the file extension, from which glslangValidator picks the kind of shader;
// -d makes it read source without a version line as desktop GLSL instead of ES. On failure the
// comma expression first records the compiler's log and the source, then yields false.
bool glsl_accepted(const std::string &source, const char *stage)
{
    kro_test::temp_dir dir("kro_glsl");
    const std::string file = dir.file(std::string("shader.") + stage);
    kro_test::write_file(file, source);
    return kro_test::run_shell("glslangValidator -d '" + file + "' > '" + dir.file("log") + "' 2>&1") == 0 ||
           (ADD_FAILURE() << kro_test::read_file(dir.file("log")) << source, false);
}

TEST_F(ShippedShaders, PassTheReferenceCompiler)
{
    // With an empty table the loop below would run zero times and the test would pass without
    // checking a mode.
    ASSERT_FALSE(manager->layer_mode_lines.empty());
    EXPECT_TRUE(glsl_accepted(kro_track::vertex_text(), "vert"));
    for (int mode = 0; mode < int(manager->layer_mode_lines.size()); ++mode) {
        // Fills all eight slots and gives each the same mode, so one compilation covers that mode
        // in every slot. In later rounds the new layers replace those of the round before.
        for (int slot = 0; slot < 8; ++slot)
            first_track().place_clip(clip_pointer(), slot);
        for (int slot = 0; slot < 8; ++slot)
            first_track().layer(slot)->mode_choice.set_selection(mode);
        EXPECT_TRUE(glsl_accepted(first_track().fragment_text(), "frag")) << mode;
    }
    // The output stage's mix program as it is made: every wipe mode on
    // each of two tracks, and the modes side by side.
    EXPECT_TRUE(glsl_accepted(kro_render::mix_vertex_text(), "vert"));
    const size_t wipes = manager->wipe_mode_names.GetCount();
    for (size_t w = 0; w < wipes; ++w) {
        const std::string name = manager->wipe_mode_names[w].ToStdString();
        // Pairs each wipe mode with the next and the last with the first. With three modes the
        // pairs are 0-1, 1-2 and 2-0, so each mode is compiled once for the first track and once
        // for the second.
        const std::string other = manager->wipe_mode_names[(w + 1) % wipes].ToStdString();
        const std::string mix = kro_render::mix_fragment_text(manager->wipe_code, {name, other});
        EXPECT_TRUE(glsl_accepted(mix, "frag")) << name;
    }
}

// --- the manager itself

class TrackManagerOps : public show_test<> {
protected:
    // The settings live as long as this test holds the store.
    void make_with(int count, bool crossfade_on_start = true)
    {
        // The old manager is destroyed first, and the settings are written before the new one is
        // constructed, because it takes the track count and the crossfade start from them.
        manager.reset();
        cfg->set_int("/windows/misc/", "track_count", count);
        cfg->set_bool("/windows/misc/", "crossfadeonstart", crossfade_on_start);
        manager.reset(new kro_trackmanager);
    }
    // Writes back two tracks and crossfade on start, the setup that other tests on the shared
    // settings count on.
    void TearDown() override
    {
        manager.reset();
        cfg->set_int("/windows/misc/", "track_count", 2);
        cfg->set_bool("/windows/misc/", "crossfadeonstart", true);
        show_test<>::TearDown();
    }
    singleton_ref<kro_config> cfg;
    // Hands out a plain pointer, which dangles as soon as make_with or TearDown destroys the
    // manager; fetch it again after each make_with.
    kro_track *at(int i) { return manager->track(i).get(); }
};

// With four tracks each one owns a band 0.25 wide. 0.99 falls into band 3 and is stored as its
// centre, 3.5 / 4 = 0.875. Values such as 2.0 and 7.0 are read as track numbers counted from 1, so
// 2.0 selects index 1 and 7.0 is limited to the last track.
TEST_F(TrackManagerOps, ValueSelectsTheTrackAndStoresTheBandCentre)
{
    make_with(4);
    struct {
        float x;
        int index;
        float stored;
    } cases[] = {{0.99f, 3, 0.875f}, {2.0f, 1, 0.375f}, {7.0f, 3, 0.875f}, {0.0f, 0, 0.125f},
                 {-5.0f, 0, 0.125f}, {1e30f, 3, 0.875f}, {-INFINITY, 0, 0.125f}};
    for (const auto &c : cases) {
        manager->set_value(c.x);
        EXPECT_EQ(manager->active_track_index(), c.index) << c.x;
        EXPECT_FLOAT_EQ(manager->get_value(), c.stored) << c.x;
    }
    // Selects a track that is neither the first nor the last, so that a NaN treated as too small
    // or too large would be noticed; it must leave the selection as it is.
    manager->set_value(2.0f);
    manager->set_value(NAN);
    EXPECT_EQ(manager->active_track_index(), 1);
}

TEST_F(TrackManagerOps, ActiveIndexAndMovingTracks)
{
    make_with(4);
    for (int i : {-1, 4, 100}) {
        // Starts from 0 each time, so that the 3 checked below comes from the call under test and
        // not from the previous round. Any index out of range, including -1, selects the last
        // track.
        manager->set_active_index(0);
        manager->set_active_index(i);
        EXPECT_EQ(manager->active_track_index(), 3) << i;
    }
    manager->set_active_index(3);
    kro_track *last = at(3), *first = at(0);
    // Moving the last track later wraps around: it trades places with the first one. The old first
    // track is then at 3, not at 1, so the tracks are exchanged and not shifted along.
    last->command(kro_track::code_move_later, 0, 0, 1);
    EXPECT_EQ(at(0), last);
    EXPECT_EQ(at(3), first);
    EXPECT_EQ(manager->active_track_index(), 3);  // the position, not the track
    at(0)->command(kro_track::code_move_earlier, 0, 0, -1);  // a drag moves nothing
    EXPECT_EQ(at(0), last);
    at(0)->command(kro_track::code_move_earlier, 0, 0, 1);
    EXPECT_EQ(at(3), last);
}

TEST_F(TrackManagerOps, CrossfadePairCouplesTwoFadersAndDropsTheOldest)
{
    // A single track has no partner, so no pair is formed and it starts at full value.
    make_with(1);
    EXPECT_TRUE(manager->crossfade_members().empty());
    EXPECT_FLOAT_EQ(at(0)->get_value(), 1.0f);

    // Of three tracks the first two form the pair and start at 1 and 0. From then on the partner
    // gets one minus the value that was set: 0.25 on the second gives 0.75 on the first, on its
    // fader as well.
    make_with(3);
    ASSERT_EQ(manager->crossfade_members().size(), 2u);
    EXPECT_FLOAT_EQ(at(0)->get_value(), 1.0f);
    EXPECT_FLOAT_EQ(at(1)->get_value(), 0.0f);
    at(1)->set_value(0.25f);
    EXPECT_FLOAT_EQ(at(0)->get_value(), 0.75f);
    EXPECT_FLOAT_EQ(at(0)->fader.get_value(), 0.75f);

    // The third track's toggle switched on by hand: track 2 leaves the pair.
    at(2)->crossfade_toggle.set_value(1.0f);
    at(2)->command(kro_track::code_crossfade, 1, 0, 1);
    EXPECT_LT(at(1)->crossfade_toggle.get_value(), 0.5f);
    EXPECT_GT(at(0)->crossfade_toggle.get_value(), 0.5f);
    // The pair now consists of the first and third track, so 0.1 here puts the first at 0.9.
    at(2)->set_value(0.1f);
    EXPECT_FLOAT_EQ(at(0)->get_value(), 0.9f);
    // Remembered to show that a track that has left the pair no longer moves when a member does.
    const float untouched = at(1)->get_value();
    at(0)->set_value(0.6f);
    EXPECT_FLOAT_EQ(at(2)->get_value(), 0.4f);
    EXPECT_FLOAT_EQ(at(1)->get_value(), untouched);

    // Two tracks would be enough for a pair, but the setting keeps it from being formed at the
    // start.
    make_with(2, false);
    EXPECT_TRUE(manager->crossfade_members().empty());
}

// A stored count of 0 is raised to 1, and the corrected number is written to the settings, so that
// they agree with the tracks that exist.
TEST_F(TrackManagerOps, TrackCountIsClampedAndWrittenBack)
{
    make_with(0);
    EXPECT_EQ(manager->track_count(), 1u);
    EXPECT_EQ(cfg->get_int("/windows/misc/", "track_count", 2), 1);
}

TEST_F(TrackManagerOps, LayersOfAnyTrackAndOfTheActiveOne)
{
    make_with(2);
    // There is no track 5, so nothing is placed and the selection stays; a successful placement,
    // as two lines below, also makes its track the active one.
    EXPECT_FALSE(manager->place_clip(clip_pointer(), 5, -33));
    EXPECT_EQ(manager->active_track_index(), 0);
    kro_wptr<kro_layer> on_second = manager->place_clip(clip_pointer(), 1, -33);
    ASSERT_TRUE(on_second);
    EXPECT_EQ(manager->active_track_index(), 1);
    // Both counts refer to the active track alone: one layer used and seven slots free, not the
    // fifteen free slots of both tracks together.
    EXPECT_EQ(manager->used_layer_count(), 1);
    EXPECT_EQ(manager->free_layer_count(), 7);
    EXPECT_EQ(manager->active_track_layer(0), on_second);

    // A layer that sits on no track is refused, and so is an empty pointer.
    kro_layer stray;
    EXPECT_FALSE(manager->delete_layer(kro_wptr<kro_layer>(&stray)));
    EXPECT_FALSE(manager->release_layer(manager->track(0), kro_wptr<kro_layer>()));
    // Makes the other track active, so that the deletion succeeds only if the search goes beyond
    // the active track.
    manager->set_active_index(0);
    EXPECT_TRUE(manager->delete_layer(on_second));  // found on the other track
    EXPECT_FALSE(on_second);
}

TEST_F(TrackManagerOps, ChangesRequestASnapshotAndARecompose)
{
    int requests = 0;
    // The hook captures the local counter by reference, so it has to be cleared before the test
    // returns. A change reported for an empty track pointer must not count as a request.
    trackmanager_hooks.request_snapshot = [&] { ++requests; };
    first_track().recompose = false;
    manager->track_changed(manager->track(0));
    EXPECT_TRUE(first_track().recompose);
    EXPECT_EQ(requests, 1);
    manager->track_changed(kro_wptr<kro_track>());
    EXPECT_EQ(requests, 1);
    trackmanager_hooks.request_snapshot = nullptr;
}

// Path numbers count from 1: track index 1 and slot 2 become track/2/layer/3. The last part is the
// control's tooltip text.
TEST_F(TrackManagerOps, PathsAndValuesOfWidgetsInsideTracks)
{
    make_with(2);
    manager->place_clip(clip_pointer(), 1, 2);
    kro_layer *layer = at(1)->layer(2).get();
    const kro_wptr<kro_widget> owner(layer), slider(&layer->opacity_slider);
    EXPECT_EQ(manager->widget_osc_path(owner, slider),
              "/kro/track/2/layer/3/" + std::string(layer->opacity_slider.get_tooltip().utf8_str()));
    // A path exists only if the owner really contains the control; asked through the wrong track,
    // the result is an empty string.
    EXPECT_EQ(manager->widget_osc_path(kro_wptr<kro_widget>(at(0)), slider), "");

    // The resolver walks the same paths both ways.
    kro_widgetresolver resolver;
    EXPECT_EQ(resolver.get_path(slider), manager->widget_osc_path(owner, slider));
    EXPECT_EQ(resolver.resolve_path("/kro/track/2/layer/3"), owner);
    EXPECT_EQ(resolver.resolve_path("/kro/track/2/layer/3/Opacity"), slider);
    EXPECT_EQ(resolver.resolve_path("/kro/track/2/layer/3/clip"), kro_wptr<kro_widget>(clip.get()));
    // The clip and its media lead to the same widget, the clip itself.
    EXPECT_EQ(resolver.resolve_path("/kro/track/2/layer/3/clip/media"), kro_wptr<kro_widget>(clip.get()));
    EXPECT_EQ(resolver.resolve_path("/kro/track/2/layer/3/clip/keyout"), kro_wptr<kro_widget>(&clip->keyout_slider));
    // The effect slots' choices, counted from 1; the panel is built for them.
    EXPECT_EQ(resolver.resolve_path("/kro/track/2/layer/3/clip/effect/2/choice/1"), clip->menu_choice(1));
    EXPECT_TRUE(clip->menu_choice(1));
    // An effect position past the clip's chain resolves to nothing, whichever kind of control is
    // asked for.
    EXPECT_FALSE(resolver.resolve_path("/kro/track/2/layer/3/clip/effect/5/choice/1"));
    EXPECT_FALSE(resolver.resolve_path("/kro/track/2/layer/3/clip/effect/9/param/1"));  // outside the chain
    EXPECT_EQ(resolver.resolve_path("/kro/track/2"), kro_wptr<kro_widget>(at(1)));
    EXPECT_EQ(resolver.resolve_path("/kro/track"), kro_wptr<kro_widget>(at(1)));  // the active track
    EXPECT_EQ(resolver.resolve_path("/kro/track/2/Fader"), kro_wptr<kro_widget>(&at(1)->fader));
    EXPECT_FALSE(resolver.resolve_path("/kro/track/3"));
    // Resolving a layer path into an empty slot finds nothing and creates nothing, unlike the
    // fixture path that follows.
    EXPECT_FALSE(resolver.resolve_path("/kro/track/1/layer/1/Opacity"));
    // A fixture's empty slot gets a layer: fixture 6 is track 2, slot 1.
    EXPECT_TRUE(resolver.resolve_path("/kro/fixture/6"));
    EXPECT_TRUE(at(1)->layer(1));

    std::map<std::string, float> values;
    manager->collect_widget_values("/kro/", values);
    EXPECT_FLOAT_EQ(values.at("/kro/trackmanager"), 0.5f);
    EXPECT_EQ(values.count("/kro/track/1/"), 1u);
    // The collected keys have their own spelling: this one ends in a lower-case opacity, while the
    // path resolved above ends in Opacity.
    EXPECT_EQ(values.count("/kro/track/2/layer/3/opacity"), 1u);
}

}  // namespace

namespace {

// An effect with one colour control, in a pack written with Python's zipfile.
class GlClipAddresses : public show_test<with_gl_context<widget_test>> {
protected:
    // Builds the effect pack before the registry, which is handed the finished directory. The base
    // class comes first, as it provides the GL context and the show objects.
    void SetUp() override
    {
        show_test<with_gl_context<widget_test>>::SetUp();
        const std::string krf = dir.file("fx.krf"), py = dir.file("pack.py");
        // The step call yields 1 for any red value of at least -1, so the output is simply the
        // tint colour, while the input texture remains in use by the program.
        kro_test::write_file(krf, R"(uniform sampler2D kro_tex_plus_0_kro;
uniform vec4 kro_colorcontrol_Tint_1_0x5_0_0_kro;
void main()
{
    gl_FragColor = kro_colorcontrol_Tint_1_0x5_0_0_kro * step(-1.0, texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st).r);
}
)");
        // The script stores the shader under effects/ inside the archive. The triple-quoted raw
        // strings let the temporary paths pass into Python without escaping.
        kro_test::write_file(py, "import zipfile\nz = zipfile.ZipFile(r'''" + dir.file("Tint.fxpack") +
                                     "''', 'w')\nz.write(r'''" + krf + "''', 'effects/fx.krf')\nz.close()\n");
        ASSERT_EQ(kro_test::run_shell("python3 '" + py + "'"), 0);
        global_effectregistry = new kro_effectregistry(dir.file(""));
    }
    // The clip goes before the registry, because its chain names an effect from there; the global
    // pointer is then cleared so that later tests do not find a deleted registry.
    void TearDown() override
    {
        clip.reset();
        delete global_effectregistry;
        global_effectregistry = nullptr;
        show_test<with_gl_context<widget_test>>::TearDown();
    }
    // As a member it is destroyed after TearDown, so the pack's directory outlasts the registry
    // that was made from it.
    kro_test::temp_dir dir{"kro_clipaddresses"};
};

TEST_F(GlClipAddresses, ColourControlsOfAClipsEffectAndTheirChannels)
{
    manager->place_clip(clip_pointer(), 0, 0);
    // The chain is counted from 0 in code and from 1 in paths: Tint at index 1 is effect/2, and
    // its colour control 0 is color/1.
    clip->effect_chain = {"0-No-Effect", "Tint"};
    const kro_wptr<kro_widget> picker = clip->effect_color_control(1, 0);
    ASSERT_TRUE(picker);
    kro_widgetresolver resolver;
    EXPECT_EQ(resolver.resolve_path("/kro/track/1/layer/1/clip/effect/2/color/1"), picker);
    const kro_wptr<kro_widget> red = resolver.resolve_path("/kro/track/1/layer/1/clip/effect/2/color/1/red");
    ASSERT_TRUE(red);
    // The cast to a reference throws if the control is not a colour picker. The channel name must
    // lead to that picker's own slider, not to a copy.
    EXPECT_EQ(red.get(), &dynamic_cast<kro_colorpicker &>(*picker.get()).red_slider);
    // Neither an unknown channel name nor a second colour control, which this effect does not
    // have, falls back to the existing picker.
    EXPECT_FALSE(resolver.resolve_path("/kro/track/1/layer/1/clip/effect/2/color/1/purple"));
    EXPECT_FALSE(resolver.resolve_path("/kro/track/1/layer/1/clip/effect/2/color/2"));
    EXPECT_FALSE(resolver.resolve_path("/kro/track/1/layer/1/clip/effect/3/color/1"));  // outside the chain
}

}  // namespace

namespace {

// A clip's effect controls have numeric paths that the resolver walks back,
// so that learning and feedback reach the effect's slider.
using GlTrackManagerEffectPaths = with_gl_context<show_test<>>;

// Checks both directions: the manager turns an effect's slider into a path, and the resolver leads
// that path back to the same slider.
TEST_F(GlTrackManagerEffectPaths, AnEffectSlidersPathResolvesToIt)
{
    kro_test::temp_dir packs("kro_effectpaths");
    const std::string source = packs.file("fx.krf"), script = packs.file("pack.py");
    kro_test::write_file(source, "uniform sampler2D kro_tex_plus_0_kro;\n"
                                 "uniform float kro_vertslider_Gain_0_1_1_kro;\n"
                                 "uniform float kro_vertslider_Mix_0_1_1_kro;\n"
                                 "void main() { gl_FragColor = texture2D(kro_tex_plus_0_kro, gl_TexCoord[0].st) *"
                                 " kro_vertslider_Gain_0_1_1_kro * kro_vertslider_Mix_0_1_1_kro; }\n");
    kro_test::write_file(script, "import zipfile\nz = zipfile.ZipFile(r'''" + packs.file("Two.fxpack") +
                                     "''', 'w')\nz.write(r'''" + source + "''', 'effects/fx.krf')\nz.close()\n");
    ASSERT_EQ(kro_test::run_shell("python3 '" + script + "'"), 0);
    global_effectregistry = new kro_effectregistry(packs.path() + "/");
    manager->place_clip(clip_pointer(), 0, 1);
    clip->effect_chain = {"Gone", "Two"};  // an effect without controls is counted all the same
    // Index 1 in the chain and parameter 1 are the pack "Two" and the second of its two sliders,
    // hence effect/2/param/2; the clip is in slot 1, hence layer/2.
    const kro_wptr<kro_widget> second = clip->effect_param_control(1, 1);
    ASSERT_TRUE(second);
    const kro_wptr<kro_widget> owner(clip.get());
    EXPECT_EQ(manager->widget_osc_path(owner, second), "/kro/track/1/layer/2/clip/effect/2/param/2");
    kro_widgetresolver resolver;
    EXPECT_EQ(resolver.resolve_path(manager->widget_osc_path(owner, second)), second);
    // The clip's own controls keep their names.
    EXPECT_EQ(manager->widget_osc_path(owner, kro_wptr<kro_widget>(&clip->keyout_slider)),
              "/kro/track/1/layer/2/clip/" + std::string(clip->keyout_slider.get_tooltip().utf8_str()));
    // The chain is emptied before the registry is deleted, so the clip, which lives on until the
    // fixture ends, no longer names effects from it.
    clip->effect_chain.clear();
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

}  // namespace
