// Starts the real program under the X server of $DISPLAY and looks at its
// output window from outside, as a viewer on the projector would: the picture
// fills the window, and a close request from the window's title bar leaves
// the window open and drawing and the program running.
#include <chrono>
#include <csignal>
#include <cstdint>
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

const int out_width = 64, out_height = 48;

// The output window goes to the lower right corner of the 1920 x 1080 test
// screen, away from the windows of tests that share the display.

std::string fixture_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"10\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"1\" sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" +
           std::to_string(out_height) + "\" posX=\"1850\" posY=\"1020\" /></windows>"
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

// Top-level windows of the process: id and name.
std::vector<std::pair<std::string, std::string>> windows_of(pid_t pid)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream tree(command_output("xwininfo -root -children 2>/dev/null"));
    std::regex line(R"(^\s+(0x[0-9a-f]+) (\"([^\"]*)\"|\(has no name\)))");
    for (std::string text; std::getline(tree, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        std::string owner = command_output("xprop -id " + m[1].str() + " _NET_WM_PID 2>/dev/null");
        if (owner.find("= " + std::to_string(pid)) != std::string::npos)
            found.emplace_back(m[1].str(), m[3].str());
    }
    return found;
}

bool viewable(const std::string &id)
{
    return command_output("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

struct picture {
    int width = 0, height = 0;
    std::string rgb;
    bool all_black() const { return rgb.find_first_not_of('\0') == std::string::npos; }
};

// What the X server shows of the window, as the screen shows it.
picture screenshot(const std::string &id, const std::string &folder)
{
    picture p;
    std::istringstream info(command_output("xwininfo -id " + id + " 2>/dev/null"));
    for (std::string line; std::getline(info, line);) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(Width: (\d+))")))
            p.width = std::stoi(m[1].str());
        if (std::regex_search(line, m, std::regex(R"(Height: (\d+))")))
            p.height = std::stoi(m[1].str());
    }
    const std::string file = folder + "/shot.rgb";
    fs::remove(file);
    kro_test::run_shell("import -window " + id + " -depth 8 rgb:" + file + " 2>/dev/null");
    p.rgb = read_file(file);
    return p;
}

// A window manager's close request (WM_DELETE_WINDOW), sent through Xlib.
void request_close(const std::string &id, const std::string &folder)
{
    const std::string script = folder + "/close.py";
    write_file(script, R"(import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
e = Event()
e.xclient.type = 33
e.xclient.window = int(sys.argv[1], 16)
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
)");
    kro_test::run_shell("python3 " + script + " " + id);
}

class KroOutputWindowE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        work = std::make_unique<kro_test::temp_dir>("kro_e2e_work");
        resources = std::make_unique<kro_test::temp_dir>("kro_e2e_resources");
        std::error_code ec;
        fs::copy(kro_test::resources_dir(), resources->path(), fs::copy_options::recursive, ec);
        fs::remove_all(resources->path() + "/config", ec);
        fs::create_directories(resources->path() + "/config", ec);
        write_file(resources->path() + "/config/config.xml", fixture_config());
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void start()
    {
        err_path = work->path() + "/stderr.txt";
        out_path = work->path() + "/stdout.txt";
        const std::string program = kro_test::bin_dir() + "/Kroventis";
        pid = fork();
        if (pid == 0) {
            if (chdir(work->path().c_str()) != 0)
                _exit(127);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

    // The id of the process's window called name, once it is viewable.
    std::string wait_for_window(const std::string &name, int seconds)
    {
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline && running()) {
            for (const auto &w : windows_of(pid))
                if (w.second == name && viewable(w.first))
                    return w.first;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

    // A window of the process that was not there before, once viewable.
    std::string wait_for_new_window(const std::vector<std::string> &known, int seconds)
    {
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline && running()) {
            for (const auto &w : windows_of(pid)) {
                bool old = false;
                for (const std::string &k : known)
                    old |= k == w.first;
                if (!old && viewable(w.first))
                    return w.first;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

    // The window's picture once it is no longer black (the first frames may
    // not have reached the screen yet).
    picture wait_for_picture(const std::string &id, int seconds)
    {
        picture p;
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline) {
            p = screenshot(id, work->path());
            if (!p.rgb.empty() && !p.all_black())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return p;
    }

    int stop(int seconds)
    {
        kill(pid, SIGTERM);
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (clock_type::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::unique_ptr<kro_test::temp_dir> work, resources;
    std::string err_path, out_path;
    pid_t pid = -1;
};

}  // namespace

TEST_F(KroOutputWindowE2e, ShowsTheOutputPictureAndStaysOpenWhenAskedToClose)
{
    start();
    const std::string output = wait_for_window("Kroventis Output Window", 120);
    ASSERT_FALSE(output.empty()) << read_file(err_path);

    // The output picture is stretched over the whole client area: every pixel
    // of the window shows it.
    picture shown = wait_for_picture(output, 30);
    ASSERT_EQ(shown.width, out_width);
    ASSERT_EQ(shown.height, out_height);
    ASSERT_EQ(shown.rgb.size(), size_t(out_width) * out_height * 3);
    EXPECT_FALSE(shown.all_black());
    const std::string first_pixel = shown.rgb.substr(0, 3);
    RecordProperty("output_pixel", std::to_string(uint8_t(first_pixel[0])) + " " +
                                       std::to_string(uint8_t(first_pixel[1])) + " " +
                                       std::to_string(uint8_t(first_pixel[2])));
    for (size_t i = 0; i < shown.rgb.size(); i += 3)
        ASSERT_EQ(shown.rgb.substr(i, 3), first_pixel) << "pixel " << i / 3;

    std::vector<std::string> known;
    for (const auto &w : windows_of(pid))
        known.push_back(w.first);
    request_close(output, work->path());

    // The notice comes up; the output window stays open and drawing, and the
    // program goes on.
    const std::string notice = wait_for_new_window(known, 30);
    EXPECT_FALSE(notice.empty()) << "the notice of the refused close";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(running()) << read_file(err_path);
    EXPECT_TRUE(viewable(output));
    EXPECT_EQ(screenshot(output, work->path()).rgb, shown.rgb);

    // Answering the notice changes nothing either.
    if (!notice.empty())
        request_close(notice, work->path());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(running());
    EXPECT_TRUE(viewable(output));
    EXPECT_EQ(screenshot(output, work->path()).rgb, shown.rgb);

    ASSERT_EQ(stop(60), 0) << read_file(err_path);
    std::smatch m;
    const std::string out = read_file(out_path);
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(frames handled: (\d+))"))) << out;
    // Frames went on while the notice was up (about 3 s at 10 per second).
    EXPECT_GT(std::stoi(m[1].str()), 15);
}
