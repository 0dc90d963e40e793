#pragma once
// A fresh widget registry per test, a widget that records what it receives,
// the GL context, canvas state and pixel read-back of the tests that draw,
// and the toolkit for the tests that open dialogs.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "kro_test_gl.h"
#include "kro_test_toolkit.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

// The canvas of the widget tests: 100 pixels per UI unit.
constexpr int test_canvas_width = 1700;
constexpr int test_canvas_height = 900;

// on_press and on_release appear in the code list as these markers.
constexpr int code_on_press = 100;
constexpr int code_on_release = 101;

class probe_widget : public kro_widget {
public:
    explicit probe_widget(int type = 23) : type(type) {}
    int get_type_code() override { return type; }
    void handle_mouse(t_widget_mouse_event &event) override
    {
        codes.push_back(event.code);
        if (throw_in_mouse)
            throw "probe failed";
        kro_widget::handle_mouse(event);
    }
    void on_press() override { codes.push_back(code_on_press); }
    void on_release() override { codes.push_back(code_on_release); }
    void command(float code, float value, float value2, float origin) override
    {
        commands.push_back({code, value, value2, origin});
    }
    void update() override
    {
        ++updates;
        if (throw_in_update)
            throw "update failed";
        kro_widget::update();
    }
    void on_user_resize(float x1, float y1, float x2, float y2) override { proposed = {x1, y1, x2, y2}; }
    void deactivate() override { ++deactivations; }

    int type;
    std::vector<int> codes;
    std::vector<std::array<float, 4>> commands;
    std::array<float, 4> proposed{};
    int updates = 0;
    int deactivations = 0;
    bool throw_in_mouse = false;
    bool throw_in_update = false;
};

// Collects log records.
class capture_log : public kro_log_sink {
public:
    capture_log() { previous = kro_set_log_sink(this); }
    ~capture_log() override { kro_set_log_sink(previous); }
    void write(kro_log_level level, const std::string &text) override
    {
        lines.push_back(text);
        levels.push_back(level);
    }
    void flush() override {}
    bool contains(const std::string &part) const
    {
        for (const std::string &line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The level of the first record holding part (error when there is none).
    kro_log_level level_of(const std::string &part) const
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos)
                return levels[i];
        return kro_log_level::error;
    }
    std::vector<std::string> lines;
    std::vector<kro_log_level> levels;

private:
    kro_log_sink *previous;
};

// A mouse event with only its code set, as handed straight to a widget.
inline t_widget_mouse_event event_of(int code)
{
    t_widget_mouse_event e;
    e.code = code;
    return e;
}

// The toolkit for the tests that open windows or dialogs.
using kro_test::start_toolkit;

class widget_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        canvas_width = test_canvas_width;
        canvas_height = test_canvas_height;
        widget_registry = new kro_widgetregistry();
        kro_widget::clear_extents_list();
        // The canvas's projection: 17 units wide, z from -10 to 0.
        const int viewport[4] = {0, 0, test_canvas_width, test_canvas_height};
        const double projection[16] = {2.0 / 17, 0, 0, 0, 0, 2.0 / 9, 0, 0, 0, 0, -0.2, 0, -1, -1, 1, 1};
        kro_widget::set_picking_projection(viewport, projection);
    }
    void TearDown() override
    {
        delete widget_registry;
        widget_registry = nullptr;
        kro_widget::clear_extents_list();
    }
    // Records the widget for picking as the frame pass would, at depth offset z.
    static void paint_for_picking(kro_widget &w, double z = 0)
    {
        const double modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1};
        w.record_for_picking(modelview, false, t_widget_box{});
    }
    // A mouse event at window pixel (x, y), origin bottom left.
    static void mouse(int type, int x, int y, int button = 0)
    {
        widget_dispatch_mouse(button, type, x, canvas_height - y);
    }
};

// The program's GL context with a viewport of width x height pixels, current
// in every test, with the drawing state and read-back the GL tests share.
// Suites that only paint (routes are painted overlays) keep the small default
// size.
template <class Base, int width = 64, int height = 64>
class with_gl_context : public Base {
protected:
    static void SetUpTestSuite() { context(); }
    static void TearDownTestSuite() {}
    void SetUp() override
    {
        context();
        Base::SetUp();
    }
    // The shared context, made current with this suite's viewport.
    static kro_headless_gl *context() { return &kro_test::shared_gl(width, height); }

    // Blending on, depth test, scissor and line smoothing off, client vertex
    // arrays on, colour white. Every capability and the colour are set both
    // ways, whatever the state layer's caches held from an earlier suite: the
    // caches and the context agree afterwards.
    static void reset_canvas_state()
    {
        for (GLenum cap : {GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_BLEND, GL_LINE_SMOOTH}) {
            const bool on = cap == GL_BLEND;
            gl_set_capability(cap, !on);
            gl_set_capability(cap, on);
        }
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnableClientState(GL_VERTEX_ARRAY);
        gl_set_color(0.321f, 0, 0, 1);  // not white: white is then sent whatever the cache held
        gl_set_color(col_white);
    }
    // Opaque black, depth cleared too.
    static void clear_canvas()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // Red, green and blue of one window pixel, y upward.
    static std::array<int, 3> pixel(int x, int y)
    {
        unsigned char p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // The window rectangle [x0, x1) x [y0, y1) as GL_RED, GL_RGB or GL_RGBA
    // bytes, rows from the bottom, packed without padding.
    static std::vector<unsigned char> read_pixels(int x0, int y0, int x1, int y1, GLenum format = GL_RGBA)
    {
        const size_t channels = format == GL_RED ? 1 : format == GL_RGB ? 3 : 4;
        std::vector<unsigned char> bytes(static_cast<size_t>(x1 - x0) * (y1 - y0) * channels);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x0, y0, x1 - x0, y1 - y0, format, GL_UNSIGNED_BYTE, bytes.data());
        return bytes;
    }
};

// Widget tests that draw on a canvas-sized context: every test starts with
// the drawing state, the canvas's projection, the modelview matrix current and
// a cleared frame, and leaves picking as it found it.
template <class Base = widget_test>
class gl_widget_test : public with_gl_context<Base, test_canvas_width, test_canvas_height> {
    using context_base = with_gl_context<Base, test_canvas_width, test_canvas_height>;

protected:
    void SetUp() override
    {
        context_base::SetUp();
        picking_was = kro_widget::picking_enabled();
        prepare_canvas();
    }
    void TearDown() override
    {
        kro_widget::set_picking_enabled(picking_was);
        context_base::TearDown();
    }
    static void prepare_canvas()
    {
        context_base::reset_canvas_state();
        load_ui_projection();
        kro_widget::cache_picking_projection();
        gl_matrix_mode_modelview();
        context_base::clear_canvas();
    }
    // What the canvas sets before the widget pass: its viewport, identity
    // modelview, and a projection 17 units wide and as high as the aspect
    // gives, z from -10 to 0; the projection matrix stays current.
    static void load_ui_projection()
    {
        gl_set_viewport(0, 0, canvas_width, canvas_height);
        gl_matrix_mode_modelview();
        gl_load_identity();
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_ortho(0, 17, 0, 17.0 * canvas_height / canvas_width, -10, 0);
    }

private:
    bool picking_was = false;
};

// A text renderer for the suite, made in the context Base provides, and the
// one widgets draw their labels with during each test.
template <class Base>
class with_text_renderer : public Base {
protected:
    static void SetUpTestSuite()
    {
        Base::SetUpTestSuite();
        Base::context()->make_current();
        renderer.reset(new text_renderer());
    }
    static void TearDownTestSuite()
    {
        renderer.reset();
        Base::TearDownTestSuite();
    }
    void SetUp() override
    {
        Base::SetUp();
        text_renderer_instance = renderer.get();
    }
    void TearDown() override
    {
        text_renderer_instance = nullptr;
        Base::TearDown();
    }
    static std::unique_ptr<text_renderer> renderer;
};
template <class Base>
std::unique_ptr<text_renderer> with_text_renderer<Base>::renderer;
