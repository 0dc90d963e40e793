#include "show/kro_track.h"

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include "kro_show_fixture.h"

namespace {

using TrackSlots = show_test<>;
using Track = show_test<>;
using TrackManager = show_test<>;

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
    t.recompose = false;
    EXPECT_FALSE(t.place_clip(clip_pointer(), -33));  // the ninth
    EXPECT_FALSE(t.recompose);
    EXPECT_FALSE(t.delete_layer_at(8));
    EXPECT_FALSE(t.delete_layer_at(-1));
}

TEST_F(TrackSlots, AGivenSlotIsClampedAndReplacedAtOnce)
{
    kro_track &t = first_track();
    kro_wptr<kro_layer> high = t.place_clip(clip_pointer(), 9);
    EXPECT_EQ(high->position_in_stack, 7);
    kro_wptr<kro_layer> old = t.place_clip(clip_pointer(), 2);
    t.place_clip(clip_pointer(), 5);
    kro_wptr<kro_layer> replacement = t.place_clip(clip_pointer(), 2);
    EXPECT_FALSE(old);  // deleted, not queued
    EXPECT_EQ(t.queued_layer_count(), 0u);
    EXPECT_EQ(t.layer(2), replacement);
    EXPECT_EQ(t.active_layer_index(), 2);
    EXPECT_FALSE(t.layer(-33));
}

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

    t.recompose = false;
    EXPECT_FALSE(t.swap_layers(0, 8));
    EXPECT_FALSE(t.swap_layers(-1, 3));
    EXPECT_EQ(t.layer(0), b);
    EXPECT_FALSE(t.recompose);
}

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

    a->repeat_mode_choice.set_selection(2);
    a->command(kro_layer::code_mode, 0, 0, 1);
    EXPECT_EQ(b->repeat_mode_choice.get_selection(), 0);

    c->chain_toggle.set_value(0);
    a->rotation_slider.set_value(0.25f);
    EXPECT_FLOAT_EQ(b->rotation_slider.get_value(), 0.25f);
    EXPECT_FLOAT_EQ(c->rotation_slider.get_value(), 0.5f);  // left the set
}

// Builds an OSC message and hands it to the track.
template <class... A>
bool send_osc(kro_widget &w, A... args)
{
    char buffer[256];
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    out << osc::BeginMessage("/kro/track/1");
    ((out << args), ...);
    out << osc::EndMessage;
    osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
    osc::ReceivedMessage message(packet);
    return w.receive_osc(message, wxString());
}

TEST_F(Track, ValueFaderAndRemoteInput)
{
    kro_track &t = first_track();
    t.set_value(1.4f);
    EXPECT_FLOAT_EQ(t.get_value(), 1.0f);
    EXPECT_FLOAT_EQ(t.fader.get_value(), 1.0f);

    t.fader.kro_widget::set_value(0.3);
    t.command(kro_track::code_fader, 0, 0, 4);  // what the fader's own set_value sends
    EXPECT_FLOAT_EQ(t.get_value(), 1.0f);
    t.command(kro_track::code_fader, 0, 0, -1);  // a drag
    EXPECT_FLOAT_EQ(t.get_value(), 0.3f);

    EXPECT_TRUE(send_osc(t));
    EXPECT_FLOAT_EQ(t.get_value(), 0.0f);
    EXPECT_TRUE(send_osc(t, 0.75f));
    EXPECT_FLOAT_EQ(t.get_value(), 0.75f);
    EXPECT_FALSE(send_osc(t, "load"));
    EXPECT_FLOAT_EQ(t.get_value(), 0.75f);
}

TEST_F(Track, PressMakesTheTrackActive)
{
    kro_track &second = *manager->track(1).get();
    t_widget_mouse_event press = event_of(mouse_press);
    second.handle_mouse(press);
    EXPECT_EQ(manager->active_track_index(), 1);
}

TEST_F(Track, CollectsItsValueAndItsLayers)
{
    kro_track &t = first_track();
    t.place_clip(clip_pointer(), 2);
    std::map<std::string, float> values;
    t.collect_values("/kro/track/1/", values);
    EXPECT_FLOAT_EQ(values["/kro/track/1/"], 1.0f);
    EXPECT_TRUE(values.count("/kro/track/1/layer/3/opacity"));
    EXPECT_EQ(values.size(), 8u);
}

}  // namespace
