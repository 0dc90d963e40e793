// The layer's texture transform drawn for real: a white picture through the
// layer's texture matrix onto a render target of W x H pixels, read back.
// Outside the picture a clamped axis shows the transparent border.
#include <vector>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include "core/kro_framebuffer.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "kro_show_fixture.h"
#include "show/kro_layermanager.h"
#include "widgets/kro_textbutton.h"
#include "kro_test_gl.h"

namespace {

class GlLayerTransform : public with_gl_context<show_test<>> {
protected:
    void SetUp() override
    {
        with_gl_context::SetUp();
        layer = first_track().place_clip(clip_pointer(), -33);
        reset_canvas_state();
        gl_set_capability(GL_BLEND, false);
        gl_set_capability(GL_DEPTH_TEST, false);
        gl_set_capability(GL_SCISSOR_TEST, false);
    }
    void TearDown() override
    {
        clip->rendered_texture = 0;
        for (GLuint name : textures)
            glDeleteTextures(1, &name);
        with_gl_context::TearDown();
    }
    // A white medium of mw x mh pixels on a target of w x h.
    void picture(int mw, int mh, int w, int h)
    {
        render_width = w;
        render_height = h;
        ASSERT_TRUE(medium.set_format(mw, mh, 1, 40.0f, false, false));
        medium.texture_scale_x = medium.texture_scale_y = 1;
        clip->set_media(&medium);
        layer->fit_position_controls();
        textures.push_back(kro_test::solid_texture(mw, mh, 255, 255, 255));
        clip->rendered_texture = textures.back();
    }
    // Draws the target-wide quad and reads the alpha of every pixel (rows from the bottom).
    std::vector<unsigned char> draw()
    {
        const int w = render_width, h = render_height;
        textures.push_back(kro_test::solid_texture(w, h, 0, 0, 0));
        FramebufferObject target;
        target.bind();
        target.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures.back());
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl_set_viewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_ortho(0, 1, 0, 1, -1, 1);
        gl_matrix_mode_modelview();
        gl_load_identity();
        EXPECT_TRUE(layer->apply_texture_transform());
        gl_draw_textured_quad_outlined(0, 0, 1, 1, 1, 1, clip->rendered_texture, false, 1, 1, 1, 1);
        std::vector<unsigned char> rgba(size_t(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        fbo_reset_bind_stack();
        gl_matrix_mode_texture();
        gl_load_identity();
        gl_matrix_mode_modelview();
        std::vector<unsigned char> alpha(size_t(w) * h);
        for (size_t i = 0; i < alpha.size(); ++i)
            alpha[i] = rgba[i * 4 + 3];
        return alpha;
    }
    // First and one-past-last covered column of a row; -1, -1 when none.
    static std::pair<int, int> covered_columns(const std::vector<unsigned char> &alpha, int w, int row)
    {
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            if (alpha[size_t(row) * w + x] > 128) {
                if (first < 0)
                    first = x;
                last = x + 1;
            }
        return {first, last};
    }
    static std::pair<int, int> covered_rows(const std::vector<unsigned char> &alpha, int w, int h, int column)
    {
        int first = -1, last = -1;
        for (int y = 0; y < h; ++y)
            if (alpha[size_t(y) * w + column] > 128) {
                if (first < 0)
                    first = y;
                last = y + 1;
            }
        return {first, last};
    }

    kro_test_medium medium{kro_kind_quicktime};
    kro_wptr<kro_layer> layer;
    std::vector<GLuint> textures;
};

TEST_F(GlLayerTransform, FillIsTheIdentity)
{
    picture(64, 32, 128, 96);
    layer->scale_mode_choice.set_selection(kro_layer::scale_fill);
    const std::vector<unsigned char> alpha = draw();
    EXPECT_EQ(covered_columns(alpha, 128, 0), std::make_pair(0, 128));
    EXPECT_EQ(covered_rows(alpha, 128, 96, 127), std::make_pair(0, 96));

    gl_matrix_mode_texture();
    EXPECT_TRUE(layer->apply_texture_transform());
    double m[16];
    glGetDoublev(GL_TEXTURE_MATRIX, m);
    gl_load_identity();
    gl_matrix_mode_modelview();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], i % 5 == 0 ? 1.0 : 0.0, 1e-6) << i;
}

TEST_F(GlLayerTransform, OneToOneCentresThePictureUnscaled)
{
    picture(64, 32, 256, 128);
    layer->scale_mode_choice.set_selection(kro_layer::scale_one_to_one);
    const std::vector<unsigned char> alpha = draw();
    EXPECT_EQ(covered_columns(alpha, 256, 64), std::make_pair((256 - 64) / 2, (256 + 64) / 2));
    EXPECT_EQ(covered_rows(alpha, 256, 128, 128), std::make_pair((128 - 32) / 2, (128 + 32) / 2));
}

TEST_F(GlLayerTransform, AspectFillsTheWidthWithEqualBands)
{
    picture(64, 36, 160, 120);  // 16:9 on 4:3
    layer->scale_mode_choice.set_selection(kro_layer::scale_aspect);
    const std::vector<unsigned char> alpha = draw();
    EXPECT_EQ(covered_columns(alpha, 160, 60), std::make_pair(0, 160));
    const auto rows = covered_rows(alpha, 160, 120, 80);
    EXPECT_EQ(rows.second - rows.first, 90);
    EXPECT_EQ(rows.first, 120 - rows.second);
}

TEST_F(GlLayerTransform, PixelwisePlacesTheRectangleOfTheControls)
{
    picture(32, 16, 320, 64);
    layer->scale_mode_choice.set_selection(kro_layer::scale_pixelwise);
    layer->px_control.set_value(100);
    layer->py_control.set_value(0);
    layer->sx_control.set_value(64);
    layer->sy_control.set_value(16);
    const std::vector<unsigned char> alpha = draw();
    EXPECT_EQ(covered_columns(alpha, 320, 8), std::make_pair(100, 164));
    EXPECT_EQ(covered_rows(alpha, 320, 64, 120), std::make_pair(0, 16));

    layer->sx_control.set_value(0);  // counts as one pixel: the matrix stays finite
    const std::vector<unsigned char> thin = draw();
    EXPECT_EQ(covered_columns(thin, 320, 8), std::make_pair(100, 101));
}

TEST_F(GlLayerTransform, ScreenRegionCoversItsThirdAndFillsTheControls)
{
    picture(64, 48, 3072, 768);
    layer->fit_position_controls();
    layer->scale_mode_choice.set_selection(5);  // "1024,0,1024,768/XGA 2"
    const std::vector<unsigned char> alpha = draw();
    EXPECT_EQ(covered_columns(alpha, 3072, 384), std::make_pair(1024, 2048));
    EXPECT_EQ(layer->px_control.get_value(), 1024);
    EXPECT_EQ(layer->py_control.get_value(), 0);
    EXPECT_EQ(layer->sx_control.get_value(), 1024);
    EXPECT_EQ(layer->sy_control.get_value(), 768);
}

TEST_F(GlLayerTransform, RepeatInXFillsTheRowOnly)
{
    picture(64, 32, 256, 128);
    layer->scale_mode_choice.set_selection(kro_layer::scale_one_to_one);
    layer->repeat_mode_choice.set_selection(1);  // "X  rep"
    const std::vector<unsigned char> alpha = draw();
    EXPECT_EQ(covered_columns(alpha, 256, 64), std::make_pair(0, 256));
    EXPECT_EQ(covered_columns(alpha, 256, 10), std::make_pair(-1, -1));
    EXPECT_EQ(covered_columns(alpha, 256, 120), std::make_pair(-1, -1));
}

TEST_F(GlLayerTransform, NoPictureTouchesNothing)
{
    picture(64, 32, 128, 96);
    kro_test_medium empty;  // 0 x 0
    clip->set_media(&empty);
    EXPECT_FALSE(layer->apply_texture_transform());
    clip->set_media(&medium);
    clip->rendered_texture = 0;
    EXPECT_FALSE(layer->apply_texture_transform());
}

using GlTrackSlice = with_gl_context<show_test<>>;

// The slice holds the track's picture in its outline: the quad outline's
// grey on the slice's edges, the picture inside, the rest untouched.
TEST_F(GlTrackSlice, SliceTwoOfTwoFillsOnlyTheRightHalf)
{
    reset_canvas_state();
    gl_set_capability(GL_BLEND, false);
    gl_set_capability(GL_DEPTH_TEST, false);
    gl_set_capability(GL_SCISSOR_TEST, false);
    const GLuint target = kro_test::solid_texture(64, 32, 0, 0, 255);
    const GLuint white = kro_test::solid_texture(16, 16, 255, 255, 255);
    kro_track &t = first_track();
    t.composed_texture = white;
    t.render_into_slice(2, 1, target);
    t.composed_texture = 0;

    std::vector<unsigned char> rgba(64 * 32 * 4);
    glBindTexture(GL_TEXTURE_2D, target);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    auto at = [&rgba](int x, int y) {
        const unsigned char *p = &rgba[(size_t(y) * 64 + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    for (int y : {2, 16, 29}) {
        for (int x : {0, 16, 31})
            EXPECT_EQ(at(x, y), (std::array<int, 3>{0, 0, 255})) << x << "," << y;
        for (int x : {34, 48, 61})
            EXPECT_EQ(at(x, y), (std::array<int, 3>{255, 255, 255})) << x << "," << y;
    }
    const int grey = int(col_outline.r * 255 + 0.5f);
    int outline = 0;
    for (int y = 0; y < 32; ++y)
        for (int x : {32, 33, 62, 63})
            outline += at(x, y) == std::array<int, 3>{grey, grey, grey};
    for (int x = 32; x < 64; ++x)
        for (int y : {0, 1, 30, 31})
            outline += at(x, y) == std::array<int, 3>{grey, grey, grey};
    EXPECT_GT(outline, 32) << "the slice's outline";
    glDeleteTextures(1, &target);
    glDeleteTextures(1, &white);
}

// Asked between frames, the preview shows the track as it is now: it is
// rendered first (here a track without layers, black), not the composition
// the last frame left (white).
TEST_F(GlTrackSlice, APreviewRendersTheTrackFirst)
{
    reset_canvas_state();
    gl_set_capability(GL_BLEND, false);
    gl_set_capability(GL_DEPTH_TEST, false);
    const GLuint white = kro_test::solid_texture(16, 16, 255, 255, 255);
    kro_track &t = first_track();
    t.composed_texture = white;
    t.update_preview();
    t.composed_texture = 0;
    std::vector<unsigned char> rgba(128 * 128 * 4);
    glBindTexture(GL_TEXTURE_2D, t.preview_texture());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    fbo_reset_bind_stack();
    const unsigned char *middle = &rgba[(size_t(64) * 128 + 64) * 4];
    EXPECT_EQ((std::array<int, 3>{middle[0], middle[1], middle[2]}), (std::array<int, 3>{0, 0, 0}));
    glDeleteTextures(1, &white);
}

}  // namespace

namespace {

using GlLayerPanel = show_test<gl_widget_test<>>;

// One frame of the layer's panel with its origin at (2, 8), picked afresh.
void paint_panel_at_2_8(kro_layer &layer)
{
    kro_widget::clear_extents_list();
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_translate(2, 8, 0);
    layer.paint();
    gl_pop_matrix();
}

TEST_F(GlLayerPanel, PaintsThePictureBelowItsControls)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    const GLuint white = kro_test::solid_texture(8, 6, 255, 255, 255);
    clip->rendered_texture = white;
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_translate(2, 8, 0);
    layer->paint();
    gl_pop_matrix();
    // The picture box spans 0.6875 to 3.6875 units below the paint origin.
    EXPECT_EQ(pixel(400, 800 - 220), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(pixel(150, 800 - 220), (std::array<int, 3>{0, 0, 0}));  // left of the panel
    EXPECT_NE(pixel(250, 800 - 544), (std::array<int, 3>{0, 0, 0}));  // the fifth slider row below
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    clip->rendered_texture = 0;
    glDeleteTextures(1, &white);
    first_track().delete_layer(layer);
    EXPECT_EQ(layer.get_or_null(), nullptr);
}


TEST_F(GlLayerPanel, AScaleHandleDraggedToThePictureCentreGivesScaleZero)
{
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    const bool picking_was = kro_widget::picking_enabled();
    kro_widget::set_picking_enabled(true);
    // The panel at scale 1 with its origin at (2, 8): the picture box spans
    // pixels 200 to 600 across and 431 to 731 up; the handles sit at its left
    // and right edge, 2.5 units above its bottom, 9 pixels square.
    auto frame = [&] {
        clear_canvas();
        paint_panel_at_2_8(*layer);
    };
    frame();
    const float translation = layer->translation_x_slider.get_value();
    ASSERT_NEAR(layer->right_handle.window_rect.x2, 600, 1);
    ASSERT_NEAR(layer->right_handle.window_rect.x2 - layer->right_handle.window_rect.x1, 9, 0.5);
    // The right handle's position is 4 pixels right of the press; released
    // with it on the centre of the picture (pixel 400), the picture has no size.
    mouse(mouse_press, 596, 676);
    mouse(mouse_drag, 500, 676);
    frame();
    mouse(mouse_drag, 396, 676);
    mouse(mouse_release, 396, 676);
    EXPECT_NEAR(layer->scale_slider.get_value(), 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(layer->translation_x_slider.get_value(), translation) << "the picture itself did not move";
    EXPECT_NEAR(layer->left_handle.transX, 2.0f, 1e-3) << "both handles meet at the centre";
    EXPECT_NEAR(layer->right_handle.transX, 2.0f, 1e-3);

    // The left handle dragged a quarter of the width out again scales both sides.
    frame();
    const t_widget_box left = layer->left_handle.window_rect;
    const int lx = int((left.x1 + left.x2) / 2), ly = int((left.y1 + left.y2) / 2);
    mouse(mouse_press, lx, ly);
    mouse(mouse_drag, lx - 100, ly);
    mouse(mouse_release, lx - 100, ly);
    EXPECT_NEAR(layer->scale_slider.get_value(), 0.1f, 1e-3);
    EXPECT_NEAR(layer->right_handle.transX, 3.0f, 1e-2);
    kro_widget::set_picking_enabled(picking_was);
    first_track().delete_layer(layer);
}

}  // namespace

namespace {

using GlLayerPanelFrames = show_test<gl_widget_test<>>;

// Frame after frame in the layer manager's panel, an open drop-down keeps its
// rows (they are sized once for the row width, not made anew each frame, which
// would also let go of the widget the mouse holds: registering a widget ends
// the capture), and the widget the mouse holds stays held.
TEST_F(GlLayerPanelFrames, AnOpenDropDownKeepsItsRowsAndTheHeldWidgetFromFrameToFrame)
{
    kro_layermanager layers;
    layers.set_bbox(8.5f, 0, 12.0f, 4.5f);
    global_layermanager = &layers;
    kro_wptr<kro_layer> layer = first_track().place_clip(clip_pointer(), -33);
    ASSERT_TRUE(layer);
    kro_choice2 &choice = layer->mode_choice;
    auto frame = [&] { paint_panel_at_2_8(*layer); };
    frame();
    choice.set_visible_rows(3);
    const kro_wptr<kro_textbutton> first_row = choice.row(0);
    ASSERT_TRUE(first_row);
    kro_widget *held = first_row.get();
    widget_registry->pressed = kro_wptr<kro_widget>(held);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_TRUE(first_row) << "the rows were made anew";
    EXPECT_EQ(choice.row(0).get_or_null(), first_row.get_or_null());
    EXPECT_EQ(widget_registry->pressed.get_or_null(), held) << "the held widget was let go";
    widget_registry->pressed = nullptr;
    choice.set_visible_rows(0);
    first_track().delete_layer(layer);
    global_layermanager = nullptr;
}

}  // namespace
