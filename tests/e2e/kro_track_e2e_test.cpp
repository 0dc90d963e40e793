// Starts the real program and looks at the track manager's panel: the two
// tracks of the default configuration side by side, the active one on a
// dark red background with its caption, and a press on the other track
// moving both to it.
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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
    // The caption as it reads.
    std::string caption(const picture &p) const
    {
        return kro_e2e::read_text(p, x0, top, x1 - int(0.04 * width()), top + int(0.15 * height()));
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

// Whether track on (number n) shows as the active one, its caption reading
// "Track n active" (its last letter may read as another), and off as not,
// without a caption.
std::function<bool(const picture &)> active_is(const track_cell &on, int n, const track_cell &off)
{
    return [&on, n, &off](const picture &p) {
        return p.width > off.x1 && p.height > on.bottom && dark_red(on.background(p)) &&
               dark_grey(off.background(p)) && off.caption_pixels(p) == 0 &&
               on.caption(p).rfind("Track " + std::to_string(n) + " activ", 0) == 0;
    };
}

TEST_F(TrackE2e, APressMovesTheActiveTrackAndItsCaption)
{
    if (!kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const track_cell first(canvas, 0), second(canvas, 1);

    const picture start = kro_e2e::wait_for(run, canvas, active_is(first, 1, second), 60);
    ASSERT_FALSE(start.rgb.empty()) << "track 1 never showed as the active track\n" << run.err();

    kro_e2e::click(canvas, (second.x0 + second.x1) / 2, (second.top + second.bottom) / 2);
    const picture moved = kro_e2e::wait_for(run, canvas, active_is(second, 2, first), 30);
    ASSERT_FALSE(moved.rgb.empty()) << "a press on track 2 did not make it active\n" << run.err();

    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

// A clip whose conversion effect is missing: the render reports it as a log
// record, opens no box over the canvas, and the tracks still take presses.
TEST_F(TrackE2e, AMissingEffectOpensNoBoxAndTheTracksStillAnswerPresses)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    ASSERT_EQ(std::remove((resources() + "/effects/0-No-Effect.fxpack").c_str()), 0);
    const std::string red = work() + "/red.png";
    ASSERT_TRUE(kro_e2e::make_picture(red, "rgb(255,0,0)", 64, 48));
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const track_cell first(canvas, 0), second(canvas, 1);
    ASSERT_FALSE(kro_e2e::wait_for(run, canvas, active_is(first, 1, second), 60).rgb.empty())
        << "track 1 reads \"" << first.caption(kro_e2e::screenshot(canvas)) << "\"\n" << run.err();
    const std::vector<x_window> before = kro_e2e::windows_of(run.id());

    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(kro_e2e::canvas_units(canvas), drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {red}, drop_x, drop_y), "");
    ASSERT_TRUE(run.wait_for_err("effect 0-No-Effect does not exist", 30)) << run.err();

    kro_e2e::click(canvas, (second.x0 + second.x1) / 2, (second.top + second.bottom) / 2);
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, active_is(second, 2, first), 30).rgb.empty())
        << "a press on track 2 did not make it active\n" << run.err();
    for (const x_window &w : kro_e2e::windows_of(run.id())) {
        bool known = false;
        for (const x_window &b : before)
            known = known || b.id == w.id;
        // (The toolkit's own 1 x 1 helper windows are no box.)
        EXPECT_TRUE(known || !kro_e2e::viewable(w.id) || w.width < 50 || w.height < 50)
            << "a window opened: \"" << w.name << "\" " << w.width << " x " << w.height << "\n" << run.err();
    }
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace
