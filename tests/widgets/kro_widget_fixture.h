#pragma once
// A fresh widget registry per test and a widget that records what it receives.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kro_canvas_size.h"
#include "core/kro_error.h"
#include "platform/kro_headless_gl.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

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
    void write(kro_log_level, const std::string &text) override { lines.push_back(text); }
    void flush() override {}
    bool contains(const std::string &part) const
    {
        for (const std::string &line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    kro_log_sink *previous;
};

class widget_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        canvas_width = 1700;  // 100 pixels per UI unit
        canvas_height = 900;
        widget_registry = new kro_widgetregistry();
        kro_widget::clear_extents_list();
        // The canvas's projection: 17 units wide, z from -10 to 0.
        const int viewport[4] = {0, 0, 1700, 900};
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

// For tests whose frame passes paint (routes are painted overlays): one
// headless GL context for the suite, current in every test.
template <class Base>
class with_gl_context : public Base {
protected:
    static void SetUpTestSuite() { context().reset(new kro_headless_gl(64, 64)); }
    static void TearDownTestSuite() { context().reset(); }
    void SetUp() override
    {
        context()->make_current();
        Base::SetUp();
    }
    static std::unique_ptr<kro_headless_gl> &context()
    {
        static std::unique_ptr<kro_headless_gl> gl;
        return gl;
    }
};
