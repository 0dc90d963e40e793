// The keystone output pass read back: the default element hands the input
// through unchanged, with and without multisampling; the mask multiplies;
// a pulled corner leaves its part of the output clear; targets follow the
// render size.
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2.h"
#include "mapping/kro_keystone2element.h"

namespace {

class GlKeystoneOutput : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test>::SetUp();
        reset_canvas_state();
        set_samples(0);
    }
    void TearDown() override
    {
        keys.reset();
        for (GLuint t : textures)
            glDeleteTextures(1, &t);
        set_samples(0);
        glClearColor(0, 0, 0, 0);
        with_gl_context<widget_test>::TearDown();
    }
    void set_samples(int n) { cfg->set_int("/performance/", "keystone_multisampling_size", n); }
    // A new editor at the render size w x h (its mask is made at that size).
    void make_editor(int w, int h)
    {
        render_width = w;
        render_height = h;
        keys.reset();
        keys = std::make_unique<kro_keystone2>();
    }
    GLuint texture(int w, int h, const std::vector<unsigned char> *rgba)
    {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba ? rgba->data() : nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        textures.push_back(t);
        return t;
    }
    // Opaque pixels whose bytes all differ from their neighbours'.
    static std::vector<unsigned char> picture(int w, int h)
    {
        std::vector<unsigned char> p(size_t(w) * h * 4);
        unsigned state = 12345;
        for (size_t i = 0; i < p.size(); ++i) {
            state = state * 1103515245u + 12345u;
            p[i] = (i % 4 == 3) ? 255 : static_cast<unsigned char>(state >> 16);
        }
        return p;
    }
    // Runs the pass as the output stage does and reads the target back.
    std::vector<unsigned char> run(GLuint input, int w, int h)
    {
        const GLuint out = texture(w, h, nullptr);
        gl_push_identity_matrices();
        gl_matrix_mode_projection();
        gl_ortho(0, 1, 0, 1, -1, 1);
        gl_matrix_mode_modelview();
        gl_set_viewport(0, 0, w, h);
        gl_set_capability(GL_TEXTURE_2D, true);
        glBindTexture(GL_TEXTURE_2D, input);
        keys->render_output(out);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_set_capability(GL_TEXTURE_2D, false);
        gl_pop_identity_matrices();
        fbo_reset_bind_stack();
        std::vector<unsigned char> back(size_t(w) * h * 4);
        glBindTexture(GL_TEXTURE_2D, out);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return back;
    }
    // Paints the mask: f(x, y) gives the grey of each pixel.
    template <class F>
    void paint_mask(F f)
    {
        kro_bitmask &m = keys->bitmask;
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x) {
                unsigned char *p = &m.pixels[(size_t(y) * m.width + x) * 4];
                p[0] = p[1] = p[2] = f(x, y);
                p[3] = 255;
            }
        m.upload_all();
    }
    static size_t count_differences(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
    {
        size_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            n += a[i] != b[i];
        return n + (a.size() != b.size());
    }
    // Held for the whole test: the store lives while it is referenced.
    singleton_ref<kro_config> cfg;
    std::unique_ptr<kro_keystone2> keys;
    std::vector<GLuint> textures;
};

}  // namespace

TEST_F(GlKeystoneOutput, TheDefaultElementGivesTheInputBackByteForByte)
{
    constexpr int w = 1920, h = 1080;
    const std::vector<unsigned char> in = picture(w, h);
    for (int samples : {0, 4}) {
        SCOPED_TRACE(samples);
        set_samples(samples);
        make_editor(w, h);
        ASSERT_EQ(keys->samples, samples);
        const GLuint input = texture(w, h, &in);
        EXPECT_EQ(count_differences(run(input, w, h), in), 0u);
        EXPECT_EQ(count_differences(run(input, w, h), in), 0u) << "the second frame reuses the targets";
    }
}

TEST_F(GlKeystoneOutput, TheMaskMultipliesThePicture)
{
    constexpr int w = 96, h = 64;
    make_editor(w, h);
    const std::vector<unsigned char> in = picture(w, h);
    const GLuint input = texture(w, h, &in);

    paint_mask([](int x, int) { return x < w / 2 ? 0 : 255; });
    std::vector<unsigned char> out = run(input, w, h);
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * w + x) * 4 + c;
                ASSERT_EQ(out[i], x < w / 2 ? 0 : in[i]) << x << "," << y;
            }

    paint_mask([](int, int) { return 128; });
    out = run(input, w, h);
    for (size_t i = 0; i < out.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(out[i + c], in[i + c] * 128 / 255.0, 1.01) << i;

    // An empty list is the clear colour times the mask.
    keys->clear_elements();
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    out = run(input, w, h);
    EXPECT_NEAR(out[0], 51 * 128 / 255.0, 1.01);
    EXPECT_NEAR(out[1], 102 * 128 / 255.0, 1.01);
    EXPECT_NEAR(out[2], 153 * 128 / 255.0, 1.01);
}

TEST_F(GlKeystoneOutput, APulledCornerLeavesItsQuarterClear)
{
    constexpr int w = 128, h = 128;
    make_editor(w, h);
    std::vector<unsigned char> white(size_t(w) * h * 4, 255);
    const GLuint input = texture(w, h, &white);
    kro_keystone2pivot *corner = keys->elements[0]->pivot_at(1, 1);
    corner->transX = 0.25f;  // (0.75, 0.75) in the output
    corner->transY = 0.25f;
    const std::vector<unsigned char> out = run(input, w, h);
    auto at = [&](int x, int y) { return out[(size_t(y) * w + x) * 4]; };
    EXPECT_EQ(at(w - 2, h - 2), 0);
    EXPECT_EQ(at(1, 1), 255);
    EXPECT_EQ(at(w / 2, h / 2), 255);
    size_t clear = 0;
    for (size_t i = 0; i < out.size(); i += 4)
        clear += out[i] == 0;
    // The patch over (0, 0), (1, 0), (0.75, 0.75), (0, 1) has straight edges
    // and covers three quarters of the output.
    EXPECT_NEAR(double(clear) / (w * h), 0.25, 0.02);
}

TEST_F(GlKeystoneOutput, ARenderSizeChangeReallocatesTheTargets)
{
    make_editor(64, 48);
    const std::vector<unsigned char> small = picture(64, 48);
    EXPECT_EQ(count_differences(run(texture(64, 48, &small), 64, 48), small), 0u);
    render_width = 40;
    render_height = 30;
    keys->bitmask.reset_to_render_size();
    const std::vector<unsigned char> other = picture(40, 30);
    EXPECT_EQ(count_differences(run(texture(40, 30, &other), 40, 30), other), 0u);
    EXPECT_EQ(keys->target_width, 40);
    EXPECT_EQ(keys->target_height, 30);
}

TEST_F(GlKeystoneOutput, WithTheDomeOnAndNoMapsThePictureIsDark)
{
    constexpr int w = 48, h = 32;
    make_editor(w, h);
    const std::vector<unsigned char> in = picture(w, h);
    const GLuint input = texture(w, h, &in);
    cfg->set_bool("/windows/domecalibration/", "open_on_start", true);
    capture_log log;
    const std::vector<unsigned char> out = run(input, w, h);
    const std::vector<unsigned char> again = run(input, w, h);
    cfg->set_bool("/windows/domecalibration/", "open_on_start", false);
    size_t lit = 0;
    for (size_t i = 0; i < out.size(); i += 4)
        lit += out[i] > 8 || out[i + 1] > 8 || out[i + 2] > 8;
    EXPECT_EQ(lit, 0u);
    EXPECT_EQ(out, again);
    EXPECT_EQ(keys->dome_width, w);
    // Back without the dome, the picture passes again.
    EXPECT_EQ(count_differences(run(input, w, h), in), 0u);
}

// An element showing a track that is not there draws nothing and is reported
// once; the elements beside it still show, and the pass leaves the matrices
// and the framebuffer binding as it found them.
TEST_F(GlKeystoneOutput, AnElementOfAMissingTrackDrawsNothingAndTheOthersStillShow)
{
    constexpr int w = 64, h = 48;
    const std::vector<unsigned char> in = picture(w, h);
    make_editor(w, h);
    ASSERT_FALSE(keys->elements.empty());
    // Drawn first, so that a pass cut short would also lose the default element.
    auto *missing = new kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 16, 0, 0);
    missing->video_track_number = 9;
    keys->elements.insert(keys->elements.begin(), kro_wptr<kro_keystone2element>(missing));
    const GLuint input = texture(w, h, &in);
    kro_test::error_capture errors;
    kro_log_sink *before = kro_set_log_sink(&errors);
    GLint texture_depth = 0, modelview_depth = 0;
    glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &texture_depth);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview_depth);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(count_differences(run(input, w, h), in), 0u) << frame;
    kro_set_log_sink(before);
    GLint texture_after = 0, modelview_after = 0;
    glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &texture_after);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview_after);
    EXPECT_EQ(texture_after, texture_depth);
    EXPECT_EQ(modelview_after, modelview_depth);
    // Found while a frame is drawn: the log window says so, never a box.
    EXPECT_TRUE(errors.errors.empty());
    ASSERT_EQ(errors.logged.size(), 1u);
    EXPECT_NE(errors.logged[0].find("track 9"), std::string::npos) << errors.logged[0];
}

// The output stage leaves the pass out when the editor says it gives the
// picture back unchanged: whenever it says so, the pass does give it back
// byte for byte, and every change to the warp, the mask or the dome makes it
// say no.
TEST_F(GlKeystoneOutput, OnlyAPassThatGivesThePictureBackUnchangedMayBeLeftOut)
{
    constexpr int w = 64, h = 48;
    const std::vector<unsigned char> in = picture(w, h);
    struct warp_case {
        const char *what;
        std::function<void(kro_keystone2 &)> change;
        bool unchanged;
    };
    const warp_case cases[] = {
        {"the default element", [](kro_keystone2 &) {}, true},
        {"a finer flat lattice",
         [](kro_keystone2 &k) {
             k.elements[0]->inumpivots = 4;
             k.elements[0]->rebuild_grid();
         },
         true},
        {"a pulled corner", [](kro_keystone2 &k) { k.elements[0]->pivot_at(1, 1)->transX -= 0.125f; }, false},
        {"the whole element moved", [](kro_keystone2 &k) { k.elements[0]->transX += 0.25f; }, false},
        {"a dimmed point", [](kro_keystone2 &k) { k.elements[0]->pivot_at(0, 1)->set_color(1, 1, 1, 0.5f); }, false},
        {"the picture mirrored",
         [](kro_keystone2 &k) {
             for (const kro_wptr<kro_keystone2pivot> &p : k.elements[0]->pivots) {
                 double u = 0, v = 0;
                 p->get_uv(u, v);
                 p->set_uv(1 - u, v);
             }
         },
         false},
        {"an element showing a track", [](kro_keystone2 &k) { k.elements[0]->video_track_number = 1; }, false},
        {"a soft edge", [](kro_keystone2 &k) { k.add_element("Softedge"); }, false},
        {"a second element", [](kro_keystone2 &k) { k.add_element("Keystone"); }, false},
        {"no element", [](kro_keystone2 &k) { k.clear_elements(); }, false},
        {"the mask being painted", [](kro_keystone2 &k) { k.bitmask_mode = true; }, false},
        {"a grey mask",
         [this](kro_keystone2 &) { paint_mask([](int, int) { return 200; }); },
         false},
        {"the dome",
         [this](kro_keystone2 &) { cfg->set_bool("/windows/domecalibration/", "open_on_start", true); },
         false},
    };
    for (const warp_case &c : cases) {
        SCOPED_TRACE(c.what);
        make_editor(w, h);
        c.change(*keys);
        const bool unchanged = keys->leaves_picture_unchanged();
        EXPECT_EQ(unchanged, c.unchanged);
        if (unchanged) {
            EXPECT_EQ(count_differences(run(texture(w, h, &in), w, h), in), 0u);
        }
        cfg->set_bool("/windows/domecalibration/", "open_on_start", false);
    }
}

// Two beamers with soft edges at 0.1 overlap, 400 pixels wide: each seam's
// ramp fades its beamer's picture column by column from full to none, and
// the two ramps of the seam (one in each beamer's share, showing the same
// part of the picture) add up to the whole picture.
TEST_F(GlKeystoneOutput, SoftEdgesFadeEachBeamerAndTheirRampsSumToTheWholePicture)
{
    constexpr int w = 400, h = 40, grey = 200;
    for (int samples : {0, 4}) {
        SCOPED_TRACE(samples);
        set_samples(samples);
        make_editor(w, h);
        keys->build_beamer_layout(2, true, 0.1);
        std::vector<unsigned char> flat(size_t(w) * h * 4, grey);
        for (size_t i = 3; i < flat.size(); i += 4)
            flat[i] = 255;
        const std::vector<unsigned char> out = run(texture(w, h, &flat), w, h);
        auto at = [&](int x) { return int(out[(size_t(h / 2) * w + x) * 4 + 1]); };
        // The ramps lie over 160 .. 199 (fading out) and 200 .. 239 (fading in).
        EXPECT_NEAR(at(100), grey, 1);
        EXPECT_NEAR(at(300), grey, 1);
        EXPECT_GE(at(160), grey - 8);
        EXPECT_LE(at(199), 8);
        EXPECT_LE(at(200), 8);
        EXPECT_GE(at(239), grey - 8);
        for (int x = 161; x < 200; ++x)
            EXPECT_LE(at(x), at(x - 1)) << "falling at " << x;
        for (int x = 201; x < 240; ++x)
            EXPECT_GE(at(x), at(x - 1)) << "rising at " << x;
        for (int d = 0; d < 40; ++d)
            EXPECT_NEAR(at(160 + d) + at(200 + d), grey, 6) << "column " << d << " of the seam";
        EXPECT_NEAR(at(180), grey / 2, 8) << "half way through the ramp";
    }
}

namespace {

// Every pixel of out shows half the picture in (each colour byte halved).
void expect_half_of(const std::vector<unsigned char> &out, const std::vector<unsigned char> &in)
{
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < out.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(out[i + c], in[i + c] * 0.5, 1.01) << i;
}

}  // namespace

// An element's opacity (the alpha of its points' colour) shows the picture
// over what lies below it: at 0.5 over black, half the picture.
TEST_F(GlKeystoneOutput, AnElementAtHalfOpacityGivesHalfThePictureOverBlack)
{
    constexpr int w = 96, h = 64;
    make_editor(w, h);
    for (const kro_wptr<kro_keystone2pivot> &p : keys->elements[0]->pivots)
        p->set_color(1, 1, 1, 0.5f);
    const std::vector<unsigned char> in = picture(w, h);
    glClearColor(0, 0, 0, 1);
    expect_half_of(run(texture(w, h, &in), w, h), in);
}

// An opaque element is written, a translucent one after it still blends
// over it: half black over the picture gives half the picture.
TEST_F(GlKeystoneOutput, ATranslucentElementBlendsOverAnOpaqueOneBelowIt)
{
    constexpr int w = 96, h = 64;
    make_editor(w, h);
    auto *veil = new kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
    veil->transX = veil->transY = 0.5f;
    for (const kro_wptr<kro_keystone2pivot> &p : veil->pivots)
        p->set_color(0, 0, 0, 0.5f);
    keys->elements.emplace_back(veil);
    ASSERT_TRUE(keys->elements[0]->draws_opaque());
    ASSERT_FALSE(veil->draws_opaque());
    const std::vector<unsigned char> in = picture(w, h);
    expect_half_of(run(texture(w, h, &in), w, h), in);
}

// Each element lies in front of the one before; with many elements the
// last one still lies inside the pass's depth range and is drawn: 149 black
// elements under a last one that shows the picture give the picture.
TEST_F(GlKeystoneOutput, TheLastOfManyElementsIsStillDrawnOnTop)
{
    constexpr int w = 64, h = 48;
    make_editor(w, h);
    keys->clear_elements();
    for (int i = 0; i < 150; ++i) {
        auto *e = new kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
        e->transX = e->transY = 0.5f;
        if (i < 149)
            for (const kro_wptr<kro_keystone2pivot> &p : e->pivots)
                p->set_color(0, 0, 0, 1);
        keys->elements.emplace_back(e);
    }
    const std::vector<unsigned char> in = picture(w, h);
    EXPECT_EQ(count_differences(run(texture(w, h, &in), w, h), in), 0u);
}
