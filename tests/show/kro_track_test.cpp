/*
 * Exercises a track's eight layer slots, its value and fader, and the way it is written to XML and
 * rebuilt from it. The tests run on the show_test fixture, whose manager starts with two tracks; a
 * clip placed in a slot becomes a layer, which leaves either at once or through a queue worked off
 * by flush_deleted_layers. The snapshot tests add a live editor and a media cache, because
 * applying a snapshot creates clips, and feed hand-built Clip and Layer elements to
 * apply_snapshot. A weak pointer that turns false is the proof that a layer was really deleted.
 */
#include "show/kro_track.h"

#include <algorithm>
#include <string>
#include <vector>

#include <tinyxml.h>

#include <gtest/gtest.h>

#include "kro_show_fixture.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_editor.h"
#include "show/kro_patch.h"

namespace {

using TrackSlots = show_test<>;
using Track = show_test<>;
using TrackManager = show_test<>;

// Indexes outside 0 and 1 give an empty pointer. Looking up an empty pointer gives index 0, the
// same number as the first track, so the result 0 alone does not tell a caller that the track was
// found.
TEST_F(TrackManager, CreatesTheConfiguredTracksByName)
{
    ASSERT_EQ(manager->track_count(), 2u);
    EXPECT_EQ(manager->track(0)->get_name(), "/kro/track/1");
    EXPECT_EQ(manager->track(1)->get_name(), "/kro/track/2");
    EXPECT_FALSE(manager->track(2));
    EXPECT_FALSE(manager->track(-1));
    EXPECT_EQ(manager->index_of_track(manager->track(1)), 1);
    EXPECT_EQ(manager->index_of_track(kro_wptr<kro_track>()), 0);
    EXPECT_TRUE(manager->is_active_track(manager->track(0)));
    manager->set_active_track(manager->track(1));
    EXPECT_EQ(manager->active_track_index(), 1);
}

// A slot of -33 asks for the lowest free slot. After 0, 1 and 2 are filled and 1 is deleted, the
// next clip goes into 1 and not 3; the loop then adds five more, for 3 to 7, which makes the track
// full.
TEST_F(TrackSlots, FirstFreeSlotsFillInOrderUntilFull)
{
    kro_track &t = first_track();
    for (int expected : {0, 1, 2}) {
        kro_wptr<kro_layer> l = t.place_clip(clip_pointer(), -33);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->position_in_stack, expected);
        EXPECT_EQ(t.active_layer_index(), expected);
    }
    EXPECT_TRUE(t.delete_layer_at(1));
    EXPECT_EQ(t.place_clip(clip_pointer(), -33)->position_in_stack, 1);
    for (int i = 3; i < 8; ++i)
        t.place_clip(clip_pointer(), -33);
    // Cleared by hand, because the successful placements before it may have set it; only then does
    // a false afterwards show that the refused clip caused no rebuild.
    t.recompose = false;
    EXPECT_FALSE(t.place_clip(clip_pointer(), -33));  // the ninth
    EXPECT_FALSE(t.recompose);
    EXPECT_FALSE(t.delete_layer_at(8));
    EXPECT_FALSE(t.delete_layer_at(-1));
}

// A slot number past the end is pulled back to the last slot, so 9 becomes 7. Placing into an
// occupied slot deletes the old layer immediately instead of queueing it as release_layer does.
TEST_F(TrackSlots, AGivenSlotIsClampedAndReplacedAtOnce)
{
    kro_track &t = first_track();
    kro_wptr<kro_layer> high = t.place_clip(clip_pointer(), 9);
    EXPECT_EQ(high->position_in_stack, 7);
    kro_wptr<kro_layer> old = t.place_clip(clip_pointer(), 2);
    // Moves the selection away to slot 5, so that the active index of 2 checked at the end has to
    // come from the replacement itself.
    t.place_clip(clip_pointer(), 5);
    kro_wptr<kro_layer> replacement = t.place_clip(clip_pointer(), 2);
    EXPECT_FALSE(old);  // deleted, not queued
    EXPECT_EQ(t.queued_layer_count(), 0u);
    EXPECT_EQ(t.layer(2), replacement);
    EXPECT_EQ(t.active_layer_index(), 2);
    // The number that means "first free" when placing is no slot when reading, so it yields an
    // empty pointer.
    EXPECT_FALSE(t.layer(-33));
}

// Releasing empties the slot at once but keeps the layer alive in a queue. With a, c and b
// released in that order, each flush called with false deletes one layer from the newest end: b,
// then c, then a.
TEST_F(TrackSlots, ReleasedLayersGoOnePerPaintNewestFirst)
{
    kro_track &t = first_track();
    kro_wptr<kro_layer> a = t.place_clip(clip_pointer(), -33);
    kro_wptr<kro_layer> b = t.place_clip(clip_pointer(), -33);
    kro_wptr<kro_layer> c = t.place_clip(clip_pointer(), -33);
    t.select_layer(2);
    EXPECT_TRUE(t.release_layer(a));  // another layer was active: still no selection after
    EXPECT_EQ(t.active_layer_index(), -33);
    EXPECT_FALSE(t.layer(0));
    EXPECT_TRUE(a);  // queued, alive
    t.release_layer(c);
    t.release_layer(b);
    // An empty pointer is refused and adds nothing to the queue; otherwise the first flush below
    // would spend its turn on it and b would survive.
    EXPECT_FALSE(t.release_layer(kro_wptr<kro_layer>()));

    t.flush_deleted_layers(false);
    EXPECT_FALSE(b);
    EXPECT_TRUE(a && c);
    t.flush_deleted_layers(false);
    EXPECT_FALSE(c);
    EXPECT_TRUE(a);
    t.flush_deleted_layers(false);
    EXPECT_FALSE(a);
}

// A swap must change both the slot table and each layer's position_in_stack, and it must ask for a
// rebuild, since the shader text names its samplers by slot. The selection belongs to the slot:
// index 5 meant b before the swap and means a after it.
TEST_F(TrackSlots, SwapRenumbersAndRebuilds)
{
    kro_track &t = first_track();
    kro_wptr<kro_layer> a = t.place_clip(clip_pointer(), 0);
    kro_wptr<kro_layer> b = t.place_clip(clip_pointer(), 5);
    t.recompose = false;
    EXPECT_TRUE(t.swap_layers(0, 5));
    EXPECT_EQ(t.layer(0), b);
    EXPECT_EQ(b->position_in_stack, 0);
    EXPECT_EQ(a->position_in_stack, 5);
    EXPECT_TRUE(t.recompose);
    EXPECT_EQ(t.active_layer_index(), 5);  // the number stays

    // With 8 one past the last slot and -1 below the first, both calls must be refused before
    // anything is moved, so b stays in slot 0 and no rebuild is asked for.
    t.recompose = false;
    EXPECT_FALSE(t.swap_layers(0, 8));
    EXPECT_FALSE(t.swap_layers(-1, 3));
    EXPECT_EQ(t.layer(0), b);
    EXPECT_FALSE(t.recompose);
}

// Layers whose chain toggle is on form a set in which a transform slider moved on one member moves
// on the others. The layer named loose never joins and so keeps the slider's starting value of
// 0.5.
TEST_F(TrackSlots, ChainedLayersFollowTransformSlidersOnly)
{
    kro_track &t = first_track();
    kro_wptr<kro_layer> a = t.place_clip(clip_pointer(), -33);
    kro_wptr<kro_layer> b = t.place_clip(clip_pointer(), -33);
    kro_wptr<kro_layer> c = t.place_clip(clip_pointer(), -33);
    kro_wptr<kro_layer> loose = t.place_clip(clip_pointer(), -33);
    for (const kro_wptr<kro_layer> &l : {a, b, c})
        l->chain_toggle.set_value(1);  // the toggle's command puts the layer into the set
    EXPECT_TRUE(t.in_transform_set(b.get()));

    a->translation_x_slider.set_value(0.8f);
    EXPECT_FLOAT_EQ(b->translation_x_slider.get_value(), 0.8f);
    EXPECT_FLOAT_EQ(c->translation_x_slider.get_value(), 0.8f);
    EXPECT_FLOAT_EQ(loose->translation_x_slider.get_value(), 0.5f);

    // The repeat mode is not passed on through the set: a is switched to 2 and reports it, while b
    // stays at 0.
    a->repeat_mode_choice.set_selection(2);
    a->command(kro_layer::code_mode, 0, 0, 1);
    EXPECT_EQ(b->repeat_mode_choice.get_selection(), 0);

    // Leaving comes before the rotation changes, so c must still show its untouched 0.5 while b,
    // still a member, follows to 0.25.
    c->chain_toggle.set_value(0);
    a->rotation_slider.set_value(0.25f);
    EXPECT_FLOAT_EQ(b->rotation_slider.get_value(), 0.25f);
    EXPECT_FLOAT_EQ(c->rotation_slider.get_value(), 0.5f);  // left the set
}

// The track's value is held within 0 to 1 and its fader mirrors it: 1.4 is stored and shown as
// 1.0.
TEST_F(Track, ValueFaderAndRemoteInput)
{
    kro_track &t = first_track();
    t.set_value(1.4f);
    EXPECT_FLOAT_EQ(t.get_value(), 1.0f);
    EXPECT_FLOAT_EQ(t.fader.get_value(), 1.0f);

    // What the fader's own set_value sends (a click, a peer) and a drag
    // both give the track the value the fader shows.
    t.fader.kro_widget::set_value(0.3);
    // The qualified call above bypasses any override in the fader's own class, so the new position
    // is in place before the command arrives, and the track has to read 0.3 from the fader.
    t.command(kro_track::code_fader, 0, 0, 4);
    EXPECT_FLOAT_EQ(t.get_value(), 0.3f);
    t.fader.kro_widget::set_value(0.6);
    t.command(kro_track::code_fader, 0, 0, -1);
    EXPECT_FLOAT_EQ(t.get_value(), 0.6f);

    // A message without an argument is accepted and sets the value to 0. One with a number sets
    // that number, and one with text is refused and leaves the value as it was.
    EXPECT_TRUE(send_osc(t));
    EXPECT_FLOAT_EQ(t.get_value(), 0.0f);
    EXPECT_TRUE(send_osc(t, 0.75f));
    EXPECT_FLOAT_EQ(t.get_value(), 0.75f);
    EXPECT_FALSE(send_osc(t, "load"));
    EXPECT_FLOAT_EQ(t.get_value(), 0.75f);
}

// The first track is active at the start, so index 1 afterwards can only come from the press on
// the second track.
TEST_F(Track, PressMakesTheTrackActive)
{
    kro_track &second = *manager->track(1).get();
    t_widget_mouse_event press = event_of(mouse_press);
    second.handle_mouse(press);
    EXPECT_EQ(manager->active_track_index(), 1);
}

// Paths count layers from 1, so the clip in slot 2 is reported under layer/3. The track's own
// value is stored under the bare prefix, with its trailing slash.
TEST_F(Track, CollectsItsValueAndItsLayers)
{
    kro_track &t = first_track();
    t.place_clip(clip_pointer(), 2);
    std::map<std::string, float> values;
    t.collect_values("/kro/track/1/", values);
    EXPECT_FLOAT_EQ(values["/kro/track/1/"], 1.0f);
    EXPECT_TRUE(values.count("/kro/track/1/layer/3/opacity"));
    EXPECT_TRUE(values.count("/kro/track/1/layer/3/clip/mode"));
    // The exact total of 14 also catches values reported twice under different names or left out;
    // a control added to the report of a layer or a clip changes this sum.
    EXPECT_EQ(values.size(), 1u + 7u + 6u);  // the track, the layer, its clip
}

// --- XML and snapshots

using TrackXml = show_test<>;

// Prints a node and its children without indentation or line breaks, so that the tests can compare
// element order as one string. The result is a copy, because the printer's buffer ends with this
// function.
std::string xml_text(const TiXmlNode &node)
{
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    node.Accept(&printer);
    return printer.CStr();
}

TEST_F(TrackXml, ControlsFormRoundTripsAndKeepsTheValueDuringStartUp)
{
    kro_track &t = first_track();
    ASSERT_GE(t.wipe_mode_names.GetCount(), 3u);
    // Both tracks leave the crossfade pair first; as partners, setting the value of one would move
    // the other and spoil the numbers checked below.
    manager->set_crossfade_member(manager->track(0), false);
    manager->set_crossfade_member(manager->track(1), false);
    t.set_value(0.5f);
    t.wipe_mode_choice.set_selection(2);
    t.crossfade_toggle.set_value(1);
    TiXmlElement parent("Set");
    t.save_xml(&parent);
    // The id is written with at least six digits, so 42 would appear as 000042.
    const std::string id = wxString::Format("%.6d", t.get_id()).utf8_string();
    const std::string text = xml_text(*parent.FirstChildElement());
    // rfind with position 0 tests for a prefix: the result is 0 only if the text starts with it.
    // The next two searches then fix the order of the blocks: layer modes, crossfade, and last the
    // track's own InnerWidget.
    EXPECT_EQ(text.rfind("<Track Value=\"0.5\"><Layermodes><Choice2 value=\"2\"><InnerWidget ", 0), 0u) << text;
    const size_t crossfade = text.find("</Layermodes><Crossfade><Choice value=\"1\"><InnerWidget ");
    const size_t own = text.find("</Crossfade><InnerWidget id=\"" + id + "\"");
    EXPECT_NE(crossfade, std::string::npos) << text;
    EXPECT_NE(own, std::string::npos) << text;

    // The same element is loaded twice. While app_starting_up is set, the wipe mode and the
    // crossfade toggle are still taken over, but the track keeps its own 0.1 instead of the stored
    // 0.5.
    for (bool starting : {false, true}) {
        kro_track &other = *manager->track(1).get();
        other.set_value(0.1f);
        other.wipe_mode_choice.set_selection(0);
        other.crossfade_toggle.set_value(0);
        manager->set_crossfade_member(manager->track(1), false);
        // The flag is global, so it is put back directly after the load, before any check can end
        // the test.
        app_starting_up = starting;
        other.load_xml(parent.FirstChildElement(), 1);
        app_starting_up = false;
        EXPECT_EQ(other.wipe_mode_choice.get_selection(), 2) << starting;
        EXPECT_GT(other.crossfade_toggle.get_value(), 0.5f) << starting;
        // Restoring the toggle is not enough: the load must also enter the track in the manager's
        // pair, from which it was removed just above.
        const auto &pair = manager->crossfade_members();
        EXPECT_NE(std::find(pair.begin(), pair.end(), &other), pair.end()) << starting;
        EXPECT_FLOAT_EQ(other.get_value(), starting ? 0.1f : 0.5f);
    }
}

// A fader moved by a click or a peer (not a drag) gives its track the value
// it shows; the crossfade partner follows, and both values are saved as drawn.
TEST_F(TrackXml, TheSavedValueIsTheOneTheFaderShows)
{
    kro_track &one = *manager->track(0).get();
    kro_track &two = *manager->track(1).get();
    manager->set_crossfade_member(manager->track(0), true);
    manager->set_crossfade_member(manager->track(1), true);
    // Gives the track an old value that differs from the coming fader position, so that a stale
    // value would show up as 0.888. Moving the fader to 0.45 then puts the partner at 1 - 0.45 =
    // 0.55.
    one.set_value(0.888f);
    one.fader.set_value(0.45f);
    EXPECT_FLOAT_EQ(one.get_value(), 0.45f);
    EXPECT_FLOAT_EQ(two.fader.get_value(), 0.55f);
    EXPECT_FLOAT_EQ(two.get_value(), 0.55f);
    TiXmlElement parent("Set");
    one.save_xml(&parent);
    // The attribute has to read 0.45 as drawn, although the nearest float is slightly below it,
    // about 0.44999999.
    EXPECT_EQ(xml_text(*parent.FirstChildElement()).rfind("<Track Value=\"0.45\"", 0), 0u);
}

// A live editor and a media cache for the clips that snapshots create.
class TrackSnapshot : public show_test<> {
protected:
    // The layers_gone hook is shared by all tests in the program, so its value is saved before it
    // is cleared and TearDown can put it back.
    void SetUp() override
    {
        show_test<>::SetUp();
        global_mediacache = new kro_globalmediacache;
        editor.reset(new kro_editor);
        // It asks for the Shift key, which needs a display.
        saved_layers_gone = clip_show_hooks.layers_gone;
        clip_show_hooks.layers_gone = nullptr;
    }
    // The order matters. The manager goes first, while the editor that a test's hook may call is
    // still alive; the hook is restored before the editor is destroyed, and the media cache
    // outlives both.
    void TearDown() override
    {
        manager.reset();
        clip_show_hooks.layers_gone = saved_layers_gone;
        editor.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        show_test<>::TearDown();
    }
    // Names in the element's direct children, in order.
    static std::vector<std::string> children(const TiXmlElement &e)
    {
        std::vector<std::string> names;
        for (const TiXmlElement *c = e.FirstChildElement(); c; c = c->NextSiblingElement())
            names.push_back(c->Value());
        return names;
    }
    // The clip's id sits in a nested InnerWidget, where a layer's clipid refers to it. TinyXML's
    // InsertEndChild stores a copy, so the local inner element may go out of scope.
    static TiXmlElement clip_element(int id, const char *movie)
    {
        TiXmlElement c("Clip");
        c.SetAttribute("movie", movie);
        TiXmlElement inner("InnerWidget");
        inner.SetAttribute("id", id);
        c.InsertEndChild(inner);
        return c;
    }
    // The id is padded here, so clip 5 is named 000005, while clip_element writes a plain 5; the
    // two have to be matched as numbers and not as text.
    static TiXmlElement layer_element(int clip_id, int slot)
    {
        TiXmlElement l("Layer");
        l.SetAttribute("clipid", wxString::Format("%.6d", clip_id).utf8_str().data());
        l.SetAttribute("positioninstack", slot);
        return l;
    }
    std::unique_ptr<kro_editor> editor;
    decltype(clip_show_hooks.layers_gone) saved_layers_gone;
};

// Clips are placed in slots 4, 2 and 0 to show that the output follows slot order and not the
// order of placing. Each written layer is preceded by its Clip, even when both share one clip, and
// the layer without a clip in slot 2 leaves neither element.
TEST_F(TrackSnapshot, SlotsAreWrittenInOrderAndClipLessLayersWriteNothing)
{
    kro_track &t = first_track();
    t.place_clip(clip_pointer(), 4);
    t.place_clip(kro_wptr<kro_clip>(), 2);
    t.place_clip(clip_pointer(), 0);
    kro_patch patch;
    t.write_snapshot(patch);
    const TiXmlElement *snapshot = patch.snapshot.FirstChildElement("Track");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(children(*snapshot), (std::vector<std::string>{"Clip", "Layer", "Clip", "Layer"}));
    EXPECT_STREQ(snapshot->FirstChildElement("Layer")->Attribute("positioninstack"), "0");
}

// Two Clip elements with the same id 5 must create a single clip that both layers share. The three
// layers already in slots 0 to 2 move to the deletion queue, which leaves slot 1 empty because the
// snapshot does not name it.
TEST_F(TrackSnapshot, ApplyCreatesOneClipPerIdQueuesTheOldLayersAndFadesAboveSlotZero)
{
    kro_track &t = first_track();
    for (int i = 0; i < 3; ++i)
        t.place_clip(clip_pointer(), -33);
    TiXmlElement snapshot("Track");
    snapshot.InsertEndChild(clip_element(5, ""));
    snapshot.InsertEndChild(clip_element(5, ""));
    snapshot.InsertEndChild(layer_element(5, 0));
    snapshot.InsertEndChild(layer_element(5, 3));
    const size_t clips_before = editor->clips.size();
    kro_patch patch;
    t.apply_snapshot(&patch, snapshot, 1234);
    EXPECT_EQ(editor->clips.size(), clips_before + 1);
    EXPECT_EQ(patch.clips.size(), 1u);
    EXPECT_EQ(patch.layers.size(), 2u);
    EXPECT_EQ(t.queued_layer_count(), 3u);
    ASSERT_TRUE(t.layer(0) && t.layer(3));
    EXPECT_FALSE(t.layer(1));
    EXPECT_EQ(t.layer(0)->clip, patch.clips.begin()->second);
    EXPECT_EQ(t.layer(3)->clip, patch.clips.begin()->second);
    EXPECT_FLOAT_EQ(t.layer(0)->opacity(), 1.0f);  // shows at once
    EXPECT_FLOAT_EQ(t.layer(3)->opacity(), 0.0f);  // fading in
}

// As in the program: a clip whose last layer lets go of it is removed.
TEST_F(TrackSnapshot, TheLaterOfTwoLayersForOneSlotWins)
{
    clip_show_hooks.layers_gone = [this](kro_clip &clip) { editor->remove_clip(kro_wptr<kro_clip>(&clip)); };
    // With 6, the losing layer was the only user of clip 5, which may go. With 5, both layers name
    // the same clip, and it must survive the removal of the first layer because the second one
    // still shows it.
    for (int second_clip : {6, 5}) {
        kro_track &t = first_track();
        TiXmlElement snapshot("Track");
        snapshot.InsertEndChild(clip_element(5, ""));
        snapshot.InsertEndChild(clip_element(6, ""));
        TiXmlElement first = layer_element(5, 1), second = layer_element(second_clip, 1);
        first.SetAttribute("tag", "first");
        second.SetAttribute("tag", "second");
        snapshot.InsertEndChild(first);
        snapshot.InsertEndChild(second);
        kro_patch patch;
        t.apply_snapshot(&patch, snapshot, 1234);
        // Layers are flushed before the registry's frame pass, because only their deletion lets go
        // of clips for that pass to remove. The checks follow both steps, so a clip that was
        // wrongly let go would already be gone.
        t.flush_deleted_layers(true);
        if (widget_registry)
            widget_registry->frame_pass();  // deletes the clips let go of
        ASSERT_TRUE(t.layer(1)) << second_clip;
        ASSERT_TRUE(t.layer(1)->clip) << second_clip;
        EXPECT_EQ(patch.layers.size(), 1u) << second_clip;
        EXPECT_FALSE(t.layer(0)) << second_clip;
        TiXmlElement written("Track");
        t.write_layers_xml(written);
        const TiXmlElement *layer = written.FirstChildElement("Layer");
        ASSERT_TRUE(layer) << second_clip;
        EXPECT_EQ(layer->NextSiblingElement("Layer"), nullptr);
        // Both passes use the same track, so it is emptied here for the next one.
        t.release_all_layers();
        t.flush_deleted_layers(true);
    }
}

// With keep_running on, a playing layer stays if its movie has the same file name apart from
// folder and extension: intro.mov matches /other/intro.mp4, while intro2 and intro3 differ and
// slot 1 is replaced.
TEST_F(TrackSnapshot, MergeKeepsLayersPlayingAMovieOfTheSameName)
{
    kro_test_medium intro{kro_kind_quicktime}, intro2{kro_kind_quicktime};
    intro.source_file = "/shows/a/intro.mov";
    intro2.source_file = "/shows/a/intro2.mov";
    kro_clip intro_clip, intro2_clip;
    intro_clip.set_media(&intro);
    intro2_clip.set_media(&intro2);
    kro_track &t = first_track();
    kro_wptr<kro_layer> kept = t.place_clip(kro_wptr<kro_clip>(&intro_clip), 0);
    kro_wptr<kro_layer> replaced = t.place_clip(kro_wptr<kro_clip>(&intro2_clip), 1);
    // A setting that the snapshot does not contain; finding it again shows that the layer was left
    // alone and not rebuilt.
    kept->scale_slider.set_value(0.9f);

    TiXmlElement snapshot("Track");
    snapshot.InsertEndChild(clip_element(1, "/other/intro.mp4"));
    snapshot.InsertEndChild(layer_element(1, 0));
    snapshot.InsertEndChild(clip_element(2, "/other/intro3.mp4"));
    snapshot.InsertEndChild(layer_element(2, 1));
    // The patch's fade time decides how the new layer in slot 1 begins: fully opaque for 0,
    // transparent for 500.
    for (int fade : {0, 500}) {
        kro_patch patch;
        patch.keep_running_toggle.set_value(1);
        patch.fade_in_time_control.set_value(fade);
        t.apply_snapshot(&patch, snapshot, 99);
        EXPECT_EQ(t.layer(0), kept) << fade;
        EXPECT_FLOAT_EQ(kept->scale_slider.get_value(), 0.9f);
        EXPECT_EQ(patch.clips.size(), 1u) << fade;  // not for the kept layer
        ASSERT_TRUE(t.layer(1)) << fade;
        EXPECT_NE(t.layer(1), replaced);
        EXPECT_FLOAT_EQ(t.layer(1)->opacity(), fade ? 0.0f : 1.0f) << fade;
        replaced = t.layer(1);
    }
    // The kept layer shows intro_clip, a local of this test, so the layers are deleted while that
    // clip still exists.
    t.release_all_layers();
    t.flush_deleted_layers(true);
}

// Copies the layers from one track to another through the active-track calls: save from the first,
// switch, then load into the second. The shared clip is written twice but comes back as one.
TEST_F(TrackSnapshot, TheActiveTracksElementsApplyAsASnapshot)
{
    first_track().place_clip(clip_pointer(), 0);
    first_track().place_clip(clip_pointer(), 2);
    TiXmlElement sent("Track");
    manager->save_active_track_xml(sent);
    manager->set_active_track(manager->track(1));
    manager->load_active_track_xml(sent);
    kro_track &other = *manager->track(1).get();
    ASSERT_TRUE(other.layer(0) && other.layer(2));
    EXPECT_TRUE(other.layer(0)->clip);
    EXPECT_EQ(other.layer(2)->clip, other.layer(0)->clip);  // one clip per id
}

}  // namespace
