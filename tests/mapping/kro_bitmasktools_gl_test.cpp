// The mask's painting tools without GL: brush and crosshair stamps on the
// stored bytes, the uploaded rectangle, the polygon's corners and closing
// distance, and the decoding of a picked pixel.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <functional>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_glguards.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_bitmask.h"

namespace {

// A mask whose uploads are recorded instead of sent to GL.
class stub_mask : public kro_bitmask {
public:
    stub_mask(int w, int h, unsigned char grey)
    {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * h * 4, grey);
        byte_length = w * h * 4;
    }
    void upload_region(float x, float y, float w, float h, const unsigned char *data) override
    {
        uploads.push_back({int(x), int(y), int(w), int(h)});
        sources.push_back(data);
    }
    int at(int x, int y) const { return pixels[(static_cast<size_t>(y) * width + x) * 4]; }
    void pen(int tool_code, int size, int weight, int sharp, int grey)
    {
        tool = tool_code;
        pen_size = size;
        pen_weight = weight;
        sharpness = sharp;
        brightness = grey;
    }

    std::vector<std::array<int, 4>> uploads;
    std::vector<const unsigned char *> sources;
};

// The mask links its picking program through the shader cache: a GL context
// is needed to make one, though the stamps themselves only touch bytes.
using GlBitmaskTools = with_gl_context<widget_test>;

}  // namespace

TEST_F(GlBitmaskTools, BrushFallsOffFromTheCentreToTheRadius)
{
    stub_mask mask(400, 400, 255);
    mask.pen(kro_bitmask::tool_brush, 150, 100, 10, 0);
    mask.mask_position = wxRealPoint(0.5, 0.5);
    mask.stamp();
    // Origin (125, 125); centre 74.5 pixels in.
    EXPECT_EQ(mask.at(125 + 74, 125 + 74), 0);
    EXPECT_EQ(mask.at(125 + 75, 125 + 75), 0);
    EXPECT_EQ(mask.at(125, 125 + 74), 255) << "74.5 from the centre: the radius";
    EXPECT_EQ(mask.at(125 + 10, 125 + 10), 255) << "a corner of the square lies past the radius";
    EXPECT_EQ(mask.pixels[(static_cast<size_t>(200) * 400 + 200) * 4 + 3], 255) << "alpha stays";
    ASSERT_EQ(mask.uploads.size(), 1u);
    EXPECT_EQ(mask.uploads[0], (std::array<int, 4>{125, 125, 150, 150}));

    // Half the radius (37 of 74 with an odd size): the sine is 0, f = 0.5.
    stub_mask odd(400, 400, 255);
    odd.pen(kro_bitmask::tool_brush, 149, 100, 10, 0);
    odd.mask_position = wxRealPoint(0.5, 0.5);
    odd.stamp();
    const int x0 = static_cast<int>(200 - 74.5), y0 = x0;
    EXPECT_EQ(odd.at(x0 + 74, y0 + 74), 0);
    EXPECT_EQ(odd.at(x0 + 37, y0 + 74), 127);

    // Weight 50 moves the centre halfway, and repeated stamps approach the grey.
    stub_mask half(400, 400, 255);
    half.pen(kro_bitmask::tool_brush, 150, 50, 10, 0);
    half.mask_position = wxRealPoint(0.5, 0.5);
    half.stamp();
    EXPECT_EQ(half.at(199, 199), 127);
    half.stamp();
    EXPECT_EQ(half.at(199, 199), 63);
}

TEST_F(GlBitmaskTools, OnePixelBrushPaintsItsPixel)
{
    stub_mask mask(10, 10, 255);
    mask.pen(kro_bitmask::tool_brush, 1, 100, 10, 0);
    mask.mask_position = wxRealPoint(0.55, 0.55);
    mask.stamp();
    EXPECT_EQ(mask.at(5, 5), 0);
    EXPECT_EQ(mask.at(4, 5), 255);
}

TEST_F(GlBitmaskTools, CrosshairDrawsItsRowAndColumn)
{
    stub_mask mask(20, 20, 200);
    mask.pen(kro_bitmask::tool_crosshair, 5, 100, 10, 30);
    mask.mask_position = wxRealPoint(10.5 / 20, 10.5 / 20);  // origin (8, 8)
    mask.stamp();
    for (int y = 6; y < 15; ++y)
        for (int x = 6; x < 15; ++x) {
            const bool in_square = x >= 8 && x <= 12 && y >= 8 && y <= 12;
            const bool on_cross = in_square && (x == 10 || y == 10);
            EXPECT_EQ(mask.at(x, y), on_cross ? 30 : 200) << x << ", " << y;
        }
}

TEST_F(GlBitmaskTools, EdgeStampsAreClippedAndOffMaskStampsNothing)
{
    stub_mask mask(50, 40, 255);
    mask.pen(kro_bitmask::tool_brush, 20, 100, 10, 0);
    mask.mask_position = wxRealPoint(0, 1);  // origin (-10, 30)
    mask.stamp();
    ASSERT_EQ(mask.uploads.size(), 1u);
    EXPECT_EQ(mask.uploads[0], (std::array<int, 4>{0, 30, 10, 10}));
    EXPECT_EQ(mask.sources[0], &mask.pixels[(static_cast<size_t>(30) * 50) * 4]);
    EXPECT_LT(mask.at(0, 39), 10) << "next to the centre, which lies off the mask";
    EXPECT_EQ(mask.at(10, 39), 255) << "right of the clipped square";

    mask.mask_position = wxRealPoint(-1, -1);
    mask.stamp();
    mask.mask_position = wxRealPoint(5, 5);  // wholly outside: no rectangle
    mask.stamp();
    EXPECT_EQ(mask.uploads.size(), 1u);
}

TEST_F(GlBitmaskTools, PickedPixelsDecodeToMaskFractions)
{
    const struct {
        std::array<unsigned char, 4> rgba;
        double x, y;
    } cases[] = {
        {{128, 0, 64, 0}, 0.5, 0.25},
        {{0, 0, 0, 255}, -1, -1},
        {{0, 128, 0, 0}, 128 / 65536.0, 0},
        {{255, 255, 255, 255}, 255 / 256.0 + 255 / 65536.0, 255 / 256.0 + 255 / 65536.0},
    };
    for (const auto &c : cases) {
        const wxRealPoint p = kro_bitmask::decode_pick(c.rgba.data());
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_DOUBLE_EQ(p.y, c.y);
    }
}

TEST_F(GlBitmaskTools, PolygonCornersAndClosingDistance)
{
    stub_mask mask(100, 100, 255);
    mask.tool = kro_bitmask::tool_polygon;
    mask.window_rect = t_widget_box{0, 0, 400, 300};
    auto release_at = [&](double cx, double cy, wxRealPoint on_mask) {
        t_widget_mouse_event move = event_of(mouse_move);
        move.x = int(cx * 400);
        move.y = int(cy * 300);
        move.x2 = 400;
        move.y2 = 300;
        mask.handle_mouse(move);
        mask.mask_position = on_mask;
        t_widget_mouse_event up = event_of(mouse_release);
        mask.handle_mouse(up);
    };
    release_at(0.25, 0.25, wxRealPoint(0.25, 0.25));
    release_at(0.75, 0.25, wxRealPoint(-1, -1));
    EXPECT_EQ(mask.polygon_mask_points.size(), 1u) << "a release off the mask adds no corner";
    release_at(0.75, 0.75, wxRealPoint(0.75, 0.75));
    EXPECT_EQ(mask.polygon_view_points.size(), 2u);
    // 40 pixels of a 400 pixel wide view: 0.1.
    mask.cursor = wxRealPoint(0.25 + 0.09, 0.25);
    EXPECT_TRUE(mask.is_near_polygon_start());
    mask.cursor = wxRealPoint(0.25 + 0.11, 0.25);
    EXPECT_FALSE(mask.is_near_polygon_start());
    EXPECT_TRUE(mask.uploads.empty()) << "corners paint nothing";

    t_widget_mouse_event twice = event_of(mouse_double_click);
    mask.handle_mouse(twice);
    EXPECT_TRUE(mask.polygon_mask_points.empty());
    EXPECT_TRUE(mask.polygon_view_points.empty());
    EXPECT_FALSE(mask.is_near_polygon_start());
}

TEST_F(GlBitmaskTools, DragStampsAndCursorFollowsTheMouseInsideTheView)
{
    stub_mask mask(100, 100, 255);
    mask.pen(kro_bitmask::tool_brush, 4, 100, 10, 0);
    mask.mask_position = wxRealPoint(0.5, 0.5);
    t_widget_mouse_event drag = event_of(mouse_drag);
    drag.x = 500;
    drag.y = -20;
    drag.x1 = 100;
    drag.x2 = 300;
    drag.y2 = 100;
    mask.handle_mouse(drag);
    EXPECT_EQ(mask.cursor.x, 1.0);
    EXPECT_EQ(mask.cursor.y, 0.0);
    EXPECT_EQ(mask.uploads.size(), 1u);
    mask.tool = kro_bitmask::tool_polygon;
    mask.handle_mouse(drag);
    EXPECT_EQ(mask.uploads.size(), 1u) << "the polygon tool does not stamp on a drag";
}

// --- on the canvas: picking, the polygon fill and the comment


namespace {

class GlBitmaskPainting : public with_text_renderer<gl_widget_test<>> {
protected:
    void SetUp() override
    {
        with_text_renderer<gl_widget_test<>>::SetUp();
        mask = std::make_unique<kro_bitmask>();
    }
    void TearDown() override
    {
        mask.reset();
        ui_set_mouse_source(nullptr, nullptr);
        with_text_renderer<gl_widget_test<>>::TearDown();
    }
    // The mask's bytes at (x, y): grey and alpha.
    std::array<int, 2> at(int x, int y) const
    {
        const unsigned char *p = &mask->pixels[(static_cast<size_t>(y) * mask->width + x) * 4];
        return {p[0], p[3]};
    }
    std::unique_ptr<kro_bitmask> mask;
};

}  // namespace

TEST_F(GlBitmaskPainting, PickingThroughAMovedElementGivesItsTexels)
{
    mask->set_size(200, 100);
    mask->mask_position = wxRealPoint(-1, -1);
    mask->element->transX += 0.25f;  // the surface now covers x 0.25 .. 1.25
    ui_set_mouse_source([] { return t_pixel{400, test_canvas_height - 400}; }, nullptr);
    // The unit square of the view covers 800 x 800 pixels from the corner.
    const bool found = [&] {
        for (int frame = 0; frame < 200; ++frame) {
            ++frame_counter;
            clear_canvas();
            gl_matrix_guard matrix;
            gl_scale(8, 8, 1);
            mask->render();
            if (mask->mask_position.x >= 0)
                return true;
        }
        return false;
    }();
    ASSERT_TRUE(found) << "the picked pixel never arrived";
    EXPECT_NEAR(mask->mask_position.x, 0.25, 0.01);
    EXPECT_NEAR(mask->mask_position.y, 0.5, 0.01);

    // Beside the element, over something already drawn there: off the mask.
    ui_set_mouse_source([] { return t_pixel{100, test_canvas_height - 400}; }, nullptr);
    const bool left = [&] {
        for (int frame = 0; frame < 200; ++frame) {
            ++frame_counter;
            clear_canvas();
            gl_set_color(0.5f, 0.5f, 0.5f, 1);
            t_rect(0, 0, 17, 9).fill();
            gl_matrix_guard matrix;
            gl_translate(0, 0, 0.5);
            gl_scale(8, 8, 1);
            mask->render();
            if (mask->mask_position == wxRealPoint(-1, -1))
                return true;
        }
        return false;
    }();
    EXPECT_TRUE(left) << "still at " << mask->mask_position.x << ", " << mask->mask_position.y;

    // Off the canvas: off the mask at once.
    ui_set_mouse_source([] { return t_pixel{-5, 10}; }, nullptr);
    ++frame_counter;
    mask->render();
    EXPECT_EQ(mask->mask_position, wxRealPoint(-1, -1));
}

// A corner clicked as the mouse arrives, before a frame has picked the mask
// under it, waits for that pick and lands where it was clicked.
TEST_F(GlBitmaskPainting, ACornerClickedBeforeItsPixelWasPickedLandsWhereItWasClicked)
{
    mask->set_size(200, 100);
    mask->tool = kro_bitmask::tool_polygon;
    mask->window_rect = t_widget_box{0, 0, 800, 800};
    t_pixel mouse{1000, 400};  // beside the element
    ui_set_mouse_source([&] { return t_pixel{mouse.x, test_canvas_height - mouse.y}; }, nullptr);
    const auto frames_until = [&](const std::function<bool()> &done) {
        for (int frame = 0; frame < 200; ++frame) {
            ++frame_counter;
            clear_canvas();
            gl_matrix_guard matrix;
            gl_scale(8, 8, 1);
            mask->render();
            if (done())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(frames_until([&] { return mask->mask_position == wxRealPoint(-1, -1); }));

    // The mouse comes onto the element and clicks within the frame.
    mouse = t_pixel{400, 400};
    const auto at_mouse = [&](int code) {
        t_widget_mouse_event e = event_of(code);
        e.x = mouse.x;
        e.y = mouse.y;
        e.x2 = e.y2 = 800;
        mask->handle_mouse(e);
    };
    at_mouse(mouse_move);
    at_mouse(mouse_release);
    ASSERT_TRUE(frames_until([&] { return !mask->polygon_mask_points.empty(); })) << "the corner was lost";
    ASSERT_EQ(mask->polygon_mask_points.size(), 1u);
    EXPECT_NEAR(mask->polygon_mask_points[0].x, 0.5, 0.01);
    EXPECT_NEAR(mask->polygon_mask_points[0].y, 0.5, 0.01);
    EXPECT_NEAR(mask->polygon_view_points[0].x, 0.5, 1e-6);

    // A click where the last frame picked adds its corner at once.
    mouse = t_pixel{600, 400};
    at_mouse(mouse_move);
    ASSERT_TRUE(frames_until([&] { return std::abs(mask->mask_position.x - 0.75) < 0.01; }));
    at_mouse(mouse_release);
    EXPECT_EQ(mask->polygon_mask_points.size(), 2u);

    // Two more corners and the closing click, each within its frame: the
    // polygon closes while the view is drawn, inside the view's clip, and
    // the fill still covers the square.
    mask->brightness = 0;
    for (const t_pixel &corner : {t_pixel{600, 600}, t_pixel{400, 600}, t_pixel{404, 404}}) {
        mouse = corner;
        at_mouse(mouse_move);
        at_mouse(mouse_release);
    }
    EXPECT_EQ(mask->polygon_mask_points.size(), 2u);
    {
        gl_scissor_guard view_clip(350, 350, 850, 850);
        ASSERT_TRUE(frames_until([&] { return mask->polygon_mask_points.empty(); })) << "the polygon never closed";
    }
    EXPECT_EQ(at(125, 62)[0], 0) << "inside the square";
    EXPECT_EQ(at(50, 25)[0], 255) << "outside it";
}

TEST_F(GlBitmaskPainting, ClosedSquareFillsWithTheBrightnessGrey)
{
    mask->set_size(64, 64);
    mask->brightness = 255;
    mask->tool = kro_bitmask::tool_polygon;
    mask->window_rect = t_widget_box{0, 0, 640, 640};
    auto release_at = [&](double x, double y) {
        t_widget_mouse_event move = event_of(mouse_move);
        move.x = int(x * 640);
        move.y = int(y * 640);
        move.x2 = move.y2 = 640;
        mask->handle_mouse(move);
        mask->mask_position = wxRealPoint(x, y);
        t_widget_mouse_event up = event_of(mouse_release);
        mask->handle_mouse(up);
    };
    for (const auto &corner : {std::array<double, 2>{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}})
        release_at(corner[0], corner[1]);
    EXPECT_EQ(mask->polygon_mask_points.size(), 4u);
    release_at(0.26, 0.26);  // within 40 pixels of the first corner
    EXPECT_TRUE(mask->polygon_mask_points.empty());
    EXPECT_TRUE(mask->polygon_view_points.empty());
    EXPECT_EQ(at(32, 32), (std::array<int, 2>{254, 255}));
    EXPECT_EQ(at(5, 5), (std::array<int, 2>{255, 255}));
    EXPECT_EQ(at(60, 32), (std::array<int, 2>{255, 255}));
}

TEST_F(GlBitmaskPainting, CommentIsWrittenInBlackAtThePoint)
{
    // Held for the test: the configuration lives while it is referenced.
    singleton_ref<kro_config> cfg;
    cfg->set_string("/keystone/", "crosshair_comment", "");
    mask->set_size(256, 128);
    mask->mask_position = wxRealPoint(0.5, 0.5);
    mask->apply_offscreen(&kro_bitmask::draw_comment);
    EXPECT_EQ(cfg->get_string("/keystone/", "crosshair_comment", "none"), "Screen 1");
    int darkest_near = 255, darkest_far = 255;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            const int grey = at(x, y)[0];
            const bool near = x >= 124 && x < 200 && y >= 56 && y < 84;
            (near ? darkest_near : darkest_far) = std::min(near ? darkest_near : darkest_far, grey);
        }
    EXPECT_LT(darkest_near, 64) << "the text is black beside the point";
    EXPECT_EQ(darkest_far, 255) << "nothing else is drawn";
}
