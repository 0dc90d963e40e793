// A preload clip put on layers by its four buttons, its drops, its comment,
// its place element and its cache look-ahead, with the show model the shell
// makes.
#include "clips/kro_preloadclip.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "clips/kro_preloadbank.h"
#include "core/kro_framestate.h"
#include "kro_show_fixture.h"
#include "kro_showchanged_counter.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_editor.h"
#include "widgets/kro_asker.h"

namespace {

// Answers every question with a fixed button and remembers the questions.
class answering_asker : public kro_asker {
public:
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    // Records the text before it answers, so a test can check both the wording and how often a
    // question came up. Caption and style are dropped.
    int message_box(const wxString &message, const wxString &, long) override
    {
        asked.push_back(message);
        return answer;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }
    // Tests change this between two calls to walk the Yes and the No path of the same question.
    int answer = wxID_YES;
    std::vector<wxString> asked;
};

// Builds the editor with its preload bank around the show model for each test. Preload 1 starts
// with the movie, preload 2 stays empty, and tests rely on both. Several globals are replaced here
// (asker, shift hook, media cache, show clock), so whatever a test moves has to be put back in
// TearDown.
class Preload : public show_test<> {
protected:
    void SetUp() override
    {
        show_test<>::SetUp();
        previous_asker = set_asker(&asker);
        // The drop-down lists are built by the first preload: with these tracks.
        kro_preloadclip::track_names.Clear();
        // These lists are static and outlive a test. Emptied, they are built again from the tracks
        // of this test's manager instead of those of an earlier one.
        kro_preloadclip::layer_names.Clear();
        // The cache exists before the editor, and TearDown deletes it after the editor, so the
        // clips have it for their whole life.
        global_mediacache = new kro_globalmediacache;
        editor.reset(new kro_editor);
        // The hook reads the flag at the moment of the drop, so a test may switch it in between.
        // It captures this fixture and therefore must be replaced before the fixture goes.
        preload_show_hooks.shift_down = [this] { return shift; };
        // The shell's hook asks the keyboard, which needs a display.
        clip_show_hooks.layers_gone = [](kro_clip &copy) {
            if (global_editor)
                global_editor->remove_clip(kro_wptr<kro_clip>(&copy));
        };
        // The file part of this path, intro.mov, is the name that the display name and comment
        // tests expect.
        movie.source_file = "/media/show/intro.mov";
        preload(1).set_media(&movie);
    }
    void TearDown() override
    {
        // The replacement captures nothing, so a later call does not reach into a destroyed
        // fixture.
        preload_show_hooks.shift_down = [] { return false; };
        show_clock_ms = 0;
        // Layers and their clips go before the preloads that they name.
        manager.reset();
        editor.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        set_asker(previous_asker);
        show_test<>::TearDown();
    }
    // Preload numbers count from one and places from zero: preload(1) is the clip of places[0].
    kro_preloadclip &preload(int number) { return editor->preload_bank.places[size_t(number - 1)]->clip; }
    kro_track &track(int index) { return *manager->track(index).get(); }
    // Counts the filled slots of one track. The index counts from zero, so "Track 2" of the
    // drop-down list is layers_on(1).
    int layers_on(int index)
    {
        int n = 0;
        for (int i = 0; i < kro_track::layers_per_track(); ++i)
            if (track(index).layer(i))
                ++n;
        return n;
    }
    // The track destroys what it released, as at the end of a frame.
    void end_frame()
    {
        for (unsigned t = 0; t < manager->track_count(); ++t)
            track(int(t)).flush_deleted_layers(true);
    }
    // Buttons are driven through their value, the way a mapping reaches them, rather than by
    // calling the clip's command directly.
    void press(kro_button &b) { b.set_value(1); }
    void release(kro_button &b) { b.set_value(0); }

    answering_asker asker;
    kro_asker *previous_asker = nullptr;
    std::unique_ptr<kro_editor> editor;
    bool shift = false;
};

TEST_F(Preload, TriggerHoldsItsLayerOnTheChosenTrackAndSlot)
{
    kro_preloadclip &p = preload(1);
    ASSERT_EQ(kro_preloadclip::track_names.GetCount(), 3u);  // Active Track, Track 1, Track 2
    // Entry 0 of the track list is the active track, so entry n means track index n - 1: entry 2
    // is track(1). The layer list is shifted the same way, and entry 4 is slot 3.
    p.track_placement.set_selection(2);                      // Track 2
    p.layer_placement.set_selection(4);                      // Layer 4

    press(p.trigger_button);
    kro_layer *out = track(1).layer(3).get_or_null();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->clip->get_media(), &movie);
    EXPECT_NE(out->clip.get_or_null(), &p);  // a copy, not the preload itself
    EXPECT_EQ(p.held_layer.get_or_null(), out);
    // The track that was placed on is the active one afterwards, though the drop-down named it
    // explicitly.
    EXPECT_EQ(manager->active_track_index(), 1);

    // A second press while it is out places nothing.
    press(p.trigger_button);
    EXPECT_EQ(layers_on(1), 1);

    release(p.trigger_button);
    // No end_frame has run yet: the release empties the slot at once, while the layer itself is
    // destroyed later.
    EXPECT_EQ(layers_on(1), 0);
    EXPECT_FALSE(p.held_layer);

    // Release and press in one frame, before the track destroyed the
    // released layer: the press places again.
    press(p.trigger_button);
    release(p.trigger_button);
    press(p.trigger_button);
    EXPECT_EQ(layers_on(1), 1);
    // This destroys the layer of the first press. The held layer must by now be that of the second
    // press, or destroying the old one would empty it and the next release would find nothing to
    // remove.
    end_frame();
    EXPECT_TRUE(p.held_layer);
    EXPECT_EQ(layers_on(1), 1);
}

TEST_F(Preload, FlipflopPlacesOnOneReleaseAndRemovesOnTheNext)
{
    kro_preloadclip &p = preload(1);
    // Neither this press nor the 0.5 after it places anything, since the button acts on release.
    press(p.flipflop_button);  // a mapping value above 0.01 is a press
    p.flipflop_button.set_value(0.5f);
    EXPECT_EQ(layers_on(0), 0);
    p.flipflop_button.set_value(0.01f);  // and one at 0.01 a release
    EXPECT_EQ(layers_on(0), 1);
    // No press comes in between: a 0 that follows 0.01 counts as a release of its own and toggles
    // again.
    release(p.flipflop_button);
    EXPECT_EQ(layers_on(0), 0);
    EXPECT_FALSE(p.toggle_layer);
    release(p.flipflop_button);
    EXPECT_EQ(layers_on(0), 1);
}

TEST_F(Preload, OnceEndsItsLayerAtTheOutPointAndBlocksFlipflop)
{
    kro_preloadclip &p = preload(1);
    show_clock_ms = 1000;
    release(p.once_button);
    ASSERT_TRUE(p.toggle_layer);
    kro_clip *copy = p.toggle_layer->clip.get_or_null();
    ASSERT_NE(copy, nullptr);
    // This single condition is what takes the layer out at the out point; the test runs it through
    // the copy's update below.
    EXPECT_EQ(copy->condition_count(), 1u);

    // While its layer is out, "Once" places nothing more.
    release(p.once_button);
    EXPECT_EQ(layers_on(0), 1);

    // The copy plays with the show clock, frame by frame: 99 frames of 40 ms
    // to its out point, from its first frame shown (one step in).
    auto play_to = [&](int ms) {
        // Starts one step after the current clock, so a second call continues where the first
        // stopped: the first ends at 4900 and the next begins at 5000. Released layers are not
        // flushed in the loop, because copy is still used after its layer has left the slot.
        for (int t = show_clock_ms.load() + 100; t <= ms; t += 100) {
            show_clock_ms = t;
            ++frame_counter;
            copy->render_effects();
            copy->update();  // the condition runs with the clip's update
        }
    };
    // The pass takes 99 * 40 = 3960 ms. At 3900 ms the layer is still out; by 4200 ms it must be
    // gone.
    play_to(1000 + 3900);
    EXPECT_EQ(layers_on(0), 1);
    play_to(1000 + 4200);
    EXPECT_EQ(layers_on(0), 0);
    // The shared toggle layer has to be empty again, or the next release of "Flipflop" would count
    // as a removal.
    EXPECT_FALSE(p.toggle_layer);
}

TEST_F(Preload, OnceBlocksFlipflopUntilItsPassEnds)
{
    kro_preloadclip &p = preload(1);
    release(p.once_button);
    ASSERT_TRUE(p.toggle_layer);
    // "Flipflop" shares the placement: it takes the layer of "Once" out
    // rather than placing a second one.
    release(p.flipflop_button);
    EXPECT_EQ(layers_on(0), 0);
    EXPECT_FALSE(p.toggle_layer);
}

TEST_F(Preload, ClosingAStoppedOneShotPreloadOffersToResetItsSpeed)
{
    kro_preloadclip &p = preload(1);
    p.set_play_mode("oneshot");
    p.set_speed_factor(1);
    show_clock_ms = 1000;
    p.open_settings();
    // Played through its one pass the clip stops: speed 0.
    for (int t = 1100; t <= 1000 + 4300; t += 100) {
        show_clock_ms = t;
        ++frame_counter;
        p.render_effects();
    }
    ASSERT_EQ(p.speed_factor(), 0);

    asker.answer = wxID_NO;
    p.close_settings();
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(asker.asked[0],
              "This clip is stopped (oneshot mode?). It will not play. Do you want to reset the speed?");
    EXPECT_EQ(p.speed_factor(), 0);

    // The No above left the speed at 0, so closing again asks again. This time the Yes sets the
    // speed back to 1.
    asker.answer = wxID_YES;
    p.close_settings();
    EXPECT_FLOAT_EQ(float(p.speed_factor()), 1);

    // Media of 125 frames and more are not asked about.
    kro_test_medium longer;
    // Exactly at the limit: 125 frames of 40 ms, five seconds. The clip is stopped and in oneshot
    // mode as before, so the length alone makes the difference.
    ASSERT_TRUE(longer.set_format(320, 240, 125, 40.0f, false, false));
    p.set_media(&longer);
    p.set_play_mode("oneshot");
    p.set_speed_factor(0);
    asker.asked.clear();
    p.close_settings();
    EXPECT_TRUE(asker.asked.empty());
    // The medium is a local of this test and has to be detached before it goes out of scope.
    p.set_media(nullptr);
}

TEST_F(Preload, AddPlacesOnEveryRelease)
{
    kro_preloadclip &p = preload(1);
    for (int i = 0; i < 3; ++i) {
        press(p.add_trigger_button);
        release(p.add_trigger_button);
    }
    EXPECT_EQ(layers_on(0), 3);
    // A placed layer names the preload it came from, which is why TearDown destroys the layers
    // before the editor and its preloads.
    EXPECT_EQ(track(0).layer(0)->origin_preload.get_or_null(), &p);
}

TEST_F(Preload, OnlyAFullChosenTrackBlocks)
{
    kro_preloadclip &p = preload(1);
    // One clip fills all slots. It is a local, so the layers that refer to it are released and
    // flushed at the end of the test, before it is destroyed.
    kro_clip filler;
    for (int i = 0; i < kro_track::layers_per_track(); ++i)
        track(0).place_clip(kro_wptr<kro_clip>(&filler), i);
    manager->set_active_track(manager->track(0));

    // "Active Track" is the full track 1: nothing.
    EXPECT_FALSE(p.trigger(0));
    p.track_placement.set_selection(1);  // Track 1
    EXPECT_FALSE(p.trigger(0));
    p.track_placement.set_selection(2);  // Track 2, free
    EXPECT_TRUE(p.trigger(0));
    EXPECT_EQ(layers_on(1), 1);
    track(0).release_all_layers();
    end_frame();
}

TEST_F(Preload, SlotZeroShowsAtOnceHigherSlotsFadeIn)
{
    kro_preloadclip &p = preload(1);
    // The opacity set on the preload's own embedded layer is what the placed layers aim for.
    p.embedded_layer->opacity_slider.set_value(0.8f);
    p.layer_placement.set_selection(1);
    kro_layer *first = p.trigger(0).get_or_null();
    p.layer_placement.set_selection(4);
    kro_layer *fourth = p.trigger(0).get_or_null();
    ASSERT_TRUE(first && fourth);
    // Entry 1 is slot 0 and takes the 0.8 immediately. Entry 4 is slot 3 and starts at 0, so that
    // it does not pop up over what is already showing.
    EXPECT_FLOAT_EQ(first->opacity(), 0.8f);
    EXPECT_FLOAT_EQ(fourth->opacity(), 0.0f);  // fading in from 0
    EXPECT_EQ(fourth->position_in_stack, 3);
}

TEST_F(Preload, NothingIsPlacedWithoutMedium)
{
    kro_preloadclip &empty = preload(2);
    release(empty.add_trigger_button);
    press(empty.trigger_button);
    EXPECT_EQ(layers_on(0), 0);
    // No copy may be left behind in the editor either, not just no layer on the track.
    EXPECT_TRUE(editor->clips.empty());
}

TEST_F(Preload, CommentEdit)
{
    struct t_case {
        const char *typed;
        const char *comment;
        const char *shown;
    };
    // An empty text falls back to showing the media's file name. Typing that file name itself is
    // stored as no comment, so the button keeps following the medium instead of holding a fixed
    // copy of its name.
    const t_case cases[] = {
        {"Opening", "Opening", "Opening"},
        {"", "", "intro.mov"},
        {"intro.mov", "", "intro.mov"},
    };
    kro_preloadclip &p = preload(1);
    show_change_counter changes;
    for (const t_case &c : cases) {
        // A value that no case expects, so an empty comment afterwards can only come from the
        // edit.
        p.comment = "before";
        p.name_button.set_text(c.typed);
        changes.marks = 0;
        // The last argument is the origin. Origin 9 counts as a finished edit of the text, while
        // the same code with origin 1 is passed over below.
        p.command(kro_preloadclip::code_comment, 0, 0, 9);
        EXPECT_EQ(p.comment, c.comment) << c.typed;
        EXPECT_EQ(p.name_button.get_text(), c.shown) << c.typed;
        EXPECT_GT(changes.marks, 0) << c.typed;
    }
    // Another origin is no edit.
    p.name_button.set_text("ignored");
    changes.marks = 0;
    p.command(kro_preloadclip::code_comment, 0, 0, 1);
    EXPECT_EQ(p.comment, "");
    EXPECT_EQ(changes.marks, 0);
}

TEST_F(Preload, DropsCopyOrClear)
{
    kro_preloadclip &source = preload(1);
    source.comment = "source comment";
    source.keyin_slider.set_value(0.25f);
    source.embedded_layer->opacity_slider.set_value(0.3f);
    source.track_placement.set_selection(2);
    source.layer_placement.set_selection(5);
    kro_preloadclip &target = preload(2);
    target.comment = "target comment";

    // A drop is a mouse release handled by the source while the registry names the widget
    // underneath. The source then decides from that target and the shift key what to copy or
    // clear.
    auto drop_on = [&](kro_widget &where) {
        widget_registry->drop_target = kro_wptr<kro_widget>(&where);
        t_widget_mouse_event release;
        release.code = mouse_release;
        source.handle_mouse(release);
    };

    // With shift held the medium and its playing settings, such as the key-in, go over. Opacity,
    // placement and comment of the target stay its own.
    shift = true;
    drop_on(target);
    EXPECT_EQ(target.get_media(), &movie);
    EXPECT_FLOAT_EQ(target.keyin_slider.get_value(), 0.25f);
    EXPECT_NE(target.embedded_layer->opacity(), 0.3f);
    EXPECT_EQ(target.track_placement.get_selection(), 0);
    EXPECT_EQ(target.comment, "target comment");

    shift = false;
    // Without shift the layer settings and the placement go along too. A drop on the place's
    // button reaches the clip of that place.
    drop_on(editor->preload_bank.places[2]->button);  // the button of place 3
    kro_preloadclip &third = preload(3);
    EXPECT_EQ(third.get_media(), &movie);
    EXPECT_FLOAT_EQ(third.embedded_layer->opacity(), 0.3f);
    EXPECT_EQ(third.track_placement.get_selection(), 2);
    EXPECT_EQ(third.layer_placement.get_selection(), 5);

    // The deletion area takes only the medium.
    probe_widget deletion_area(4);
    drop_on(deletion_area);
    EXPECT_EQ(source.get_media(), nullptr);
    EXPECT_EQ(source.comment, "source comment");
    EXPECT_EQ(source.track_placement.get_selection(), 2);
    EXPECT_FLOAT_EQ(source.embedded_layer->opacity(), 0.3f);
    EXPECT_EQ(source.title, "Preload 1");
    // The registry still names the local deletion area, so the target is emptied before that
    // widget goes.
    widget_registry->drop_target.reset();
}

TEST_F(Preload, ClearAsksFirst)
{
    kro_preloadclip &p = preload(1);
    p.comment = "kept";
    show_change_counter changes;
    asker.answer = wxID_NO;
    p.command(kro_preloadclip::code_delete, 0, 0, 1);
    EXPECT_EQ(p.get_media(), &movie);
    EXPECT_EQ(changes.marks, 0);
    asker.answer = wxID_YES;
    // Moved away from the default so that the reset to entry 0 shows.
    p.track_placement.set_selection(2);
    p.command(kro_preloadclip::code_delete, 0, 0, 1);
    EXPECT_EQ(p.get_media(), nullptr);
    EXPECT_GT(changes.marks, 0) << "the cleared place marks the show changed";
    EXPECT_EQ(p.comment, "");
    EXPECT_EQ(p.track_placement.get_selection(), 0);
    EXPECT_EQ(asker.asked, (std::vector<wxString>{"Clear preload?", "Clear preload?"}));
}

TEST_F(Preload, AFileDroppedOnAFilledPreloadAsksToResetIt)
{
    for (int answer : {wxID_NO, wxID_YES}) {
        kro_preloadclip &p = preload(1);
        // Filled anew in each round, since the drop of the round before may have changed the
        // preload and an empty one would not ask.
        p.set_media(&movie);
        p.comment = "kept";
        p.track_placement.set_selection(2);
        asker.answer = answer;
        asker.asked.clear();
        // The file does not exist: what counts here is the question and the reset that follows it,
        // not the loading. The text arrives through the button's receiver, as a drop on the button
        // does.
        editor->preload_bank.places[0]->button.text_receiver->receive_text("/no/such/clip.mov");
        EXPECT_EQ(asker.asked, std::vector<wxString>{"Reset clip?"});
        EXPECT_EQ(p.comment, answer == wxID_YES ? "" : "kept");
        EXPECT_EQ(p.track_placement.get_selection(), answer == wxID_YES ? 0 : 2);
    }
    // An empty preload takes the file without asking.
    asker.asked.clear();
    preload(2).receive_text("/no/such/other.mov");
    EXPECT_TRUE(asker.asked.empty());
}

TEST_F(Preload, DisplayName)
{
    kro_preloadclip &p = preload(1);
    // The name is an output argument. A marker text shows whether a call that returns false has
    // left it alone.
    wxString name = "untouched";
    EXPECT_TRUE(p.display_name(name));
    EXPECT_EQ(name, "intro.mov");
    p.comment = "Opening";
    EXPECT_TRUE(p.display_name(name));
    EXPECT_EQ(name, "Opening");
    name = "untouched";
    EXPECT_FALSE(preload(2).display_name(name));
    EXPECT_EQ(name, "untouched");
    // A comment alone is enough for a name, even without a medium.
    preload(2).comment = "Only a comment";
    EXPECT_TRUE(preload(2).display_name(name));
}

TEST_F(Preload, ClosedPlaceLooksAheadOneSecondOfChunks)
{
    kro_preloadclip &p = preload(1);
    // The pairs hold milliseconds per frame and the expected number of chunks. One second is 1000
    // / 40 = 25 frames, which lie in one chunk, or 1000 / 10 = 100 frames, which reach into three.
    for (const auto &c : std::vector<std::pair<float, size_t>>{{40.0f, 1u}, {10.0f, 3u}}) {
        kro_test_medium fast;
        ASSERT_TRUE(fast.set_format(320, 240, 1000, c.first, false, false));
        p.set_media(&fast);
        std::vector<long> chunks;
        EXPECT_TRUE(p.chunks_needed(chunks, 8));
        EXPECT_EQ(chunks.size(), c.second) << c.first;
        p.set_media(nullptr);
    }
}

TEST_F(Preload, PlaceElementWithoutLayerOrComment)
{
    kro_preloadclip &p = preload(2);
    p.comment = "old comment";
    p.embedded_layer->opacity_slider.set_value(0.4f);
    TiXmlDocument without_layer;
    without_layer.Parse("<clipdescription place=\"1\" track_placement_index=\"2\" layer_placement_index=\"3\">"
                        "<Clip movie=\"\"/></clipdescription>");
    // A missing comment attribute clears the old comment, whereas a missing layer element leaves
    // the opacity as it was.
    p.load_xml(without_layer.RootElement(), 0);
    EXPECT_EQ(p.track_placement.get_selection(), 2);
    EXPECT_EQ(p.layer_placement.get_selection(), 3);
    EXPECT_EQ(p.comment, "");
    EXPECT_FLOAT_EQ(p.embedded_layer->opacity(), 0.4f);

    // Indices outside the lists leave the selections.
    TiXmlDocument out_of_range;
    out_of_range.Parse("<clipdescription track_placement_index=\"40\" comment=\"Named\"/>");
    // The track list has three entries, 0 to 2, so index 40 is refused and entry 2 stays. The rest
    // of the element is still read, as the comment shows.
    p.load_xml(out_of_range.RootElement(), 0);
    EXPECT_EQ(p.track_placement.get_selection(), 2);
    EXPECT_EQ(p.comment, "Named");
}

TEST_F(Preload, PathsReachThePlaceButtons)
{
    kro_widgetresolver resolver;
    // Place numbers in paths count from one. Case does not matter when resolving: "trigger" finds
    // the button whose registered name ends in "Trigger". A number beyond the bank, such as 16,
    // gives an empty pointer.
    EXPECT_EQ(resolver.resolve_path("/kro/preload/1/trigger").get_or_null(), &preload(1).trigger_button);
    EXPECT_EQ(resolver.resolve_path("/kro/preload/3/Flipflop").get_or_null(), &preload(3).flipflop_button);
    EXPECT_EQ(resolver.resolve_path("/kro/preload/2").get_or_null(), &preload(2));
    EXPECT_FALSE(resolver.resolve_path("/kro/preload/16/trigger"));
    EXPECT_EQ(preload(3).trigger_button.get_name(), "/kro/preload/3/Trigger");
}

}  // namespace
