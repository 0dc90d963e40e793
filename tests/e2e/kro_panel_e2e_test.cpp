// Starts the real program under the X server of $DISPLAY and works the
// bottom-left panel's sliders with the pointer, as an operator would: a drag
// moves a slider's bar and nothing outside the panel, and a Shift-drop of one
// band slider on another links them, so that moving the first moves both.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace fs = std::filesystem;
using kro_test::read_file;
using kro_test::write_file;

namespace {

using clock_type = std::chrono::steady_clock;

// No output window: the main canvas is all this test looks at.
std::string fixture_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

std::string command_output(const std::string &command)
{
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

struct x_window {
    std::string id;
    int width = 0, height = 0;
};

// Child windows of a window (or top-level ones of the root): id, name, size.
struct listed_window {
    std::string id, name;
    int width, height;
};
std::vector<listed_window> children_of(const std::string &parent)
{
    std::vector<listed_window> found;
    std::istringstream tree(command_output("xwininfo " + (parent.empty() ? "-root" : "-id " + parent) +
                                           " -children 2>/dev/null"));
    std::regex line(R"(^\s+(0x[0-9a-f]+) (\"([^\"]*)\"|\(has no name\)).*\s(\d+)x(\d+)[+-])");
    for (std::string text; std::getline(tree, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            found.push_back({m[1].str(), m[3].str(), std::stoi(m[4].str()), std::stoi(m[5].str())});
    }
    return found;
}

bool owned_by(const std::string &id, pid_t pid)
{
    return command_output("xprop -id " + id + " _NET_WM_PID 2>/dev/null").find("= " + std::to_string(pid)) !=
           std::string::npos;
}

bool viewable(const std::string &id)
{
    return command_output("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

void xdotool(const std::string &arguments)
{
    kro_test::run_shell("xdotool " + arguments + " 2>/dev/null");
}

// Pixel rows of a window, top row first, 3 bytes a pixel.
struct picture {
    int width = 0, height = 0;
    std::string rgb;
    // The bytes of the rectangle x0 <= x < x1, y0 <= y < y1 (rows from the top).
    std::string region(int x0, int y0, int x1, int y1) const
    {
        std::string out;
        for (int y = y0; y < y1; ++y)
            out += rgb.substr((size_t(y) * width + x0) * 3, size_t(x1 - x0) * 3);
        return out;
    }
    static bool black(const std::string &bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }
};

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

class PanelE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        if (kro_test::run_shell("command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs xdotool";
        work = std::make_unique<kro_test::temp_dir>("kro_e2e_work");
        resources = std::make_unique<kro_test::temp_dir>("kro_e2e_resources");
        std::error_code ec;
        fs::copy(kro_test::resources_dir(), resources->path(), fs::copy_options::recursive, ec);
        fs::remove_all(resources->path() + "/config", ec);
        fs::create_directories(resources->path() + "/config", ec);
        write_file(resources->path() + "/config/config.xml", fixture_config());
        start();
        canvas = wait_for_canvas(120);
        ASSERT_FALSE(canvas.id.empty()) << read_file(err_path);
    }
    void TearDown() override
    {
        xdotool("mouseup 1");
        xdotool("keyup shift");
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void start()
    {
        err_path = work->path() + "/stderr.txt";
        const std::string program = kro_test::bin_dir() + "/Kroventis";
        pid = fork();
        if (pid == 0) {
            if (chdir(work->path().c_str()) != 0)
                _exit(127);
            int out = open((work->path() + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            setenv("KROVENTIS_RESOURCES", resources->path().c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }

    bool running()
    {
        int status = 0;
        return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
    }

    // The main window's GL canvas (its largest child window), once viewable
    // at the canvas's least size of 900 x 600.
    x_window wait_for_canvas(int seconds)
    {
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline && running()) {
            for (const listed_window &top : children_of("")) {
                if (top.name.rfind("Kroventis Taravox", 0) != 0 || !owned_by(top.id, pid) || !viewable(top.id))
                    continue;
                x_window best;
                for (const listed_window &child : children_of(top.id))
                    if (child.width * child.height > best.width * best.height)
                        best = {child.id, child.width, child.height};
                if (!best.id.empty() && best.width >= 900 && best.height >= 600 && viewable(best.id))
                    return best;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

    picture screenshot()
    {
        picture p;
        p.width = canvas.width;
        p.height = canvas.height;
        const std::string file = work->path() + "/shot.rgb";
        fs::remove(file);
        kro_test::run_shell("import -window " + canvas.id + " -depth 8 rgb:" + file + " 2>/dev/null");
        p.rgb = read_file(file);
        if (p.rgb.size() != size_t(p.width) * p.height * 3)
            p.rgb.clear();
        return p;
    }

    // The first screenshot within the time that satisfies the condition; an
    // empty picture when none did.
    template <class F>
    picture wait_for(F &&condition, int seconds)
    {
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline && running()) {
            picture p = screenshot();
            if (!p.rgb.empty() && condition(p))
                return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return {};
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
        const std::string w = "mousemove --window " + canvas.id + " ";
        xdotool(w + std::to_string(from_x) + " " + std::to_string(layout.row_at(from_fraction)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool("mousedown 1");
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            const double t = double(i) / steps;
            const int x = int(from_x + (to_x - from_x) * t);
            xdotool(w + std::to_string(x) + " " +
                    std::to_string(layout.row_at(from_fraction + (to_fraction - from_fraction) * t)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a frame or two under the last position
        xdotool("mouseup 1");
    }

    std::unique_ptr<kro_test::temp_dir> work, resources;
    std::string err_path;
    pid_t pid = -1;
    x_window canvas;
};

}  // namespace

TEST_F(PanelE2e, DraggingABandSliderMovesItsBarAndNothingOutsideThePanel)
{
    const panel_layout layout(canvas);
    const int band = 3;
    const picture before = settled(layout, band);
    ASSERT_FALSE(before.rgb.empty()) << "the panel's sliders were never drawn\n" << read_file(err_path);

    drag(layout.centre_x(band), 0.1, layout.centre_x(band), 0.9, layout);
    const picture after =
        wait_for([&](const picture &p) { return layout.inside(p, band) != layout.inside(before, band); }, 20);
    ASSERT_FALSE(after.rgb.empty()) << "the slider's bar did not move";

    // Everything above the panel's 30 pixels is as it was.
    const int above = canvas.height - 30;
    EXPECT_EQ(after.region(0, 0, canvas.width, above), before.region(0, 0, canvas.width, above));
    ASSERT_TRUE(running()) << read_file(err_path);
}

TEST_F(PanelE2e, AShiftDropOfOneSliderOnAnotherLinksThem)
{
    const panel_layout layout(canvas);
    const int a = 2, b = 10;
    ASSERT_FALSE(settled(layout, b).rgb.empty()) << read_file(err_path);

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
    ASSERT_TRUE(running()) << read_file(err_path);
}
