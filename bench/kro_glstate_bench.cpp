// GL calls per frame of a fixed widget-like drawing sequence, with the state
// layer's caches on and off. The GL entry points the layer calls are wrapped
// by counting shims: GL 1.1 functions by definitions in this program (which
// take precedence over libGL's for the static library's references), the
// extension functions by swapping GLEW's pointers.
//
//   build/bin/kro_glstate_bench        (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_rect.h"
#include "kro_bench_support.h"
#include "platform/kro_headless_gl.h"

namespace {

long gl_calls = 0;
double calls_per_frame[2] = {0, 0};  // without the caches, with them

template <class F>
F real_function(const char *name)
{
    return reinterpret_cast<F>(kro_headless_gl::proc_address(name));
}

}  // namespace

#define KRO_COUNTED(ret, name, params, args)                                  \
    extern "C" ret GLAPIENTRY name params                                     \
    {                                                                         \
        ++gl_calls;                                                           \
        static auto real = real_function<ret(GLAPIENTRY *) params>(#name);   \
        return real args;                                                     \
    }

KRO_COUNTED(void, glMatrixMode, (GLenum mode), (mode))
KRO_COUNTED(void, glPushMatrix, (), ())
KRO_COUNTED(void, glPopMatrix, (), ())
KRO_COUNTED(void, glLoadIdentity, (), ())
KRO_COUNTED(void, glTranslated, (GLdouble x, GLdouble y, GLdouble z), (x, y, z))
KRO_COUNTED(void, glScaled, (GLdouble x, GLdouble y, GLdouble z), (x, y, z))
KRO_COUNTED(void, glRotated, (GLdouble a, GLdouble x, GLdouble y, GLdouble z), (a, x, y, z))
KRO_COUNTED(void, glOrtho, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f),
            (l, r, b, t, n, f))
KRO_COUNTED(void, glEnable, (GLenum cap), (cap))
KRO_COUNTED(void, glDisable, (GLenum cap), (cap))
KRO_COUNTED(void, glColor4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))
KRO_COUNTED(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
KRO_COUNTED(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
KRO_COUNTED(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
KRO_COUNTED(void, glVertexPointer, (GLint n, GLenum type, GLsizei stride, const void *p), (n, type, stride, p))
KRO_COUNTED(void, glTexCoordPointer, (GLint n, GLenum type, GLsizei stride, const void *p), (n, type, stride, p))
KRO_COUNTED(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))
KRO_COUNTED(void, glEnableClientState, (GLenum array), (array))
KRO_COUNTED(void, glDisableClientState, (GLenum array), (array))
KRO_COUNTED(void, glGetBooleanv, (GLenum pname, GLboolean *data), (pname, data))

namespace {

PFNGLACTIVETEXTUREPROC real_active_texture;
PFNGLUSEPROGRAMPROC real_use_program;
void GLAPIENTRY counted_active_texture(GLenum unit)
{
    ++gl_calls;
    real_active_texture(unit);
}
void GLAPIENTRY counted_use_program(GLuint program)
{
    ++gl_calls;
    real_use_program(program);
}

kro_headless_gl &context()
{
    static kro_headless_gl *gl = [] {
        auto *made = new kro_headless_gl(900, 600);
        real_active_texture = __glewActiveTexture;
        real_use_program = __glewUseProgram;
        __glewActiveTexture = counted_active_texture;
        __glewUseProgram = counted_use_program;
        return made;
    }();
    return *gl;
}

const t_rgba palette[] = {col_grey35, col_grey75, col_orange, col_grey35, col_white};

// One frame as the widget pass draws it: the canvas's frame preparation,
// then 300 widgets, each with a box, its value bar, an outline and every
// fourth a textured preview inside its own scissor.
void draw_frame(GLuint texture)
{
    gl_set_viewport(0, 0, canvas_width, canvas_height);
    gl_matrix_mode_projection();
    gl_load_identity();
    gl_ortho(0, 17, 0, 17.0 * canvas_height / canvas_width, -100, 100);
    gl_matrix_mode_modelview();
    gl_load_identity();
    gl_set_capability(GL_BLEND, true);
    for (int i = 0; i < 300; ++i) {
        const float x = static_cast<float>(i % 20) * 0.85f, y = static_cast<float>(i / 20) * 0.7f;
        gl_matrix_mode_modelview();
        gl_push_matrix();
        gl_translate(x, y, 0.0);
        gl_set_capability(GL_BLEND, true);
        gl_set_capability(GL_LINE_SMOOTH, false);
        gl_set_color(palette[i % 2]);
        t_rect(0, 0, 0.8f, 0.6f).fill();
        gl_translate(0.0, 0.0, 0.01);
        gl_set_color(palette[2 + (i % 3 == 0)]);
        t_rect(0.05f, 0.05f, 0.5f, 0.2f).fill();
        gl_translate(0.0, 0.0, 0.0);
        gl_set_color(col_grey75);
        t_rect(0, 0, 0.8f, 0.6f).outline();
        if (i % 4 == 0) {
            gl_scissor_guard clip(x * 900 / 17, y * 900 / 17, (x + 0.8f) * 900 / 17, (y + 0.6f) * 900 / 17);
            gl_draw_textured_quad(0.1f, 0.25f, 0.7f, 0.55f, 1.0, 1.0, texture);
        }
        gl_set_color(col_white);
        gl_matrix_mode_modelview();
        gl_pop_matrix();
    }
    gl_set_capability(GL_BLEND, false);
}

void BM_widget_frame(benchmark::State &state)
{
    context().make_current();
    canvas_width = 900;
    canvas_height = 600;
    gl_set_state_caching(state.range(0) != 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const unsigned char texel[4] = {200, 100, 50, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glBindTexture(GL_TEXTURE_2D, 0);
    draw_frame(texture);  // the capability cache learns its entries once
    glFinish();

    long frames = 0, calls = 0;
    for (auto _ : state) {
        long before = gl_calls;
        draw_frame(texture);
        calls += gl_calls - before;
        ++frames;
        glFinish();
    }
    state.counters["gl_calls_per_frame"] = benchmark::Counter(static_cast<double>(calls) / frames);
    calls_per_frame[state.range(0) != 0] = static_cast<double>(calls) / frames;
    glDeleteTextures(1, &texture);
    gl_set_state_caching(true);
}

}  // namespace

BENCHMARK(BM_widget_frame)->ArgName("caching")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The caches are to drop at least a fifth of the calls of such a frame.
    kro_bench::print_ratio("GL calls a frame with the state caches / without", calls_per_frame[1], calls_per_frame[0],
                           0.8);
    return 0;
}
