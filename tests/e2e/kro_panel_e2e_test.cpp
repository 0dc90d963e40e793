// Starts the real program under the X server of $DISPLAY and works the
// bottom-left panel's sliders with the pointer, as an operator would: a drag
// moves a slider's bar and nothing outside the panel, and a Shift-drop of one
// band slider on another links them, so that moving the first moves both.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"

using kro_e2e::picture;
using kro_e2e::x_window;
using kro_e2e::xdotool;

namespace {

// The panel's layout in canvas pixels: 17 UI units across, the panel 30
// pixels high at the bottom, its band row right to left from its right edge
// (0.1 margin, the beat slider 0.5 wide and 0.1 gap, 17 sliders 0.15 wide,
// 0.1 gap), each slider 0.1 units from the panel's bottom and top.
struct panel_layout {
    double unit;
    int canvas_height;
    explicit panel_layout(const x_window &canvas) : unit(canvas.width / 17.0), canvas_height(canvas.height) {}
    double slider_left(int k) const { return (8.5 - 0.1 - 0.6 - (17 * 0.15 + 0.1) + 0.15 * k) * unit; }
    int centre_x(int k) const { return int(slider_left(k) + 0.075 * unit); }
    // Window rows (from the top) of a height fraction of a slider.
    int row_at(double fraction) const
    {
        const double bottom = 0.1 * unit, top = 30 - 0.1 * unit;
        return canvas_height - 1 - int(bottom + (top - bottom) * fraction);
    }
    // The inside of slider k, a pixel clear of its outline.
    std::string inside(const picture &p, int k) const
    {
        const int x0 = int(slider_left(k)) + 2, x1 = int(slider_left(k) + 0.15 * unit) - 1;
        return p.region(x0, row_at(1) + 2, x1, row_at(0) - 1);
    }
};

class PanelE2e : public kro_e2e::program_test {
protected:
    PanelE2e() : program_test(kro_e2e::main_canvas_config()) {}

    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        if (!kro_e2e::on_path("xdotool"))
            GTEST_SKIP() << "needs xdotool";
        run = std::make_unique<kro_e2e::program_run>(work(), resources());
        canvas = kro_e2e::wait_for_canvas(*run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run->err();
    }
    void TearDown() override
    {
        xdotool("mouseup 1");
        xdotool("keyup shift");
        run.reset();
    }

    // Only pictures at the size the layout was worked out for count.
    picture wait_for(const std::function<bool(const picture &)> &condition, int seconds)
    {
        return kro_e2e::wait_for(
            *run, canvas,
            [&](const picture &p) { return p.width == canvas.width && p.height == canvas.height && condition(p); },
            seconds);
    }

    // A picture after the slider's drawing has stopped changing.
    picture settled(const panel_layout &layout, int k)
    {
        std::string last;
        return wait_for(
            [&](const picture &p) {
                const std::string now = layout.inside(p, k);
                const bool same = now == last && !picture::black(now);
                last = now;
                return same;
            },
            30);
    }

    // Presses on slider k at one height fraction, drags in small steps to
    // another x and height, and releases there.
    void drag(int from_x, double from_fraction, int to_x, double to_fraction, const panel_layout &layout)
    {
        kro_e2e::move_to(canvas, from_x, layout.row_at(from_fraction));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool("mousedown 1");
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            const double t = double(i) / steps;
            const int x = int(from_x + (to_x - from_x) * t);
            kro_e2e::move_to(canvas, x, layout.row_at(from_fraction + (to_fraction - from_fraction) * t));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a frame or two under the last position
        xdotool("mouseup 1");
    }

    std::unique_ptr<kro_e2e::program_run> run;
    x_window canvas;
};

}  // namespace

TEST_F(PanelE2e, DraggingABandSliderMovesItsBarAndNothingOutsideThePanel)
{
    const panel_layout layout(canvas);
    const int band = 3;
    const picture before = settled(layout, band);
    ASSERT_FALSE(before.rgb.empty()) << "the panel's sliders were never drawn\n" << run->err();

    drag(layout.centre_x(band), 0.1, layout.centre_x(band), 0.9, layout);
    const picture after =
        wait_for([&](const picture &p) { return layout.inside(p, band) != layout.inside(before, band); }, 20);
    ASSERT_FALSE(after.rgb.empty()) << "the slider's bar did not move";

    // Everything above the panel's 30 pixels is as it was.
    const int above = canvas.height - 30;
    EXPECT_EQ(after.region(0, 0, canvas.width, above), before.region(0, 0, canvas.width, above));
    ASSERT_TRUE(run->running()) << run->err();
}

TEST_F(PanelE2e, AShiftDropOfOneSliderOnAnotherLinksThem)
{
    const panel_layout layout(canvas);
    const int a = 2, b = 10;
    ASSERT_FALSE(settled(layout, b).rgb.empty()) << run->err();

    xdotool("keydown shift");
    drag(layout.centre_x(a), 0.5, layout.centre_x(b), 0.5, layout);
    xdotool("keyup shift");

    // Slider A now sits near the middle; taking it to the top takes B along.
    const picture linked = settled(layout, b);
    ASSERT_FALSE(linked.rgb.empty());
    drag(layout.centre_x(a), 0.5, layout.centre_x(a), 0.95, layout);
    const picture moved =
        wait_for([&](const picture &p) { return layout.inside(p, b) != layout.inside(linked, b); }, 20);
    EXPECT_FALSE(moved.rgb.empty()) << "slider B did not follow slider A";
    ASSERT_TRUE(run->running()) << run->err();
}
