// Starts the real program on a packed show file named as "defaultshowfile":
// the set it holds shows its patch tile, and the set's play button brings
// the patch's picture onto a track.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "core/kro_base64.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

struct units {
    double unit;
    int height;
    explicit units(const x_window &canvas) : unit(canvas.width / 17.0), height(canvas.height) {}
    int x(double u) const { return int(u * unit + 0.5); }
    int y(double v) const { return height - 1 - int(v * unit + 0.5); }
};

using kro_e2e::set_geometry;

std::string packed_show_config()
{
    std::string text = kro_e2e::main_canvas_config();
    const std::string at = "showsplash=\"0\"";
    text.replace(text.find(at), at.size(), at + " defaultshowfile=\"show.kro\"");
    return text;
}

class ShowFileE2e : public kro_e2e::program_test {
protected:
    ShowFileE2e() : program_test(packed_show_config()) {}

    std::string make_picture(const std::string &name, const std::string &colour_spec, int w, int h)
    {
        const std::string path = work() + "/" + name;
        EXPECT_EQ(kro_test::run_shell("/usr/bin/convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                      " xc:'" + colour_spec + "' '" + path + "'"),
                  0);
        return path;
    }
};

TEST_F(ShowFileE2e, TheDefaultPackedShowBringsItsSetAndPlays)
{
    if (!kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
    const std::string green_preview = make_picture("p0.jpg", "rgb(0,255,0)", 256, 256);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
                         "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"0\" keep_running=\"0\" "
                         "title=\"Red\"><Track><Clip movie=\"" + red + "\"><InnerWidget id=\"1\" /></Clip>"
                         "<Layer clipid=\"000001\" positioninstack=\"0\" /><PreviewPic data=\"" +
                             base64_encode(kro_test::read_file(green_preview)) +
                             "\" /></Track></KroventisPatch_V2_0></KroventisSet_V2_0>");
    const std::string script = work() + "/pack.py";
    kro_test::write_file(script, "import zipfile\n"
                                 "z = zipfile.ZipFile(r'''" + work() + "/show.kro''', 'w', zipfile.ZIP_DEFLATED)\n"
                                 "z.write(r'''" + work() + "/set.krs''', 'kro_saved.krs')\n"
                                 "z.close()\n");
    ASSERT_EQ(kro_test::run_shell("python3 '" + script + "'"), 0);

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    const set_geometry set(canvas);
    const picture tile = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(0))), 0, 255, 0); },
        60);
    ASSERT_FALSE(tile.rgb.empty()) << "the packed show's patch never showed\n" << run.err();

    auto track_picture = [&](const picture &p, int k) {
        return p.pixel(at.x(8.5 + 1.75 * (k + 0.45)), at.y(p.height / at.unit / 2 + 2.5 * 0.55));
    };
    kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
    const picture played = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(track_picture(p, 1), 255, 0, 0); }, 60);
    ASSERT_FALSE(played.rgb.empty()) << "play did not bring the patch's picture\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace
