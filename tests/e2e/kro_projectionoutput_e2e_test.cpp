// Starts the real program on a two-beamer keystone file with soft edges and
// checks the output window from outside: the seams fade column by column
// and their two ramps add up to the picture; a peer's far-off point keeps
// the picture on the output and NaN is refused with a word in the log; a
// peer's file of an element showing a missing track opens no window; while
// a peer's file of 20,000 elements loads, the frame loop goes on.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

const int out_width = 400, out_height = 100, grey = 200;

// The OSC port the program listens on, from 127.0.0.1 only.
int osc_port() { return 26300 + int(getpid() % 200) * 4; }

std::string fixture_config()
{
    std::string text = kro_e2e::with_default_show(kro_e2e::with_output_window(kro_e2e::main_canvas_config()),
                                                  "show.kroshowfile");
    text = kro_e2e::with_output_window_size(text, out_width, out_height);
    text.replace(text.find("</Configuration0>"), 0,
                 "<osc receive=\"1\" sendingreply=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
                     "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /><sendingreply port=\"" +
                     std::to_string(osc_port() + 1) + "\" address=\"127.0.0.1\" /></osc>");
    return text;
}

// An element of n x n points over the box (x0, y0) .. (x1, y1) relative to
// its position (cx, cy), its picture spread from corner to corner.
std::string element(int type, int n, double cx, double cy, double x0, double y0, double x1, double y1,
                    const std::string &more_attributes)
{
    std::string text = "<Keystone2Element iprecision=\"3\" inumpivots=\"" + std::to_string(n) +
                       "\" fopacity=\"1\" type=\"" + std::to_string(type) + "\" " + more_attributes +
                       "><Pivot scale=\"1\" transX=\"" + std::to_string(cx) + "\" transY=\"" + std::to_string(cy) +
                       "\" transZ=\"0\" />";
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double a = double(i) / (n - 1), b = double(j) / (n - 1);
            text += kro_e2e::keystone_pivot(a, b, x0 + a * (x1 - x0), y0 + b * (y1 - y0));
        }
    return text + "</Keystone2Element>";
}

// Two beamers side by side, each a flat picture of the same green (red
// tells them apart), and the soft-edge
// pair over their seam at overlap 0.1 (as "Build" lays them out): the
// ramps span 0.4 .. 0.5 and 0.5 .. 0.6 of the width.
std::string two_beamers()
{
    return "<KroventisKeystone2File Version=\"2614\">" +
           element(1, 2, 0.25, 0.5, -0.25, -0.5, 0.25, 0.5, "helper_texture=\"left\"") +
           element(2, 2, 0.75, 0.5, -0.25, -0.5, 0.25, 0.5, "helper_texture=\"right\"") +
           element(5, 3, 0.45, 0.6, -0.05, -0.6, 0.05, 0.4, "") + element(6, 3, 0.55, 0.6, -0.05, -0.6, 0.05, 0.4, "") +
           "</KroventisKeystone2File>";
}

class ProjectionOutputE2e : public kro_e2e::program_test {
protected:
    ProjectionOutputE2e() : program_test(fixture_config()) {}

    void write_show(const std::string &keystone_text)
    {
        const std::string folder = resources() + "/skin/keystone";
        ASSERT_EQ(kro_test::run_shell("mkdir -p '" + folder + "' && /usr/bin/convert -size 64x64 xc:'rgb(100,200,200)' '" +
                                      folder + "/left.png' && /usr/bin/convert -size 64x64 xc:'rgb(250,200,200)' '" +
                                      folder + "/right.png'"),
                  0);
        kro_test::write_file(work() + "/beamers.krokeystone2", keystone_text);
        kro_test::write_file(work() + "/show.kroshowfile",
                             "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                                 "/beamers.krokeystone2\" /></kro_showfile>");
    }
    void send(const std::string &address, const std::string &types_and_values)
    {
        kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) + " " + address + " " +
                            types_and_values);
    }
};

// The green byte of column x in the middle row.
int column(const picture &p, int x) { return p.pixel(x, p.height / 2).g; }

}  // namespace

TEST_F(ProjectionOutputE2e, SoftEdgesFadeTheSeamAndFarOffOrNonNumberPointsKeepThePicture)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("convert") || !kro_e2e::on_path("oscsend"))
        GTEST_SKIP() << "needs ImageMagick and liblo-tools";
    write_show(two_beamers());
    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const picture shown = kro_e2e::wait_for(
        run, output, [&](const picture &p) { return p.width == out_width && std::abs(column(p, 20) - grey) < 6; },
        60);
    ASSERT_FALSE(shown.rgb.empty()) << "the beamers never showed\n" << run.err();
    ASSERT_EQ(shown.width, out_width);

    // Fading out over 160 .. 199, in over 200 .. 239; never a black bar.
    std::string columns;
    for (int x = 150; x < 250; ++x)
        columns += std::to_string(column(shown, x)) + " ";
    EXPECT_NEAR(column(shown, 150), grey, 6) << columns;
    EXPECT_NEAR(column(shown, 250), grey, 6) << columns;
    for (int x = 161; x < 200; ++x)
        EXPECT_LE(column(shown, x), column(shown, x - 1) + 2) << x << ": " << columns;
    for (int x = 201; x < 240; ++x)
        EXPECT_GE(column(shown, x) + 2, column(shown, x - 1)) << x << ": " << columns;
    for (int d = 2; d < 38; ++d)
        EXPECT_NEAR(column(shown, 160 + d) + column(shown, 200 + d), grey, 12) << d << ": " << columns;
    int black = 0;
    for (int x = 165; x < 235; ++x)
        black += column(shown, x) < 4;
    EXPECT_LE(black, 4) << "no black bar over the seam: " << columns;

    // Points a peer sends far off the output are held in range and the
    // output stays lit: the second beamer's top-left point goes to its
    // limit, a quarter of the width left, over the first beamer's picture.
    send("/kro/keystone/element/1/pivot/col/2/row/2/xposition", "f 1e38");
    send("/kro/keystone/element/2/pivot/col/1/row/2/xposition", "f -1e38");
    send("/kro/render", "f nan");
    EXPECT_TRUE(run.wait_for_err("/kro/render: argument 1 (nan) is not a number", 30)) << run.err();
    const picture after = kro_e2e::wait_for(
        run, output, [&](const picture &p) { return kro_e2e::at_fraction(p, 0.35, 0.95).r > 200; }, 60);
    ASSERT_FALSE(after.rgb.empty()) << "the point never moved\n" << run.err();
    EXPECT_NEAR(column(after, 20), grey, 6) << "the output stays lit";
    EXPECT_NEAR(kro_e2e::at_fraction(after, 0.35, 0.05).r, 100, 12) << "the first beamer below the pulled edge";
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(ProjectionOutputE2e, APeersFileOfAMissingTrackIsReportedInTheLogWithoutAWindow)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("convert") || !kro_e2e::on_path("oscsend"))
        GTEST_SKIP() << "needs ImageMagick and liblo-tools";
    write_show(two_beamers());
    kro_test::write_file(work() + "/missing.krokeystone2",
                         "<KroventisKeystone2File Version=\"2614\">" +
                             element(0, 2, 0.5, 0.5, -0.5, -0.5, 0.5, 0.5, "video_track_number=\"999999\"") +
                             "</KroventisKeystone2File>");
    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    ASSERT_TRUE(kro_e2e::wait_for_canvas(run, 60).id.size()) << run.err();
    const std::vector<x_window> before = kro_e2e::windows_of(run.id());
    send("/kro/master/load_keystonefile", "s " + work() + "/missing.krokeystone2");
    EXPECT_TRUE(run.wait_for_err("track 999999", 60)) << run.err();
    const x_window box = kro_e2e::wait_for_new_window(run, before, 5);
    EXPECT_TRUE(box.id.empty()) << "a window opened: " << box.name;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

// The frame loop's livesigns (one a second of show time, from the frame
// handler) keep coming while a peer's file of the most elements a file may
// hold is read and made; the elements are in place at the end.
TEST_F(ProjectionOutputE2e, APeersFileOfTwentyThousandElementsLoadsWhileTheFramesGoOn)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("convert") || !kro_e2e::on_path("oscsend") ||
        !kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs ImageMagick and liblo-tools";
    write_show(two_beamers());
    constexpr int columns = 200, rows = 100;
    std::string text = "<KroventisKeystone2File Version=\"2614\">";
    const double w = 1.0 / columns, h = 1.0 / rows;
    for (int i = 0; i < columns * rows; ++i)
        text += element(0, 2, (i % columns + 0.5) * w, (i / columns + 0.5) * h, -w / 2, -h / 2, w / 2, h / 2, "");
    const std::string big = work() + "/many.krokeystone2";
    kro_test::write_file(big, text + "</KroventisKeystone2File>");

    kro_e2e::background_command replies("oscdump -L " + std::to_string(osc_port() + 1));
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_window(run, "Kroventis Output Window", 120).id.empty()) << run.err();
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::livesigns_in(replies.text()).empty(); }, 60))
        << "no livesign\n" << run.err();
    const size_t before = kro_e2e::livesigns_in(replies.text()).size();
    send("/kro/master/load_keystonefile", "s " + big);
    // The file's last word comes once its elements are in place; the
    // livesigns before it were sent while it loaded.
    const std::string loaded = "Keystone file " + big + ": its 20000 elements are more than the 2000";
    size_t during = 0;
    std::vector<std::pair<long, long>> signs;
    ASSERT_TRUE(kro_test::wait_until(
        [&] {
            const bool done = run.err().find(loaded) != std::string::npos;
            signs = kro_e2e::livesigns_in(replies.text());
            if (!done)
                during = signs.size() - before;
            return done;
        },
        280))
        << run.err();
    EXPECT_GE(during, 2u) << "the frames stood still while the file loaded";
    for (size_t i = before + 1; i < signs.size(); ++i)
        EXPECT_GT(signs[i].second, signs[i - 1].second) << "livesign " << i << ": frames counted on";
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
