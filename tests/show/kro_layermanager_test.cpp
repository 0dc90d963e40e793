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

namespace {

// The manager's box as the main canvas lays it out: from 8.5 units to the
// set, over the lower half of the canvas.
struct canvas_case {
    int width, height;
    float set_width;
    bool full_rows;  // room for rows of the panel's own 16 control units
    bool legible;    // room for rows of 10 control units of 15 pixels
};

}  // namespace

TEST_F(LayerManager, ThePanelAndPatchControlsStayLegibleAndInsideTheManager)
{
    const int saved_width = canvas_width;
    const canvas_case cases[] = {
        {1024, 650, 2, true, true},  {1280, 800, 2, true, true},   {1920, 1055, 2, true, true},
        {1024, 650, 3, true, true},  {1280, 720, 5, false, true},  {1600, 900, 5, false, true},
        // A set dragged this wide leaves 2.2 units: the panel shrinks to fit.
        {1024, 650, 5, false, false},
    };
    for (const canvas_case &c : cases) {
        canvas_width = c.width;
        const float px = float(c.width) / 17.0f;
        const float top = 17.0f * float(c.height) / float(c.width);
        manager_widget->set_bbox(8.5f, 0, 17.0f - c.set_width, top / 2);
        const float w = manager_widget->get_width(), h = manager_widget->get_height();
        const t_layer_panel_place place = layer_panel_place(manager_widget->bbox, c.width);
        const t_layer_panel_layout &layout = place.layout;
        const float drop = h - 0.1f - place.y;
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " set " +
                                 std::to_string(c.set_width);
        // Every control row and the patch controls show their text whole.
        if (c.legible) {
            EXPECT_GE(layout.control * px, 15.0f - 1e-3f) << what;
        }
        EXPECT_GE(place.patch_control * px, 15.0f - 1e-3f) << what;
        EXPECT_EQ(layout.row_width >= 16.0f, c.full_rows) << what;
        EXPECT_GE(layout.row_width, 10.0f) << what;
        // The panel stays in the room left of the previews and above the bottom.
        const float room_w = w - 0.1f - 1.1f - 0.1f;
        EXPECT_LE(layout.row_width * layout.control, room_w + 1e-4f) << what;
        EXPECT_LE(4 * layout.picture, room_w + 1e-4f) << what;
        EXPECT_LE(drop + layout.height(), h - 0.2f + 1e-4f) << what;
        EXPECT_GE(3 * layout.picture * px, 60.0f) << what << ": the picture keeps a size to work with";
        EXPECT_FLOAT_EQ(manager_widget->panel_layout().control, layout.control);
        // The patch controls fit across, beside the panel's top row or above it.
        const float patch = 12.1f * place.patch_control;
        EXPECT_LE(patch, w - 0.2f + 1e-4f) << what;
        const float top_row = 11.0f / 16.0f * layout.row_width * layout.control;
        if (drop < 1e-6f)
            EXPECT_LE(0.1f + top_row + 0.2f + patch + 0.1f, w + 1e-4f) << what;
        else
            EXPECT_GE(drop, place.patch_control) << what;
    }
    canvas_width = saved_width;
}
