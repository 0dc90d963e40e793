#include "show/kro_layer.h"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "clips/kro_preloadclip.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_show_fixture.h"

namespace {

using Layer = show_test<>;

TEST_F(Layer, DerivedValuesFollowTheEffectiveSliderValues)
{
    kro_layer layer;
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
    layer.translation_x_slider.set_value(1.0f);
    EXPECT_FLOAT_EQ(layer.translation_x(), 1);
    layer.scale_ratio_slider.set_value(0);
    EXPECT_FLOAT_EQ(layer.scale_ratio(), 0.0000001f);
    EXPECT_FLOAT_EQ(layer.opacity(), 1.0f);  // "layer_default_fadein_value"
}

TEST_F(Layer, ClassListsHoldTheModesAndTheDefaultRegions)
{
    kro_layer layer;
    ASSERT_EQ(layer.scale_mode_choice.items, &kro_layer::scale_mode_names);
    EXPECT_EQ(kro_layer::scale_mode_names.GetCount(), 7u);
    EXPECT_EQ(kro_layer::scale_mode_names[3], "pixelwise");
    EXPECT_EQ(kro_layer::scale_mode_names[5], "1024,0,1024,768/XGA 2");
    EXPECT_EQ(layer.scale_mode_choice.get_visible_rows(), 7u);
    EXPECT_EQ(kro_layer::repeat_mode_names[1], "X  rep");
    EXPECT_EQ(layer.find_child("ScaleMode").get_or_null(), &layer.scale_mode_choice);
    EXPECT_EQ(layer.find_child("SX").get_or_null(), &layer.sx_control);
}

TEST_F(Layer, RegionLinesNeedExactlyFourWholeNumbers)
{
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
    EXPECT_EQ(empty.px_control.minimum, -1024);
    EXPECT_EQ(empty.sy_control.maximum, 4 * 768);

    kro_test_medium wide;
    ASSERT_TRUE(wide.set_format(5000, 100, 1, 40.0f, false, false));
    clip->set_media(&wide);
    kro_layer layer;
    layer.set_clip(clip_pointer());
    layer.fit_position_controls();
    EXPECT_EQ(layer.sx_control.get_value(), 5000);  // wider than four render widths
    EXPECT_EQ(layer.sy_control.get_value(), 100);
    EXPECT_EQ(layer.sx_control.maximum, 4 * 5000);
    EXPECT_EQ(layer.py_control.maximum, 768);
    layer.set_clip(kro_wptr<kro_clip>());
    clip->set_media(&movie);
}

TEST_F(Layer, CollectValuesOnlyWithAClip)
{
    kro_layer layer;
    std::map<std::string, float> values;
    layer.collect_values("/kro/track/1/layer/1/", values);
    EXPECT_TRUE(values.empty());
    layer.set_clip(clip_pointer());
    layer.opacity_slider.set_value(0.25f);
    layer.collect_values("/kro/track/1/layer/1/", values);
    EXPECT_EQ(values.size(), 7u);
    EXPECT_FLOAT_EQ(values["/kro/track/1/layer/1/opacity"], 0.25f);
    EXPECT_FLOAT_EQ(values["/kro/track/1/layer/1/scale"], 0.2f);
    EXPECT_TRUE(values.count("/kro/track/1/layer/1/reset"));
    EXPECT_TRUE(layer.shows_clip(clip_pointer()));
    layer.set_clip(kro_wptr<kro_clip>());
    EXPECT_TRUE(layer.shows_clip(kro_wptr<kro_clip>()));
}

TEST_F(Layer, ClipCountsTheLayersThatShowIt)
{
    {
        kro_wptr<kro_layer> a = first_track().place_clip(clip_pointer(), -33);
        EXPECT_EQ(clip->layer_user_count(), 1u);
        EXPECT_TRUE(clip->is_on_active_layer());
        manager->track(1)->place_clip(clip_pointer(), -33);
        EXPECT_EQ(clip->layer_user_count(), 2u);
        first_track().delete_layer(a);
        EXPECT_EQ(clip->layer_user_count(), 1u);
        EXPECT_FALSE(clip->is_on_active_layer());  // only on track 2, and track 1 is active
    }
    // A collapsed clip comes back to full size when its layer becomes active.
    clip->placement[0] = clip->placement[3] = 0.3f;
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
    stored->opacity_slider.set_value(0.3f);

    kro_wptr<kro_layer> copy = first_track().place_clip(clip_pointer(), -33);
    copy->set_origin_preload(kro_wptr<kro_preloadclip>(&preload));
    copy->translation_x_slider.set_value(0.7f);
    copy->opacity_slider.set_value(0.9f);
    EXPECT_FLOAT_EQ(stored->translation_x_slider.get_value(), 0.5f);  // a slider alone carries nothing over

    copy->place_handles();  // as a handle or a drag on the picture does
    EXPECT_FLOAT_EQ(stored->translation_x_slider.get_value(), 0.7f);
    EXPECT_FLOAT_EQ(stored->opacity_slider.get_value(), 0.3f);

    copy->translation_y_slider.set_value(0.6f);
    first_track().delete_layer(copy);  // the last settings go back as the layer goes
    EXPECT_FLOAT_EQ(stored->translation_y_slider.get_value(), 0.6f);
}

TEST_F(Layer, ResetAndFadeInFollowTheConfiguration)
{
    singleton_ref<kro_config> cfg;
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    layer->translation_x_slider.set_value(0.9f);
    layer->scale_slider.set_value(0.7f);
    layer->command(kro_layer::code_reset, 0, 0, 0);  // a press alone does nothing
    EXPECT_FLOAT_EQ(layer->scale_slider.get_value(), 0.7f);
    layer->command(kro_layer::code_reset, 0, 0, 1);
    EXPECT_FLOAT_EQ(layer->scale_slider.get_value(), 0.2f);
    EXPECT_FLOAT_EQ(layer->translation_x_slider.get_value(), 0.5f);

    cfg->set_int("/windows/misc/", "layer_default_fadein", 100);
    layer->fade_in(-33);
    EXPECT_FLOAT_EQ(layer->opacity(), 1.0f);
    cfg->set_int("/windows/misc/", "layer_default_fadein", 101);
    layer->fade_in(-33);
    EXPECT_FLOAT_EQ(layer->opacity(), 0.0f);  // rises from 0 over 101 ms
    cfg->set_int("/windows/misc/", "layer_default_fadein", 500);
}

TEST_F(Layer, SelectingALayerSendsItsSlidersToMotorFaders)
{
    singleton_ref<kro_config> cfg;
    std::vector<std::pair<wxString, float>> sent;
    const auto saved = layer_device_hooks.send_motorfader;
    layer_device_hooks.send_motorfader = [&sent](const wxString &path, float v) { sent.emplace_back(path, v); };
    cfg->set_bool("/io/midi/", "send_to_motorfader", true);
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);  // selecting it sends
    cfg->set_bool("/io/midi/", "send_to_motorfader", false);
    layer_device_hooks.send_motorfader = saved;
    ASSERT_EQ(sent.size(), 6u);  // Opacity, TranslationX, TranslationY, Scale, ScaleXY, Rotation
    EXPECT_EQ(sent[0].second, layer->opacity());
    EXPECT_EQ(sent[3].second, layer->scale_slider.get_value());
}

}  // namespace
