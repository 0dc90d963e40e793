// Starts the real program and looks at the track manager's panel: the two
// tracks of the default configuration side by side, the active one on a
// dark red background with its caption, and a press on the other track
// moving both to it.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

namespace {

// Where track k (0 or 1) lies in canvas pixels: the track manager spans
// 8.5 to 12 units across and from half the canvas height 2.5 units up, one
// cell per track. Rows count from the top.
struct track_cell {
    int x0, x1, top, bottom;
    track_cell(const x_window &canvas, int k)
    {
        const double unit = canvas.width / 17.0;
        const double height_units = 17.0 * canvas.height / canvas.width;
        const double left = 8.5 + 1.75 * k;
        x0 = int(left * unit);
        x1 = int((left + 1.75) * unit);
        bottom = canvas.height - int(height_units / 2 * unit);
        top = canvas.height - int((height_units / 2 + 2.5) * unit);
    }
    int width() const { return x1 - x0; }
    int height() const { return bottom - top; }
    // Inside the margin left of the picture, half way up.
    colour background(const picture &p) const { return p.pixel(x0 + int(0.05 * width()), top + height() / 2); }
    // White text pixels along the top edge, where the caption stands.
    int caption_pixels(const picture &p) const
    {
        int count = 0;
        for (int y = top + int(0.02 * height()); y < top + int(0.13 * height()); ++y)
            for (int x = x0 + int(0.1 * width()); x < x0 + int(0.8 * width()); ++x) {
                const colour c = p.pixel(x, y);
                if (c.r > 200 && c.g > 200 && c.b > 200)
                    ++count;
            }
        return count;
    }
};

bool dark_red(const colour &c)
{
    return c.r > 60 && c.r < 95 && c.g < 10 && c.b < 10;
}

bool dark_grey(const colour &c)
{
    return c.r > 28 && c.r < 48 && c.g == c.r && c.b == c.r;
}

class TrackE2e : public kro_e2e::program_test {
protected:
    TrackE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

TEST_F(TrackE2e, APressMovesTheActiveTrackAndItsCaption)
{
    if (!kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const track_cell first(canvas, 0), second(canvas, 1);

    auto active_is = [&](const track_cell &on, const track_cell &off) {
        return [&on, &off](const picture &p) {
            return p.width > off.x1 && p.height > on.bottom && dark_red(on.background(p)) &&
                   dark_grey(off.background(p)) && on.caption_pixels(p) > 5 && off.caption_pixels(p) == 0;
        };
    };
    const picture start = kro_e2e::wait_for(run, canvas, active_is(first, second), 60);
    ASSERT_FALSE(start.rgb.empty()) << "track 1 never showed as the active track\n" << run.err();

    kro_e2e::click(canvas, (second.x0 + second.x1) / 2, (second.top + second.bottom) / 2);
    const picture moved = kro_e2e::wait_for(run, canvas, active_is(second, first), 30);
    ASSERT_FALSE(moved.rgb.empty()) << "a press on track 2 did not make it active\n" << run.err();

    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace
