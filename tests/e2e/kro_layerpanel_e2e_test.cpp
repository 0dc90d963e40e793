// Starts the real program at its default window size (a 1024 x 650 canvas)
// and puts a picture on a layer: the layer manager then shows the layer's
// panel, whose every control must be legible there.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"
#include "show/kro_layermanager.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;
using units = kro_e2e::canvas_units;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool bright(const colour &c) { return c.r + c.g + c.b > 120; }

// The default window: no set width of its own, so the layer manager spans
// 8.5 units to the set at 15, over the lower half of the canvas.
std::string default_window_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

bool text_white(const colour &c) { return c.r > 200 && c.g > 200 && c.b > 200; }
bool white(const colour &c) { return c.r > 230 && c.g > 230 && c.b > 230; }
bool orange(const colour &c) { return c.r > 180 && c.g > 60 && c.g < 200 && c.b < 90; }

// Pixels of the box x0 <= x < x1 on the row y that show text.
int text_pixels(const picture &p, int x0, int x1, int y)
{
    int n = 0;
    for (int x = x0; x < x1; ++x)
        for (int dy = -3; dy <= 3; ++dy)
            n += text_white(p.pixel(x, y + dy));
    return n;
}

// The panel's parts in canvas pixels, from the layout the manager uses.
struct panel_geometry {
    const units &at;
    t_layer_panel_place place;
    float r, picture_top, picture_bottom, reset_bottom;
    panel_geometry(const units &at, const x_window &canvas)
        : at(at), place(layer_panel_place(t_widget_box{8.5f, 0, 15.0f, float(at.top / 2)}, canvas.width))
    {
        const t_layer_panel_layout &l = place.layout;
        r = l.row();
        picture_top = place.y - 2 * r - l.gap();
        picture_bottom = picture_top - 3 * l.picture;
        reset_bottom = picture_bottom - r;
    }
    // The middle row of pixels of a control row whose bottom edge is at v.
    int row_y(float bottom) const { return at.y(bottom + place.layout.control / 2); }
    int slider_y(int i) const { return row_y(reset_bottom - r * float(i + 1)); }
    int x(float u) const { return at.x(place.x + u); }
    // Where a slider's caption ends and its bar begins (0.375 of the row).
    int caption_end() const { return x(0.375f * place.layout.row_width * place.layout.control); }
};

class LayerPanelE2e : public kro_e2e::program_test {
protected:
    LayerPanelE2e() : program_test(default_window_config()) {}
};

}  // namespace

TEST_F(LayerPanelE2e, ThePanelOfALayerIsLegibleAtTheDefaultWindowSize)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string file = make_picture("white.png", "rgb(255,255,255)", 64, 48);
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);

    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {file}, drop_x, drop_y), "");
    picture shown = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return bright(p.pixel(at.x(2.2), at.y(4))); }, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "the picture never showed in its clip\n" << run.err();
    kro_e2e::click(canvas, at.x(0.2 + 3.49 + 0.11), at.y(2.0 + 3.75 + 0.11));
    const panel_geometry g(at, canvas);
    const t_layer_panel_layout &l = g.place.layout;
    EXPECT_GE(l.control * at.unit, 15.0 - 1e-3) << "a control row is too low for its text";
    const int picture_x = g.x(2 * l.picture), picture_y = at.y((g.picture_top + g.picture_bottom) / 2);
    shown = kro_e2e::wait_for(
        run, canvas,
        [&](const picture &p) { return bright(p.pixel(picture_x, picture_y)) && orange(p.pixel(g.caption_end() + 3, g.slider_y(5))); },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the layer's panel never showed whole\n" << run.err();

    // Six slider rows inside the canvas, each with its bar and its caption
    // whole: text in the caption's box and none at its right edge.
    const char *captions[] = {"Opacity", "TranslationX", "TranslationY", "Scale", "ScaleXY", "Rotation"};
    for (int i = 0; i < 6; ++i) {
        const int y = g.slider_y(i);
        EXPECT_TRUE(orange(shown.pixel(g.caption_end() + 3, y))) << captions[i] << ": no bar";
        EXPECT_GT(text_pixels(shown, g.x(0), g.caption_end(), y), 20) << captions[i] << ": no caption";
        EXPECT_EQ(text_pixels(shown, g.caption_end() - 3, g.caption_end(), y), 0) << captions[i] << " is cut";
    }
    // "Reset" and "Create Patch" the same way, on their buttons.
    const int reset_y = g.row_y(g.reset_bottom), reset_end = g.x(6.0f * l.row_width / 16.0f * l.control);
    EXPECT_GT(text_pixels(shown, g.x(0), reset_end, reset_y), 20) << "no Reset";
    EXPECT_EQ(text_pixels(shown, reset_end - 3, reset_end, reset_y), 0) << "Reset is cut";
    const float s = g.place.patch_control, patch_x1 = 15.0f - 0.1f - 5.1f * s - 7.0f * s;
    const int patch_y = at.y(at.top / 2 - 0.1 - s / 2), patch_x2 = at.x(patch_x1 + 7.0f * s);
    EXPECT_GT(text_pixels(shown, at.x(patch_x1), patch_x2, patch_y), 20) << "no Create Patch";
    EXPECT_EQ(text_pixels(shown, patch_x2 - 3, patch_x2, patch_y), 0) << "Create Patch is cut";

    // The right scale handle (9 pixels square, its corner at the picture's
    // right edge 2.5 units above the bottom) dragged onto the picture's
    // centre leaves the picture no size: the whole box goes dark but for the
    // two grey handles met there.
    const float handle_v = g.picture_bottom + 2.5f * l.picture - float(4.5 / at.unit);
    const int from_x = g.x(4 * l.picture) - 4, from_y = at.y(handle_v), to_x = picture_x - 4;
    kro_e2e::move_to(canvas, from_x, from_y);
    pause_ms(150);
    kro_e2e::xdotool("mousedown 1");
    pause_ms(150);
    for (int i = 1; i <= 10; ++i) {
        kro_e2e::move_to(canvas, from_x + (to_x - from_x) * i / 10, from_y);
        pause_ms(100);
    }
    pause_ms(150);
    kro_e2e::xdotool("mouseup 1");
    const int box_x0 = g.x(0.2f * l.picture), box_x1 = g.x(3.8f * l.picture);
    const int box_y0 = at.y(g.picture_top - 0.4f * l.picture), box_y1 = at.y(g.picture_bottom + 0.2f * l.picture);
    auto lit_in_box = [&](const picture &p) {
        int n = 0;
        for (int y = box_y0; y < box_y1; y += 2)
            for (int x = box_x0; x < box_x1; x += 2)
                n += white(p.pixel(x, y));
        return n;
    };
    shown = kro_e2e::wait_for(run, canvas, [&](const picture &p) { return lit_in_box(p) < 4; }, 30);
    EXPECT_FALSE(shown.rgb.empty()) << "the picture kept its size after the handle reached its centre\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
