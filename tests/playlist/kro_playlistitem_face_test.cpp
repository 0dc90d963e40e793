// The cel's face on the canvas (100 pixels a unit) and the inspector's
// forms, told apart by the controls whose extents a drawing recorded.
#include "playlist/kro_playlistitem.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "clips/kro_preloadbank.h"
#include "clips/kro_preloadclip.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "effects/kro_effectregistry.h"
#include "kro_test_support.h"
#include "kro_media_test_support.h"
#include "kro_playlist_fixture.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "show/kro_editor.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_editabletextbutton.h"
#include "widgets/kro_filenamebutton.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_slider_ext.h"
#include "widgets/kro_symbolbuttons.h"

namespace {

// A picture whose every frame is one red texture.
class red_medium : public kro_test_medium {
public:
    // Deleting name 0 is ignored by GL, so a picture that was never drawn can go too. The GL
    // context must still be current here, so a red_medium has to end before the fixture is torn
    // down.
    ~red_medium() override { glDeleteTextures(1, &red); }
    // The texture is made on the first call and the same name is handed out afterwards, whatever
    // frame is asked for. The object keeps ownership of it, and callers must not delete it.
    unsigned upload_frame(unsigned &, kro_media_user *, int) override
    {
        if (!red) {
            const unsigned char pixels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
            glGenTextures(1, &red);
            glBindTexture(GL_TEXTURE_2D, red);
            // Only level 0 is uploaded below. GL's default minifying filter needs the mipmap
            // levels as well and would leave the texture incomplete, so a filter without mipmaps
            // has to be set.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        }
        return red;
    }
    GLuint red = 0;
};

// Two ways of looking at a cel: draw_face paints it at a known spot and the test reads pixels
// back, while draw_form draws its inspector and the test asks which controls recorded extents.
// Both need the manager, editor and media cache that SetUp puts in place.
class GlCelFace : public gl_widget_test<playlist_test> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        install_upward_hooks();
        // The name lists are static and outlive a test, so they are emptied before a new manager
        // and editor are built.
        kro_preloadclip::track_names.Clear();
        kro_preloadclip::layer_names.Clear();
        global_mediacache = new kro_globalmediacache;
        manager.reset(new kro_trackmanager);
        editor.reset(new kro_editor);
        ASSERT_TRUE(movie.set_format(64, 64, 10, 40.0f, false, false));
        movie.source_file = "/media/show/intro.mov";
        kro_widget::set_picking_enabled(true);
    }
    void TearDown() override
    {
        // The places let go of their media first, while the cache and any medium owned by the
        // fixture still exist. After that the pages go before the manager and editor, and the
        // cache goes last. The clocks are globals and return to 0 for the next test.
        for (auto &place : editor->preload_bank.places)
            if (place)
                place->clip.set_media(nullptr);
        playlist->delete_pages();
        manager.reset();
        editor.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        show_clock_ms = 0;
        show_clock_ms64 = 0;
        gl_widget_test::TearDown();
    }
    // The cel 3 x 1 units at (1, 1) on a grey of 0.5.
    static void draw_face(kro_playlistitem &c)
    {
        clear_canvas();
        gl_load_identity();
        c.set_bbox(0, 0, 3, 1);
        // At 100 pixels a unit the cel covers x 100 to 400 and y 100 to 200, with y growing
        // upwards. Pixel (250, 198) therefore lies in the middle just under the top edge, and (99,
        // 150) just outside the left edge.
        gl_translate(1, 1, 0);
        gl_set_color(0.5f, 0.5f, 0.5f, 1);
        c.draw_face();
    }
    // Compares colours given as 0 to 1 with bytes read back, allowing 2 levels either way for
    // rounding. For 0.275 the target is 70, so 68 to 72 pass.
    static bool near(const std::array<int, 3> &p, float r, float g, float b)
    {
        return std::abs(p[0] - int(std::lround(r * 255))) <= 2 && std::abs(p[1] - int(std::lround(g * 255))) <= 2 &&
               std::abs(p[2] - int(std::lround(b * 255))) <= 2;
    }
    // The inspector of the cel in a form of 30 x 10 units; the widgets whose
    // extents it recorded.
    static std::set<int> draw_form(kro_playlistitem &c)
    {
        clear_canvas();
        // The list gathers extents across drawings. Without this the controls of an earlier form
        // would still count as shown.
        kro_widget::clear_extents_list();
        gl_load_identity();
        c.set_bbox(0, 0, 30, 10);
        c.draw_inspector();
        std::set<int> ids;
        for (const auto &e : kro_widget::extents_list())
            ids.insert(e.id);
        return ids;
    }
    // The control has to exist, as its pointer is followed for the id. The controls are static
    // members of kro_playlistitem, so the same id stands for the control whichever cel drew it.
    template <class T>
    static bool shown(const std::set<int> &ids, const kro_wptr<T> &control)
    {
        return ids.count(control->get_id()) > 0;
    }

    std::unique_ptr<kro_trackmanager> manager;
    std::unique_ptr<kro_editor> editor;
    kro_test_medium movie{kro_kind_quicktime};
};

TEST_F(GlCelFace, WaitingJumpedProgressAndDropFrame)
{
    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    // The clocks are set by hand, both together, so that what is drawn does not depend on real
    // time.
    show_clock_ms = 250;
    show_clock_ms64 = 250;
    c.waiting = true;
    draw_face(c);
    EXPECT_TRUE(near(pixel(250, 198), 0.275f, 0.275f, 0.275f));
    c.waiting = false;

    // A jump shows light grey in exactly one frame.
    c.jumped = true;
    draw_face(c);
    EXPECT_TRUE(near(pixel(250, 198), 0.75f, 0.75f, 0.75f));
    // Drawing itself takes the flag back, which is why the next draw_face finds the plain grey
    // again with nothing reset by the test.
    EXPECT_FALSE(c.jumped);
    draw_face(c);
    EXPECT_TRUE(near(pixel(250, 198), 0.5f, 0.5f, 0.5f));

    // An auto step of 10000 ms started 2500 ms ago: a quarter-width bar
    // along the bottom tenth.
    edit(c, [](kro_playlistitem_state &s) {
        s.Type = int(cel_type::auto_step);
        s.FadeTargetTime = 10000;
    });
    show_clock_ms = 60000;
    show_clock_ms64 = 60000;
    // 60000 - 57500 = 2500 ms of 10000 is a quarter, or 75 of the cel's 300 pixels, so the bar
    // ends at x 175: 170 is yellow and 180 is not. A tenth of the height is 10 pixels, so y 105 is
    // inside the bar and 115 above it.
    c.auto_step_started = 57500;
    draw_face(c);
    EXPECT_EQ(c.get_text(), "Auto step");
    EXPECT_TRUE(near(pixel(110, 105), 1, 1, 0));
    EXPECT_TRUE(near(pixel(170, 105), 1, 1, 0));
    EXPECT_FALSE(near(pixel(180, 105), 1, 1, 0));
    EXPECT_FALSE(near(pixel(110, 115), 1, 1, 0));
    // Overdue: the whole width.
    c.auto_step_started = 30000;
    draw_face(c);
    // 30000 ms have passed, three times the target, and the bar reaches x 395, next to the cel's
    // right edge at 400.
    EXPECT_TRUE(near(pixel(395, 105), 1, 1, 0));

    // The drop target's frame, cleared once the mouse is elsewhere.
    c.auto_step_started = 0;
    c.drop_highlight = true;
    draw_face(c);
    // The frame in 0.75 lights its left and top edges by 0.2.
    EXPECT_TRUE(near(pixel(99, 150), 0.95f, 0.95f, 0.95f));
    // On the left the frame lies outside the cel, at x 99, but on top it covers the cel's own last
    // row, y 199. Both come to 0.75 + 0.2 = 0.95.
    EXPECT_TRUE(near(pixel(250, 199), 0.95f, 0.95f, 0.95f));
    EXPECT_FALSE(c.drop_highlight);
    draw_face(c);
    // With the highlight gone, pixel 99 is bare canvas again, which is black, since the cel itself
    // starts at x 100.
    EXPECT_TRUE(near(pixel(99, 150), 0, 0, 0));
}

TEST_F(GlCelFace, TriggerFormRowsFollowTheModesAndOpenLists)
{
    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    edit(c, [](kro_playlistitem_state &s) {
        s.Type = int(cel_type::trigger);
        s.PreloadIndex = 2;
        s.ClipTriggerMode = "default";
    });
    page.select_cel_at(0, 0);
    using P = kro_playlistitem;
    // The repeat control belongs to the modes "default" and "auto" and is missing in both manual
    // ones. Start delay and place number stay in all four, so only the repeat row depends on the
    // mode here.
    struct mode_case {
        const char *mode;
        bool repeat;
    };
    for (const mode_case &k : {mode_case{"default", true}, mode_case{"auto", true}, mode_case{"manual", false},
                               mode_case{"manual, end clip", false}}) {
        SCOPED_TRACE(k.mode);
        edit(c, [&](kro_playlistitem_state &s) { s.ClipTriggerMode = k.mode; });
        const std::set<int> ids = draw_form(c);
        EXPECT_EQ(shown(ids, P::repeat_control), k.repeat);
        EXPECT_TRUE(shown(ids, P::start_delay_control));
        EXPECT_TRUE(shown(ids, P::preload_index_control));
        EXPECT_FALSE(shown(ids, P::preview_button));  // an empty place
    }

    // An open source list leaves the left column one row.
    P::trigger_source_choice->open = true;
    std::set<int> ids = draw_form(c);
    EXPECT_TRUE(shown(ids, P::trigger_source_choice));
    EXPECT_FALSE(shown(ids, P::preload_index_control));
    EXPECT_FALSE(shown(ids, P::fade_out_control));
    // The two columns give way independently: an open source list costs the left column its rows
    // but leaves the play mode on the right, and the mode list below does the reverse.
    EXPECT_TRUE(shown(ids, P::play_mode_choice));
    // The lists are shared by all cels, so one left open would go on hiding rows in every form
    // drawn later.
    P::trigger_source_choice->open = false;

    // An open mode list ends the right column.
    P::trigger_mode_choice->open = true;
    ids = draw_form(c);
    EXPECT_TRUE(shown(ids, P::trigger_mode_choice));
    EXPECT_FALSE(shown(ids, P::play_mode_choice));
    EXPECT_TRUE(shown(ids, P::fade_out_control));
    P::trigger_mode_choice->open = false;

    // A place outside the bank draws nothing.
    edit(c, [](kro_playlistitem_state &s) { s.PreloadIndex = -33; });
    EXPECT_TRUE(draw_form(c).empty());
}

TEST_F(GlCelFace, JumpFormsShowTheTargetAndHideTheHelpWhileAListIsOpen)
{
    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    using P = kro_playlistitem;
    // Three types by three directions make nine forms. "Go to" needs a target and shows the name
    // button; the other two count steps and show the amount control instead, never both.
    for (int type : {3, 7, 8}) {
        for (const char *direction : {"Go to", "Go back", "Go forward"}) {
            SCOPED_TRACE(std::to_string(type) + direction);
            edit(c, [&](kro_playlistitem_state &s) {
                s.Type = type;
                s.CondBackforthToken = direction;
            });
            const std::set<int> ids = draw_form(c);
            const bool go_to = std::string(direction) == "Go to";
            EXPECT_EQ(shown(ids, P::jump_name_button), go_to);
            EXPECT_EQ(shown(ids, P::jump_amount_control), !go_to);
            EXPECT_TRUE(shown(ids, P::jump_direction_choice));
            // For type 3 the caption is checked at the end of the test, by its width.
            if (type != 3) {
                EXPECT_TRUE(shown(ids, P::caption_button));
            }
        }
    }
    edit(c, [](kro_playlistitem_state &s) { s.Type = 7; });
    // The cel still has "Go forward" from the last pass of the loop, so the forms from here on
    // have the amount control, not the name button. The width sum further down relies on that.
    EXPECT_TRUE(shown(draw_form(c), P::time_button));
    P::switch_choice->open = true;
    EXPECT_FALSE(shown(draw_form(c), P::caption_button));
    P::switch_choice->open = false;
    P::jump_direction_choice->open = true;
    edit(c, [](kro_playlistitem_state &s) { s.Type = 8; });
    std::set<int> ids = draw_form(c);
    EXPECT_FALSE(shown(ids, P::caption_button));
    EXPECT_TRUE(shown(ids, P::date_button));
    P::jump_direction_choice->open = false;

    // The auto step's caption: W - 0.95 less the whole part of the three
    // controls' widths, 30 - 0.95 - 18 when they add up to 18.45.
    edit(c, [](kro_playlistitem_state &s) { s.Type = 3; });
    kro_choice2 &dir = *P::jump_direction_choice;
    // The fade time and amount controls keep their own widths; the direction list is then
    // stretched or shrunk to make up whatever is left of 18.45.
    const float rest = P::fade_target_time_control->get_total_width() + P::jump_amount_control->get_total_width();
    dir.set_x2(dir.bbox.x1 + 18.45f - rest);
    draw_form(c);
    // 30 - 0.95 - 18 = 11.05. If the fraction of 18.45 were not cut off the result would be 10.6,
    // far outside the tolerance.
    EXPECT_NEAR(P::caption_button->get_width(), 11.05, 1e-4);
}

// A cel made a trigger from its menu names place 1, the first its control
// offers, so that its form is drawn; the "+" beside the number moves it on.
TEST_F(GlCelFace, ANewTriggerCelShowsItsFormAndItsPlaceIsSetByItsControl)
{
    kro_playlistcontainer &page = add_page(1, 2);
    kro_playlistitem &c = cel(page, 0, 1);
    page.select_cel_at(0, 1);
    c.choose_action(int(cel_type::trigger));
    EXPECT_EQ(c.settings().PreloadIndex, 1);
    EXPECT_TRUE(shown(draw_form(c), kro_playlistitem::preload_index_control));
    // The step from place 1 to place 2 needs a bank with at least two places.
    ASSERT_GE(editor->preload_bank.places.size(), 2u);
    // A click is a press followed by a release, handed straight to the button. The pair must move
    // the number by exactly one, from 1 to 2.
    for (int code : {mouse_press, mouse_release}) {
        t_widget_mouse_event e = event_of(code);
        kro_playlistitem::preload_index_control->add_button.handle_mouse(e);
    }
    EXPECT_EQ(c.settings().PreloadIndex, 2);
    EXPECT_TRUE(shown(draw_form(c), kro_playlistitem::preload_index_control));
}

// A trigger of a place the bank does not have is framed in red; one of a
// place it has, and a cel of another action, are not.
TEST_F(GlCelFace, ATriggerOfAMissingPlaceIsFramedInRed)
{
    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    const int places = int(editor->preload_bank.places.size());
    // The limits are loose because only the hue matters. Without a frame the pixel is black canvas
    // and fails on its red part.
    const auto framed_red = [](const std::array<int, 3> &p) { return p[0] > 200 && p[1] < 120 && p[2] < 120; };
    // Places count from 1, so both neighbours of the valid range, 0 and places + 1, are framed,
    // while the first and last place are not. Type 5 with place 0 shows that the number matters
    // only for a trigger.
    struct place_case {
        int type, place;
        bool red;
    } cases[] = {{1, places + 1, true}, {1, 0, true}, {1, places, false}, {1, 1, false}, {5, 0, false}};
    for (const place_case &k : cases) {
        edit(c, [&](kro_playlistitem_state &s) {
            s.Type = k.type;
            s.PreloadIndex = k.place;
        });
        draw_face(c);
        EXPECT_EQ(framed_red(pixel(99, 150)), k.red) << k.type << " " << k.place;
        EXPECT_EQ(c.names_missing_place(), k.red) << k.type << " " << k.place;
    }
}

TEST_F(GlCelFace, EveryTypeDrawsItsOwnControls)
{
    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    using P = kro_playlistitem;
    // Each call changes the type of the same cel and draws anew, so the ids returned belong to
    // that type alone. Types 1, 3, 7 and 8 have tests of their own above.
    const auto form = [&](int type) {
        edit(c, [&](kro_playlistitem_state &s) { s.Type = type; });
        return draw_form(c);
    };
    EXPECT_TRUE(shown(form(0), P::caption_button));
    std::set<int> ids = form(2);
    EXPECT_TRUE(shown(ids, P::fade_target_time_control));
    EXPECT_TRUE(shown(ids, P::fade_target_value_slider));
    EXPECT_TRUE(shown(ids, P::clear_after_fade_choice));
    EXPECT_TRUE(shown(form(4), P::caption_button));
    EXPECT_TRUE(shown(form(5), P::io_command_button));
    ids = form(6);
    EXPECT_TRUE(shown(ids, P::keystone_file_button));
    EXPECT_TRUE(shown(ids, P::keystone_clear_button));
    ids = form(9);
    EXPECT_TRUE(shown(ids, P::dmx_channel_control));
    EXPECT_TRUE(shown(ids, P::dmx_value_control));
    ids = form(10);
    EXPECT_TRUE(shown(ids, P::midi_device_control));
    EXPECT_TRUE(shown(ids, P::midi_channel_control));
    EXPECT_TRUE(shown(ids, P::midi_value_control));
    // A type with no form draws no control and does not fall back to another type's form.
    EXPECT_TRUE(form(11).empty());
}

// The form asks the place for its preview itself: with the preload bank
// never painted (its tab hidden) the form still shows the place's picture.
TEST_F(GlCelFace, TheTriggerFormsPreviewShowsThePlacesPicture)
{
    // The registry reads a directory holding a single effect, copied here, so the test does not
    // depend on which other effects are installed.
    kro_test::temp_dir effects{"kro_celpreview"};
    ASSERT_EQ(kro_test::run_shell("cp '" + resource_path("./effects/0-No-Effect.fxpack") + "' '" +
                                  effects.file("0-No-Effect.fxpack") + "'"),
              0);
    texture_pool().create_placeholders();
    global_effectregistry = new kro_effectregistry(effects.file(""));
    red_medium picture;
    ASSERT_TRUE(picture.set_format(64, 36, 1, 40.0f, false, false));
    kro_preloadclip &place = editor->preload_bank.places[1]->clip;  // place 2
    place.set_media(&picture);

    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    edit(c, [](kro_playlistitem_state &s) {
        s.Type = int(cel_type::trigger);
        s.PreloadIndex = 2;
    });
    page.select_cel_at(0, 0);
    // The form of 30 x 10 units at half size, so that it fits the canvas.
    prepare_canvas();
    kro_widget::clear_extents_list();
    gl_load_identity();
    // draw_form cannot be used here: it loads the identity matrix and would undo this scale. At
    // full size the form would be 3000 x 1000 pixels; halved it is 1500 x 500.
    gl_scale(0.5, 0.5, 1);
    c.set_bbox(0, 0, 30, 10);
    c.draw_inspector();
    const int id = kro_playlistitem::preview_button->get_id();
    const t_widget_extents_in_inwcoord *preview = nullptr;
    for (const auto &e : kro_widget::extents_list())
        if (e.id == id)
            preview = &e;
    ASSERT_NE(preview, nullptr);
    // The middle of the recorded rectangle is read, away from any border drawn around the preview.
    const int x = int((preview->x1 + preview->x2) / 2), y = int((preview->y1 + preview->y2) / 2);
    const std::array<int, 3> shown = pixel(x, y);
    EXPECT_GT(shown[0], 60) << x << "," << y;
    EXPECT_LT(shown[1], 10);
    EXPECT_LT(shown[2], 10);
    // Drawing the form has also met the place's request for a preview, so none is left
    // outstanding.
    EXPECT_FALSE(place.needs_preview);

    // The picture is a local of this test and the place outlives it, so it is taken off before it
    // is destroyed.
    place.set_media(nullptr);
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

}  // namespace
