// Starts the real program with the shipped effects and drops a picture on
// the live editor: its clip shows the picture through the medium's
// conversion, the effect "0-No-Effect" of the effects folder. Without that
// pack the program reports the missing effect and the clip shows the
// placeholder instead.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

// Last: its macros (TRUE, FALSE, NULL) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

namespace {

class KroEffectsE2e : public kro_e2e::program_test {
protected:
    KroEffectsE2e() : program_test(kro_e2e::main_canvas_config()) {}

    // Drops a red picture and returns the canvas once the condition holds at
    // the clip's picture, or an empty picture on time-out.
    kro_e2e::picture drop_red(kro_e2e::program_run &run, bool (*shown)(const kro_e2e::colour &))
    {
        const std::string red = work() + "/red.png";
        FIBITMAP *bitmap = FreeImage_Allocate(64, 48, 24);
        RGBQUAD fill{0, 0, 255, 0};
        FreeImage_FillBackground(bitmap, &fill);
        EXPECT_TRUE(FreeImage_Save(FIF_PNG, bitmap, red.c_str(), 0));
        FreeImage_Unload(bitmap);
        canvas = kro_e2e::wait_for_canvas(run, 120);
        EXPECT_FALSE(canvas.id.empty()) << run.err();
        kro_e2e::xdnd_source source;
        EXPECT_TRUE(source.ready());
        // A new clip's box is (0.2, 2) to (4.2, 6) in units of a 17th of the
        // canvas width, y upward; the drop puts it there.
        const double unit = canvas.width / 17.0;
        x = int(2.2 * unit + 0.5);
        y = canvas.height - 1 - int(4.0 * unit + 0.5);
        int drop_x = 0, drop_y = 0;
        kro_e2e::first_clip_drop_point(kro_e2e::canvas_units(canvas), drop_x, drop_y);
        EXPECT_EQ(source.drop(canvas.id, {red}, drop_x, drop_y), "");
        return kro_e2e::wait_for(run, canvas, [&](const kro_e2e::picture &p) { return shown(p.pixel(x, y)); }, 30);
    }

    kro_e2e::x_window canvas;
    int x = 0, y = 0;
};

bool reddish(const kro_e2e::colour &c)
{
    return c.r > 215 && c.g < 40 && c.b < 40;
}

bool dark(const kro_e2e::colour &c)
{
    return c.r < 80 && c.g < 80 && c.b < 80;
}

}  // namespace

TEST_F(KroEffectsE2e, ClipPictureGoesThroughTheShippedConversionOrIsReportedMissing)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    {
        kro_e2e::program_run run(work(), resources());
        EXPECT_FALSE(drop_red(run, reddish).rgb.empty()) << "the picture never showed in its clip\n" << run.err();
        EXPECT_EQ(kro_e2e::count_of(run.err(), "does not exist"), 0u) << run.err();
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    ASSERT_EQ(std::remove((resources() + "/effects/0-No-Effect.fxpack").c_str()), 0);
    kro_e2e::program_run run(work(), resources());
    drop_red(run, dark);
    // Reported once the clip renders; from then on it shows the placeholder.
    ASSERT_TRUE(run.wait_for_err("effect 0-No-Effect does not exist", 30)) << run.err();
    const kro_e2e::picture after = kro_e2e::screenshot(canvas);
    ASSERT_FALSE(after.rgb.empty());
    EXPECT_TRUE(dark(after.pixel(x, y))) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
