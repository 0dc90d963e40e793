// The layer manager: selection by value, the previews' select, swap and
// delete, and patches made from the chosen number of tracks.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "kro_set_fixture.h"
#include "show/kro_layermanager.h"
#include "widgets/kro_widgetregistry.h"

namespace {

class four_widget : public kro_widget {
public:
    int get_type_code() override { return 4; }
};

class LayerManager : public set_test<> {
protected:
    void SetUp() override
    {
        set_test<>::SetUp();
        use_tracks(4);
        manager_widget.reset(new kro_layermanager);
    }
    void TearDown() override
    {
        widget_registry->drop_target = kro_wptr<kro_widget>();
        manager_widget.reset();
        set_test<>::TearDown();
    }
    int active() { return global_trackmanager->active_layer_index(); }
    // A release on the preview of slot from, over the widget.
    void release_preview(int from, kro_widget *over)
    {
        widget_registry->drop_target = kro_wptr<kro_widget>(over);
        manager_widget->command(3 + from, 0, 0, 1);
        widget_registry->drop_target = kro_wptr<kro_widget>();
    }
    std::unique_ptr<kro_layermanager> manager_widget;
};

TEST_F(LayerManager, SetValueSelectsBandsOrSlotNumbers)
{
    for (int slot = 0; slot < 8; ++slot)
        track(0).place_clip(clip_pointer(), slot);
    struct value_case {
        float v;
        int slot;
        float stored;
    } cases[] = {{0.0f, 0, 0.0625f}, {0.99f, 7, 0.9375f}, {1.0f, 0, 0.0625f}, {2.0f, 1, 0.1875f},
                 {8.0f, 7, 0.9375f}, {9.0f, -1, 1.0f},    {1e30f, -1, 1.0f}};
    for (const value_case &c : cases) {
        manager_widget->set_value(c.v);
        EXPECT_EQ(active() < 0 ? -1 : active(), c.slot) << c.v;
        EXPECT_FLOAT_EQ(manager_widget->get_value(), c.stored) << c.v;
    }
    manager_widget->set_value(2.0f);
    manager_widget->set_value(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(active(), 1);
    EXPECT_FLOAT_EQ(manager_widget->get_value(), 0.1875f);
}

TEST_F(LayerManager, PreviewsSelectSwapAndDelete)
{
    kro_wptr<kro_layer> two = track(0).place_clip(clip_pointer(), 2);
    kro_wptr<kro_layer> five = track(0).place_clip(clip_pointer(), 5);
    manager_widget->set_value(6.0f);  // slot 5
    release_preview(3, nullptr);      // empty: nothing
    EXPECT_EQ(active(), 5);

    release_preview(2, manager_widget->preview_buttons[2].get_or_null());  // on itself
    EXPECT_EQ(active(), 2);
    EXPECT_EQ(track(0).layer(2), two);

    release_preview(2, manager_widget->preview_buttons[5].get_or_null());
    EXPECT_EQ(track(0).layer(5), two);
    EXPECT_EQ(track(0).layer(2), five);
    EXPECT_EQ(active(), 5);

    kro_layerpreviewbutton stranger;  // not one of this manager's
    release_preview(5, &stranger);
    EXPECT_EQ(track(0).layer(5), two);

    four_widget deletion_area;
    release_preview(5, &deletion_area);
    EXPECT_FALSE(track(0).layer(5));
    EXPECT_EQ(track(0).layer(2), five);
}

TEST_F(LayerManager, CreatePatchTakesTheChosenNumberOfTracks)
{
    wxArrayString names;
    for (const char *name : {"1 Track", "2 Tracks", "3 Tracks", "4 Tracks"})
        names.Add(name);
    EXPECT_EQ(manager_widget->track_count_names, names);
    track(0).place_clip(clip_pointer(), 0);
    manager_widget->track_count_choice.set_selection(2);
    asker.texts = {"Three"};
    manager_widget->command(0, 0, 0, 0);  // the press alone
    EXPECT_EQ(set->patch_count(), 0u);
    EXPECT_TRUE(asker.text_requests.empty());
    manager_widget->command(0, 0, 0, 1);
    ASSERT_EQ(set->patch_count(), 1u);
    int tracks = 0;
    for (const TiXmlElement *t = set->patch(0)->snapshot.FirstChildElement("Track"); t;
         t = t->NextSiblingElement("Track"))
        ++tracks;
    EXPECT_EQ(tracks, 3);
}

}  // namespace
