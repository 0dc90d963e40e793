/*
 * Exercises a kro_layer from its slider arithmetic up to saving, undo and remote messages, with
 * GoogleTest fixtures built on show_test, which supplies the clip, the movie, the manager and its
 * tracks. Tests that need just the widget construct a bare layer; the others put one on a track
 * with place_clip and then drive it through command, handle_mouse, load_xml or send_osc.
 * Configuration, device hooks, the show clock and the widget registry are shared with other tests,
 * so a test that changes one of them generally puts it back before it ends. Slider values run from
 * 0 to 1, and most expected numbers come from converting them: scale 0.2 is factor 1, translation
 * 0.5 is no shift.
 */
#include "show/kro_layer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "clips/kro_preloadclip.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_show_fixture.h"
#include "kro_test_support.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_editor.h"
#include "widgets/kro_undoable.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetregistry.h"

namespace {

using Layer = show_test<>;

TEST_F(Layer, DerivedValuesFollowTheEffectiveSliderValues)
{
    kro_layer layer;
    // The factor is five times the slider, so 0.1 gives 0.5 and 1.0 gives 5. At slider 0 it stops
    // at 0.0000001 instead of reaching zero.
    const struct {
        float scale;
        float factor;
    } scales[] = {{0.2f, 1.0f}, {0.0f, 0.0000001f}, {1.0f, 5.0f}, {0.1f, 0.5f}};
    for (const auto &c : scales) {
        layer.scale_slider.set_value(c.scale);
        EXPECT_FLOAT_EQ(layer.scale_factor(), c.factor) << c.scale;
    }
    EXPECT_FLOAT_EQ(layer.rotation_degrees(), 0);
    EXPECT_FLOAT_EQ(layer.translation_x(), 0);
    // The slider's 0 to 1 is spread over -1 to 1 as 2 * value - 1: the resting 0.5 gives 0, as
    // checked above, and the right end gives 1.
    layer.translation_x_slider.set_value(1.0f);
    EXPECT_FLOAT_EQ(layer.translation_x(), 1);
    // The ratio has the same tiny floor as the scale factor, so a slider at 0 still yields a
    // number above zero.
    layer.scale_ratio_slider.set_value(0);
    EXPECT_FLOAT_EQ(layer.scale_ratio(), 0.0000001f);
    EXPECT_FLOAT_EQ(layer.opacity(), 1.0f);  // "layer_default_fadein_value"
}

TEST_F(Layer, ClassListsHoldTheModesAndTheDefaultRegions)
{
    kro_layer layer;
    // The choice points at the class's own list instead of holding a copy. An assertion that stops
    // the test fits here, since the row count below makes sense only for that list.
    ASSERT_EQ(layer.scale_mode_choice.items, &kro_layer::scale_mode_names);
    EXPECT_EQ(kro_layer::scale_mode_names.GetCount(), 7u);
    EXPECT_EQ(kro_layer::scale_mode_names[3], "pixelwise");
    // An entry can carry a region in front of the slash and a label behind it; parse_layer_region,
    // tested below, reads this same text.
    EXPECT_EQ(kro_layer::scale_mode_names[5], "1024,0,1024,768/XGA 2");
    EXPECT_EQ(layer.scale_mode_choice.get_visible_rows(), 7u);
    EXPECT_EQ(kro_layer::repeat_mode_names[1], "X  rep");
    EXPECT_EQ(layer.find_child("ScaleMode").get_or_null(), &layer.scale_mode_choice);
    EXPECT_EQ(layer.find_child("SX").get_or_null(), &layer.sx_control);
}

TEST_F(Layer, RegionLinesNeedExactlyFourWholeNumbers)
{
    // The text is split at commas and ends at the slash. A piece such as "x" is passed over, so
    // "1,x,2,3,4" still yields 1, 2, 3, 4, while two or five numbers, a "4x" or a value too big
    // for an int make the whole line fail.
    const struct {
        const char *text;
        bool ok;
        int x, y, w, h;
    } cases[] = {
        {"1024,0,1024,768/XGA 2", true, 1024, 0, 1024, 768},
        {" 10, -20, 30, 40 /padded", true, 10, -20, 30, 40},
        {"1,x,2,3,4/skips what is not a number", true, 1, 2, 3, 4},
        {"1024,0/two only", false, 0, 0, 0, 0},
        {"1,2,3,4,5/five", false, 0, 0, 0, 0},
        {"1,2,3,4x/not whole", false, 0, 0, 0, 0},
        {"99999999999,0,1,1/too large", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int r[4] = {0, 0, 0, 0};
        EXPECT_EQ(parse_layer_region(c.text, r), c.ok) << c.text;
        // The four results are compared only after a success; what a failed call leaves in r is
        // not part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(r[0], c.x) << c.text;
            EXPECT_EQ(r[1], c.y) << c.text;
            EXPECT_EQ(r[2], c.w) << c.text;
            EXPECT_EQ(r[3], c.h) << c.text;
        }
    }
}

TEST_F(Layer, PositionControlsAreSizedByMediumAndRenderSize)
{
    kro_layer empty;
    EXPECT_EQ(empty.sx_control.get_value(), 0);
    // Without a clip the limits come from the render size alone: positions reach one render width
    // to the left, and sizes go up to four times the render height.
    EXPECT_EQ(empty.px_control.minimum, -1024);
    EXPECT_EQ(empty.sy_control.maximum, 4 * 768);

    kro_test_medium wide;
    // The medium is wider than the render area but lower than it, so one layer shows both cases:
    // the width limits follow the medium's 5000, the height limits follow the render height of
    // 768.
    ASSERT_TRUE(wide.set_format(5000, 100, 1, 40.0f, false, false));
    clip->set_media(&wide);
    kro_layer layer;
    layer.set_clip(clip_pointer());  // an unfitted layer takes the arriving clip's size
    EXPECT_EQ(layer.sx_control.get_value(), 5000);  // wider than four render widths
    EXPECT_EQ(layer.sy_control.get_value(), 100);
    // The limit is four times the larger of medium and render size. Four render widths would be
    // 4096 and could not hold the 5000 just set.
    EXPECT_EQ(layer.sx_control.maximum, 4 * 5000);
    EXPECT_EQ(layer.py_control.maximum, 768);
    // A size already set stays when the next clip comes.
    layer.sx_control.set_value(320);
    // The fixture's clip outlives the local medium, so it has to be pointed back at movie before
    // wide goes out of scope.
    clip->set_media(&movie);
    layer.set_clip(clip_pointer());
    EXPECT_EQ(layer.sx_control.get_value(), 320);
    layer.set_clip(kro_wptr<kro_clip>());
}

TEST_F(Layer, CollectValuesOnlyWithAClip)
{
    kro_layer layer;
    std::map<std::string, float> values;
    // Nothing may be written for a layer without a clip, not even its own sliders; the map is
    // reused below, so it must still be empty here.
    layer.collect_values("/kro/track/1/layer/1/", values);
    EXPECT_TRUE(values.empty());
    layer.set_clip(clip_pointer());
    layer.opacity_slider.set_value(0.25f);
    layer.collect_values("/kro/track/1/layer/1/", values);
    // Seven values are the layer's and six the clip's. The size is checked before the lookups with
    // [], because those would insert a missing path with 0 and hide its absence.
    EXPECT_EQ(values.size(), 7u + 6u);
    EXPECT_FLOAT_EQ(values["/kro/track/1/layer/1/opacity"], 0.25f);
    // The clip's controls follow under the layer's "clip/".
    EXPECT_FLOAT_EQ(values.at("/kro/track/1/layer/1/clip/speed"), clip->speed_slider.get_value());
    EXPECT_EQ(values.count("/kro/track/1/layer/1/clip/keyin"), 1u);
    EXPECT_FLOAT_EQ(values["/kro/track/1/layer/1/scale"], 0.2f);
    // Asked with count, since [] would create the entry and could not tell a stored 0 from a
    // missing one.
    EXPECT_TRUE(values.count("/kro/track/1/layer/1/reset"));
    EXPECT_TRUE(layer.shows_clip(clip_pointer()));
    layer.set_clip(kro_wptr<kro_clip>());
    EXPECT_TRUE(layer.shows_clip(kro_wptr<kro_clip>()));
}

TEST_F(Layer, ClipCountsTheLayersThatShowIt)
{
    {
        // The -33 names no slot and leaves the choice to the track; on an empty track the layer
        // lands in slot 0, as the checks of layer(0) in later tests rely on.
        kro_wptr<kro_layer> a = first_track().place_clip(clip_pointer(), -33);
        EXPECT_EQ(clip->layer_user_count(), 1u);
        EXPECT_TRUE(clip->is_on_active_layer());
        // Tracks are indexed from zero, so track(1) is the second one. The same clip may be on
        // several layers at once, and each adds one to the count.
        manager->track(1)->place_clip(clip_pointer(), -33);
        EXPECT_EQ(clip->layer_user_count(), 2u);
        first_track().delete_layer(a);
        EXPECT_EQ(clip->layer_user_count(), 1u);
        EXPECT_FALSE(clip->is_on_active_layer());  // only on track 2, and track 1 is active
    }
    // A collapsed clip comes back to full size when its layer becomes active.
    clip->placement[0] = clip->placement[3] = 0.3f;
    // Selecting on the other track makes that layer the active one, which is what brings the
    // clip's 0.3 back to 1.
    manager->track(1)->select_layer(0);
    EXPECT_FLOAT_EQ(clip->current_scale(), 1.0f);
    EXPECT_FLOAT_EQ(clip->current_x(), 0.2f);
}

TEST_F(Layer, PreloadCopyWritesItsPlacementBackButNotItsOpacity)
{
    kro_preloadclip preload;
    ASSERT_TRUE(preload.embedded_layer);
    kro_layer *stored = preload.embedded_layer.get();
    EXPECT_TRUE(stored->shows_preload_clip);
    // Given a value unlike the copy's 0.9 further down, so that an opacity carried over by mistake
    // would be noticed.
    stored->opacity_slider.set_value(0.3f);

    kro_wptr<kro_layer> copy = first_track().place_clip(clip_pointer(), -33);
    // From here on the copy knows which preload it came from. The link is what place_handles and
    // delete_layer follow when they write the placement back.
    copy->set_origin_preload(kro_wptr<kro_preloadclip>(&preload));
    copy->translation_x_slider.set_value(0.7f);
    copy->opacity_slider.set_value(0.9f);
    EXPECT_FLOAT_EQ(stored->translation_x_slider.get_value(), 0.5f);  // a slider alone carries nothing over

    copy->place_handles();  // as a handle or a drag on the picture does
    EXPECT_FLOAT_EQ(stored->translation_x_slider.get_value(), 0.7f);
    EXPECT_FLOAT_EQ(stored->opacity_slider.get_value(), 0.3f);

    copy->translation_y_slider.set_value(0.6f);
    // The y slider was moved without place_handles, so 0.6 can reach the stored layer only through
    // the deletion. The preload has to be alive at this point, since it is written to.
    first_track().delete_layer(copy);  // the last settings go back as the layer goes
    EXPECT_FLOAT_EQ(stored->translation_y_slider.get_value(), 0.6f);
}

// The clip a preload copy plays gives its key points back to the preload as
// the layer goes, unless "clip_affect_preload" is off.
TEST_F(Layer, PreloadCopysClipWritesItsStateBackWhenTheSettingIsOn)
{
    singleton_ref<kro_config> cfg;
    // Each pass builds a fresh preload starting at 0.1, so the second pass cannot succeed on what
    // the first one wrote.
    for (bool affect : {true, false}) {
        SCOPED_TRACE(affect);
        cfg->set_bool("/windows/misc/", "clip_affect_preload", affect);
        kro_preloadclip preload;
        preload.keyin_slider.set_value(0.1f);
        kro_wptr<kro_clip> played = clip_pointer();
        kro_wptr<kro_layer> copy = first_track().place_clip(played, -33);
        copy->set_origin_preload(kro_wptr<kro_preloadclip>(&preload));
        // Changed after the copy is linked to its preload, so the 0.4 is a state of the played
        // clip that the preload has not seen. It arrives there on deletion, or the preload keeps
        // 0.1 when the setting is off.
        played->keyin_slider.set_value(0.4f);
        first_track().delete_layer(copy);
        EXPECT_FLOAT_EQ(preload.keyin_slider.get_value(), affect ? 0.4f : 0.1f);
    }
    // The configuration is one object for the whole program, so the loop's last value, false,
    // would otherwise carry over into later tests.
    cfg->set_bool("/windows/misc/", "clip_affect_preload", true);
}

TEST_F(Layer, ResetAndFadeInFollowTheConfiguration)
{
    singleton_ref<kro_config> cfg;
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    layer->translation_x_slider.set_value(0.9f);
    layer->scale_slider.set_value(0.7f);
    // The last argument of command is the mouse event: 0 is a press and 1 a release. The sliders
    // are moved off their defaults first, so that a reset on the press would show.
    layer->command(kro_layer::code_reset, 0, 0, 0);  // a press alone does nothing
    EXPECT_FLOAT_EQ(layer->scale_slider.get_value(), 0.7f);
    layer->command(kro_layer::code_reset, 0, 0, 1);
    EXPECT_FLOAT_EQ(layer->scale_slider.get_value(), 0.2f);
    EXPECT_FLOAT_EQ(layer->translation_x_slider.get_value(), 0.5f);

    // A fade of 100 ms or less is skipped and the layer appears at full opacity at once; 101 is
    // the first length that really fades. The two calls sit on either side of that limit.
    cfg->set_int("/windows/misc/", "layer_default_fadein", 100);
    layer->fade_in(-33);
    EXPECT_FLOAT_EQ(layer->opacity(), 1.0f);
    cfg->set_int("/windows/misc/", "layer_default_fadein", 101);
    layer->fade_in(-33);
    EXPECT_FLOAT_EQ(layer->opacity(), 0.0f);  // rises from 0 over 101 ms
    // The test of the default fade further down expects 500 without setting it, so the value has
    // to be put back.
    cfg->set_int("/windows/misc/", "layer_default_fadein", 500);
}

TEST_F(Layer, SelectingALayerSendsItsSlidersToMotorFaders)
{
    singleton_ref<kro_config> cfg;
    std::vector<std::pair<wxString, float>> sent;
    const auto saved = layer_device_hooks.send_motorfader;
    // The replacement hook records instead of sending. It holds a reference to the local vector,
    // so it must not stay installed beyond this test.
    layer_device_hooks.send_motorfader = [&sent](const wxString &path, float v) { sent.emplace_back(path, v); };
    cfg->set_bool("/io/midi/", "send_to_motorfader", true);
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);  // selecting it sends
    // Setting and hook are put back before the first assertion: ASSERT_EQ leaves the function when
    // it fails, and the hook would then still point at a vector that is gone.
    cfg->set_bool("/io/midi/", "send_to_motorfader", false);
    layer_device_hooks.send_motorfader = saved;
    ASSERT_EQ(sent.size(), 6u);  // Opacity, TranslationX, TranslationY, Scale, ScaleXY, Rotation
    EXPECT_EQ(sent[0].second, layer->opacity());
    // What goes out is the slider's position, not the result of scale_factor(), so the fader on
    // the device and the slider share one range.
    EXPECT_EQ(sent[3].second, layer->scale_slider.get_value());
}

using LayerCommands = show_test<>;

// A handle's distance from the picture's centre decides the scale, whichever side it lies on, so
// both handles give the same result for the same distance.
TEST_F(LayerCommands, HandlesScaleSymmetricallyAboutThePictureCentre)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    const float w = layer->get_width();
    // The centre moves against the translation. With the slider at its resting 0.5 the inner term
    // is 0 and the centre is half the width; at 0.6 it would be 0.3 of the width.
    const float centre = (0.5f - (2 * layer->translation_x_slider.get_value() - 1)) * w;
    const struct {
        // A handle a quarter of the width from the centre makes the picture half as wide as the
        // layer, which is factor 0.5 and thus slider 0.1. On the centre itself the slider goes to
        // 0.
        float hx;
        float scale;
    } cases[] = {{centre, 0.0f}, {centre + 0.25f * w, 0.1f}, {centre - 0.25f * w, 0.1f}};
    for (const auto &c : cases) {
        for (int code : {kro_layer::code_right_handle, kro_layer::code_left_handle}) {
            kro_pivot &handle = code == kro_layer::code_right_handle ? layer->right_handle : layer->left_handle;
            // Starts from a value found in none of the cases, so an ignored press leaves 0.7 and a
            // drag has to replace it.
            layer->scale_slider.set_value(0.7f);
            handle.transX = c.hx;
            layer->command(float(code), 0, 0, 0);  // a press changes nothing
            EXPECT_FLOAT_EQ(layer->scale_slider.get_value(), 0.7f);
            // Set again so that the drag is measured from the wanted place even if the press has
            // put the handle elsewhere.
            handle.transX = c.hx;
            layer->command(float(code), 0, 0, -1);
            EXPECT_NEAR(layer->scale_slider.get_value(), c.scale, 1e-5) << c.hx << " code " << code;
        }
    }
}

TEST_F(LayerCommands, ModeListRecomposesOnlyWhenChosen)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    // Cleared by hand because placing the layer may already have asked for a recompose, which
    // would make the checks below meaningless.
    first_track().recompose = false;
    layer->command(kro_layer::code_mode, 0, 0, 0);
    EXPECT_FALSE(first_track().recompose);
    layer->command(kro_layer::code_mode, 0, 0, 1);
    EXPECT_TRUE(first_track().recompose);
}

// With a fade of up to 100 ms the layer leaves its slot at once and waits in the track's queue.
// With a longer one it keeps its slot and gets a timed condition that sends code_remove_now later.
TEST_F(LayerCommands, DeleteRemovesAtOnceOrFadesThenRemovesOnce)
{
    singleton_ref<kro_config> cfg;
    kro_track &t = first_track();
    cfg->set_int("/windows/misc/", "layer_default_fadein", 100);
    kro_wptr<kro_layer> quick = t.place_clip(clip_pointer(), -33);
    quick->command(kro_layer::code_delete, 0, 0, 1);
    EXPECT_FALSE(t.layer(0));
    EXPECT_EQ(t.queued_layer_count(), 1u);

    cfg->set_int("/windows/misc/", "layer_default_fadein", 101);
    // A known clock makes the text of the condition predictable: 5000 plus the fade of 101 gives
    // "millis > 5101".
    show_clock_ms = 5000;
    kro_wptr<kro_layer> slow = t.place_clip(clip_pointer(), -33);
    slow->command(kro_layer::code_delete, 0, 0, 0);  // a press does nothing
    EXPECT_EQ(slow->condition_count(), 0u);
    slow->command(kro_layer::code_delete, 0, 0, 1);
    EXPECT_EQ(t.layer(0), slow);  // still in its slot, fading
    // Exactly one condition must exist, and the reference below needs it: indexing an empty list
    // would be undefined. Being one-shot, the condition cannot send the removal a second time.
    ASSERT_EQ(slow->condition_count(), 1u);
    const t_cond_cb &removal = (*slow->conditions)[0];
    EXPECT_EQ(removal.text, "millis > 5101");
    EXPECT_EQ(removal.code, kro_layer::code_remove_now);
    EXPECT_EQ(removal.target.get_or_null(), slow.get_or_null());
    EXPECT_TRUE(removal.one_shot);
    cfg->set_int("/windows/misc/", "layer_default_fadein", 500);
    show_clock_ms = 0;
}

TEST_F(LayerCommands, AFadeEndingAfterATrackSwitchLeavesTheLayersOwnTrack)
{
    kro_track &own = first_track();
    kro_wptr<kro_layer> layer = own.place_clip(clip_pointer(), -33);
    // The switch happens between placing and removing, as when the operator changes track during a
    // fade. The layer must then be taken from the track that holds it, not from the active one.
    manager->set_active_track(manager->track(1));
    kro_track &other = *manager->track(1).get();
    layer->command(kro_layer::code_remove_now, 0, 0, 0);
    EXPECT_FALSE(own.layer(0));
    EXPECT_EQ(own.queued_layer_count(), 1u);
    EXPECT_EQ(other.queued_layer_count(), 0u);
}

// The preload keeps its embedded layer for itself, so neither way of deleting may hand it to a
// track's queue, where a flush would release it a second time.
TEST_F(LayerCommands, ThePreloadClipsOwnLayerIsNeverReleased)
{
    kro_preloadclip preload;
    kro_layer *stored = preload.embedded_layer.get();
    singleton_ref<kro_config> cfg;
    // At 100 the delete command takes the immediate path; code_remove_now then tries the path that
    // normally ends a fade. Both have to leave the stored layer alone.
    cfg->set_int("/windows/misc/", "layer_default_fadein", 100);
    EXPECT_NO_THROW(stored->command(kro_layer::code_delete, 0, 0, 1));
    EXPECT_NO_THROW(stored->command(kro_layer::code_remove_now, 0, 0, 0));
    cfg->set_int("/windows/misc/", "layer_default_fadein", 500);
    EXPECT_EQ(preload.embedded_layer.get(), stored);
    EXPECT_EQ(first_track().queued_layer_count(), 0u);
}

TEST_F(LayerCommands, WithoutAClipEverythingIsIgnored)
{
    // Placing an empty clip pointer still creates a layer in the slot, which is how a layer
    // without a clip comes about.
    kro_wptr<kro_layer> layer = first_track().place_clip(kro_wptr<kro_clip>(), -33);
    layer->scale_slider.set_value(0.7f);
    // Runs through the codes with a release, the event on which buttons act. The 0.7 differs from
    // the reset value 0.2, so a reset that got through would be seen.
    for (int code = 0; code <= 12; ++code)
        layer->command(float(code), 0, 0, 1);
    EXPECT_TRUE(first_track().layer(0));
    EXPECT_FLOAT_EQ(layer->scale_slider.get_value(), 0.7f);
    t_widget_mouse_event twice;
    twice.code = mouse_double_click;
    layer->handle_mouse(twice);
    EXPECT_FLOAT_EQ(layer->scale_slider.get_value(), 0.7f);
}

TEST_F(LayerCommands, ReleaseRemovesOnlyOverTheDeletionArea)
{
    kro_track &t = first_track();
    kro_wptr<kro_layer> layer = t.place_clip(clip_pointer(), -33);
    probe_widget other_panel(5), panel(4);  // type 4 holds the deletion area
    t_widget_mouse_event release;
    release.code = mouse_release;
    // Neither the layer itself nor a panel of another type counts as the deletion area, so
    // releasing over them must leave the slot as it was. The casts give the list one common
    // pointer type.
    for (kro_widget *under : {static_cast<kro_widget *>(layer.get_or_null()), static_cast<kro_widget *>(&other_panel)}) {
        widget_registry->drop_target = kro_wptr<kro_widget>(under);
        layer->handle_mouse(release);
        EXPECT_EQ(t.layer(0), layer);
    }
    widget_registry->drop_target = kro_wptr<kro_widget>(&panel);
    layer->handle_mouse(release);
    // The slot is empty right after the release: dropping on the area does not wait for a fade as
    // the delete command may.
    EXPECT_FALSE(t.layer(0));
    EXPECT_EQ(t.queued_layer_count(), 1u);
    // The registry outlives the local panel, so its drop target is cleared before the panel goes
    // out of scope.
    widget_registry->drop_target = kro_wptr<kro_widget>();
}

// Pointer movement is divided by the painted size and then halved, because the slider's single
// unit covers translations from -1 to 1. Moving right lowers the x slider.
TEST_F(LayerCommands, DragMovesByHalfThePaintedSizeFromThePress)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    t_widget_mouse_event e;
    e.code = mouse_press;
    e.x = 100;
    e.y = 100;
    layer->handle_mouse(e);
    e.code = mouse_drag;
    e.x = 200;
    layer->handle_mouse(e);  // not painted yet: nothing moves
    EXPECT_FLOAT_EQ(layer->translation_x_slider.get_value(), 0.5f);

    layer->window_rect = {0, 0, 400, 300};
    // A drag is measured from the last press, so a new press is needed after the rectangle has a
    // size. It lies at 100, 100.
    e.code = mouse_press;
    e.x = 100;
    layer->handle_mouse(e);
    e.code = mouse_drag;
    e.x = 180;  // a fifth of the width
    e.y = 40;   // a fifth of the height, downwards
    layer->handle_mouse(e);
    // 80 of 400 pixels is 0.2, halved 0.1, so x goes from 0.5 to 0.4. For y, -60 of 300 is -0.2,
    // halved -0.1, and the slider rises to 0.6.
    EXPECT_FLOAT_EQ(layer->translation_x_slider.get_value(), 0.4f);
    EXPECT_FLOAT_EQ(layer->translation_y_slider.get_value(), 0.6f);
}

TEST_F(LayerCommands, ResettingAChainedLayerPassesItsValuesOnThenLeaves)
{
    kro_track &t = first_track();
    kro_wptr<kro_layer> a = t.place_clip(clip_pointer(), -33);
    kro_wptr<kro_layer> b = t.place_clip(clip_pointer(), -33);
    // Switching the toggle on is what enters a layer into the track's transform set; while both
    // are in it, a slider moved on one moves on the other too.
    for (kro_layer *l : {a.get_or_null(), b.get_or_null()})
        l->chain_toggle.set_value(1);
    ASSERT_TRUE(t.in_transform_set(a.get_or_null()) && t.in_transform_set(b.get_or_null()));
    a->scale_slider.set_value(0.8f);
    EXPECT_FLOAT_EQ(b->scale_slider.get_value(), 0.8f);
    // The order inside reset matters: b can receive the default scale 0.2 only while a is still in
    // the set. Leaving first would keep b at 0.8.
    a->reset();
    EXPECT_FLOAT_EQ(b->scale_slider.get_value(), 0.2f);
    EXPECT_FALSE(t.in_transform_set(a.get_or_null()));
    EXPECT_TRUE(t.in_transform_set(b.get_or_null()));
}

TEST(LayerMotorFader, OneDigitSegmentsNameTheActiveSlot)
{
    // A single digit after track or layer becomes "active", while "12" stays, so one path can come
    // out half replaced. A path that already says "active" passes unchanged.
    const struct {
        const char *path, *sent;
    } cases[] = {
        {"/kro/track/1/layer/2/Opacity", "/kro/track/active/layer/active/Opacity"},
        {"/kro/track/12/layer/3/Scale", "/kro/track/12/layer/active/Scale"},
        {"/kro/track/active/layer/active/Rotation", "/kro/track/active/layer/active/Rotation"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(motorfader_path(c.path), c.sent) << c.path;
}

// Bringing a collapsed clip back to full size is part of the feedback call itself and must not
// depend on whether values are sent to a device.
TEST_F(LayerCommands, FeedbackRestoresACollapsedClipWithFeedbackOff)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    clip->placement[0] = clip->placement[3] = 0.3f;  // collapsed
    layer->send_motorfader_feedback();
    EXPECT_FLOAT_EQ(clip->placement[3], 1.0f);
}

TEST_F(LayerCommands, FadeInOfTheDefaultTakesFiveHundredMilliseconds)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    // The fade has to end at the slider's own value, not at full opacity, so the fader's amount is
    // expected to be 0.8.
    layer->opacity_slider.set_value(0.8f);
    show_clock_ms = 1000;
    layer->fade_in(-33);
    widget_fader &f = *layer->opacity_slider.get_fader();
    EXPECT_DOUBLE_EQ(f.duration_ms, 500);
    EXPECT_FLOAT_EQ(float(f.amount), 0.8f);
    show_clock_ms = 0;
}

using LayerUndo = show_test<>;

// Snapshots are kept newest first, at most ten, and an index marks the current one. Undo moves it
// towards the back, redo towards the front, and a new record drops whatever lies in front of it.
TEST_F(LayerUndo, HistoryKeepsTenAndStepsAsTheToolkitDoes)
{
    kro_layer layer;  // the constructor's reset records the first step
    for (int i = 1; i <= 10; ++i) {
        layer.scale_slider.set_value(i / 100.0f);
        layer.on_release();
    }
    // The eleventh record pushes out the oldest, which is the one from the constructor with scale
    // 0.2. The list now runs from 0.10 at the front to 0.01 at the back.
    ASSERT_EQ(layer.history().size(), 10u);  // eleven records keep ten
    EXPECT_FLOAT_EQ(layer.history().back().scale, 0.01f);

    layer.redo_step();  // right after a record: the newest again
    EXPECT_FLOAT_EQ(layer.scale_slider.get_value(), 0.10f);
    // Nine steps separate the newest from the oldest, so twelve undos also show that going too far
    // stops at the last snapshot.
    for (int i = 0; i < 12; ++i)
        layer.undo_step();
    EXPECT_FLOAT_EQ(layer.scale_slider.get_value(), 0.01f);  // the oldest, again

    // From index 9 seven steps lead to index 2, and 0.10 less two hundredths is 0.08.
    for (int i = 0; i < 7; ++i)
        layer.redo_step();  // index 2: two newer snapshots
    EXPECT_FLOAT_EQ(layer.scale_slider.get_value(), 0.08f);
    layer.translation_x_slider.set_value(0.3f);
    layer.on_release();
    // Recording at index 2 discards the snapshots 0.10 and 0.09, leaving eight, and puts the new
    // one in front, which makes nine.
    EXPECT_EQ(layer.history().size(), 9u);
    EXPECT_FLOAT_EQ(layer.history()[0].translation_x, 0.3f);
    EXPECT_FLOAT_EQ(layer.history()[1].scale, 0.08f);

    layer.on_press();  // the history is not empty: no record
    EXPECT_EQ(layer.history().size(), 9u);
}

// The main menu's Undo after an operator's action: the position and scale
// sliders are undone, as a drag on the picture is; the blend mode, a layer
// taken off with its "x" and a clip deleted with its "x" are no steps.
class GuiLayerUndo : public show_test<> {
protected:
    // The toolkit check comes first so that a machine without a display skips the test before a
    // show is built. After that the media cache is created before the editor, the same order as in
    // the preload test near the end.
    void SetUp() override
    {
        // A layer that goes reads the keyboard's modifiers.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        show_test<>::SetUp();
        global_mediacache = new kro_globalmediacache;
        editor.reset(new kro_editor);
        // The undo history is shared by the whole program. Starting from depth 0 makes the first
        // undo below act on the step this test made, not on an older one.
        while (undo_manager_undo_depth() > 0)  // steps left by earlier tests
            undo_manager_undo();
    }
    void TearDown() override
    {
        // Taken down from the editor to the cache, so the cache is still there while the editor
        // and the show are dismantled.
        editor.reset();
        show_test<>::TearDown();
        delete global_mediacache;
        global_mediacache = nullptr;
    }
    // Press, drag and release along a slider 1000 pixels wide, as the
    // toolkit hands them over once a click has opened it.
    static void drag(kro_slider &slider, float from, float to)
    {
        t_widget_mouse_event e;
        e.x2 = 1000;
        e.y2 = 10;
        e.code = mouse_release;
        slider.handle_mouse(e);  // the click that opens the slider
        for (const auto &[code, at] : {std::pair{mouse_press, from}, {mouse_drag, to}, {mouse_release, to}}) {
            e.code = code;
            // On a slider 1000 wide a value of 0.8 lies at pixel 800. The press uses the starting
            // value and the release repeats the drag's end, so the final value is the one dragged
            // to.
            e.x = int(at * 1000);
            slider.handle_mouse(e);
        }
    }
    std::unique_ptr<kro_editor> editor;
};

TEST_F(GuiLayerUndo, PositionAndScaleComeBackModesLayersAndClipsDoNot)
{
    singleton_ref<kro_config> cfg;
    // With a fade the layer would still be in its slot when it is read after the command, and the
    // case would stop at the assertion that something changed.
    cfg->set_int("/windows/misc/", "layer_default_fadein", 0);  // the "x" removes at once
    enum class shown { translation_x, translation_y, scale, mode, layer_in_slot, clip_listed };
    const struct {
        const char *action;
        shown what;
        bool undone;
    } cases[] = {
        {"the X position slider dragged", shown::translation_x, true},
        {"the Y position slider dragged", shown::translation_y, true},
        {"the scale slider dragged", shown::scale, true},
        {"another blend mode chosen", shown::mode, false},
        {"the layer taken off with its x", shown::layer_in_slot, false},
        {"a clip deleted with its x", shown::clip_listed, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        // Two clips are made so that deleting the spare one leaves the layer and the clip it shows
        // untouched.
        const kro_wptr<kro_clip> placed = editor->create_clip_for_media(&movie);
        const kro_wptr<kro_clip> spare = editor->create_clip_for_media(&movie);
        kro_wptr<kro_layer> layer = first_track().place_clip(placed, 2);
        ASSERT_TRUE(layer);
        // Reads the one quantity the case is about as a float, so that all six cases share the
        // same comparisons. It is called four times and captures by reference, so it sees the
        // current state each time.
        auto read = [&]() -> float {
            switch (c.what) {
            // The qualified call takes the base widget's version of get_value and bypasses an
            // override in the slider class, so the stored value is compared.
            case shown::translation_x: return layer->translation_x_slider.kro_widget::get_value();
            case shown::translation_y: return layer->translation_y_slider.kro_widget::get_value();
            case shown::scale: return layer->scale_slider.kro_widget::get_value();
            case shown::mode: return float(layer->mode_choice.get_selection());
            // Asks the track and not the layer pointer, since the layer is what disappears in this
            // case.
            case shown::layer_in_slot: return first_track().layer(2) ? 1.0f : 0.0f;
            case shown::clip_listed:
                return float(std::count(editor->clips.begin(), editor->clips.end(), spare));
            }
            return -1;
        };
        const float before = read();
        switch (c.what) {
        case shown::translation_x: drag(layer->translation_x_slider, 0.5f, 0.8f); break;
        case shown::translation_y: drag(layer->translation_y_slider, 0.5f, 0.3f); break;
        case shown::scale: drag(layer->scale_slider, 0.2f, 0.6f); break;
        case shown::mode:
            // Setting the selection changes just the widget; the command with a release follows as
            // it would when an operator picks the entry.
            layer->mode_choice.set_selection(2);
            layer->command(kro_layer::code_mode, 0, 0, mouse_release);
            break;
        case shown::layer_in_slot: layer->command(kro_layer::code_delete, 0, 0, mouse_release); break;
        case shown::clip_listed: spare->command(kro_clip::code_delete, 0, 0, mouse_release); break;
        }
        const float after = read();
        // Without this guard an action that did nothing would pass as correctly undone, since
        // before and after would be equal.
        ASSERT_NE(after, before) << "the action changed nothing";

        undo_manager_undo();
        // An action that is no step must survive the undo, so the value after it is expected
        // again. The redo that follows must end at that same value in both kinds of case.
        EXPECT_FLOAT_EQ(read(), c.undone ? before : after);
        undo_manager_redo();
        EXPECT_FLOAT_EQ(read(), after);

        // Empties slot 2 and the queue of removed layers, so the next case can place its own layer
        // at the same position.
        first_track().release_all_layers();
        first_track().flush_deleted_layers(true);
    }
    cfg->set_int("/windows/misc/", "layer_default_fadein", 500);
}

// The elements a layer writes into a parent, as text.
std::string layer_xml(kro_layer &layer, TiXmlElement &parent)
{
    layer.save_xml(&parent);
    TiXmlPrinter printer;
    parent.Accept(&printer);
    return printer.CStr();
}

using LayerXml = show_test<>;

TEST_F(LayerXml, WritesClipThenLayerAndIsWellFormed)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), 3);
    TiXmlElement none("Track");
    kro_layer empty;
    // A layer without a clip adds no element, so the parent prints as an empty tag and nothing has
    // to be skipped on loading.
    EXPECT_EQ(layer_xml(empty, none), "<Track />\n");  // no clip: nothing

    TiXmlElement track("Track");
    const std::string text = layer_xml(*layer, track);
    kro_test::temp_dir dir;
    const std::string path = dir.file("layer.xml");
    kro_test::write_file(path, text);
    // An outside parser judges the printed text; it returns 0 only if the text is well formed. The
    // element tree itself could not show a fault in the printing.
    EXPECT_EQ(kro_test::run_shell("xmllint --noout '" + path + "'"), 0);

    TiXmlElement *first = track.FirstChildElement();
    ASSERT_TRUE(first && first->NextSiblingElement());
    EXPECT_STREQ(first->Value(), "Clip");
    TiXmlElement *element = first->NextSiblingElement();
    EXPECT_STREQ(element->Value(), "Layer");
    // The precision pads the id with zeros to six digits. This same text ties the two elements
    // together: the layer's clipid must equal the id inside the clip's InnerWidget.
    const std::string id = wxString::Format("%.6d", clip->get_id()).utf8_string();
    EXPECT_EQ(element->Attribute("clipid"), id);
    EXPECT_EQ(first->FirstChildElement("InnerWidget")->Attribute("id"), id);
    EXPECT_STREQ(element->Attribute("positioninstack"), "3");
    const char *children[] = {"slider_opacity",      "slider_scale",        "slider_scaleratio", "slider_rotation",
                              "slider_translationX", "slider_translationY", "listbox_mode",      "InnerWidget"};
    // Walks the siblings in step with the names, so the order is checked as well as the presence.
    // The assertion stops before a missing child would be dereferenced.
    TiXmlElement *child = element->FirstChildElement();
    for (const char *name : children) {
        ASSERT_TRUE(child) << name;
        EXPECT_STREQ(child->Value(), name);
        child = child->NextSiblingElement();
    }
    EXPECT_EQ(wxString::Format("%.6d", 42), "000042");
    // Six digits are a minimum, not a limit: a longer id is written in full.
    EXPECT_EQ(wxString::Format("%.6d", 1234567), "1234567");
}

TEST_F(LayerXml, RoundTripRejoinsTheTransformSet)
{
    kro_wptr<kro_layer> source = first_track().place_clip(clip_pointer(), 3);
    source->chain_toggle.set_value(1);
    source->scale_mode_choice.set_selection(1);
    source->repeat_mode_choice.set_selection(2);
    source->scale_slider.set_value(0.35f);
    TiXmlElement track("Track");
    source->save_xml(&track);

    // Both loads get the same context, because saved ids are looked up within one load. The clip
    // is read first so that its id is known when the layer asks for it.
    const intptr_t context = 7;
    kro_clip copy;
    copy.load_xml(track.FirstChildElement("Clip"), context);
    kro_track &other = *manager->track(1).get();
    // Placed without a clip, so the clip found afterwards can only have come from the saved
    // clipid.
    kro_wptr<kro_layer> read = other.place_clip(kro_wptr<kro_clip>(), 3);
    read->load_xml(track.FirstChildElement("Layer"), context);
    EXPECT_EQ(read->clip.get_or_null(), &copy);
    EXPECT_EQ(copy.layer_user_count(), 1u);
    EXPECT_EQ(read->position_in_stack, 3);
    EXPECT_EQ(read->scale_mode_choice.get_selection(), 1);
    EXPECT_EQ(read->repeat_mode_choice.get_selection(), 2);
    EXPECT_FLOAT_EQ(read->scale_slider.get_value(), 0.35f);
    // The saved chain toggle must also act on loading: membership belongs to the track the layer
    // is read into, here the second one.
    EXPECT_TRUE(other.in_transform_set(read.get_or_null()));
}

TEST_F(LayerXml, AbsentOrUnreadableClipIdsFindNoClip)
{
    const struct {
        const char *text;
        bool ok;
        // A negative number is a valid id. Empty text, trailing letters, a number too big for an
        // int and a null pointer are refused, and v is then not compared.
        int value;
    } ids[] = {{"000042", true, 42}, {"-33", true, -33}, {"", false, 0}, {"12x", false, 0},
               {"99999999999", false, 0}, {nullptr, false, 0}};
    for (const auto &c : ids) {
        int v = 0;
        EXPECT_EQ(parse_saved_id(c.text, v), c.ok) << (c.text ? c.text : "(absent)");
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }

    // A clip saved with id 0 in this load is not taken for a missing clipid.
    kro_clip zero;
    // The clip is registered under id 0 in context 9, the same context the layer is loaded with.
    // If a missing clipid were read as 0, the layer would find this clip.
    widget_registry->set_saved_id(kro_wptr<kro_widget>(&zero), 0, 9);
    TiXmlElement element("Layer");
    kro_layer layer;
    layer.load_xml(&element, 9);
    EXPECT_FALSE(layer.clip);
    // A missing stack position likewise falls back to -33, the value that names no slot.
    EXPECT_EQ(layer.position_in_stack, -33);
}

TEST_F(LayerXml, OldPreloadFilesRescaleTheTranslationsOnce)
{
    const auto saved = layer_device_hooks.preload_file_version;
    render_width = 1000;  // the next power of two is 1024
    for (int version : {0, 2600, 2601}) {
        // The version is captured by value, so the hook does not depend on the loop variable.
        // Versions 0 and 2601 stand on the other side of the condition and must leave the
        // translations as saved.
        layer_device_hooks.preload_file_version = [version] { return version; };
        kro_layer source;
        source.set_clip(clip_pointer());
        source.translation_x_slider.set_value(0.75f);
        source.translation_y_slider.set_value(0.65f);
        TiXmlElement parent("Preload");
        source.save_xml(&parent);
        source.set_clip(kro_wptr<kro_clip>());
        // Capturing starts after the save, so the count covers just the load; one warning is
        // expected although two sliders are rescaled.
        capture_log log;
        kro_layer read;
        read.load_xml(parent.FirstChildElement("Layer"), 3);
        const bool old = version == 2600;
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                [](const std::string &l) { return l.find("V001 Version Warning") != std::string::npos; }),
                  old ? 1 : 0)
            << version;
        // For version 2600 the slider 0.75 is translation 0.5, times 1024/1000 is 0.512, which is
        // slider 0.756. For y, 0.65 is translation 0.3, times 1024/768 is 0.4, which is slider
        // 0.7.
        EXPECT_FLOAT_EQ(read.translation_x_slider.get_value(), old ? (1.024f * 0.5f + 1) / 2 : 0.75f) << version;
        EXPECT_FLOAT_EQ(read.translation_y_slider.get_value(), old ? (1024.0f / 768 * 0.3f + 1) / 2 : 0.65f)
            << version;
    }
    layer_device_hooks.preload_file_version = saved;
}

using LayerOsc = show_test<>;

TEST_F(LayerOsc, MessagesWithoutNumbersAndLoad)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    // Set to something other than 0 first, because a message without a number is expected to leave
    // 0 behind.
    layer->set_value(0.7f);
    EXPECT_TRUE(send_osc(*layer));
    EXPECT_FLOAT_EQ(layer->get_value(), 0.0f);
    // The return value tells whether the message was recognised, not whether it had an effect:
    // "other" is refused, "preview" is accepted and leaves the clip in place.
    EXPECT_FALSE(send_osc(*layer, "other"));
    EXPECT_TRUE(send_osc(*layer, "preview"));
    EXPECT_EQ(layer->clip.get_or_null(), clip.get());

    for (float place : {0.0f, -1.0f, 99.0f}) {
        // The clip is put back for each number, so each message has something to clear. None of
        // these places yields a clip, yet the message counts as handled and empties the layer.
        layer->clip = clip_pointer();
        EXPECT_TRUE(send_osc(*layer, "load", place)) << place;
        EXPECT_FALSE(layer->clip) << place;
    }
    EXPECT_EQ(clip->layer_user_count(), 0u);
    EXPECT_TRUE(send_osc(*layer, "load"));
    EXPECT_FALSE(layer->clip);
}

// "load" with a number takes that place of the preload bank: the layer plays
// a copy of the place's clip and remembers the place as its origin.
TEST_F(LayerOsc, LoadWithANumberTakesThatPreloadPlace)
{
    global_mediacache = new kro_globalmediacache;
    auto editor = std::make_unique<kro_editor>();
    // It asks for the Shift key, which needs a display.
    const auto saved_layers_gone = clip_show_hooks.layers_gone;
    clip_show_hooks.layers_gone = nullptr;
    ASSERT_GE(editor->preload_bank.places.size(), 3u);
    // Places are counted from one in the message and from zero in the bank, so the 3 sent below
    // reaches index 2.
    kro_preloadclip &third = editor->preload_bank.places[2]->clip;
    third.set_media(&movie);
    third.keyin_slider.set_value(0.25f);
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    // The filled place comes first, so the message for the empty place 2 also shows that the copy
    // loaded before is dropped.
    for (float place : {3.0f, 2.0f}) {
        SCOPED_TRACE(place);
        EXPECT_TRUE(send_osc(*layer, "load", place));
        if (place == 2.0f) {
            EXPECT_FALSE(layer->clip) << "an empty place";
            continue;
        }
        ASSERT_TRUE(layer->clip);
        EXPECT_NE(layer->clip.get_or_null(), &third) << "a copy plays, not the place's own clip";
        EXPECT_EQ(layer->clip->get_media(), &movie);
        EXPECT_FLOAT_EQ(layer->clip->keyin_slider.get_value(), 0.25f);
        EXPECT_EQ(layer->origin_preload.get_or_null(), &third);
    }
    // The layer is deleted while the editor and its bank still exist, since a layer that goes may
    // write back to the preload it came from.
    first_track().delete_layer(layer);
    third.set_media(nullptr);
    // Put back only after the deletion, which is when the hook would have been called.
    clip_show_hooks.layers_gone = saved_layers_gone;
    editor.reset();
    delete global_mediacache;
    global_mediacache = nullptr;
}

}  // namespace
