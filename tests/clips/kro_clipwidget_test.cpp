// The clip as the operator works it with the mouse: drags that move and
// shrink it, releases that commit, return or place it on a layer, the
// deletion area, collapsing, the corner buttons and the panel's tabs; and
// what its full drawing shows (read back).
#include "clips/kro_clip.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "kro_media_test_support.h"
#include "kro_widget_fixture.h"
#include "core/kro_rect.h"
#include "show/kro_layer.h"

namespace {

// The clip box of a new clip at (0.2, 2), 100 pixels a unit.
t_widget_mouse_event mouse_at(int code, int x, int y)
{
    t_widget_mouse_event e;
    e.canvas_width = test_canvas_width;
    e.canvas_height = test_canvas_height;
    e.x = x;
    e.y = y;
    // The box is 400 pixels or 4 units wide and high, with its corner at 0.2 * 100 = 20 and 2 *
    // 100 = 200. It stays the same in every event, even after the clip has moved or shrunk.
    e.x1 = 20;
    e.y1 = 200;
    e.x2 = 420;
    e.y2 = 600;
    e.code = code;
    return e;
}

class ClipWidget : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        saved_hooks = clip_show_hooks;
        // Starts from default hooks, so that only those set below can act in a test.
        clip_show_hooks = kro_clip_show_hooks();
        clip_show_hooks.remove = [this](kro_clip &) { ++removed; };
        clip_show_hooks.place_on_active_track = [this](kro_clip &) { ++placed; };
        // The two answers differ in both coordinates, so the clip's position shows whether it
        // asked with a layer or without one.
        clip_show_hooks.clip_position = [this](kro_layer *layer, double &x, double &y) {
            asked_for = layer;
            x = layer ? 3 : 5;
            y = layer ? 4 : 7;
        };
        clip_show_hooks.layer_slot = [](kro_layer &) { return 2; };
        editor.reset(new probe_widget(10));
        clip_show_hooks.editor = [this]() -> kro_widget * { return editor.get(); };
        // The editor covers the whole canvas, and the mouse rests on it.
        editor->bbox = {0, 0, 17, 9};
        editor->window_rect = {0, 0, float(test_canvas_width), float(test_canvas_height)};
        ui_set_mouse_source([] { return t_pixel{100, 100}; }, nullptr);
        ++frame_counter;
        // Made only after the hooks, the editor and the mouse are in place, so the clip never
        // meets the state of an earlier test.
        clip.reset(new kro_clip);
        clip->set_target_position(0.2f, 2);
        medium.set_source_file("/shows/media/sunrise.mov");
        medium.set_format(320, 240, 100, 40, false, false);
    }
    void TearDown() override
    {
        // The hooks capture this fixture and hand out the editor, so the clip goes first, then the
        // editor, and the saved hooks return last.
        clip.reset();
        editor.reset();
        ui_set_mouse_source(nullptr, nullptr);
        clip_show_hooks = saved_hooks;
        widget_test::TearDown();
    }
    void send(int code, int x, int y)
    {
        t_widget_mouse_event event = mouse_at(code, x, y);
        clip->handle_mouse(event);
    }
    // Sets what the clip finds under the mouse, independent of the coordinates an event carries;
    // null means that nothing lies there.
    void drop_onto(kro_widget *widget)
    {
        widget_registry->drop_target = widget ? kro_wptr<kro_widget>(widget) : kro_wptr<kro_widget>();
    }

    kro_clip_show_hooks saved_hooks;
    std::unique_ptr<probe_widget> editor;
    kro_test_medium medium;
    std::unique_ptr<kro_clip> clip;
    int removed = 0, placed = 0;
    // Starts as an address that is neither null nor a real layer, so that a question asked with
    // nullptr can be told from no question at all. It is only compared and must not be
    // dereferenced.
    kro_layer *asked_for = reinterpret_cast<kro_layer *>(1);
};

TEST_F(ClipWidget, DragShrinksTheClipTowardsTheTopOfTheCanvas)
{
    clip->set_media(&medium);
    // Grabbed in its middle: a shrinking clip stays under the grab point.
    send(mouse_press, 220, 400);
    // The scale stays 1 up to 0.64 of the canvas height, falls through 0.7 and 0.54, and is held
    // at 0.3 from 0.74 up to the top.
    const struct {
        double height;  // of the mouse, as a fraction of the canvas
        float scale;
    } cases[] = {{0.30, 1.0f}, {0.64, 1.0f}, {0.6795, 0.7f}, {0.70, 0.54f}, {0.74, 0.3f}, {1.0, 0.3f}};
    for (const auto &c : cases) {
        // The mouse stands on whole pixels, so the scale is met only approximately, hence the
        // tolerance below.
        const int y = int(std::lround(c.height * test_canvas_height));
        send(mouse_drag, 220, y);
        EXPECT_NEAR(clip->placement[3], c.scale, 0.005) << c.height;
        EXPECT_EQ(clip->current_scale(), 1.0f) << "only the target moves";
    }
    // At the top: x = 0.2 + 0.5 * (1 - 0.3) * 4 = 1.6 on a grid of 1/1.5,
    // y = 2 + 0.5 * 0.7 * 4 + 5 = 8.4 rounded up to halves.
    EXPECT_FLOAT_EQ(clip->placement[4], 1 / 1.5f * 2);
    // In x, 1.6 is 2.4 grid steps of 1/1.5 and lands on the second step, about 1.333.
    EXPECT_FLOAT_EQ(clip->placement[5], 8.5f);
    EXPECT_EQ(clip->get_tooltip(), "sunrise.mov / layer: ");

    // Back low: full size, the help text, no grid.
    send(mouse_drag, 320, 300);
    EXPECT_FLOAT_EQ(clip->placement[3], 1);
    EXPECT_FLOAT_EQ(clip->placement[4], 1.2f);
    EXPECT_FLOAT_EQ(clip->placement[5], 1.0f);
    EXPECT_EQ(clip->get_tooltip().Find(" / layer: "), wxNOT_FOUND);
    clip->set_media(nullptr);
}

TEST_F(ClipWidget, DragOutsideTheEditorAndTheLayerManagerMovesNothing)
{
    send(mouse_press, 20, 200);
    // The mouse source counts y from the top and events count from the bottom, so 100 here and 800
    // in the drag are the same place. With the editor ending at x = 850, the mouse is outside it.
    ui_set_mouse_source([] { return t_pixel{1600, 100}; }, nullptr);
    editor->window_rect = {0, 0, 850, 900};
    ++frame_counter;
    send(mouse_drag, 1600, 800);
    EXPECT_FLOAT_EQ(clip->placement[4], 0.2f);
    EXPECT_FLOAT_EQ(clip->placement[5], 2.0f);
    // At this height a drag inside the editor would have shrunk the clip to 0.3, so the scale is
    // left alone as well as the position.
    EXPECT_FLOAT_EQ(clip->placement[3], 1.0f);
}

TEST_F(ClipWidget, ReleaseCommitsOrReturnsByWhatIsUnderTheMouse)
{
    probe_widget editor_below{10}, other_clip{55}, layer{6}, layer_manager{5}, slider{3};
    const struct {
        kro_widget *under;
        bool commits;
        bool places;
    } cases[] = {{nullptr, true, false},      {&editor_below, true, false}, {&other_clip, true, false},
                 {&layer, false, true},       {&layer_manager, false, true}, {&slider, false, false}};
    // There are three outcomes: over nothing, the editor or another clip the move is kept; over a
    // layer or the layer manager the clip returns and is placed on the track; over other widgets,
    // here a slider, it just returns.
    for (const auto &c : cases) {
        const int type = c.under ? c.under->get_type_code() : -1;
        // A committed case leaves the clip where it was dropped, so each case begins by putting it
        // back.
        clip->set_target_position(0.2f, 2);
        placed = 0;
        // The press and drag see nothing under the mouse, so only the release decides the outcome.
        drop_onto(nullptr);
        send(mouse_press, 20, 200);
        // 100 pixels right and 50 up move the target from (0.2, 2) to (1.2, 2.5).
        send(mouse_drag, 120, 250);
        drop_onto(c.under);
        send(mouse_release, 120, 250);
        EXPECT_FLOAT_EQ(clip->current_x(), c.commits ? 1.2f : 0.2f) << type;
        EXPECT_FLOAT_EQ(clip->current_y(), c.commits ? 2.5f : 2.0f) << type;
        // Whichever way it ends, target and current position agree after the release, so no
        // movement is left over.
        EXPECT_FLOAT_EQ(clip->placement[4], clip->current_x()) << type;
        EXPECT_FLOAT_EQ(clip->placement[5], clip->current_y()) << type;
        EXPECT_EQ(placed, c.places ? 1 : 0) << type;
        EXPECT_EQ(clip->drag_anchor[0], 50) << "the press is forgotten";
    }
}

TEST_F(ClipWidget, DeletionAreaAndDeleteButtonSpareAClipALayerShows)
{
    probe_widget deletion_area{4};
    send(mouse_press, 20, 200);
    drop_onto(&deletion_area);
    // The drag itself asks for the removal, without waiting for a release. The hook only counts,
    // so the clip lives on for the rest of the test.
    send(mouse_drag, 120, 10);
    EXPECT_EQ(removed, 1);
    EXPECT_FLOAT_EQ(clip->placement[4], 0.2f) << "the drag ends at the deletion area";
    clip->command(kro_clip::code_delete, 0, 0, 0);  // a press deletes nothing
    EXPECT_EQ(removed, 1);
    clip->command(kro_clip::code_delete, 0, 0, 1);
    EXPECT_EQ(removed, 2);

    int gone = 0;
    clip_show_hooks.layers_gone = [&gone](kro_clip &) { ++gone; };
    kro_layer layer;
    clip->set_layer_user(kro_wptr<kro_layer>(&layer), true);
    // The deletion area is still the drop target from above; what has changed is only that a layer
    // now shows the clip.
    send(mouse_drag, 120, 10);
    clip->command(kro_clip::code_delete, 0, 0, 1);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(gone, 0);
    // Letting go of the last layer triggers layers_gone, and it must happen before the local layer
    // is destroyed.
    clip->set_layer_user(kro_wptr<kro_layer>(&layer), false);
    EXPECT_EQ(gone, 1) << "the last layer let go";
    EXPECT_EQ(clip->layer_user_count(), 0u);
}

TEST_F(ClipWidget, CollapsingPlacesTheClipBesideItsLayerOrAmongTheUnplaced)
{
    send(mouse_double_click, 220, 400);
    // Null and not the starting value: the clip did ask, and without a layer.
    EXPECT_EQ(asked_for, nullptr);
    EXPECT_FLOAT_EQ(clip->current_scale(), 0.3f);
    EXPECT_FLOAT_EQ(clip->placement[3], 0.3f);
    EXPECT_FLOAT_EQ(clip->current_x(), 5);
    EXPECT_FLOAT_EQ(clip->current_y(), 7);

    clip->restore_full_size();
    EXPECT_FLOAT_EQ(clip->current_scale(), 1);
    kro_layer layer;
    clip->set_media(&medium);
    clip->set_layer_user(kro_wptr<kro_layer>(&layer), true);
    clip->command(kro_clip::code_minimize, 0, 0, 0);  // a press does nothing
    EXPECT_FLOAT_EQ(clip->current_scale(), 1);
    clip->command(kro_clip::code_minimize, 0, 0, 1);
    EXPECT_EQ(asked_for, &layer);
    EXPECT_FLOAT_EQ(clip->current_x(), 3);
    EXPECT_FLOAT_EQ(clip->current_y(), 4);
    // The hook gives slot 2 and the text shows 3, because the tooltip counts layers from 1.
    EXPECT_EQ(clip->get_tooltip(), "sunrise.mov / layer: 3 ");
    clip->set_layer_user(kro_wptr<kro_layer>(&layer), false);
    clip->set_media(nullptr);
}

TEST_F(ClipWidget, PanelTabsAndEffectSlotsFollowTheirButtons)
{
    clip->build_panel();
    EXPECT_EQ(clip->panel_tab, kro_clip::code_media_tab);
    clip->command(kro_clip::code_effects_tab, 0, 0, 0);
    EXPECT_EQ(clip->panel_tab, kro_clip::code_media_tab);
    clip->command(kro_clip::code_effects_tab, 0, 0, 1);
    EXPECT_EQ(clip->panel_tab, kro_clip::code_effects_tab);
    clip->command(kro_clip::code_media_tab, 0, 0, 1);
    EXPECT_EQ(clip->panel_tab, kro_clip::code_media_tab);

    // The index button of a slot sends the slot's code and selects it.
    EXPECT_EQ(clip->panel->index_buttons[2].get_command_code(), kro_clip::code_effect_slot + 2);
    EXPECT_EQ(clip->panel->index_buttons[2].get_text(), "2");
    // Slots are numbered from 0, in the command code as well as on the button, so code_effect_slot
    // + 2 selects slot 2.
    clip->command(kro_clip::code_effect_slot + 2, 0, 0, 1);
    EXPECT_EQ(clip->selected_effect_slot, 2);
    clip->reset_state();
    EXPECT_EQ(clip->selected_effect_slot, 0);
}

TEST_F(ClipWidget, StoredMediaPathsAreRelativeOnlyBelowTheShowsFolder)
{
    clip->set_media(&medium);
    const struct {
        const char *editor_gives;
        const char *stored;
    } cases[] = {{"media/sunrise.mov", "media/sunrise.mov"},
                 {"../other/sunrise.mov", "/shows/media/sunrise.mov"},
                 {"/shows/media/sunrise.mov", "/shows/media/sunrise.mov"}};
    for (const auto &c : cases) {
        const std::string relative = c.editor_gives;
        // The hook refers to a string that lives for one pass, so it has to be installed anew each
        // time.
        clip_show_hooks.make_relative_path = [&relative](const std::string &) { return relative; };
        TiXmlElement parent("Track");
        clip->save_xml(&parent);
        ASSERT_TRUE(parent.FirstChildElement("Clip"));
        EXPECT_STREQ(parent.FirstChildElement("Clip")->Attribute("movie"), c.stored) << c.editor_gives;
    }
    clip->set_media(nullptr);
}

using GlClipWidget = gl_widget_test<ClipWidget>;

TEST_F(GlClipWidget, ControlsShowFromSevenTenthsOfFullSize)
{
    kro_widget::set_picking_enabled(true);
    for (float scale : {0.69f, 0.7f}) {
        prepare_canvas();
        // Current and target scale are set together, so the clip is drawn at rest at exactly this
        // size.
        clip->placement[0] = clip->placement[3] = scale;
        clip->paint_controls();
        const std::vector<unsigned char> box = read_pixels(20, 200, 20 + int(400 * scale), 200 + int(400 * scale));
        bool black = true;
        // Pixels are four bytes each; the alpha byte is passed over. At 0.69 the whole box must
        // stay black, and at 0.7 a single coloured pixel is enough.
        for (size_t i = 0; i < box.size(); i += 4)
            black = black && box[i] == 0 && box[i + 1] == 0 && box[i + 2] == 0;
        EXPECT_EQ(black, scale < 0.7f) << scale;
    }
}

TEST_F(GlClipWidget, InfoLineNamesTheControlUnderTheMouse)
{
    kro_widget::set_picking_enabled(true);
    clip->set_media(&medium);
    clip->paint_controls();
    // The Speed slider is the fourth of the row: 0.75 to 1 of the box across,
    // its lower half-unit up.
    ui_set_mouse_source([] { return t_pixel{20 + 88, test_canvas_height - 220}; }, nullptr);
    ++frame_counter;
    prepare_canvas();
    clip->paint_controls();
    EXPECT_EQ(clip->info_text.get_text(), "Speed 1.00");

    // Ten pixels into the box and 20 above its lower edge, which lies at 200. The source counts
    // from the top, hence the subtraction from the canvas height.
    ui_set_mouse_source([] { return t_pixel{20 + 10, test_canvas_height - 220}; }, nullptr);
    ++frame_counter;
    prepare_canvas();
    clip->paint_controls();
    // Only the end of the line is compared, so whatever stands before the separator is left open.
    EXPECT_TRUE(clip->info_text.get_text().EndsWith("     |     KeyIn 0.000000")) << clip->info_text.get_text();

    send(mouse_left, 0, 0);
    EXPECT_TRUE(clip->info_text.get_text().empty());
    clip->set_media(nullptr);
}

// A movie with sound.
class sound_medium : public kro_test_medium {
public:
    // This is what brings the audio lines and the audio settings into the panel.
    bool has_audio() override { return true; }
};

TEST_F(GlClipWidget, MediaInformationShowsBelowTheListsUnlessOneIsOpen)
{
    kro_widget::set_picking_enabled(true);
    clip->set_media(&medium);
    clip->panel_choice.set_value(1);
    clip->paint_controls();
    // The panel is made while painting, once panel_choice is on, and the checks below reach into
    // it.
    ASSERT_TRUE(clip->panel);
    auto lines = [this] {
        std::vector<wxString> texts;
        for (const auto &line : clip->media_info_lines)
            texts.push_back(line->get_text());
        return texts;
    };
    EXPECT_EQ(lines(), (std::vector<wxString>{"/shows/media/sunrise.mov", "Size:320x240", "Length:100/25.000000fps"}));
    // A control that has not been drawn keeps an empty window rectangle, which is how its absence
    // is seen.
    EXPECT_EQ(clip->panel->channel_control.window_rect.x2, 0) << "no sound, no audio settings";

    sound_medium sound;
    sound.set_source_file("/shows/media/song.mov");
    sound.set_format(640, 360, 50, 40, false, false);
    sound.video_codec = "h264";
    sound.pixel_format = "yuv420p";
    sound.audio_codec = "aac";
    sound.audio_channels = 2;
    sound.audio_samplerate = 48000;
    sound.audio_bitrate = 128000;
    clip->set_media(&sound);
    // The audio settings lie below the panel's first view: scrolled to the end.
    clip->panel->frame.scrollbar.kro_slider::set_value(0);
    prepare_canvas();
    clip->paint_controls();
    // The length is given with the rate worked out from the frame time: 1000 / 40 ms = 25 frames a
    // second.
    EXPECT_EQ(lines(), (std::vector<wxString>{"/shows/media/song.mov", "Size:640x360", "Length:50/25.000000fps",
                                              "Video: h264 / yuv420p", "Audio: aac", "Channels:2 / 48000 Hz",
                                              "Audio Bitrate:128000"}));
    const t_widget_box &channel = clip->panel->channel_control.window_rect;
    EXPECT_GT(channel.x2 - channel.x1, 0) << "the audio settings are drawn";
    // The medium with sound is local to this test, so the clip is turned to the fixture's medium
    // before it goes.
    clip->set_media(&medium);

    // An open video list covers everything below it.
    clip->media_info_lines.clear();
    clip->panel->lists[0].list.open = true;
    prepare_canvas();
    clip->paint_controls();
    EXPECT_TRUE(clip->media_info_lines.empty());
    clip->panel->lists[0].list.open = false;
    clip->set_media(nullptr);
    EXPECT_TRUE(clip->media_info_lines.empty()) << "a new medium has lines of its own";
}

TEST_F(GlClipWidget, ABoxAboveTheEditorsVisibleTopComesDown)
{
    // 850 by 600 pixels over 8.5 units from 0.5 up: the top is at 6.5.
    editor->bbox = {0, 0.5f, 8.5f, 20};
    editor->window_rect = {0, 50, 850, 650};
    clip->set_target_position(1, 6);
    // While the button is held the box stays at 6, even though it reaches above the visible top.
    clip->mouse_down = true;  // held: it may go there for now
    clip->paint_box();
    EXPECT_FLOAT_EQ(clip->placement[5], 6);
    clip->mouse_down = false;
    clip->paint_box();
    // Once released it comes down from 6 to 5, which is 1.5 units below the top at 6.5. Target and
    // current position change together, so it does not glide there.
    EXPECT_FLOAT_EQ(clip->placement[5], 5);
    EXPECT_FLOAT_EQ(clip->current_y(), 5);
    clip->set_target_position(1, 4.5f);
    clip->paint_box();
    // At 4.5 the box is already low enough and stays: the rule only brings a box down and does not
    // draw it up to 5.
    EXPECT_FLOAT_EQ(clip->current_y(), 4.5f);
}

}  // namespace
