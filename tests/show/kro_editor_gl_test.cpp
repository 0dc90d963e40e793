// The live editor's page and the layer manager painted for real, with
// picking on: what was painted is what the pointer can reach afterwards.
#include <algorithm>
#include <deque>
#include <memory>

#include <gtest/gtest.h>

#include "app/kroGLCanvas.h"
#include "clips/kro_clip.h"
#include "clips/kro_preloadclip.h"
#include "kro_show_fixture.h"
#include "show/kro_editor.h"
#include "show/kro_layermanager.h"

namespace {

const t_widget_box unpainted{-1, -1, -1, -1};

bool painted(const kro_widget &w)
{
    return w.window_rect.x1 != unpainted.x1 || w.window_rect.x2 != unpainted.x2;
}

class GlEditorPaint : public show_test<gl_widget_test<>> {
protected:
    void SetUp() override
    {
        show_test::SetUp();
        editor.reset(new kro_editor);
        editor->set_bbox(0, 0.5f, 8.5f, 9.0f);
        editor->show_live_editor_tab();
        kro_widget::set_picking_enabled(true);
    }
    void TearDown() override
    {
        global_layermanager = nullptr;
        editor.reset();
        show_test::TearDown();
    }
    void paint_editor()
    {
        for (const kro_wptr<kro_clip> &c : editor->clips)
            c->window_rect = unpainted;
        kro_widget::clear_extents_list();
        kro_widget::set_picking_enabled(true);
        editor->paint();
    }
    std::unique_ptr<kro_editor> editor;
};

TEST_F(GlEditorPaint, ActiveTrackOnlyHidesTheClipsOfOtherTracks)
{
    ASSERT_GE(manager->tracks.size(), 2u);
    kro_wptr<kro_clip> on_active = editor->create_clip_for_media(&movie);
    kro_wptr<kro_clip> on_other = editor->create_clip_for_media(&movie);
    kro_wptr<kro_clip> unused = editor->create_clip_for_media(&movie);
    ASSERT_TRUE(manager->track(0)->place_clip(on_active, -33));
    ASSERT_TRUE(manager->track(1)->place_clip(on_other, -33));
    ASSERT_EQ(manager->active_track().get_or_null(), manager->track(0).get_or_null());

    paint_editor();
    EXPECT_TRUE(painted(*on_active.get()));
    EXPECT_TRUE(painted(*on_other.get()));
    EXPECT_TRUE(painted(*unused.get()));

    editor->active_only_toggle.set_value(1.0f);
    paint_editor();
    EXPECT_TRUE(painted(*on_active.get()));
    EXPECT_FALSE(painted(*on_other.get()));
    EXPECT_TRUE(painted(*unused.get()));
}

TEST_F(GlEditorPaint, TheActiveLayersPanelStandsLeftOfThePreviews)
{
    kro_layermanager layers;
    layers.set_bbox(8.5f, 0, 12.0f, 4.5f);
    global_layermanager = &layers;  // the panel takes its scale from the manager's height
    kro_wptr<kro_clip> shown = editor->create_clip_for_media(&movie);
    kro_wptr<kro_layer> layer = manager->track(0)->place_clip(shown, -33);
    ASSERT_TRUE(layer);
    manager->select_active_layer(layer->position_in_stack);
    kro_widget::clear_extents_list();
    kro_widget::set_picking_enabled(true);
    layer->window_rect = unpainted;
    layers.paint();
    ASSERT_TRUE(painted(*layer.get()));

    // In pixels: the panel's picture inside the manager and clear of the
    // preview column, which is picked at its own place.
    const float unit = float(canvas_width) / 17.0f;
    const t_widget_box &panel = layer->window_rect;
    const t_widget_box &preview = layers.preview_buttons[size_t(layer->position_in_stack)]->window_rect;
    EXPECT_GE(std::min(panel.x1, panel.x2), 8.5f * unit - 1);
    EXPECT_LE(std::max(panel.x1, panel.x2), std::min(preview.x1, preview.x2));
    EXPECT_LE(std::max(panel.y1, panel.y2), 4.5f * unit + 1);
    const float mx = (panel.x1 + panel.x2) / 2, my = (panel.y1 + panel.y2) / 2;
    const std::deque<int> under = widget_pick(int(mx), int(my));
    ASSERT_FALSE(under.empty());
    EXPECT_EQ(under.front(), layer->get_id()) << "the manager's own box is picked before the panel";
}

}  // namespace

namespace {

// A medium that opened but whose content then could not be read.
class unreadable_medium : public kro_test_medium {
public:
    unreadable_medium() : kro_test_medium(kro_kind_quicktime) {}
    bool failed_after_open() const override { return true; }
    void housekeeping() override { ++reports; }
    int reports = 0;
};

}  // namespace

// A file that cannot be read makes no clip: its clip goes at the next
// painted frame, the reason is given once, and a clip that a layer shows
// stays where the operator put it.
TEST_F(GlEditorPaint, AClipOfAnUnreadableMediumGoesUnlessALayerShowsIt)
{
    // Outlives the clips, whose deletion the registry defers.
    static unreadable_medium broken;
    broken.reports = 0;
    kro_wptr<kro_clip> alone = editor->create_clip_for_media(&broken);
    kro_wptr<kro_clip> on_layer = editor->create_clip_for_media(&broken);
    kro_wptr<kro_clip> fine = editor->create_clip_for_media(&movie);
    ASSERT_TRUE(manager->track(0)->place_clip(on_layer, -33));
    paint_editor();
    auto listed = [&](const kro_wptr<kro_clip> &c) {
        return std::count(editor->clips.begin(), editor->clips.end(), c) == 1;
    };
    EXPECT_EQ(editor->clips.size(), 2u);
    EXPECT_TRUE(listed(on_layer));
    EXPECT_TRUE(listed(fine));
    EXPECT_FALSE(listed(alone));
    EXPECT_EQ(broken.reports, 1);
    paint_editor();
    EXPECT_EQ(editor->clips.size(), 2u);
    EXPECT_EQ(broken.reports, 1);
}

namespace {

// The program's canvas at the default main window of 1024 x 675: 1024 x 650
// pixels under the menu bar, 17 units across.
class GlDefaultWindowLabels : public show_test<with_text_renderer<gl_widget_test<>>> {
protected:
    void SetUp() override
    {
        show_test::SetUp();
        canvas_width = 1024;
        canvas_height = 650;
        prepare_canvas();
        kro_widget::set_picking_enabled(true);
        boxes.set = t_widget_box{15.0f, 0, 17.0f, 1};  // the set's default width of 2 units
        layout_panels(canvas_width, canvas_height, boxes);
        editor.reset(new kro_editor);
        editor->set_bbox(boxes.editor.x1, boxes.editor.y1, boxes.editor.x2, boxes.editor.y2);
        layers.reset(new kro_layermanager);
        layers->set_bbox(boxes.layermanager.x1, boxes.layermanager.y1, boxes.layermanager.x2, boxes.layermanager.y2);
        global_layermanager = layers.get();
    }
    void TearDown() override
    {
        global_layermanager = nullptr;
        layers.reset();
        editor.reset();
        show_test::TearDown();
    }
    // The label's own width, the toolkit's rule of how many characters a
    // width holds, and the text's margins (4 pixels on the left, centred
    // labels 2 on each side) against the width the button was painted at.
    static void expect_whole(const kro_textbutton &b)
    {
        const wxString text = b.get_text();
        SCOPED_TRACE(text.utf8_string());
        const float given = b.window_rect.x2 - b.window_rect.x1;
        ASSERT_GT(given, 0) << "not painted";
        EXPECT_EQ(b.visible_label(given, 0).utf8_string(), text.utf8_string()) << "shortened at " << given << " pixels";
        const float best = renderer->baked_width(text.utf8_string(), int(b.font_size)) + (b.alignment == 1 ? 4 : 6);
        EXPECT_LE(best, given) << "the text runs past its box";
    }
    kro_panel_boxes boxes;
    std::unique_ptr<kro_editor> editor;
    std::unique_ptr<kro_layermanager> layers;
};

}  // namespace

TEST_F(GlDefaultWindowLabels, EveryLabelShowsWholeAndTheBlendListLeavesTheSlidersInSight)
{
    // The live editor page's two buttons below its clips.
    editor->show_live_editor_tab();
    editor->paint();
    expect_whole(editor->new_clip_button);
    expect_whole(editor->active_only_label);

    // A filled preload place of the default grid: its trigger buttons.
    editor->show_preload_tab();
    kro_preloadclip &place = editor->preload_bank.places[0]->clip;
    place.set_media(&movie);
    editor->paint();
    editor->paint();  // the row measures its labels at the scale it was painted at
    for (const kro_textbutton *b : std::initializer_list<const kro_textbutton *>{
             &place.add_trigger_button, &place.once_button, &place.trigger_button, &place.delete_button})
        expect_whole(*b);

    // The active layer's panel: its buttons, and the blend list open with
    // all its modes clear of every slider.
    kro_wptr<kro_clip> shown = editor->create_clip_for_media(&movie);
    kro_wptr<kro_layer> layer = manager->track(0)->place_clip(shown, -33);
    ASSERT_TRUE(layer);
    manager->select_active_layer(layer->position_in_stack);
    layers->paint();
    expect_whole(layer->reset_button);
    expect_whole(layer->mode_choice.header);
    const size_t modes = kro_layer::blend_mode_names.GetCount();
    ASSERT_GE(modes, 7u);
    layer->mode_choice.open = true;
    layers->paint();
    float lowest_row = 1e9f, highest_slider = -1e9f;
    size_t rows_shown = 0;
    for (const kro_wptr<kro_textbutton> &row : layer->mode_choice.rows) {
        if (row->get_text().empty())
            continue;
        ++rows_shown;
        expect_whole(*row.get());
        lowest_row = std::min({lowest_row, row->window_rect.y1, row->window_rect.y2});
    }
    EXPECT_EQ(rows_shown, modes) << "every mode shows at once";
    for (const kro_slider_ext *slider : layer->sliders)
        highest_slider = std::max({highest_slider, slider->window_rect.y1, slider->window_rect.y2});
    EXPECT_GE(lowest_row, highest_slider) << "the open list covers a slider";
    EXPECT_LE(std::max(layer->mode_choice.list_rect.y0, layer->mode_choice.list_rect.y1),
              boxes.layermanager.y2 * canvas_width / 17.0f + 1)
        << "the open list leaves the layer manager";
}
