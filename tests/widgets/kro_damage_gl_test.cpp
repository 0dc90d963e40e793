// A frame drawn in a damage session shows what the whole frame drawn afresh
// shows: a scene of fills, outlines, labels, pictures and state changes is
// changed step by step, each frame is drawn once in a session over the last
// frame's picture and once whole into a framebuffer of its own, and the two
// are compared byte for byte. Frames without a change draw nothing.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/kro_drawbatch.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "kro_test_gl.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

namespace {

// What a scene frame shows; each step of the tests changes one thing.
struct scene {
    float moved_x = 1;                       // a fill that moves
    float colour = 0.3f;                     // a fill that changes colour
    bool with_square = true;                 // a fill that goes
    bool opaque_overlay = false;             // blending off for one fill
    const char *label = "Play";              // a label's text
    unsigned picture = 0;                    // a texture drawn in a quad
    long picture_version = -1;               // its number for the frame (-1: none)
    bool foreign_draw = false;               // a draw outside the batch
    bool window_read = false;                // a read of the window mid-frame
    bool unaligned = false;                  // an outline between pixels, a play button
};

class GlDamage : public with_text_renderer<gl_widget_test<>> {
protected:
    void SetUp() override
    {
        with_text_renderer::SetUp();
        // Labels clip to the boxes picking records.
        kro_widget::set_picking_enabled(true);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, test_canvas_width, test_canvas_height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        whole_texture = kro_test::solid_texture(test_canvas_width, test_canvas_height, 0, 0, 0);
        pictures = {kro_test::solid_texture(4, 4, 200, 40, 40), kro_test::solid_texture(4, 4, 40, 200, 40)};
        // Widgets painted for the first time make what they keep (the label
        // atlas): painted once, every later frame paints the same.
        whole_frame(scene{});
        draw_damage_forget();
    }
    void TearDown() override
    {
        if (draw_damage_open())
            draw_damage_end(false);
        draw_damage_forget();
        glDeleteRenderbuffers(1, &depth);
        glDeleteTextures(1, &whole_texture);
        glDeleteTextures(GLsizei(pictures.size()), pictures.data());
        with_text_renderer::TearDown();
    }

    void paint(const scene &s)
    {
        draw_batch_scope batch;
        gl_set_color(0.2f, 0.25f, 0.3f, 1);
        t_rect(0.2f, 0.2f, 9, 6).fill();
        gl_set_color(col_outline);
        t_rect(0.3f, 0.3f, 8.9f, 5.9f).outline();
        gl_set_color(0.8f, 0.5f, 0.1f, 1);
        t_rect(s.moved_x, 1, s.moved_x + 1, 2).fill();
        gl_set_color(s.colour, 0.6f, 0.2f, 0.5f);
        t_rect(3, 1.5f, 5, 3).fill();
        if (s.with_square) {
            gl_set_color(0.1f, 0.1f, 0.9f, 0.5f);
            t_rect(4, 2.5f, 6, 4).fill();
        }
        {
            gl_capability_guard opaque(GL_BLEND, !s.opaque_overlay);
            gl_set_color(0.9f, 0.9f, 0.9f, 0.4f);
            t_rect(6.5f, 1, 7.5f, 2).fill();
        }
        if (s.window_read) {
            gl_before_read();
            read_back = pixel(700, 150);  // inside the light fill drawn just now
        }
        kro_textbutton button;
        button.set_bbox(1, 4, 3, 4.6f);
        button.set_text(s.label);
        gl_set_color(0.35f, 0.35f, 0.35f, 1);
        button.paint_with_frame();
        if (s.picture) {
            if (s.picture_version >= 0)
                draw_damage_texture_version(s.picture, uint64_t(s.picture_version));
            gl_set_color(col_white);
            gl_draw_textured_quad(6, 3, 8, 5, 1, 1, s.picture);
        }
        if (s.unaligned) {
            // Ends half a pixel off, where the rasteriser's rounding decides
            // (a panel's sliders at its scale): the batch cannot tell the
            // pixels of its lines.
            gl_matrix_guard matrix;
            const float half = 0.52f * 17.0f / float(test_canvas_width);
            gl_translate(half, half, 0);
            gl_set_color(col_grey75);
            t_rect(5.5f, 4.7f, 8.3f, 5.3f).outline();
            kro_playbutton play;
            play.set_bbox(0.6f, 0.5f, 1.1f, 0.9f);
            play.paint();
        }
        if (s.foreign_draw) {
            gl_set_color(1, 0, 1, 1);
            const float v[8] = {7.2f, 0.5f, 7.2f, 1.5f, 8.5f, 1.5f, 8.5f, 0.5f};
            glVertexPointer(2, GL_FLOAT, 0, v);
            gl_draw_arrays(GL_TRIANGLE_FAN, 0, 4);
        }
        gl_set_color(col_white);
    }

    // The frame drawn in a session over the window's last picture: its
    // pixels, the box drawn again, and the draws and clears it took.
    std::vector<unsigned char> session_frame(const scene &s, int age, draw_damage_box &box, long &calls)
    {
        load_ui_projection();
        gl_matrix_mode_modelview();
        glClearColor(0, 0, 0, 1);
        gl_reset_counts();
        draw_damage_begin(test_canvas_width, test_canvas_height, age);
        paint(s);
        box = draw_damage_end();
        calls = gl_counts().draws + gl_counts().clears;
        return read_pixels(0, 0, test_canvas_width, test_canvas_height, GL_RGB);
    }
    // The frame drawn whole from a cleared framebuffer of its own.
    std::vector<unsigned char> whole_frame(const scene &s)
    {
        FramebufferObject target;
        target.bind();
        target.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, whole_texture);
        target.attach_renderbuffer(GL_DEPTH_ATTACHMENT, depth);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        load_ui_projection();
        gl_matrix_mode_modelview();
        clear_canvas();
        paint(s);
        std::vector<unsigned char> pixels = read_pixels(0, 0, test_canvas_width, test_canvas_height, GL_RGB);
        fbo_reset_bind_stack();
        return pixels;
    }
    // Compares the two frames; the first differing pixel in the message.
    // The window and the framebuffer round a colour half-way between two
    // bytes each its own way: a byte may differ by one.
    static void expect_same(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want,
                            const std::string &what)
    {
        ASSERT_EQ(got.size(), want.size());
        const auto at = std::mismatch(got.begin(), got.end(), want.begin(),
                                      [](unsigned char a, unsigned char b) { return std::abs(a - b) <= 1; });
        const size_t first = size_t(at.first - got.begin()) / 3;
        EXPECT_TRUE(at.first == got.end()) << what << ": first difference at pixel " << first % test_canvas_width
                                           << ", " << first / test_canvas_width << ": " << int(got[first * 3])
                                           << " " << int(got[first * 3 + 1]) << " " << int(got[first * 3 + 2])
                                           << " against " << int(want[first * 3]) << " " << int(want[first * 3 + 1])
                                           << " " << int(want[first * 3 + 2]);
    }
    static bool inside(const draw_damage_box &box, int x, int y)
    {
        return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
    }
    static bool whole(const draw_damage_box &box)
    {
        return box.x == 0 && box.y == 0 && box.width == test_canvas_width && box.height == test_canvas_height;
    }

    GLuint depth = 0, whole_texture = 0;
    std::vector<GLuint> pictures;
    std::array<int, 3> read_back{};
};

}  // namespace

TEST_F(GlDamage, EachFrameShowsWhatTheWholeFrameShowsAndOnlyChangesAreDrawn)
{
    if (!renderer->font_ready())
        GTEST_SKIP() << "no skin font";
    struct step {
        const char *what;
        std::function<void(scene &)> change;
        int x, y;  // a window pixel the change touches (-1: nothing changes)
    };
    const step steps[] = {
        {"the first frame", [](scene &) {}, 0, 0},
        {"nothing changed", [](scene &) {}, -1, -1},
        {"a fill moved", [](scene &s) { s.moved_x = 1.5f; }, 160, 150},
        {"a colour changed", [](scene &s) { s.colour = 0.9f; }, 320, 160},
        {"a fill went", [](scene &s) { s.with_square = false; }, 550, 350},
        {"blending went off for a fill", [](scene &s) { s.opaque_overlay = true; }, 700, 150},
        {"a label changed", [](scene &s) { s.label = "Stop"; }, 120, 430},
        {"nothing changed again", [](scene &) {}, -1, -1},
    };
    scene s;
    for (const step &st : steps) {
        SCOPED_TRACE(st.what);
        st.change(s);
        draw_damage_box box{};
        long calls = 0;
        const std::vector<unsigned char> got = session_frame(s, 1, box, calls);
        expect_same(got, whole_frame(s), st.what);
        if (st.x < 0) {
            EXPECT_EQ(box.width * box.height, 0) << box.x << ", " << box.y << " " << box.width << " x " << box.height;
            EXPECT_EQ(calls, 0) << "draws and clears without a change";
        } else {
            EXPECT_TRUE(inside(box, st.x, st.y)) << box.x << ", " << box.y << " " << box.width << " x " << box.height;
            if (st.x > 0) {
                EXPECT_FALSE(whole(box)) << "only the change is drawn again";
            }
        }
    }
}

// Outlines whose pixels only the rasteriser knows and the symbols of
// buttons are kept with the rest: unchanged, they draw nothing, and a change
// elsewhere draws only itself.
TEST_F(GlDamage, OutlinesBetweenPixelsAndButtonSymbolsAreKept)
{
    scene s;
    s.unaligned = true;
    draw_damage_box box{};
    long calls = 0;
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "the first frame");
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "nothing changed");
    EXPECT_EQ(calls, 0) << box.x << ", " << box.y << " " << box.width << " x " << box.height;
    s.moved_x = 1.5f;
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "a fill moved");
    EXPECT_TRUE(inside(box, 160, 150));
    EXPECT_FALSE(whole(box)) << "only the change is drawn again";
}

// Changes far apart are drawn again in boxes of their own: a patch of the
// window between them that no frame drew stays as it is.
TEST_F(GlDamage, ChangesApartAreDrawnInBoxesOfTheirOwn)
{
    scene s;
    draw_damage_box box{};
    long calls = 0;
    session_frame(s, 1, box, calls);
    session_frame(s, 1, box, calls);
    const int patch[4] = {520, 110, 40, 30};  // between the two changes, in their rows
    // Past the session and the state layer; GL is put back as it was.
    GLint scissor_box[4];
    glGetIntegerv(GL_SCISSOR_BOX, scissor_box);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glScissor(patch[0], patch[1], patch[2], patch[3]);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
    if (!scissor)
        glDisable(GL_SCISSOR_TEST);
    s.moved_x = 1.5f;
    s.opaque_overlay = true;
    const std::vector<unsigned char> got = session_frame(s, 1, box, calls);
    EXPECT_TRUE(inside(box, 160, 150) && inside(box, 700, 150));
    std::vector<unsigned char> want = whole_frame(s);
    for (int y = patch[1]; y < patch[1] + patch[3]; ++y)
        for (int x = patch[0]; x < patch[0] + patch[2]; ++x) {
            unsigned char *p = &want[(size_t(y) * test_canvas_width + size_t(x)) * 3];
            p[0] = 255;
            p[1] = 0;
            p[2] = 255;
        }
    expect_same(got, want, "two changes apart");
}

// A picture whose texture nobody numbered is drawn again every frame; one
// numbered for the frame only when its number changes.
TEST_F(GlDamage, PicturesAreDrawnAgainUnlessTheirOwnerNumberedThem)
{
    scene s;
    s.picture = pictures[0];
    draw_damage_box box{};
    long calls = 0;
    session_frame(s, 1, box, calls);
    for (int frame = 0; frame < 2; ++frame) {
        expect_same(session_frame(s, 1, box, calls), whole_frame(s), "an unnumbered picture");
        EXPECT_TRUE(inside(box, 700, 400)) << frame;
    }
    // Its content changes unannounced: the frame shows the new one.
    const unsigned char green[64] = {40, 200, 40, 255, 40, 200, 40, 255, 40, 200, 40, 255, 40, 200, 40, 255,
                                     40, 200, 40, 255, 40, 200, 40, 255, 40, 200, 40, 255, 40, 200, 40, 255,
                                     40, 200, 40, 255, 40, 200, 40, 255, 40, 200, 40, 255, 40, 200, 40, 255,
                                     40, 200, 40, 255, 40, 200, 40, 255, 40, 200, 40, 255, 40, 200, 40, 255};
    glBindTexture(GL_TEXTURE_2D, pictures[0]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, green);
    glBindTexture(GL_TEXTURE_2D, 0);
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "changed unannounced");

    s.picture_version = 7;
    session_frame(s, 1, box, calls);
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "numbered");
    EXPECT_EQ(calls, 0);
    s.picture = pictures[1];
    s.picture_version = 8;
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "numbered anew");
    EXPECT_TRUE(inside(box, 700, 400));
    EXPECT_FALSE(whole(box));
}

// What the session cannot keep (a draw outside the batch, a read of the
// window) draws the frame whole as it comes, and the next frame is drawn
// whole too; so are frames over a picture of unknown age or after the
// window's picture was forgotten.
TEST_F(GlDamage, WhatASessionCannotKeepDrawsTheFrameWhole)
{
    scene s;
    draw_damage_box box{};
    long calls = 0;
    session_frame(s, 1, box, calls);
    session_frame(s, 1, box, calls);
    ASSERT_EQ(calls, 0);

    s.foreign_draw = true;
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "a draw outside the batch");
    EXPECT_TRUE(whole(box));
    s.foreign_draw = false;
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "after it");
    EXPECT_TRUE(whole(box));

    s.window_read = true;
    const std::vector<unsigned char> got = session_frame(s, 1, box, calls);
    const std::array<int, 3> read_in_session = read_back;
    const std::vector<unsigned char> want = whole_frame(s);
    expect_same(got, want, "a read of the window");
    // Nothing drawn later covers the pixel: the read sees the frame's own.
    const size_t at = (size_t(150) * test_canvas_width + 700) * 3;
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(read_in_session[c], want[at + c], 1) << c;
    EXPECT_TRUE(whole(box));
    s.window_read = false;
    session_frame(s, 1, box, calls);

    session_frame(s, 0, box, calls);
    EXPECT_TRUE(whole(box)) << "a back buffer of unknown age";
    draw_damage_forget();
    expect_same(session_frame(s, 1, box, calls), whole_frame(s), "forgotten");
    EXPECT_TRUE(whole(box));
    session_frame(s, 1, box, calls);
    EXPECT_EQ(calls, 0);

    // A frame that ended early is drawn whole as far as it came.
    s.moved_x = 2;
    load_ui_projection();
    gl_matrix_mode_modelview();
    draw_damage_begin(test_canvas_width, test_canvas_height, 1);
    paint(s);
    box = draw_damage_end(false);
    EXPECT_TRUE(whole(box));
    expect_same(read_pixels(0, 0, test_canvas_width, test_canvas_height, GL_RGB), whole_frame(s), "ended early");
}
