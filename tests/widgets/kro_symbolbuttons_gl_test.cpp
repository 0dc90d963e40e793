// The symbol and picture buttons as they appear: shapes and colours at their
// places in the box, the states that switch them, and the picture toggle's
// choice between its three pictures.
#include <array>
#include <functional>

#include "core/kro_framestate.h"
#include "core/kro_rect.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_widgetmedia.h"

namespace {

using rgb = std::array<int, 3>;
const rgb symbol_grey{13, 13, 13};
const rgb dark_red{153, 0, 0};

// The box itself: shaded white, lighter towards its top.
bool light(const rgb &a) { return a[0] > 200 && a[1] > 200 && a[2] > 200; }

// Compares each channel on its own, so three channels off by 3 still match but one off by 4 does
// not.
bool near(const rgb &a, const rgb &b)
{
    for (int k = 0; k < 3; ++k)
        if (std::abs(a[k] - b[k]) > 3)
            return false;
    return true;
}

class GlSymbolButtons : public gl_widget_test<> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        // The picture toggle's tests depend on painted areas being recorded, for hovering and for
        // widget_pick().
        kro_widget::set_picking_enabled(true);
    }
    // Paints the button in a white box at (1, 1) and reads the box's pixel
    // at fractions (a, b) of its width and height.
    rgb at(kro_button &button, double a, double b)
    {
        // Each reading clears and repaints, so it shows the button's state at that moment and no
        // trace of an earlier one. The button is painted in the current colour, hence the white
        // set first.
        clear_canvas();
        gl_set_color(col_white);
        button.paint();
        const t_widget_box &box = button.bbox;
        // Window pixels, 100 to a unit and y upward: in the unit box at (1, 1), the fractions
        // (0.3, 0.5) read pixel (130, 150).
        return pixel(int(100 * (box.x1 + a * (box.x2 - box.x1))), int(100 * (box.y1 + b * (box.y2 - box.y1))));
    }
    // The lower left corner stays at (1, 1) and the height at one unit; only the width varies.
    static void place(kro_button &button, float width = 1) { button.set_bbox(1, 1, 1 + width, 2); }
};

}  // namespace

TEST_F(GlSymbolButtons, PauseBarsAreDarkGreyAndDarkRedWhilePaused)
{
    kro_pausebutton pause;
    place(pause);
    EXPECT_TRUE(near(at(pause, 0.3, 0.5), symbol_grey));
    EXPECT_TRUE(near(at(pause, 0.7, 0.5), symbol_grey));
    EXPECT_TRUE(light(at(pause, 0.5, 0.5))) << "the gap between the bars";
    EXPECT_TRUE(light(at(pause, 0.3, 0.9))) << "above the bars";

    t_widget_mouse_event press = event_of(mouse_press), release = event_of(mouse_release);
    // A full click flips the state once: the bars turn red after the pair, so press and release
    // cannot both have toggled.
    pause.handle_mouse(press);
    pause.handle_mouse(release);
    EXPECT_TRUE(near(at(pause, 0.3, 0.5), dark_red));
    pause.set_value(1.0f);
    EXPECT_TRUE(near(at(pause, 0.3, 0.5), symbol_grey)) << "a value of 1 unpauses";
    pause.set_value(0.9f);
    EXPECT_TRUE(near(at(pause, 0.3, 0.5), symbol_grey)) << "0.9 changes nothing";
}

TEST_F(GlSymbolButtons, PlayShowsTheTriangleOrTheSquare)
{
    kro_playbutton play;
    place(play);
    // (0.7, 0.25) lies inside the square but below the triangle.
    EXPECT_TRUE(near(at(play, 0.4, 0.5), symbol_grey));
    EXPECT_TRUE(light(at(play, 0.7, 0.25)));
    t_widget_mouse_event release = event_of(mouse_release);
    play.handle_mouse(release);
    ASSERT_TRUE(play.playing());
    EXPECT_TRUE(near(at(play, 0.7, 0.25), symbol_grey)) << "playing: the square";
    // The button is still playing, so a light pixel here shows that the flag outweighs the state
    // in choosing the shape.
    set_button_aux_flag(&play, true);
    EXPECT_TRUE(light(at(play, 0.7, 0.25))) << "symbol only: the triangle again";
    EXPECT_TRUE(near(at(play, 0.4, 0.5), symbol_grey));
}

TEST_F(GlSymbolButtons, ArrowsStayInTheFirstUnitOfAWideBox)
{
    struct {
        int direction;
        double x, y;  // a point inside the arrow, in units from the box's corner
    } cases[] = {{0, 0.5, 0.5}, {1, 0.5, 0.4}, {2, 0.4, 0.45}, {3, 0.6, 0.45}};
    for (const auto &c : cases) {
        kro_arrowbutton arrow;
        arrow.direction = c.direction;
        place(arrow, 2);
        // The rows give units but at() takes fractions of a box two units wide, hence the halving:
        // x = 0.5 becomes 0.25 and reads pixel 150.
        EXPECT_TRUE(near(at(arrow, c.x / 2, c.y), symbol_grey)) << "direction " << c.direction;
        int dark_in_second_unit = 0;
        // Scans the frame that at() just painted, from 201 so that the boundary column is left
        // out. Every seventh row is enough to meet a stray arrow.
        for (int x = 201; x < 300; ++x)
            for (int y = 101; y < 200; y += 7)
                dark_in_second_unit += pixel(x, y)[0] < 100;
        EXPECT_EQ(dark_in_second_unit, 0) << "direction " << c.direction;
    }
    kro_arrowbutton none;
    // Directions run from 0 to 3; with any other, like this one, the box is drawn without a
    // symbol.
    none.direction = 7;
    place(none);
    EXPECT_TRUE(light(at(none, 0.5, 0.5)));
}

TEST_F(GlSymbolButtons, SkipDrawsItsSecondTriangle035WidthsRight)
{
    kro_skiptonextbutton skip;
    place(skip, 2);
    EXPECT_TRUE(near(at(skip, 0.25, 0.5), symbol_grey));
    // The shift is 0.35 of two units, 0.7 units. This sample lies 1.2 units in, which is 0.5 in
    // the second triangle's own place, the same spot as the sample in the first one.
    EXPECT_TRUE(near(at(skip, 0.6, 0.5), symbol_grey)) << "the second triangle";
    EXPECT_TRUE(light(at(skip, 0.9, 0.5)));
    double m[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, m);
    // Element 12 of the column-major matrix is the x translation; a leftover would push whatever
    // is drawn next to the right.
    EXPECT_NEAR(m[12], 0, 1e-9) << "the move is taken back";
}

TEST_F(GlSymbolButtons, StepButtonsHaveTheirBars)
{
    kro_stepfirstbutton first;
    kro_stepprevbutton prev;
    kro_stepnextbutton next;
    struct {
        kro_button *button;
        double bar_x, triangle_x, empty_x;
    } cases[] = {{&first, 0.1, 0.6, 0.9}, {&prev, 0.15, 0.6, 0.9}, {&next, 0.8, 0.3, 0.1}};
    // The bar is on the left for first and previous and on the right for next, so the empty sample
    // changes sides as well and a mirrored symbol would fail.
    for (const auto &c : cases) {
        place(*c.button);
        EXPECT_TRUE(near(at(*c.button, c.bar_x, 0.7), symbol_grey)) << typeid(*c.button).name();
        EXPECT_TRUE(near(at(*c.button, c.triangle_x, 0.5), symbol_grey)) << typeid(*c.button).name();
        EXPECT_TRUE(light(at(*c.button, c.empty_x, 0.5))) << typeid(*c.button).name();
    }
}

namespace {

// Pictures of one colour each, handed out by scripted media hooks.
class GlPictureToggle : public GlSymbolButtons {
protected:
    // The base class comes first because creating textures needs its GL context.
    void SetUp() override
    {
        GlSymbolButtons::SetUp();
        // The hooks are global, so the old ones are kept for TearDown to put back.
        saved = widget_media;
        const unsigned char colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        glGenTextures(3, textures);
        for (int i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            // The default minifying filter expects mipmaps; with only level 0 loaded, the texture
            // would be incomplete and would not show its colour.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, colours[i]);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // Records each request in order. A null result stands for a picture that cannot be opened;
        // names other than the first two video names and the missing one get the blue picture.
        widget_media.open = [this](const std::string &name) -> kro_cached_media * {
            opened.push_back(name);
            if (name == "missing.jpg")
                return nullptr;
            return media_for(name == "videoA.jpg" ? 0 : name == "videoB.jpg" ? 1 : 2);
        };
        // Extents of 1 use the whole texture. A handle that is none of the three gives texture 0.
        widget_media.frame = [this](kro_cached_media *m, float &u, float &v) {
            u = v = 1;
            for (int i = 0; i < 3; ++i)
                if (m == media_for(i))
                    return textures[i];
            return 0u;
        };
        ui_set_mouse_source([this] { return mouse; }, [] { return t_point2d{0, 0}; });
    }
    void TearDown() override
    {
        // The mouse source and the hooks capture this fixture, so both are replaced before it is
        // destroyed. The textures go while the base class still has its context.
        ui_set_mouse_source({}, {});
        glDeleteTextures(3, textures);
        widget_media = saved;
        GlSymbolButtons::TearDown();
    }
    // Makes a distinct handle from a texture slot's address. No media object lies behind it, so it
    // may be compared but not dereferenced.
    kro_cached_media *media_for(int i) { return reinterpret_cast<kro_cached_media *>(&textures[i]); }
    // The pointer at a window pixel (y upward), seen from the next frame on.
    void point_at(int x, int y)
    {
        // The mouse position counts y from the top while tests count from the bottom, hence the
        // flip.
        mouse = t_pixel{x, canvas_height - y};
        frame_counter += 1;
    }

    kro_widget_media_hooks saved;
    unsigned textures[3] = {};
    std::vector<std::string> opened;
    t_pixel mouse{0, 0};
};

}  // namespace

TEST_F(GlPictureToggle, ShowsNormalHoverAndActivePicturesWithSelectionBeatingHover)
{
    kro_mousesensitive_texture_button toggle("videoA.jpg", "videoB.jpg", "videoC.jpg");
    EXPECT_EQ(opened, (std::vector<std::string>{"videoA.jpg", "videoB.jpg", "videoC.jpg"}));
    EXPECT_EQ(toggle.get_type_code(), 12);
    place(toggle);
    // Well outside the box, which covers pixels 100 to 200, so the first paint is not hovered.
    point_at(1000, 800);
    at(toggle, 0, 0);  // the first paint records where it is
    struct {
        float value;
        bool over;
        rgb shown;
    } cases[] = {
        {0, false, {255, 0, 0}}, {0, true, {0, 255, 0}}, {1, true, {0, 0, 255}}, {1, false, {0, 0, 255}},
        {0.5f, true, {0, 255, 0}},  // not greater than 0.5: not selected
    };
    for (const auto &c : cases) {
        // The qualified call runs the base version even if the toggle overrides set_value, so the
        // row sets the plain value only.
        toggle.kro_widget::set_value(c.value);
        point_at(c.over ? 150 : 1000, c.over ? 150 : 800);
        EXPECT_TRUE(near(at(toggle, 0.02, 0.02), c.shown)) << c.value << (c.over ? " hovered" : "");
    }
    // The last row was hovered and not selected, so the second picture is still the current one.
    EXPECT_EQ(toggle.current_media, media_for(1));
}

TEST_F(GlPictureToggle, WithoutItsNormalPictureItDrawsNothingAndCannotBePicked)
{
    kro_mousesensitive_texture_button toggle("missing.jpg");
    place(toggle);
    // Black is the cleared canvas: not even the white box is painted. The pick below aims at the
    // box's middle and still finds nothing.
    EXPECT_TRUE(near(at(toggle, 0.5, 0.5), (rgb{0, 0, 0})));
    EXPECT_TRUE(widget_pick(150, 150).empty());
}
