/*
 * Checks rectangle arithmetic, the conversion between pixels and UI units, the mouse position kept
 * per frame, colour conversions and the drawing helpers. The drawing tests render into a small
 * target and read single pixels back, so their expected positions follow from a scale of 10 pixels
 * per UI unit. Canvas size, frame counter and the installed source callbacks are global state
 * shared by the tests. Tests that change the canvas size leave it at 900 x 600, and callbacks are
 * removed before the test ends.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_rect.h"
#include "kro_test_gl.h"

namespace {

// EXPECT_FLOAT_EQ allows a few units in the last place. A failure is reported at these lines, not
// at the caller's.
void expect_rect(const t_rect &r, float x0, float y0, float x1, float y1)
{
    EXPECT_FLOAT_EQ(r.x0, x0);
    EXPECT_FLOAT_EQ(r.y0, y0);
    EXPECT_FLOAT_EQ(r.x1, x1);
    EXPECT_FLOAT_EQ(r.y1, y1);
}

}  // namespace

TEST(Rect, InPlaceOperations)
{
    t_rect r(2, 2, 4, 6);
    // Moves the rectangle by half its size so that its centre lands on the old first corner: 2
    // wide and 4 high, it shifts by 1 and 2 from (2, 2).
    r.center_on_first_corner();
    expect_rect(r, 1, 0, 3, 4);
    r = t_rect(3, 5, 1, 2);
    // Subtracts the smaller coordinate of each axis, here 1 and 2. The corners are not sorted, so
    // the first one stays the larger.
    r.normalize_to_origin();
    expect_rect(r, 2, 3, 0, 0);
    r = t_rect(1, 1, 5, 5);
    r.inset(0.5f);
    expect_rect(r, 1.5f, 1.5f, 4.5f, 4.5f);
    // Each side takes the outer of the two values: x0 drops from 1.5 to 0 and y1 grows to 7, while
    // y0 keeps its 1.5 because 2 lies further in.
    r.unite(t_rect(0, 2, 3, 7));
    expect_rect(r, 0, 1.5f, 4.5f, 7);
    r = t_rect(1, 2, 3, 4);
    r.multiply(t_rect(2, 3, 4, 5));
    expect_rect(r, 2, 6, 12, 20);
    // Turns the second corner into a size: 4 - 1 = 3 and 6 - 2 = 4.
    expect_rect(t_rect(1, 2, 4, 6).as_origin_size(), 1, 2, 3, 4);
    r.clear();
    expect_rect(r, 0, 0, 0, 0);
    expect_rect(t_rect(), 0, 0, 0, 0);
}

TEST(Rect, IntersectionOfTouchingOverlappingAndDistantRectangles)
{
    struct row {
        t_rect a, b;
        bool intersects;
        t_rect overlap;
    };
    // Edges belong to the rectangle, so two that share a single corner intersect in an overlap
    // without area. A miss gives the zero rectangle, which a touch at the origin would give as
    // well; intersects tells the two apart.
    const row rows[] = {
        {t_rect(0, 0, 1, 1), t_rect(1, 1, 2, 2), true, t_rect(1, 1, 1, 1)},
        {t_rect(0, 0, 1, 1), t_rect(2, 2, 3, 3), false, t_rect(0, 0, 0, 0)},
        {t_rect(0, 0, 4, 4), t_rect(1, 2, 3, 9), true, t_rect(1, 2, 3, 4)},
        {t_rect(0, 0, 4, 4), t_rect(5, 0, 6, 4), false, t_rect(0, 0, 0, 0)},
        {t_rect(0, 5, 4, 8), t_rect(0, 0, 4, 4), false, t_rect(0, 0, 0, 0)},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.a.intersects(r.b), r.intersects);
        // The answer must not depend on which rectangle is asked.
        EXPECT_EQ(r.b.intersects(r.a), r.intersects);
        EXPECT_TRUE(r.a.intersection(r.b).equals(r.overlap))
            << r.a.x0 << "," << r.a.y0 << " with " << r.b.x0 << "," << r.b.y0;
    }
    EXPECT_TRUE(t_rect(0, 0, 1, 1).differs(t_rect(0, 0, 1, 1.0001f)));
    EXPECT_FALSE(t_rect(0, 0, 1, 1).differs(t_rect(0, 0, 1, 1)));
}

TEST(Rect, UiUnitsUseTheCanvasWidthOnBothAxes)
{
    // The canvas is 17 units wide, so 1700 pixels give 100 pixels per unit. The height of 900
    // plays no part: 100 pixels upwards are 1 unit, just as they are sideways.
    canvas_width = 1700;
    canvas_height = 900;
    EXPECT_DOUBLE_EQ(pixels_per_ui_unit(), 100.0);
    EXPECT_DOUBLE_EQ(ui_units_per_pixel(), 0.01);
    t_point2d p = pixels_to_ui_units(850, 100);
    EXPECT_DOUBLE_EQ(p.x, 8.5);
    EXPECT_DOUBLE_EQ(p.y, 1.0);
    canvas_width = 900;
    canvas_height = 600;
}

TEST(Rect, MouseIsAskedOncePerFrameAndNotBeforeTheFirst)
{
    canvas_width = 1700;
    canvas_height = 900;
    int asked = 0;
    t_pixel where{10, 20};
    // The first callback captures locals by reference, so it must be removed before this test
    // returns.
    ui_set_mouse_source([&] { ++asked; return where; }, [] { return t_point2d{300.0, 400.0}; });
    // Frame 0 stands for no frame yet: the position reads 0 and the source is not called.
    frame_counter = 0;
    EXPECT_EQ(gl_mouse_position_raw().x, 0);
    EXPECT_EQ(asked, 0);
    frame_counter = 1;
    EXPECT_EQ(gl_mouse_position_raw().y, 20);
    where = t_pixel{99, 99};
    // The position asked for in frame 1 is kept until the counter changes, so all readers within
    // one frame agree.
    EXPECT_EQ(gl_mouse_position_raw().x, 10) << "moved within the frame";
    t_pixel gl_pos = gl_mouse_position();
    EXPECT_EQ(gl_pos.x, 10);
    // GL counts y from the bottom: 900 - 20 = 880. In UI units that is 880 / 100 = 8.8.
    EXPECT_EQ(gl_pos.y, 880);
    t_point2d ui = mouse_position_in_ui_units();
    EXPECT_DOUBLE_EQ(ui.x, 0.1);
    EXPECT_DOUBLE_EQ(ui.y, 8.8);
    EXPECT_EQ(asked, 1);
    frame_counter = 2;
    EXPECT_EQ(gl_mouse_position_raw().x, 99);
    EXPECT_EQ(asked, 2);
    EXPECT_DOUBLE_EQ(mouse_screen_position().y, 400.0);
    ui_set_mouse_source(nullptr, nullptr);
    frame_counter = 0;
    canvas_width = 900;
    canvas_height = 600;
}

TEST(Hsv, ConversionsBothWays)
{
    struct row {
        double r, g, b, h, s, v;
    };
    // Hue is in degrees, saturation and value run from 0 to 1. Greys have no hue and get 0, and
    // black gets saturation 0 where a division by its value would fail. For (0.2, 0.4, 0.4) the
    // saturation is (0.4 - 0.2) / 0.4 = 0.5.
    const row rows[] = {
        {0, 0, 1, 240, 1, 1},     {1, 0, 0, 0, 1, 1},   {0, 1, 0, 120, 1, 1},      {1, 1, 0, 60, 1, 1},
        {1, 0, 1, 300, 1, 1},     {0.5, 0.5, 0.5, 0, 0, 0.5}, {0, 0, 0, 0, 0, 0}, {0.2, 0.4, 0.4, 180, 0.5, 0.4},
    };
    for (const row &r : rows) {
        double h, s, v;
        rgb_to_hsv(r.r, r.g, r.b, h, s, v);
        EXPECT_NEAR(h, r.h, 1e-9) << r.r << " " << r.g << " " << r.b;
        EXPECT_NEAR(s, r.s, 1e-9);
        EXPECT_NEAR(v, r.v, 1e-9);
        double rr, gg, bb;
        // Starts from the table's values, not from those just computed, so that errors in the two
        // directions cannot cancel out.
        hsv_to_rgb(r.h, r.s, r.v, rr, gg, bb);
        EXPECT_NEAR(rr, r.r, 1e-9) << "hue " << r.h;
        EXPECT_NEAR(gg, r.g, 1e-9);
        EXPECT_NEAR(bb, r.b, 1e-9);
    }
    double rr, gg, bb;
    // A hue of 360 is red again; 360 / 60 would otherwise name a seventh sector.
    hsv_to_rgb(360, 1, 1, rr, gg, bb);
    EXPECT_EQ(rr, 1.0);
    EXPECT_EQ(gg, 0.0);
    EXPECT_EQ(bb, 0.0);
}

TEST(ColorXml, WritesAndReadsTheColorElement)
{
    TiXmlElement parent("widget");
    // These four values are exact in binary, so they print briefly and compare equal after the
    // round trip.
    color_to_xml(t_rgba{0.25f, 0.5f, 1.0f, 0.125f}, &parent);
    TiXmlPrinter printer;
    // Stream printing leaves out line breaks and indentation, so the whole element compares as one
    // string.
    printer.SetStreamPrinting();
    parent.Accept(&printer);
    EXPECT_EQ(std::string(printer.CStr()), "<widget><color r=\"0.25\" g=\"0.5\" b=\"1\" a=\"0.125\" /></widget>");
    t_rgba back = color_from_xml(parent.FirstChildElement("color"));
    EXPECT_EQ(back.r, 0.25f);
    EXPECT_EQ(back.a, 0.125f);

    // A missing colour part reads as 0, but a missing alpha reads as 1, so such a colour is
    // opaque.
    TiXmlElement partial("color");
    partial.SetAttribute("g", "0.5");
    t_rgba c = color_from_xml(&partial);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 0.5f);
    EXPECT_EQ(c.a, 1.0f);
}

namespace {

// A 170 x 100 canvas drawn in UI units: 10 pixels per unit.
class GlQuads : public ::testing::Test {
protected:
    void SetUp() override
    {
        kro_test::shared_gl();
        target.reset(new kro_test::gl_target(170, 100));
        canvas_width = 170;
        canvas_height = 100;
        gl_set_viewport(0, 0, 170, 100);
        // The GL state may carry over from an earlier test. An enabled scissor would also limit
        // the glClear below.
        gl_disable_scissor_counted();
        gl_set_capability(GL_BLEND, false);
        gl_set_capability(GL_DEPTH_TEST, false);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        gl_matrix_mode_projection();
        gl_load_identity();
        // 17 units over 170 pixels and 10 units over 100 make the same scale on both axes.
        gl_ortho(0, 17, 0, 17.0 * 100 / 170, -10, 10);
        gl_matrix_mode_modelview();
        gl_load_identity();
    }
    void TearDown() override
    {
        target.reset();
        canvas_width = 900;
        canvas_height = 600;
    }
    // Red, green, blue and alpha from 0 to 255; y counts from the bottom row.
    std::vector<int> pixel(int x, int y) { return target->pixel(x, y); }

    std::unique_ptr<kro_test::gl_target> target;
};

const std::vector<int> black{0, 0, 0, 255};

GLuint make_checker_texture()
{
    // 2 x 2: red, green on the first row (t = 0); blue, white above.
    const unsigned char texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter wants mipmaps, and with level 0 alone the texture would be
    // incomplete. Nearest filtering also keeps each texel's colour unmixed.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

}  // namespace

TEST_F(GlQuads, FilledRectangleLandsOnItsPixels)
{
    gl_set_color(col_white);
    // Covers the pixels whose centres lie inside: x 10 to 29 and y 10 to 19. The probes sit on
    // these limits and one pixel beyond them.
    t_rect(1, 1, 3, 2).fill();
    EXPECT_EQ(pixel(15, 15), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(10, 10), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(29, 19), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(9, 15), black);
    EXPECT_EQ(pixel(30, 15), black);
    EXPECT_EQ(pixel(15, 20), black);
    EXPECT_EQ(pixel(15, 9), black);
}

TEST_F(GlQuads, TranslatedOutlineDrawsTheBorderOnly)
{
    gl_set_color(col_yellow);
    gl_translate(5.05, 2.05, 0);  // lines through pixel centres
    // Runs from 50.5 to 90.5 across and from 20.5 to 50.5 upwards, in pixels.
    t_rect(0, 0, 4, 3).outline();
    EXPECT_EQ(pixel(70, 20), (std::vector<int>{255, 255, 0, 255}));  // lower edge
    EXPECT_EQ(pixel(70, 35), black);                                  // inside
}

TEST_F(GlQuads, TexturedQuadMapsCornersAndSwitchesTexturingOff)
{
    GLuint texture = make_checker_texture();
    // The quad covers pixels 20 to 59 by 10 to 49, so each texel fills a 20 x 20 block and the
    // probes stay away from the seams.
    gl_draw_textured_quad(2, 1, 6, 5, 1.0, 1.0, texture);
    EXPECT_EQ(pixel(25, 15), (std::vector<int>{255, 0, 0, 255}));    // s 0, t 0
    EXPECT_EQ(pixel(55, 15), (std::vector<int>{0, 255, 0, 255}));    // s 1, t 0
    EXPECT_EQ(pixel(25, 45), (std::vector<int>{0, 0, 255, 255}));    // s 0, t 1
    EXPECT_EQ(pixel(55, 45), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));

    // Texture 0 draws with whatever texture is bound.
    glBindTexture(GL_TEXTURE_2D, texture);
    // All corners share the coordinate (0.75, 0.75), which falls into the white texel.
    gl_draw_textured_quad_uv(8, 1, 10, 3, 0.75f, 0.75f, 0.75f, 0.75f, 0);
    EXPECT_EQ(pixel(90, 20), (std::vector<int>{255, 255, 255, 255}));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // Passing 0 leaves the caller's binding in place, whereas a named texture is unbound after
    // drawing.
    EXPECT_EQ(bound, static_cast<GLint>(texture));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}

TEST_F(GlQuads, OutlinedQuadLeavesOutlineColourAndModelview)
{
    gl_draw_textured_quad_outlined(1.05f, 1.05f, 5.05f, 5.05f, 0, 0, 0, true, 0, 0, 1, 1);
    t_rgba c = gl_get_color();
    // The current colour is not restored, so whoever draws next must set their own.
    EXPECT_EQ(c.r, col_outline.r);
    double mv[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, mv);
    // Element 14 is the translation in depth. It must be back at 0, or each call would shift what
    // is drawn later.
    EXPECT_NEAR(mv[14], 0.0, 1e-12);
    // With no complete texture bound the fill colour shows.
    EXPECT_EQ(pixel(30, 30), (std::vector<int>{0, 0, 255, 255}));
    // 0.25 x 255 = 63.75, which rounds to 64. The edge at 1.05 units runs through the centres of
    // pixel row 10.
    EXPECT_EQ(pixel(30, 10), (std::vector<int>{64, 64, 64, 255}));  // outline, grey 0.25
}

TEST_F(GlQuads, FittedTextureKeepsTheOutputAspect)
{
    // A 16:9 picture into (0, 0, 16, 10) above a strip of 1: 16 x 9 centred at (8, 5.5).
    ui_set_output_size_source([](int &w, int &h) { w = 1600; h = 900; });
    GLuint texture = make_checker_texture();
    gl_draw_texture_fitted(texture, 1.0f, 1.0f, 1.0f, t_rect(0, 0, 16, 10));
    // The picture fills pixels 0 to 159 by 10 to 99. Its shape comes from the output size, not
    // from the 2 x 2 texture.
    EXPECT_EQ(pixel(5, 15), (std::vector<int>{255, 0, 0, 255}));   // lower left, just above the strip
    EXPECT_EQ(pixel(5, 5), black);  // the strip stays free
    EXPECT_EQ(pixel(155, 95), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(165, 50), black);  // right of x = 16
    double mv[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, mv);
    EXPECT_EQ(mv[12], 0.0);
    // Removes the source so that later tests do not inherit the 1600 x 900 output.
    ui_set_output_size_source(nullptr);
    glDeleteTextures(1, &texture);
}

TEST_F(GlQuads, MultitexFanCoversTheSquareOnEveryUnit)
{
    // With both matrices at identity, the fan's coordinates run from -1 to 1 over the target, so
    // -1 to 0 covers pixels 0 to 84 by 0 to 49.
    gl_matrix_mode_projection();
    gl_load_identity();
    gl_matrix_mode_modelview();
    GLuint texture = make_checker_texture();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture);
    gl_set_capability(GL_TEXTURE_2D, true);
    // Replace ignores what unit 0 delivers, so the colours read back show that the coordinates
    // reached unit 1.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glActiveTexture(GL_TEXTURE0);
    gl_set_color(col_white);
    gl_draw_fan_multitex(2, 1.0f, 1.0f, -1.0f, 0.0f);  // lower-left quarter, coordinates on unit 1 too
    EXPECT_EQ(pixel(10, 10), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(80, 45), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(120, 70), black);
    GLint client = -1;
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &client);
    EXPECT_EQ(client, GL_TEXTURE0);
    // The coordinate array is switched per client unit, so unit 1 has to be selected before asking
    // about it.
    glClientActiveTexture(GL_TEXTURE1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    glClientActiveTexture(GL_TEXTURE0);
    glActiveTexture(GL_TEXTURE1);
    gl_set_capability(GL_TEXTURE_2D, false);
    // Modulate is GL's default mode. Unit 1 is put back and unit 0 made active again because other
    // tests draw with the same state.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &texture);
}

TEST_F(GlQuads, MarkerCircleRestoresColourAndSmoothing)
{
    gl_set_capability(GL_POINT_SMOOTH, false);
    gl_set_color(col_white);
    gl_translate(8.5, 5, 0);
    // A radius of 2 units is 20 pixels around (85, 50), which puts the top at y = 70. The black
    // pixel at y = 60 shows that the circle is a line and not filled.
    gl_draw_marker_circle(2.0f, 32);
    EXPECT_EQ(pixel(85, 50), black);                                 // inner point in col_marker
    EXPECT_EQ(pixel(85, 70), (std::vector<int>{255, 255, 255, 255}));  // top of the circle
    EXPECT_EQ(pixel(85, 60), black);
    EXPECT_EQ(gl_get_color().r, 1.0f);
    EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
}

// The keys an input event saw hold while it is handled, also when the
// keyboard has moved on; a nested event's keys end with it.
TEST(ModifierKeys, TheKeysOfTheHandledEventHoldUntilItEnds)
{
    // The arguments are shift and control. The nested scope swaps both, so a value leaking either
    // way would show, and its end must bring back the outer scope's keys.
    const ui_event_modifiers_scope release(true, false);
    EXPECT_TRUE(ui_shift_down());
    EXPECT_FALSE(ui_control_down());
    {
        const ui_event_modifiers_scope nested(false, true);
        EXPECT_FALSE(ui_shift_down());
        EXPECT_TRUE(ui_control_down());
    }
    EXPECT_TRUE(ui_shift_down());
    EXPECT_FALSE(ui_control_down());
}
