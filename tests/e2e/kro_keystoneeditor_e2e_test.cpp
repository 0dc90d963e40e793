// Starts the real program with the output window and a show-file list whose
// keystone file shows track 1, puts a four-quadrant picture on track 1 and
// works the "Keystone 2" tab with the pointer, as an operator would: the
// canvas shows the element, dragging its top-right point to the middle
// blanks the output's top-right corner, a rubber band over it opens the
// inspector's fourth tab, "Create Element" and "Save keystone" write both
// elements with the moved point, two beamers built with soft edges darken
// the output's middle, a drag in the navigator zooms the canvas, and a stage
// model picked with "Load 3DS" in the file chooser mirrors the output.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_meshscene_fixture.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

const int out_width = 200, out_height = 160;

// The OSC port the program listens on, from 127.0.0.1 only.
int osc_port() { return 25400 + int(getpid() % 200) * 4; }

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
    text.replace(text.find("</Configuration0>"), 0,
                 "<osc receive=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
                     "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>");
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

// The program with its windows, the picture on track 1 and the "Keystone 2"
// tab shown, as the tests find them on the screen.
struct editor_session {
    std::unique_ptr<kro_e2e::program_run> run;
    x_window output, canvas;
    picture shown;     // the canvas once the tab showed
    box element;       // the output area with the element's picture
    box panel;         // the side panel below the tabs
    int tab_bottom = -1;
    double u = 0;      // pixels per unit of the side panel
    int panel_x(double x) const { return panel.x0 + int(x * u + 0.5); }
    int panel_y(double down) const { return tab_bottom + int(down * u + 0.5); }
    // A tab of the side panel, 3.5 units wide each.
    void click_tab(int index) const
    {
        kro_e2e::click(canvas, panel_x(3.5 * index + 1.75), tab_bottom - int(u / 2));
    }
    // Text on the fourth tab: the inspector's page is there.
    bool fourth_tab_shown(const picture &p) const
    {
        return bounds(p, panel_x(10.6), tab_bottom - int(u) + 2, panel_x(13.9), tab_bottom - 2, [](const colour &c) {
                   return c.r > 200 && c.g > 200 && c.b > 200;
               }).found();
    }
    // A point of the output area, in fractions from its bottom-left corner.
    int area_x(double fx) const { return element.x0 + int(fx * (element.x1 - element.x0) + 0.5); }
    int area_y(double fy) const { return element.y1 - int(fy * (element.y1 - element.y0) + 0.5); }
};

class KeystoneEditorE2e : public kro_e2e::program_test {
protected:
    KeystoneEditorE2e() : program_test(fixture_config()) {}

    // Starts the program on a show file naming keystone_path (written with
    // keystone_text when that is not empty), puts the picture that
    // picture_command makes (an ImageMagick command writing to its last
    // argument) on track 1 and shows the "Keystone 2" tab.
    void open_editor(editor_session &s, const std::string &picture_command, const std::string &keystone_path,
                     const std::string &keystone_text)
    {
        if (!keystone_text.empty())
            kro_test::write_file(keystone_path, keystone_text);
        kro_test::write_file(work() + "/show.kroshowfile",
                             "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + keystone_path +
                                 "\" /></kro_showfile>");
        const std::string picture_path = work() + "/track1.png";
        ASSERT_EQ(kro_test::run_shell(picture_command + " '" + picture_path + "'"), 0);

        s.run = std::make_unique<kro_e2e::program_run>(work(), resources());
        kro_e2e::program_run &run = *s.run;
        s.output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
        ASSERT_FALSE(s.output.id.empty()) << run.err();
        s.canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(s.canvas.id.empty()) << run.err();
        const x_window &canvas = s.canvas;
        const kro_e2e::canvas_units units(canvas);

        // The picture on track 1: dropped as a clip, put on a layer with its "+".
        kro_e2e::xdnd_source source;
        ASSERT_TRUE(source.ready());
        int drop_x = 0, drop_y = 0;
        kro_e2e::first_clip_drop_point(units, drop_x, drop_y);
        ASSERT_EQ(source.drop(canvas.id, {picture_path}, drop_x, drop_y), "");
        ASSERT_FALSE(kro_e2e::wait_for(
                         run, canvas,
                         [&](const picture &p) {
                             const colour c = p.pixel(units.x(2.2), units.y(4));
                             return same_size(p, canvas) && (saturated(c) || kro_e2e::colour_near(c, 255, 255, 255));
                         },
                         30)
                         .rgb.empty())
            << "the clip never showed its picture\n" << run.err();
        kro_e2e::click(canvas, units.x(0.2 + 3.49 + 0.11), units.y(2.0 + 3.75 + 0.11));
        ASSERT_FALSE(kro_e2e::wait_for(
                         run, s.output, [](const picture &p) { return !kro_e2e::colour_near(at(p, 0.9, 0.9), 0, 0, 0); },
                         60)
                         .rgb.empty())
            << "track 1 never reached the output\n" << run.err();

        // The "Keystone 2" tab, third of six along the editor's bottom edge. Its
        // side panel's orange loop runs along the tabs' lower edge and the
        // panel's bottom edge, two long orange rows; the element's picture
        // shows above the tabs.
        const int page_x1 = units.x(8.5), tab_row = canvas.height - 1 - 45;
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
            s.panel = bounds(p, 0, long_rows.back(), page_x1, long_rows.back() + 1, orange);
            s.panel.y0 = long_rows.front();
            s.tab_bottom = long_rows.front();
            s.u = (s.panel.width() + 1) / 20.0;
            s.element = bounds(p, 0, 0, page_x1, s.tab_bottom - int(1.3 * s.u), [](const colour &c) {
                return saturated(c) || (c.r > 230 && c.g > 230 && c.b > 230);
            });
            return s.element.found() && s.element.width() > 40 && s.element.height() > 20;
        };
        for (int attempt = 0; attempt < 3 && s.shown.rgb.empty(); ++attempt) {
            kro_e2e::click(canvas, units.x(8.5 / 6 * 2.5), tab_row);
            s.shown = kro_e2e::wait_for(run, canvas, keystone_shown, 20);
        }
        ASSERT_FALSE(s.shown.rgb.empty()) << "the Keystone 2 tab never showed its canvas\n" << run.err();
    }
};

}  // namespace

TEST_F(KeystoneEditorE2e, TheKeystoneTabEditsTheOutputWithThePointer)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string keystone = work() + "/editor.krokeystone2";
    editor_session s;
    open_editor(s, kro_e2e::quadrants_command(), keystone, keystone_file());
    if (HasFatalFailure())
        return;
    kro_e2e::program_run &run = *s.run;
    const x_window &output = s.output, &canvas = s.canvas;
    const picture shown_out = kro_e2e::wait_for(
        run, output, [](const picture &p) { return kro_e2e::colour_near(at(p, 0.9, 0.9), 255, 255, 0); }, 60);
    ASSERT_FALSE(shown_out.rgb.empty()) << "track 1 never showed its picture\n" << run.err();
    EXPECT_TRUE(kro_e2e::colour_near(at(shown_out, 0.1, 0.1), 255, 0, 0));
    const picture &shown = s.shown;
    const box element = s.element, panel = s.panel;
    const double u = s.u;
    const box frame = element;
    const double aspect = double(element.width()) / element.height();
    EXPECT_NEAR(aspect, double(out_width) / out_height, 0.15) << "the output's shape";
    auto panel_x = [&](double x) { return s.panel_x(x); };
    auto panel_y = [&](double down) { return s.panel_y(down); };
    // The fourth tab's place: empty panel background until an inspector shows.
    auto fourth_tab_text = [&](const picture &p) { return s.fourth_tab_shown(p); };
    EXPECT_FALSE(fourth_tab_text(shown));

    // Drag the element's top-right point to the middle of the output area.
    const int mid_x = (element.x0 + element.x1) / 2, mid_y = (element.y0 + element.y1) / 2;
    // The point's handle is 9 pixels square, up and right of the point.
    kro_e2e::keystone_drag(canvas, element.x1 + 4, element.y0 - 4, mid_x + 4, mid_y - 4);
    const picture blanked = kro_e2e::wait_for(
        run, output, [](const picture &p) { return kro_e2e::colour_near(at(p, 0.95, 0.95), 0, 0, 0); }, 30);
    ASSERT_FALSE(blanked.rgb.empty()) << "the output's top-right corner never went black\n" << run.err();
    EXPECT_TRUE(kro_e2e::colour_near(at(blanked, 0.05, 0.05), 255, 0, 0)) << "the bottom-left stays";

    // A band over the moved point opens the inspector on the fourth tab.
    kro_e2e::keystone_drag(canvas, mid_x - 30, mid_y - 30, mid_x + 30, mid_y + 30);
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
    const int page_x1 = kro_e2e::canvas_units(canvas).x(8.5);
    const int nav_x0 = panel.x1 + int(0.3 * u), nav_x1 = std::min(page_x1 - 4, panel.x1 + int(9.6 * u));
    const int nav_w = nav_x1 - nav_x0, nav_h = panel.y1 - panel.y0;
    kro_e2e::keystone_drag(canvas, nav_x0 + nav_w / 3, panel.y0 + nav_h / 3, nav_x0 + nav_w * 2 / 3,
                           panel.y0 + nav_h * 2 / 3);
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

TEST_F(KeystoneEditorE2e, TheBitmapPagePaintsTheOutputMask)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    editor_session s;
    open_editor(s, "/usr/bin/convert -size 64x64 xc:white", work() + "/mask.krokeystone2", keystone_file());
    if (HasFatalFailure())
        return;
    kro_e2e::program_run &run = *s.run;
    auto white = [](const colour &c) { return kro_e2e::colour_near(c, 255, 255, 255); };
    auto black = [](const colour &c) { return kro_e2e::colour_near(c, 0, 0, 0); };
    ASSERT_FALSE(kro_e2e::wait_for(run, s.output, [&](const picture &p) { return white(at(p, 0.2, 0.9)); }, 30)
                     .rgb.empty())
        << run.err();

    // "Bitmap", then a brush stroke along the output area's top-left: the
    // output goes black there and stays white in the far corner.
    picture stroked;
    for (int attempt = 0; attempt < 3 && stroked.rgb.empty(); ++attempt) {
        s.click_tab(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kro_e2e::keystone_drag(s.canvas, s.area_x(0.1), s.area_y(0.9), s.area_x(0.3), s.area_y(0.9));
        stroked = kro_e2e::wait_for(
            run, s.output,
            [&](const picture &p) { return black(at(p, 0.2, 0.9)) && white(at(p, 0.95, 0.05)); }, 10);
    }
    ASSERT_FALSE(stroked.rgb.empty()) << "the stroke never reached the output window\n" << run.err();
    EXPECT_TRUE(white(at(stroked, 0.75, 0.22)));

    // "Polygon" from the tool choice, four corners and a click near the
    // first: the square goes black.
    // The choice opens on its arrow, at its right end; its "Polygon" entry
    // is picked once the list shows, and the corners are clicked once it has
    // closed again. A busy machine may lose a click: the whole choice is
    // tried again (corners that landed as brush stamps stay inside the
    // square).
    const int entry_x = s.panel_x(3.6), entry_y = s.panel_y(4.6);
    const auto entry_spot = [&](const picture &p) {
        return same_size(p, s.canvas) ? p.region(entry_x - 20, entry_y - 4, entry_x + 20, entry_y + 4) : std::string();
    };
    picture filled;
    for (int attempt = 0; attempt < 3 && filled.rgb.empty(); ++attempt) {
        const std::string closed = entry_spot(kro_e2e::screenshot(s.canvas));
        kro_e2e::click(s.canvas, s.panel_x(7.6), s.panel_y(0.6));
        const picture open = kro_e2e::wait_for(
            run, s.canvas, [&](const picture &p) { return !entry_spot(p).empty() && entry_spot(p) != closed; }, 10);
        if (open.rgb.empty())
            continue;
        const std::string listed = entry_spot(open);
        kro_e2e::click(s.canvas, entry_x, entry_y);
        if (kro_e2e::wait_for(run, s.canvas,
                              [&](const picture &p) { return !entry_spot(p).empty() && entry_spot(p) != listed; }, 10)
                .rgb.empty())
            continue;
        for (const auto &corner :
             {std::array<double, 2>{0.6, 0.1}, {0.9, 0.1}, {0.9, 0.35}, {0.6, 0.35}, {0.61, 0.11}}) {
            kro_e2e::click(s.canvas, s.area_x(corner[0]), s.area_y(corner[1]));
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }
        filled = kro_e2e::wait_for(run, s.output, [&](const picture &p) { return black(at(p, 0.75, 0.22)); }, 20);
    }
    ASSERT_FALSE(filled.rgb.empty()) << "the polygon never filled\n" << run.err();
    EXPECT_TRUE(white(at(filled, 0.95, 0.02))) << "outside the polygon";

    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
}

TEST_F(KeystoneEditorE2e, TheIoPageBlendsTwoPosesLiveAndFromTheSavedFile)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("oscsend"))
        GTEST_SKIP() << "needs xdotool, ImageMagick and oscsend";
    const std::string keystone = work() + "/poses.krokeystone2";
    auto white = [](const colour &c) { return kro_e2e::colour_near(c, 255, 255, 255); };
    auto black = [](const colour &c) { return kro_e2e::colour_near(c, 0, 0, 0); };
    // Sent again with every look at the output, until the pose shows.
    auto drive = [&](kro_e2e::program_run &run, const x_window &output, double position,
                     const std::function<bool(const picture &)> &pose) {
        return kro_e2e::wait_for(
            run, output,
            [&](const picture &p) {
                if (pose(p))
                    return true;
                kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) +
                                    " /kro/keystone_io_animator f " + std::to_string(position));
                return false;
            },
            30);
    };
    auto first_pose = [&](const picture &p) { return white(at(p, 0.9, 0.9)) && white(at(p, 0.6, 0.6)); };
    auto second_pose = [&](const picture &p) { return black(at(p, 0.9, 0.9)) && black(at(p, 0.6, 0.6)); };
    auto halfway = [&](const picture &p) { return black(at(p, 0.9, 0.9)) && white(at(p, 0.6, 0.6)); };
    {
        editor_session s;
        open_editor(s, "/usr/bin/convert -size 64x64 xc:white", keystone, keystone_file());
        if (HasFatalFailure())
            return;
        kro_e2e::program_run &run = *s.run;
        // "IO", a band round the top-right point, the controller opened out,
        // "Set Selection" and "State 1"; the point dragged to the middle,
        // then "State 2".
        s.click_tab(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int corner_x = s.element.x1, corner_y = s.element.y0;
        kro_e2e::keystone_drag(s.canvas, corner_x + 20, corner_y - 20, corner_x - 12, corner_y + 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kro_e2e::click(s.canvas, s.panel_x(0.7), s.panel_y(0.7));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kro_e2e::click(s.canvas, s.panel_x(2.7), s.panel_y(1.8));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kro_e2e::click(s.canvas, s.panel_x(2.7), s.panel_y(2.9));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int mid_x = (s.element.x0 + s.element.x1) / 2, mid_y = (s.element.y0 + s.element.y1) / 2;
        kro_e2e::keystone_drag(s.canvas, corner_x + 4, corner_y - 4, mid_x + 4, mid_y - 4);
        ASSERT_FALSE(kro_e2e::wait_for(run, s.output, second_pose, 30).rgb.empty())
            << "the point never moved\n" << run.err();
        kro_e2e::click(s.canvas, s.panel_x(7.8), s.panel_y(2.9));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        // The slider rests at 0, which was applied before the states existed:
        // it is moved to 1 first, so that 0 is a change.
        kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) + " /kro/keystone_io_animator f 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(drive(run, s.output, 0, first_pose).rgb.empty()) << "State 1 never showed\n" << run.err();
        EXPECT_FALSE(drive(run, s.output, 1, second_pose).rgb.empty()) << "State 2 never showed\n" << run.err();

        // "Save keystone" from the Keystone menu, over the loaded file.
        auto saved = [&] { return kro_test::read_file(keystone).find("<AnimateableRef") != std::string::npos; };
        for (int attempt = 0; attempt < 3 && !saved(); ++attempt) {
            kro_e2e::xdotool("key --clearmodifiers alt+k");
            kro_e2e::xdotool("key Down");
            kro_e2e::xdotool("key Return");
            kro_test::wait_until(saved, 10);
        }
        ASSERT_TRUE(saved()) << kro_test::read_file(keystone) << run.err();
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }

    // Started again on the saved file: 0.5 shows the pose halfway. The
    // configuration the first run wrote at its end (its last tab, its
    // windows) is put back, so that the start finds the same screen.
    kro_test::write_file(config("config.xml"), fixture_config());
    editor_session again;
    open_editor(again, "/usr/bin/convert -size 64x64 xc:white", keystone, "");
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(drive(*again.run, again.output, 0.5, halfway).rgb.empty())
        << "the saved poses never blended\n" << again.run->err();
    EXPECT_EQ(again.run->stop(SIGTERM, 60), 0) << again.run->err();
    EXPECT_EQ(again.run->err().find("Null pointer"), std::string::npos) << again.run->err();
}

TEST_F(KeystoneEditorE2e, LoadingAStageModelOnTheElementPageMirrorsTheOutput)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    // The projector stands where the viewer does, before a wide wall.
    const std::string stage = work() + "/stage.3ds";
    ASSERT_TRUE(kro_mesh_test::write_scene(stage, kro_mesh_test::stage()));
    editor_session s;
    open_editor(s, kro_e2e::quadrants_command(), work() + "/live.krokeystone2", keystone_file());
    if (HasFatalFailure())
        return;
    kro_e2e::program_run &run = *s.run;
    const picture plain = kro_e2e::wait_for(
        run, s.output, [](const picture &p) { return kro_e2e::colour_near(at(p, 0.1, 0.1), 255, 0, 0); }, 60);
    ASSERT_FALSE(plain.rgb.empty()) << "track 1 never showed its picture\n" << run.err();
    ASSERT_FALSE(kro_e2e::quadrants_mirrored(plain));

    // A band round the whole element opens its inspector, the "Element" page.
    picture inspected;
    for (int attempt = 0; attempt < 3 && inspected.rgb.empty(); ++attempt) {
        kro_e2e::keystone_drag(s.canvas, s.element.x0 - 12, s.element.y0 - 12, s.element.x1 + 12, s.element.y1 + 12);
        inspected = kro_e2e::wait_for(run, s.canvas, [&](const picture &p) { return s.fourth_tab_shown(p); }, 20);
    }
    ASSERT_FALSE(inspected.rgb.empty()) << "the element's inspector never showed\n" << run.err();

    // "Load 3DS" heads the page's second column, right of the number fields
    // (8 units with their buttons), 4.45 units wide and one high; the
    // "Keystone" page has another button there until the "Element" tab is
    // clicked.
    const int button_x0 = s.panel_x(8.2), button_x1 = s.panel_x(8.2 + 4.45);
    const int button_y0 = s.panel_y(0.1), button_y1 = s.panel_y(1.1);
    auto button_changed = [&](const picture &p) {
        if (!same_size(p, s.canvas) || !same_size(inspected, s.canvas))
            return false;
        int differing = 0;
        for (int y = button_y0; y < button_y1; ++y)
            for (int x = button_x0; x < button_x1; ++x) {
                const colour a = p.pixel(x, y), b = inspected.pixel(x, y);
                differing += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 120;
            }
        return differing > 20;
    };
    x_window chooser;
    for (int attempt = 0; attempt < 3 && chooser.id.empty(); ++attempt) {
        s.click_tab(3);
        const picture element_page = kro_e2e::wait_for(run, s.canvas, button_changed, 20);
        if (element_page.rgb.empty())
            continue;
        kro_e2e::click(s.canvas, (button_x0 + button_x1) / 2, (button_y0 + button_y1) / 2);
        chooser = kro_e2e::wait_for_window(run, "3DS File", 20);
    }
    ASSERT_FALSE(chooser.id.empty()) << "no file chooser\n" << run.err();

    // The name typed into the chooser's location field, as an operator types
    // it: the chooser opens in the program's working folder, the test's own.
    // (A whole path would pass through the temporary folder, whose many
    // entries the field's completion lists meanwhile, losing keys.)
    for (int attempt = 0; attempt < 3 && kro_e2e::viewable(chooser.id); ++attempt) {
        kro_e2e::xdotool("windowfocus --sync " + chooser.id);
        kro_e2e::xdotool("key --clearmodifiers ctrl+l");
        kro_e2e::xdotool("key --clearmodifiers ctrl+a");
        kro_e2e::xdotool("type --delay 30 'stage.3ds'");
        kro_e2e::xdotool("key Return");
        kro_test::wait_until([&] { return !kro_e2e::viewable(chooser.id); }, 20);
    }
    ASSERT_FALSE(kro_e2e::viewable(chooser.id)) << "the file chooser stayed\n" << run.err();

    EXPECT_FALSE(kro_e2e::wait_for(run, s.output, kro_e2e::quadrants_mirrored, 60).rgb.empty())
        << "the output never showed the picture mirrored\n" << run.err();
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("3DS"), std::string::npos) << run.err();
}

// "Import from picture" on the "Bitmap" page with a 16-bit grey PNG of
// 400 x 300, dark on the left and light on the right: the mask takes it and
// the output window shows the white picture through it, dark to light.
TEST_F(KeystoneEditorE2e, ASixteenBitGreyPictureImportsAsTheMask)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string grey16 = work() + "/ramp16.png";
    ASSERT_EQ(kro_test::run_shell("/usr/bin/convert -size 300x400 gradient:white-black -rotate 90 -colorspace Gray "
                                  "-depth 16 -define png:bit-depth=16 -define png:color-type=0 '" + grey16 + "'"),
              0);
    ASSERT_NE(kro_e2e::command_output("file '" + grey16 + "'").find("16-bit grayscale"), std::string::npos);
    editor_session s;
    open_editor(s, "/usr/bin/convert -size 64x64 xc:white", work() + "/mask.krokeystone2", keystone_file());
    if (HasFatalFailure())
        return;
    kro_e2e::program_run &run = *s.run;
    auto white = [](const colour &c) { return kro_e2e::colour_near(c, 255, 255, 255); };
    ASSERT_FALSE(kro_e2e::wait_for(run, s.output, [&](const picture &p) { return white(at(p, 0.1, 0.5)); }, 30)
                     .rgb.empty())
        << run.err();

    // "Import from picture" heads the page's second column, right of the
    // pen fields, one row below the tool choice; it opens the chooser.
    x_window chooser;
    for (int attempt = 0; attempt < 3 && chooser.id.empty(); ++attempt) {
        s.click_tab(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<x_window> before = kro_e2e::windows_of(run.id());
        kro_e2e::click(s.canvas, s.panel_x(14.5), s.panel_y(1.65));
        chooser = kro_e2e::wait_for_new_window(run, before, 20);
    }
    ASSERT_FALSE(chooser.id.empty()) << "no file chooser\n" << run.err();
    for (int attempt = 0; attempt < 3 && kro_e2e::viewable(chooser.id); ++attempt) {
        kro_e2e::xdotool("windowfocus --sync " + chooser.id);
        kro_e2e::xdotool("key --clearmodifiers ctrl+l");
        kro_e2e::xdotool("key --clearmodifiers ctrl+a");
        kro_e2e::xdotool("type --delay 30 'ramp16.png'");
        kro_e2e::xdotool("key Return");
        kro_test::wait_until([&] { return !kro_e2e::viewable(chooser.id); }, 20);
    }
    ASSERT_FALSE(kro_e2e::viewable(chooser.id)) << "the file chooser stayed\n" << run.err();

    const picture masked = kro_e2e::wait_for(
        run, s.output, [](const picture &p) { return at(p, 0.05, 0.5).g < 60 && at(p, 0.95, 0.5).g > 200; }, 30);
    ASSERT_FALSE(masked.rgb.empty()) << "the mask never showed\n" << run.err();
    EXPECT_NEAR(at(masked, 0.5, 0.5).g, 128, 40) << "light grows across the width";
    EXPECT_EQ(run.err().find("cannot open image format"), std::string::npos) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
