/*
 * Checks a layer over OpenGL that remembers the state it last sent and skips calls that would
 * change nothing. The usual method is to set a value through the layer, change it with a raw GL
 * call the layer cannot see, then ask for the first value again: if GL keeps the raw value,
 * nothing was sent. Matrix tests compare the layer's own copy of the stacks with the driver's, and
 * guard tests look at GL and the records once the guard's scope has closed. State can outlive a
 * test, so several tests begin from known values or return to them.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_rect.h"
#include "kro_test_gl.h"

namespace {

GLint get_int(GLenum pname)
{
    GLint v = 0;
    glGetIntegerv(pname, &v);
    return v;
}

// The caller must pass an n at least as large as the number of values GL writes for pname, since
// glGetIntegerv does not know the length of the buffer.
std::vector<GLint> get_ints(GLenum pname, int n)
{
    std::vector<GLint> v(static_cast<size_t>(n));
    glGetIntegerv(pname, v.data());
    return v;
}

std::vector<float> gl_current_color()
{
    float c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    return {c[0], c[1], c[2], c[3]};
}

class GlStateLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        kro_test::shared_gl();
        canvas_width = 900;
        canvas_height = 600;
        gl_set_state_caching(true);
        // glGetError hands back one recorded error per call, so it is read until none is left and
        // a test does not inherit an earlier error.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
};

}  // namespace

TEST_F(GlStateLayer, MatrixModeIsSentOnlyWhenItChanges)
{
    gl_matrix_mode_projection();
    gl_matrix_mode_modelview();
    EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_MODELVIEW);
    // Changed behind the layer's back: the cache still says modelview, so nothing is sent.
    glMatrixMode(GL_TEXTURE);
    gl_matrix_mode_modelview();
    EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_TEXTURE);
    // Projection differs from the cached modelview, so this call is sent and brings GL and the
    // cache back into agreement.
    gl_matrix_mode_projection();
    EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_PROJECTION);
    EXPECT_EQ(gl_cached_matrix_mode(), static_cast<GLenum>(GL_PROJECTION));
    gl_matrix_mode_modelview();
}

TEST_F(GlStateLayer, ShadowStacksFollowGl)
{
    struct step {
        const char *what;
        std::function<void()> apply;
    };
    // The steps build on one another and their order matters: each is applied to the matrix the
    // previous one left, and "pop" needs the push made by the entry before it.
    const step steps[] = {
        {"ortho", [] { gl_ortho(0, 17, 0, 11.33, -10, 10); }},
        {"translate", [] { gl_translate(1.5, -2.0, 0.25); }},
        {"scale", [] { gl_scale(2.0, 0.5, 3.0); }},
        {"rotate", [] { gl_rotate(33.0, 0.2, 0.3, 1.0); }},
        {"identity translate", [] { gl_translate(0.0, 0.0, 0.0); }},
        {"identity scale", [] { gl_scale(1.0, 1.0, 1.0); }},
        {"identity rotate", [] { gl_rotate(0.0, 1.0, 0.0, 0.0); }},
        {"push and translate", [] { gl_push_matrix(); gl_translate(4, 5, 6); }},
        {"pop", [] { gl_pop_matrix(); }},
    };
    for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION}) {
        GLenum pname = mode == GL_MODELVIEW ? GL_MODELVIEW_MATRIX : GL_PROJECTION_MATRIX;
        mode == GL_MODELVIEW ? gl_matrix_mode_modelview() : gl_matrix_mode_projection();
        // The steps run on a pushed copy, so the pop after the loop brings back the matrix that
        // was there before.
        gl_push_matrix();
        gl_load_identity();
        for (const step &s : steps) {
            s.apply();
            double shadow[16], driver[16];
            gl_get_matrix(pname, shadow);
            glGetDoublev(pname, driver);
            // The tolerance grows with the entry, as the driver may hold less precision than the
            // shadow's doubles: an entry of 0 may differ by 0.00001, one of 10 by 0.00011.
            for (int i = 0; i < 16; ++i)
                ASSERT_NEAR(shadow[i], driver[i], 1e-5 * (1.0 + std::fabs(driver[i]))) << s.what << " [" << i << "]";
        }
        gl_pop_matrix();
    }
    gl_matrix_mode_modelview();
}

TEST_F(GlStateLayer, GetMatrixNamesItsStackWhateverTheMode)
{
    gl_matrix_mode_projection();
    gl_push_matrix();
    gl_load_identity();
    gl_translate(7, 0, 0);
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_load_identity();
    double out[16];
    gl_get_matrix(GL_PROJECTION_MATRIX, out);
    // Matrices are stored by columns, so element 12 is the x translation. The 7 is found although
    // modelview is the current mode, which shows that the name passed picks the stack.
    EXPECT_EQ(out[12], 7.0);
    gl_get_matrix(GL_MODELVIEW_MATRIX, out);
    EXPECT_EQ(out[12], 0.0);
    // 42 is a marker: if it is still there after the call, the output array was not written.
    out[0] = 42.0;
    gl_get_matrix(GL_COLOR_MATRIX, out);  // not shadowed
    EXPECT_EQ(out[0], 42.0);
    // An unused texture stack reads as the identity and stays unused.
    out[0] = 42.0;
    gl_get_matrix(GL_TEXTURE_MATRIX, out);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(gl_shadow_stack_depth(GL_TEXTURE), 0);
    // Pops act on the current mode's stack, so modelview is popped first and the mode is switched
    // before projection is popped.
    gl_pop_matrix();
    gl_matrix_mode_projection();
    gl_pop_matrix();
    gl_matrix_mode_modelview();
}

TEST_F(GlStateLayer, PushOnAnUnusedStackLeavesTwoIdentities)
{
    // No other test touches the texture shadow stack.
    ASSERT_EQ(gl_shadow_stack_depth(GL_TEXTURE), 0);
    gl_matrix_mode_texture();
    gl_push_matrix();
    // The depth goes from 0 to 2 because the push needs a matrix to copy: the implied identity
    // counts as one entry and its copy as the other.
    EXPECT_EQ(gl_shadow_stack_depth(GL_TEXTURE), 2);
    gl_pop_matrix();
    gl_pop_matrix();  // unbalanced: the shadow stack stops at empty
    gl_pop_matrix();
    EXPECT_EQ(gl_shadow_stack_depth(GL_TEXTURE), 0);
    // Clears any error the surplus pops left in GL.
    while (glGetError() != GL_NO_ERROR) {
    }
    gl_matrix_mode_modelview();
}

TEST_F(GlStateLayer, TextureCapabilitiesBypassTheCache)
{
    EXPECT_FALSE(gl_set_capability(GL_TEXTURE_2D, true));
    glDisable(GL_TEXTURE_2D);
    // The raw disable has no effect on the answer: a request for true reports false both times,
    // and the enable still reaches GL.
    EXPECT_FALSE(gl_set_capability(GL_TEXTURE_2D, true));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    {
        // Texturing is already on when the guard is made, yet it is off afterwards, because the
        // guard restores the reported previous value and not the real one.
        gl_capability_guard guard(GL_TEXTURE_2D, true);
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    }
    // The guard's "previous" is the opposite of what it asked for.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(GlStateLayer, OtherCapabilitiesAreSentOnlyOnChange)
{
    // Puts a known value in the cache first, so that the next call's return value, the previous
    // state, must be false.
    gl_set_capability(GL_LINE_STIPPLE, false);
    EXPECT_FALSE(gl_set_capability(GL_LINE_STIPPLE, true));
    EXPECT_TRUE(glIsEnabled(GL_LINE_STIPPLE));
    glDisable(GL_LINE_STIPPLE);  // behind the layer's back
    EXPECT_TRUE(gl_set_capability(GL_LINE_STIPPLE, true));
    EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE)) << "a cached enable must not be sent again";
    // Returns the cached true although GL is already disabled. The value differs from the cache,
    // so it is sent and both agree again.
    EXPECT_TRUE(gl_set_capability(GL_LINE_STIPPLE, false));
    EXPECT_FALSE(gl_capability_state(GL_LINE_STIPPLE));
}

TEST_F(GlStateLayer, FirstQueryLearnsTheStateFromGl)
{
    // Dithering is on in a fresh context and no other test touches it.
    EXPECT_TRUE(gl_capability_state(GL_DITHER));
    EXPECT_TRUE(gl_set_capability(GL_DITHER, true));
    {
        // The guard can restore dithering because the queries above have already learnt that it
        // was on.
        gl_capability_guard guard(GL_DITHER, false);
        EXPECT_FALSE(glIsEnabled(GL_DITHER));
    }
    EXPECT_TRUE(glIsEnabled(GL_DITHER));
}

TEST_F(GlStateLayer, ScissorIsSentOnlyOnChangeAndTruncated)
{
    // GL gets whole numbers cut towards zero, so 20.99 becomes 20 and not 21, while the layer's
    // record keeps the fractions. The unchanged-box test further down repeats these same values.
    gl_set_scissor(gl_box{1.7f, 2.9f, 10.5f, 20.99f});
    EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{1, 2, 10, 20}));
    gl_box record = gl_get_scissor_rect();
    EXPECT_FLOAT_EQ(record.x, 1.7f);
    EXPECT_FLOAT_EQ(record.height, 20.99f);
    t_rect corners = gl_get_scissor_corners();
    // Corners are derived from the box: x1 is x plus width, 1.7 + 10.5 = 12.2.
    EXPECT_FLOAT_EQ(corners.x1, 1.7f + 10.5f);
    glScissor(0, 0, 3, 3);
    gl_set_scissor(gl_box{1.7f, 2.9f, 10.5f, 20.99f});
    EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{0, 0, 3, 3}));
    gl_set_scissor(gl_box{0, 0, 5, 5});
    EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{0, 0, 5, 5}));
}

TEST_F(GlStateLayer, ScissorGuardMadeWhileOffRestoresWholeCanvas)
{
    gl_disable_scissor_counted();
    gl_set_scissor(gl_box{3, 3, 4, 4});
    {
        // The guard takes two corners, not a size: 10,20 to 50,70 becomes a box of 40 by 50. With
        // the scissor test off, the small box set above does not cut it down, nor does it come
        // back afterwards.
        gl_scissor_guard guard(10.0f, 20.0f, 50.0f, 70.0f);
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{10, 20, 40, 50}));
    }
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(gl_scissor_enabled());
    EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{0, 0, 900, 600}));
}

TEST_F(GlStateLayer, NestedScissorGuardsIntersectAndRestore)
{
    kro_test::gl_target target(64, 64);
    gl_set_viewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 1);
    // glClear obeys the scissor box but not the viewport. The test is turned off here so that
    // black fills the whole target, and later clears show which pixels the box lets through.
    gl_disable_scissor_counted();
    glClear(GL_COLOR_BUFFER_BIT);
    gl_enable_scissor_counted();
    gl_set_scissor(gl_box{0, 0, 20, 20});
    {
        // The box in force spans 0 to 20 and the guard asks for 10 to 40, so 10 to 20 remains on
        // both axes, a box of 10 by 10.
        gl_scissor_guard outer(10.0f, 10.0f, 40.0f, 40.0f);
        EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{10, 10, 10, 10}));
        {
            // Does not overlap: nothing may be drawn inside.
            gl_scissor_guard inner(30.0f, 30.0f, 40.0f, 40.0f);
            EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{0, 0, 0, 0}));
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{10, 10, 10, 10}));
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{0, 0, 20, 20}));
    // Green reached the overlap at 15,15. The red clear left 35,35 black although the inner guard
    // asked for that area, and 5,5 lies in the first box but outside the outer guard's.
    EXPECT_EQ(target.pixel(15, 15), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(target.pixel(35, 35), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(target.pixel(5, 5), (std::vector<int>{0, 0, 0, 255}));
    gl_disable_scissor_counted();
}

TEST_F(GlStateLayer, ColourIsSentOnlyOnChange)
{
    gl_set_color(col_grey35);
    EXPECT_EQ(gl_current_color(), (std::vector<float>{0.35f, 0.35f, 0.35f, 1.0f}));
    // White is set past the cache, so the repeated grey must leave it in place and the different
    // orange must replace it.
    glColor4f(1, 1, 1, 1);
    gl_set_color(col_grey35);
    EXPECT_EQ(gl_current_color(), (std::vector<float>{1, 1, 1, 1}));
    gl_set_color(col_orange);
    EXPECT_FLOAT_EQ(gl_current_color()[1], 161.0f / 255.0f);
}

TEST_F(GlStateLayer, JitteredColourFollowsTheShowClock)
{
    struct row {
        int clock_ms;
        float offset;
    };
    // The rows lie 500, 0 and 250 ms into a second and give offsets of 0, -0.15 and -0.075, so a
    // channel of 0.5 becomes 0.5, 0.35 and 0.425. Alpha is not shifted.
    for (row r : {row{1500, 0.0f}, row{1000, -0.15f}, row{2250, -0.075f}}) {
        show_clock_ms = r.clock_ms;
        gl_set_color_jittered(t_rgba{0.5f, 0.5f, 0.5f, 0.8f});
        t_rgba sent = gl_get_color();
        EXPECT_NEAR(sent.r, 0.5f + r.offset, 1e-6) << r.clock_ms;
        EXPECT_FLOAT_EQ(sent.a, 0.8f);
        EXPECT_NEAR(gl_current_color()[0], 0.5f + r.offset, 1e-6);
        glColor4f(0, 0, 0, 0);
        gl_set_color(sent);  // the cache holds the colour sent
        EXPECT_EQ(gl_current_color()[0], 0.0f);
        // White differs from the cached colour, so it is sent and ends the mismatch made by the
        // raw call.
        gl_set_color(col_white);
    }
    show_clock_ms = 0;
}

TEST_F(GlStateLayer, ViewportGuardPutsTheViewportBack)
{
    gl_set_viewport(0, 0, 64, 48);
    {
        gl_viewport_guard guard;
        gl_set_viewport(5, 6, 10, 11);
        EXPECT_EQ(get_ints(GL_VIEWPORT, 4), (std::vector<GLint>{5, 6, 10, 11}));
    }
    EXPECT_EQ(get_ints(GL_VIEWPORT, 4), (std::vector<GLint>{0, 0, 64, 48}));
    // The layer's own record must be put back along with GL's viewport, or a later request could
    // be compared with the wrong rectangle.
    EXPECT_EQ(gl_get_viewport().width, 64.0f);
}

TEST_F(GlStateLayer, AttribGuardLeavesKnownStateAndTrueCaches)
{
    gl_set_capability(GL_BLEND, false);
    gl_matrix_mode_modelview();
    gl_set_viewport(0, 0, 64, 64);
    GLuint program = glCreateProgram();
    {
        gl_attrib_guard guard;
        gl_set_capability(GL_BLEND, true);
        gl_set_capability(GL_SCISSOR_TEST, true);
        gl_set_scissor(gl_box{1, 2, 3, 4});
        gl_set_viewport(1, 1, 8, 8);
        gl_set_color(col_yellow);
        gl_matrix_mode_projection();
        // Fog has no earlier use in this test, so its cached value comes from within the guard and
        // must not survive as true once GL's attributes are popped.
        gl_set_capability(GL_FOG, true);  // first learnt inside the guard
        gl_matrix_mode_texture();
        gl_translate(0, 0, 0);
    }
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(gl_capability_state(GL_BLEND)) << "the cache must follow glPopAttrib";
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    EXPECT_FALSE(gl_capability_state(GL_FOG));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // The box ends as the whole canvas set by the fixture, not as the 1,2,3,4 set inside the
    // guard.
    EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{0, 0, 900, 600}));
    EXPECT_EQ(get_ints(GL_VIEWPORT, 4), (std::vector<GLint>{0, 0, 64, 64}));
    EXPECT_EQ(gl_get_viewport().width, 64.0f);
    EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_MODELVIEW);
    // The guard leaves a fixed colour: this value is not set anywhere in the test, and the yellow
    // is gone.
    EXPECT_EQ(gl_current_color(), (std::vector<float>{0.6f, 0, 0, 1}));
    double mv[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    EXPECT_EQ(mv[0], 1.0);
    EXPECT_EQ(mv[12], 0.0);
    // A later enable reaches GL again.
    gl_set_capability(GL_BLEND, true);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    gl_set_capability(GL_BLEND, false);
    glDeleteProgram(program);
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(GlStateLayer, ResetTextureUnitsStopsAtUnitSeven)
{
    GLint coords = get_int(GL_MAX_TEXTURE_COORDS);
    // Fixed-function texturing exists on GL_MAX_TEXTURE_UNITS units only;
    // beyond unit 7 the layer must leave them alone.
    GLint units = get_int(GL_MAX_TEXTURE_UNITS);
    // Goes up to unit 9 where the driver has that many, so that units past the layer's limit are
    // switched on and can be seen to stay on.
    for (int i = 0; i < std::min(units, 10); ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glEnable(GL_TEXTURE_2D);
    }
    glActiveTexture(GL_TEXTURE3);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslated(1, 2, 3);
    gl_reset_texture_units();
    // With 8 or more coordinate sets the last unit reset is 7; with 4 it is 3.
    int highest = std::min(coords, 8) - 1;
    for (int i = 0; i < std::min(units, 10); ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) != GL_FALSE, i > highest) << "unit " << i;
        glDisable(GL_TEXTURE_2D);
    }
    // Each unit has its own texture matrix, so unit 3 must be selected again before the
    // translation of 1 can be seen to be gone.
    glActiveTexture(GL_TEXTURE3);
    double m[16];
    glGetDoublev(GL_TEXTURE_MATRIX, m);
    EXPECT_EQ(m[12], 0.0);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_EQ(gl_cached_matrix_mode(), static_cast<GLenum>(GL_MODELVIEW));
}

TEST_F(GlStateLayer, IdentityMatricesPairRestoresBothStacks)
{
    gl_matrix_mode_projection();
    gl_load_identity();
    gl_ortho(0, 17, 0, 10, -1, 1);
    gl_matrix_mode_modelview();
    gl_load_identity();
    gl_translate(2, 3, 0);
    double before[16];
    gl_get_matrix(GL_PROJECTION_MATRIX, before);
    gl_push_identity_matrices();
    double inside[16];
    gl_get_matrix(GL_PROJECTION_MATRIX, inside);
    // The orthographic matrix has 2/17 here, about 0.118, so a 1 shows that the identity has taken
    // its place.
    EXPECT_EQ(inside[0], 1.0);
    EXPECT_EQ(gl_cached_matrix_mode(), static_cast<GLenum>(GL_MODELVIEW));
    gl_pop_identity_matrices();
    double after[16], driver[16];
    gl_get_matrix(GL_PROJECTION_MATRIX, after);
    glGetDoublev(GL_PROJECTION_MATRIX, driver);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(after[i], before[i]);
        EXPECT_NEAR(driver[i], before[i], 1e-6);
    }
    EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    gl_get_matrix(GL_MODELVIEW_MATRIX, after);
    EXPECT_EQ(after[12], 2.0);
}

TEST_F(GlStateLayer, ContextGuardMakesTheMainContextCurrentOnlyWhenNeeded)
{
    bool current = false;
    int activations = 0;
    // The callbacks capture this test's locals by reference, so they are taken out again below
    // before those locals end. The first reports whether the context is current, the second makes
    // it so and counts.
    gl_set_main_context([&] { return current; }, [&] { ++activations; current = true; });
    {
        gl_context_guard outer;
        EXPECT_EQ(activations, 1);
        {
            gl_context_guard inner;
            EXPECT_EQ(activations, 1);
            EXPECT_EQ(gl_context_guard::depth(), 2);
        }
    }
    EXPECT_EQ(gl_context_guard::depth(), 0);
    EXPECT_TRUE(current) << "the guard's end does not switch back";
    gl_set_main_context(nullptr, nullptr);
    // With no callbacks set, making a guard activates nothing and the count stays at 1.
    gl_context_guard without_canvas;
    EXPECT_EQ(activations, 1);
}

TEST_F(GlStateLayer, CachingOffSendsEveryCall)
{
    gl_set_color(col_white);
    gl_set_state_caching(false);
    glColor4f(0, 0, 0, 0);
    // The cache already holds white, so GL can turn white again only if the call is sent
    // regardless.
    gl_set_color(col_white);
    EXPECT_EQ(gl_current_color(), (std::vector<float>{1, 1, 1, 1}));
    gl_set_state_caching(true);
}
