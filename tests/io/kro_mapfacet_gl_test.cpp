// What facets and the programming map draw, read back from the GL context,
// with the show clock set by the test.
#include <cmath>
#include <string>

#include <GL/glew.h>

#include "core/kro_glguards.h"
#include "clips/kro_preloadclip.h"
#include "core/kro_framebuffer.h"
#include "io/kro_mapfacet.h"
#include "io/kro_programmablemap.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_widgetresolver.h"

#include <FreeImage.h>

namespace {

// Facet boxes are in UI units: 100 canvas pixels each.
class GlMapFacet : public gl_widget_test<io_test> {
protected:
    void SetUp() override
    {
        gl_widget_test<io_test>::SetUp();
        show_clock_ms = 50000;
        frame_counter = 1;  // not a preview refresh frame
        // As on the canvas: every layer must lie above the one before.
        gl_set_capability(GL_DEPTH_TEST, true);
    }
    void TearDown() override
    {
        // Depth test, frame counter and clock are shared state, so they go back to their idle
        // values, and the textures are purged while the GL context still exists.
        gl_set_capability(GL_DEPTH_TEST, false);
        frame_counter = 0;
        show_clock_ms = 0;
        texture_pool().purge_free_textures();
        gl_widget_test<io_test>::TearDown();
    }
    static void paint(kro_mapfacet &facet)
    {
        gl_set_color(col_clear);
        facet.paint();
    }
    static void clear_to(float grey)
    {
        glClearColor(grey, grey, grey, 1);
        // The depth buffer is cleared with the colour. With the depth test on, depths left by an
        // earlier paint could hide the layers of the next one.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // A 4 x 4 texture of one colour; the test deletes it.
    static GLuint solid_texture(unsigned char r, unsigned char g, unsigned char b)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        std::vector<unsigned char> texels(4 * 4 * 4);
        for (size_t i = 0; i < texels.size(); i += 4) {
            texels[i] = r;
            texels[i + 1] = g;
            texels[i + 2] = b;
            texels[i + 3] = 255;
        }
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        // Just level 0 is uploaded, and GL's default minifying filter needs mipmaps, so without
        // this line the texture would be incomplete and not sample its colour.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }
    static bool near(const std::array<int, 3> &p, int r, int g, int b, int tolerance = 4)
    {
        // Each channel is compared on its own, so rounding in blending passes but a wrong colour
        // does not.
        return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
    }
    test_device device;
};

std::string text(const std::array<int, 3> &p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

}  // namespace

// Sends one event to a facet of each kind and compares the colour at 0, 500 and 1000 ms with a
// linear fade. For the button at 500 ms s is 0.5, so red is 255 * 0.8 * 0.25 = 51.
TEST_F(GlMapFacet, AnEventFlashesByKindAndFadesWithinASecond)
{
    // Red after blending over what lies below (black, a fader's grey body):
    // 0.8 c times the alpha c.
    const struct {
        int kind;
        double strength, below;
    } cases[] = {{facet_button, 1.0, 0},
                 {facet_channel, 0.4, 0},
                 {facet_white_key, 0.4, 0},
                 {facet_knob, 0.16, 0},
                 {facet_fader, 0.4, 0.25}};
    for (const auto &c : cases) {
        // The key depends on the kind, so each facet listens to its own line and no event of an
        // earlier case reaches it.
        kro_mapfacet facet(&device, facet_iotype_midi, c.kind, 0, 40 + c.kind);
        facet.set_bbox(1, 1, 3, 3);
        device.handle_event(0, 40 + c.kind, 0, io_event_value, 3);
        for (int after : {0, 500, 1000}) {
            show_clock_ms = 50000 + after;
            clear_canvas();
            paint(facet);
            // s is the alpha left after the fade. It enters the red term twice, once in the colour
            // and once in the blending, while the body below shows through with 1 - s. The fader
            // at 0 ms has s = 0.4: red is 255 * (0.128 + 0.15), about 71, and the others are 255 *
            // 0.15, about 38.
            const double s = c.strength * (1000 - after) / 1000.0;
            const int red = int(std::lround(255 * (0.8 * s * s + c.below * (1 - s))));
            const int other = int(std::lround(255 * c.below * (1 - s)));
            EXPECT_TRUE(near(pixel(110, 110), red, other, other, 3)) << c.kind << " at " << after << ": " << text(pixel(110, 110));
        }
        // The clock goes back before the next case, whose event has to be stamped 50000 for the
        // ages to be right.
        show_clock_ms = 50000;
    }
}

TEST_F(GlMapFacet, TheKnobPointsLowerLeftAtZeroAndLowerRightAtOneAndAbove)
{
    kro_mapfacet knob(&device, facet_iotype_midi, facet_knob, 0, 16);
    knob.set_bbox(1, 1, 3, 3);
    // 30 pixels from the centre (200, 200) along 252 and -72 degrees.
    const int left_x = 200 - 9, right_x = 200 + 9, y = 200 - 29;
    // 30 times the cosine and sine of 252 degrees is about -9.3 and -28.5, which gives the offsets
    // 9 and 29; -72 degrees mirrors this to the right. The value 1.5 must land on the same spot as
    // 1.0, so the angle is held at its end.
    for (float v : {0.0f, 1.0f, 1.5f}) {
        // The value is written straight into the line instead of sent as an event, so no flash
        // tints the pixels under test.
        device.lines_by_key[0][16].last_value = v;
        // On mid grey the black pointer shows up, and the opposite spot must still read 128, which
        // proves nothing was drawn there.
        clear_to(0.5f);
        paint(knob);
        const bool at_zero = v == 0;
        EXPECT_TRUE(near(pixel(at_zero ? left_x : right_x, y), 0, 0, 0, 30)) << v << ": " << text(pixel(left_x, y));
        EXPECT_TRUE(near(pixel(at_zero ? right_x : left_x, y), 128, 128, 128, 2)) << v;
    }
}

TEST_F(GlMapFacet, TheFaderLevelAndTheChannelBarFollowTheValue)
{
    kro_mapfacet fader(&device, facet_iotype_midi, facet_fader, 0, 0);
    fader.set_bbox(1, 1, 3, 3);
    device.lines_by_key[0][0].last_value = 0.5f;
    clear_canvas();
    paint(fader);
    // The body is a quarter grey, 255 * 0.25 or about 64, both below and above the level: the
    // value is drawn as a white line, not as a filled part.
    EXPECT_TRUE(near(pixel(200, 150), 64, 64, 64, 2)) << text(pixel(200, 150));
    // Half of a box from 100 to 300 is 200, the border between two pixel rows, so the line may
    // fall on either one.
    EXPECT_TRUE(near(pixel(200, 199), 255, 255, 255) || near(pixel(200, 200), 255, 255, 255));
    EXPECT_TRUE(near(pixel(200, 250), 64, 64, 64, 2));

    kro_mapfacet channel(&device, facet_iotype_dmx, facet_channel, 0, 1);
    channel.set_bbox(1, 1, 3, 3);
    for (float v : {0.5f, 1.0f}) {
        channel.notify_event(v);
        // notify_event sets the value but also starts a flash. Taking the event time back leaves
        // the plain bar to be measured.
        channel.event_ms = kro_mapfacet::never;
        clear_canvas();
        paint(channel);
        // The bar is centred, (x2 - x1) times the value wide.
        const int half = int(100 * v);
        // At 0.5 half is 50, so the bar runs from 150 to 250 and the probes sit 5 pixels inside
        // and outside its ends. At 1.0 it fills the box, and the outer probes would leave the
        // facet, so they are skipped.
        EXPECT_TRUE(near(pixel(200 - half + 5, 200), 255, 255, 255)) << v;
        EXPECT_TRUE(near(pixel(200 + half - 5, 200), 255, 255, 255)) << v;
        if (v < 1) {
            EXPECT_TRUE(near(pixel(200 - half - 5, 200), 0, 0, 0)) << v;
            EXPECT_TRUE(near(pixel(200 + half + 5, 200), 0, 0, 0)) << v;
        }
    }
}

TEST_F(GlMapFacet, AMappedPairIsOutlinedAndAPianoKeyMarkedAlongItsLowerEdge)
{
    // Pairs 0/32 and 0/48 get a target and 0/33 does not, so the third facet shows what an
    // unmapped pair looks like.
    device.merge_map(map_of({{0, 32, "/kro/x"}, {0, 48, "/kro/y"}}));
    kro_mapfacet button(&device, facet_iotype_midi, facet_button, 0, 32);
    kro_mapfacet key(&device, facet_iotype_midi, facet_white_key, 0, 48);
    kro_mapfacet unmapped(&device, facet_iotype_midi, facet_button, 0, 33);
    button.set_bbox(1, 1, 3, 3);
    key.set_bbox(4, 1, 6, 3);
    unmapped.set_bbox(7, 1, 9, 3);
    clear_canvas();
    paint(button);
    paint(key);
    paint(unmapped);
    // An edge lies on a pixel border and can be rasterised to either side of it, so the nine
    // pixels around the point are searched.
    auto red_near = [&](int x, int y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (near(pixel(x + dx, y + dy), 153, 0, 0, 10))
                    return true;
        return false;
    };
    EXPECT_TRUE(red_near(100, 200));  // left edge
    EXPECT_TRUE(red_near(200, 300));  // top edge
    EXPECT_TRUE(red_near(500, 100));  // the key's lower edge only
    EXPECT_FALSE(red_near(400, 200));
    EXPECT_FALSE(red_near(700, 200));
}

// The black key is painted first and the white one over the same place, so paint order alone would
// hide it. Depth has to decide instead.
TEST_F(GlMapFacet, ABlackKeyLiesAboveTheWhiteKeyItOverlaps)
{
    kro_mapfacet white(&device, facet_iotype_midi, facet_white_key, 0, 48);
    kro_mapfacet black(&device, facet_iotype_midi, facet_black_key, 0, 49);
    white.set_bbox(1, 1, 3, 3);
    black.set_bbox(1, 1, 2, 3);
    // The event makes the white key flash, so its area is told apart from the black key and the
    // cleared canvas: 255 * 0.8 * 0.4 * 0.4 is about 33.
    device.handle_event(0, 48, 1, io_event_value, 3);
    clear_canvas();
    paint(black);
    paint(white);
    // x = 150 lies in both boxes, x = 250 in the white key's alone.
    EXPECT_TRUE(near(pixel(150, 200), 0, 0, 0)) << text(pixel(150, 200));
    EXPECT_TRUE(near(pixel(250, 200), 33, 0, 0, 3)) << text(pixel(250, 200));
}

TEST_F(GlMapFacet, PreviewsFillAButtonAndTheLowerPartOfAPianoKey)
{
    GLuint green = solid_texture(0, 255, 0);
    kro_mapfacet button(&device, facet_iotype_midi, facet_button, 0, 32);
    kro_mapfacet key(&device, facet_iotype_midi, facet_white_key, 0, 48);
    button.set_bbox(1, 1, 3, 3);
    key.set_bbox(4, 1, 6, 3);
    for (kro_mapfacet *f : {&button, &key})
        f->previews.push_back(t_texturehandle{green, 1.0, 1.0});
    clear_canvas();
    paint(button);
    paint(key);
    // The button's picture reaches up near its top edge at 300. On the key it shows at y = 120 but
    // no longer at half height.
    EXPECT_TRUE(near(pixel(200, 280), 0, 255, 0)) << text(pixel(200, 280));
    EXPECT_TRUE(near(pixel(500, 120), 0, 255, 0)) << text(pixel(500, 120));
    EXPECT_TRUE(near(pixel(500, 200), 0, 0, 0)) << text(pixel(500, 200));
    // On a refresh frame the previews come from the device: none here.
    frame_counter = 52;
    // Neither pair is mapped on this device, so the refresh replaces the handle pushed by hand
    // with an empty list and the button goes black.
    clear_canvas();
    paint(button);
    EXPECT_TRUE(button.previews.empty());
    EXPECT_TRUE(near(pixel(200, 280), 0, 0, 0));
    glDeleteTextures(1, &green);
}

// Checks that a mouse move without shift stamps both the flash and the hover time, then steps the
// clock to see which of the two previews is on top.
TEST_F(GlMapFacet, AMoveOverAFacetFlashesItAndItsPreviewsTakeTurnsWhileTheMouseStays)
{
    const GLuint red = solid_texture(255, 0, 0), blue = solid_texture(0, 0, 255);
    kro_mapfacet button(&device, facet_iotype_midi, facet_button, 0, 32);
    button.set_bbox(1, 1, 3, 3);
    button.previews = {t_texturehandle{red, 1, 1}, t_texturehandle{blue, 1, 1}};
    // Painted once for its window rectangle, then the pointer rests on it
    // (client pixels, y downward).
    kro_widget::set_picking_enabled(true);
    // Hit tests need the current projection and the rectangle recorded by a paint, so both are set
    // up before any mouse event is sent.
    kro_widget::cache_picking_projection();
    paint(button);
    kro_widget::clear_extents_list();
    // Canvas y counts upward and the pointer's y downward, hence the subtraction: this is the
    // facet's centre at (200, 200).
    t_pixel pointer{200, test_canvas_height - 200};
    // The source captures pointer by reference, so changing the variable moves the mouse. It has
    // to be unset before the variable goes out of scope.
    ui_set_mouse_source([&] { return pointer; }, [] { return t_point2d{0, 0}; });
    kro_mapfacet::set_shift_source([] { return false; });
    t_widget_mouse_event move = event_of(mouse_move);
    button.handle_mouse(move);
    // The shift source is static and would otherwise stay in place for later tests.
    kro_mapfacet::set_shift_source(nullptr);
    EXPECT_EQ(button.event_ms, 50000);
    EXPECT_EQ(button.hover_ms, 50000);
    const struct {
        int after;
        bool over;
        int r, b;
    } frames[] = {{0, true, 255, 0}, {499, true, 255, 0}, {500, true, 0, 255}, {1000, true, 255, 0}, {1000, false, 0, 255}};
    // Each preview stays for 500 ms of hovering: 499 is still the first, 500 the second, and 1000
    // the first again. With the pointer gone, blue, the last in the list, shows. The frames run
    // from 2 to 6 and none is a refresh frame, which would empty the list set by hand.
    int frame = 1;
    for (const auto &f : frames) {
        show_clock_ms = 50000 + f.after;
        pointer = f.over ? t_pixel{200, test_canvas_height - 200} : t_pixel{1000, test_canvas_height - 200};
        frame_counter = ++frame;  // the pointer is asked once per frame
        clear_canvas();
        paint(button);
        // At 500 ms the flash is still at half strength, yet pure blue is expected: the preview
        // covers it.
        EXPECT_TRUE(near(pixel(200, 280), f.r, 0, f.b)) << f.after << " " << f.over << ": " << text(pixel(200, 280));
    }
    ui_set_mouse_source(nullptr, nullptr);
    glDeleteTextures(1, &red);
    glDeleteTextures(1, &blue);
}

TEST_F(GlMapFacet, APairMappedToAPreloadClipShowsTheClipsPictureInItsFacet)
{
    texture_pool().create_placeholders();
    kro_preloadclip place(1);
    // The lookup is a global hook, and its replacement captures the local clip by reference. It is
    // put back at the end of the test, before the clip is destroyed; the checks in between are
    // EXPECTs, so a failed one does not skip that.
    const auto saved = path_roots.preload_place;
    path_roots.preload_place = [&](int index) {
        return index == 0 ? kro_wptr<kro_widget>(&place) : kro_wptr<kro_widget>();
    };
    const GLuint blue = solid_texture(0, 0, 255);
    place.render_preview(blue, 8, 8);
    // Rendering the preview changes the bound framebuffer and GL state, so the canvas and the
    // depth test are set up again before the facet is painted.
    fbo_reset_bind_stack();
    prepare_canvas();
    gl_set_capability(GL_DEPTH_TEST, true);
    // The path counts places from 1 while the hook is asked for index 0.
    device.merge_map(map_of({{1, 1, "/kro/preload/1/add"}}));
    kro_mapfacet facet(&device, facet_iotype_midi, facet_button, 1, 1);
    facet.set_bbox(1, 1, 3, 3);
    frame_counter = 52;
    clear_canvas();
    paint(facet);
    // The list was never filled by hand: on this refresh frame the facet fetched the clip's
    // picture through the device's map.
    EXPECT_EQ(facet.previews.size(), 1u);
    EXPECT_TRUE(near(pixel(200, 200), 0, 0, 255)) << text(pixel(200, 200));
    path_roots.preload_place = saved;
    glDeleteTextures(1, &blue);
}

namespace {

// A skin folder with three small one-colour faces, one facet each.
class GlProgrammableMap : public GlMapFacet {
protected:
    void SetUp() override
    {
        GlMapFacet::SetUp();
        const struct {
            const char *name, *iotype;
            unsigned char r, g, b;
        } faces[] = {{"keyboardmap", "keyboard", 255, 0, 0}, {"midimap", "midi", 0, 255, 0}, {"dmxmap", "dmx", 0, 0, 255}};
        for (const auto &f : faces) {
            FIBITMAP *bitmap = FreeImage_Allocate(80, 30, 24);
            // RGBQUAD stores blue first, so the channels are passed in reverse.
            RGBQUAD colour{f.b, f.g, f.r, 0};
            FreeImage_FillBackground(bitmap, &colour, 0);
            ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, dir.file(std::string(f.name) + ".png").c_str(), 0));
            FreeImage_Unload(bitmap);
            // The one facet covers x 0 to 40 of the 80 pixel wide picture, so the right half shows
            // the plain face colour.
            kro_test::write_file(dir.file(std::string(f.name) + ".xml"),
                                 std::string("<map iotype=\"") + f.iotype +
                                     "\"><face x1=\"0\" y1=\"0\" x2=\"40\" y2=\"30\" keyA=\"0\" keyB=\"1\"/></map>");
        }
    }
    // The map in bank coordinates scaled by 10: its box is canvas pixels
    // 50 to 900 wide and 0 to 300 (open) high.
    static void paint_map(kro_programmablemap &map)
    {
        // The guard restores the matrix on return, so repeated calls do not multiply the scale.
        gl_matrix_guard scaled;
        gl_scale(10, 10, 1);
        map.paint();
    }
    kro_test::temp_dir dir{"kro_mapfaces"};
};

}  // namespace

TEST_F(GlProgrammableMap, ClosedItIsAThinStripOpenItShowsTheChosenFace)
{
    kro_programmablemap map(dir.path());
    ASSERT_EQ(map.faces.size(), 3u);
    clear_canvas();
    paint_map(map);
    // One bank unit is 10 * 100 = 1000 canvas pixels, so the closed strip is about 33 pixels high
    // and the open box 300. The probe at y = 20 is inside the strip, the one at 150 above it.
    EXPECT_NEAR(map.bbox.y2, 1.0 / 30, 1e-6);
    EXPECT_TRUE(near(pixel(400, 20), 0, 0, 0)) << text(pixel(400, 20));
    EXPECT_TRUE(near(pixel(700, 150), 0, 0, 0)) << text(pixel(700, 150));

    // The qualified call runs the base class's set_value directly, without virtual dispatch to an
    // override.
    map.open_toggle.kro_widget::set_value(1);
    clear_canvas();
    paint_map(map);
    EXPECT_NEAR(map.bbox.y2, 0.3, 1e-6);
    EXPECT_TRUE(near(pixel(700, 150), 255, 0, 0)) << text(pixel(700, 150));

    // The choice counts from 1 and faces from 0, so 2 selects index 1, the green one.
    map.face_choice.set_value(2);  // "Midi"
    EXPECT_EQ(map.current_face, 1);
    clear_canvas();
    paint_map(map);
    EXPECT_TRUE(near(pixel(700, 150), 0, 255, 0)) << text(pixel(700, 150));
}

// All three faces have their facet at the same place, so a hidden face that still registered its
// facets would turn up in the pick at (200, 150).
TEST_F(GlProgrammableMap, OnlyTheShownFacesFacetsCanBeHit)
{
    kro_programmablemap map(dir.path());
    map.open_toggle.kro_widget::set_value(1);
    map.face_choice.set_value(2);
    kro_widget::set_picking_enabled(true);
    kro_widget::cache_picking_projection();
    kro_widget::clear_extents_list();
    paint_map(map);
    const std::deque<int> ids = widget_pick(200, 150);
    ASSERT_FALSE(ids.empty());
    // The facet must be the first hit, ahead of the map lying under it.
    EXPECT_EQ(ids.front(), map.faces[1]->facets.at(0)->get_id());
    for (size_t face : {size_t(0), size_t(2)})
        for (int id : ids)
            EXPECT_NE(id, map.faces[face]->facets.at(0)->get_id());
    // The recorded rectangles belong to widgets that are destroyed with the map, so they are
    // dropped here.
    kro_widget::clear_extents_list();
}

TEST_F(GlProgrammableMap, PicturesOverTheHeaderCheckOrTheTextureLimitAreRefusedByName)
{
    // A picture one texel wider than the card takes.
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    ASSERT_GT(limit, 0);
    // The width follows the limit of the GL in use, so the picture is one too wide on any card
    // while staying a single row high.
    FIBITMAP *wide = FreeImage_Allocate(limit + 1, 1, 24);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, wide, dir.file("midimap.png").c_str(), 0));
    FreeImage_Unload(wide);
    // A header that claims 100000 x 100000 pixels in a few bytes.
    std::string forged("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0\0\0\0\0", 33);
    // The string is built with its length, 33, because it contains zero bytes that would otherwise
    // end it early.
    kro_test::write_file(dir.file("dmxmap.png"), forged);
    for (const char *name : {"midimap", "dmxmap"}) {
        // A new capture for each face lets the test demand exactly one log line per refused
        // picture.
        capture_log log;
        kro_programmablemapface face(name, dir.path());
        // The XML of both faces is still intact, so an empty facet list shows that a refused
        // picture drops the whole face, not just its texture.
        EXPECT_TRUE(face.facets.empty()) << name;
        EXPECT_EQ(face.texture, 0u) << name;
        ASSERT_EQ(log.lines.size(), 1u) << name;
        EXPECT_NE(log.lines[0].find("cannot load skin texture " + dir.file(std::string(name) + ".png") + ": "),
                  std::string::npos)
            << log.lines[0];
    }
    // The good face beside them still loads.
    kro_programmablemapface keyboard("keyboardmap", dir.path());
    EXPECT_NE(keyboard.texture, 0u);
    EXPECT_EQ(keyboard.facets.size(), 1u);
}
