// Starts the real program with the output window and a show-file list whose
// keystone file shows track 1, puts a four-quadrant picture on track 1 and
// works the "Keystone 2" tab with the pointer, as an operator would: the
// canvas shows the element, dragging its top-right point to the middle
// blanks the output's top-right corner, a rubber band over it opens the
// inspector's fourth tab, "Create Element" and "Save keystone" write both
// elements with the moved point, two beamers built with soft edges darken
// the output's middle, and a drag in the navigator zooms the canvas.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

const int out_width = 200, out_height = 160;

std::string fixture_config()
{
    int width = 0, height = 0;
    kro_e2e::screen_size(width, height);
    std::string text = kro_e2e::with_default_show(kro_e2e::with_output_window(kro_e2e::main_canvas_config()),
                                                  "show.kroshowfile");
    const std::string size = "sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\"";
    text.replace(text.find(size), size.size(),
                 "sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" + std::to_string(out_height) +
                     "\" posX=\"" + std::to_string(width - out_width - 10) + "\" posY=\"" +
                     std::to_string(height - out_height - 40) + "\"");
    return text;
}

std::string point(double u, double v, double x, double y)
{
    return "<Keystone2Pivot u_coord=\"" + std::to_string(u) + "\" v_coord=\"" + std::to_string(v) +
           "\"><color r=\"1\" g=\"1\" b=\"1\" a=\"1\" /><Pivot scale=\"1\" transX=\"" + std::to_string(x) +
           "\" transY=\"" + std::to_string(y) + "\" transZ=\"0\" /></Keystone2Pivot>";
}

// The default element, its construction shown, fed by track 1.
std::string keystone_file()
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" bshowconstruction=\"1\" "
           "video_track_number=\"1\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           point(0, 0, -0.5, -0.5) + point(0, 1, -0.5, 0.5) + point(1, 0, 0.5, -0.5) + point(1, 1, 0.5, 0.5) +
           "</Keystone2Element></KroventisKeystone2File>";
}

// Screen rows run from the top: y from the bottom is height - 1 - row.
colour at(const picture &p, double fx, double fy)
{
    return p.pixel(int(fx * (p.width - 1) + 0.5), p.height - 1 - int(fy * (p.height - 1) + 0.5));
}

bool saturated(const colour &c)
{
    const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    return hi - lo > 60;
}

// A screenshot taken while the window had another size is not looked at.
bool same_size(const picture &p, const x_window &w) { return p.width == w.width && p.height == w.height; }

bool orange(const colour &c) { return c.r > 200 && c.g > 120 && c.g < 200 && c.b < 60; }

struct box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;  // screen pixels, rows from the top
    bool found() const { return x0 >= 0; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

template <typename Test>
box bounds(const picture &p, int x0, int y0, int x1, int y1, Test test)
{
    box b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (test(p.pixel(x, y))) {
                if (!b.found()) {
                    b = box{x, y, x, y};
                    continue;
                }
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

void drag(const x_window &window, int x0, int y0, int x1, int y1)
{
    kro_e2e::move_to(window, x0, y0);
    kro_e2e::xdotool("mousedown 1");
    for (int i = 1; i <= 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        kro_e2e::move_to(window, x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kro_e2e::xdotool("mouseup 1");
}

class KeystoneEditorE2e : public kro_e2e::program_test {
protected:
    KeystoneEditorE2e() : program_test(fixture_config()) {}
};

}  // namespace

TEST_F(KeystoneEditorE2e, TheKeystoneTabEditsTheOutputWithThePointer)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    // Top row blue | yellow, bottom row red | green.
    const std::string quadrants = work() + "/quadrants.png";
    ASSERT_EQ(kro_test::run_shell("/usr/bin/convert \\( -size 64x64 xc:'rgb(0,0,255)' xc:'rgb(255,255,0)' +append \\) "
                                  "\\( -size 64x64 xc:'rgb(255,0,0)' xc:'rgb(0,255,0)' +append \\) -append '" +
                                  quadrants + "'"),
              0);
    const std::string keystone = work() + "/editor.krokeystone2";
    kro_test::write_file(keystone, keystone_file());
    kro_test::write_file(work() + "/show.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + keystone +
                             "\" /></kro_showfile>");

    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::canvas_units units(canvas);

    // The picture on track 1: dropped as a clip, put on a layer with its "+".
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(units, drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {quadrants}, drop_x, drop_y), "");
    ASSERT_FALSE(kro_e2e::wait_for(
                     run, canvas, [&](const picture &p) { return same_size(p, canvas) && saturated(p.pixel(units.x(2.2), units.y(4))); }, 30)
                     .rgb.empty())
        << "the clip never showed its picture\n" << run.err();
    kro_e2e::click(canvas, units.x(0.2 + 3.49 + 0.11), units.y(2.0 + 3.75 + 0.11));
    const picture shown_out = kro_e2e::wait_for(
        run, output,
        [](const picture &p) { return kro_e2e::colour_near(at(p, 0.9, 0.9), 255, 255, 0); }, 60);
    ASSERT_FALSE(shown_out.rgb.empty()) << "track 1 never reached the output\n" << run.err();
    EXPECT_TRUE(kro_e2e::colour_near(at(shown_out, 0.1, 0.1), 255, 0, 0));

    // The "Keystone 2" tab, third of six along the editor's bottom edge. Its
    // side panel's orange loop runs along the tabs' lower edge and the
    // panel's bottom edge, two long orange rows; the element's picture
    // shows above the tabs.
    const int page_x1 = units.x(8.5), tab_row = canvas.height - 1 - 45;
    box element, panel;
    int tab_bottom = -1;
    double u = 0;
    auto keystone_shown = [&](const picture &p) {
        if (!same_size(p, canvas))
            return false;
        std::vector<int> long_rows;
        for (int y = 0; y < canvas.height - 58; ++y) {  // the page ends 60 pixels up
            int count = 0;
            for (int x = 0; x < page_x1; ++x)
                count += orange(p.pixel(x, y));
            if (count > page_x1 * 0.45)
                long_rows.push_back(y);
        }
        if (long_rows.size() < 2 || long_rows.back() - long_rows.front() < 40)
            return false;
        panel = bounds(p, 0, long_rows.back(), page_x1, long_rows.back() + 1, orange);
        panel.y0 = long_rows.front();
        tab_bottom = long_rows.front();
        u = (panel.width() + 1) / 20.0;
        element = bounds(p, 0, 0, page_x1, tab_bottom - int(1.3 * u), saturated);
        return element.found() && element.width() > 40 && element.height() > 20;
    };
    picture shown;
    for (int attempt = 0; attempt < 3 && shown.rgb.empty(); ++attempt) {
        kro_e2e::click(canvas, units.x(8.5 / 6 * 2.5), tab_row);
        shown = kro_e2e::wait_for(run, canvas, keystone_shown, 20);
    }
    ASSERT_FALSE(shown.rgb.empty()) << "the Keystone 2 tab never showed its canvas\n" << run.err();
    const box frame = element;
    const double aspect = double(element.width()) / element.height();
    EXPECT_NEAR(aspect, double(out_width) / out_height, 0.15) << "the output's shape";
    const int content_top = tab_bottom;
    auto panel_x = [&](double x) { return panel.x0 + int(x * u + 0.5); };
    auto panel_y = [&](double down) { return content_top + int(down * u + 0.5); };
    // The fourth tab's place: empty panel background until an inspector shows.
    auto fourth_tab_text = [&](const picture &p) {
        return bounds(p, panel_x(10.6), tab_bottom - int(u) + 2, panel_x(13.9), tab_bottom - 2, [](const colour &c) {
                   return c.r > 200 && c.g > 200 && c.b > 200;
               }).found();
    };
    EXPECT_FALSE(fourth_tab_text(shown));

    // Drag the element's top-right point to the middle of the output area.
    const int mid_x = (element.x0 + element.x1) / 2, mid_y = (element.y0 + element.y1) / 2;
    // The point's handle is 9 pixels square, up and right of the point.
    drag(canvas, element.x1 + 4, element.y0 - 4, mid_x + 4, mid_y - 4);
    const picture blanked = kro_e2e::wait_for(
        run, output, [](const picture &p) { return kro_e2e::colour_near(at(p, 0.95, 0.95), 0, 0, 0); }, 30);
    ASSERT_FALSE(blanked.rgb.empty()) << "the output's top-right corner never went black\n" << run.err();
    EXPECT_TRUE(kro_e2e::colour_near(at(blanked, 0.05, 0.05), 255, 0, 0)) << "the bottom-left stays";

    // A band over the moved point opens the inspector on the fourth tab.
    drag(canvas, mid_x - 30, mid_y - 30, mid_x + 30, mid_y + 30);
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, fourth_tab_text, 20).rgb.empty())
        << "no fourth tab after the band\n" << run.err();

    // "Create Element" (first column, below the kind choice), then the
    // Keystone menu's "Save keystone" over the loaded file.
    kro_e2e::click(canvas, panel_x(4.1), panel_y(1.7));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const x_window main = [&] {
        for (const x_window &w : kro_e2e::windows_of(run.id()))
            if (w.name.find("Output") == std::string::npos && kro_e2e::viewable(w.id) && w.width >= 900)
                return w;
        return x_window{};
    }();
    ASSERT_FALSE(main.id.empty());
    std::string saved;
    auto two_elements_saved = [&] {
        saved = kro_test::read_file(keystone);
        // The mask's own element follows in its "Bitmask" record.
        return kro_e2e::count_of(saved.substr(0, saved.find("<Bitmask")), "<Keystone2Element") == 2;
    };
    for (int attempt = 0; attempt < 3 && !two_elements_saved(); ++attempt) {
        kro_e2e::xdotool("windowfocus --sync " + main.id);
        kro_e2e::xdotool("key --clearmodifiers alt+k");
        kro_e2e::xdotool("key Down");
        kro_e2e::xdotool("key Return");
        kro_test::wait_until(two_elements_saved, 10);
    }
    ASSERT_TRUE(two_elements_saved()) << saved << "\n" << run.err();
    // The first element's last point, pulled from (0.5, 0.5) to about (0, 0).
    const size_t first_end = saved.find("</Keystone2Element>");
    const size_t last_point = saved.rfind("<Keystone2Pivot", first_end);
    const size_t trans_x = saved.find("transX=\"", saved.find("<Pivot", last_point));
    ASSERT_NE(trans_x, std::string::npos) << saved;
    EXPECT_NEAR(std::stod(saved.substr(trans_x + 8)), 0.0, 0.08) << saved;

    // "Beamers" 2 (its "+"), then "Build": two projectors with soft edges
    // over the seam, which darkens the output's middle.
    kro_e2e::click(canvas, panel_x(15.7), panel_y(1.7));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kro_e2e::click(canvas, panel_x(13.7), panel_y(5.0));
    const picture built = kro_e2e::wait_for(
        run, output,
        [](const picture &p) {
            const colour middle = at(p, 0.5, 0.25), side = at(p, 0.25, 0.25);
            return side.r > 150 && middle.r + middle.g + middle.b < (side.r + side.g + side.b) / 2;
        },
        30);
    EXPECT_FALSE(built.rgb.empty()) << "the seam never darkened\n" << run.err();

    // A drag in the navigator, right of the panel, zooms the canvas in: the
    // black just outside the output area's left edge fills.
    const picture before = kro_e2e::screenshot(canvas);
    ASSERT_TRUE(same_size(before, canvas));
    const int outside_x = frame.x0 - 6, outside_y = (frame.y0 + frame.y1) / 2;
    EXPECT_TRUE(kro_e2e::colour_near(before.pixel(outside_x, outside_y), 0, 0, 0));
    const int nav_x0 = panel.x1 + int(0.3 * u), nav_x1 = std::min(page_x1 - 4, panel.x1 + int(9.6 * u));
    const int nav_w = nav_x1 - nav_x0, nav_h = panel.y1 - panel.y0;
    drag(canvas, nav_x0 + nav_w / 3, panel.y0 + nav_h / 3, nav_x0 + nav_w * 2 / 3, panel.y0 + nav_h * 2 / 3);
    EXPECT_FALSE(kro_e2e::wait_for(
                     run, canvas,
                     [&](const picture &p) {
                         return same_size(p, canvas) && !kro_e2e::colour_near(p.pixel(outside_x, outside_y), 0, 0, 0);
                     },
                     20)
                     .rgb.empty())
        << "the navigator's drag did not enlarge the output area\n" << run.err();

    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
}
