/*
 * Drives the real program through X for the end-to-end tests: it starts the program, finds its
 * windows, sends them keys, clicks and file drops, and reads the result back from screenshots. A
 * typical run goes from a private resources folder with a written configuration, through a forked
 * program and a wait for its window, to input followed by polling. Input and screenshots go
 * through xdotool and import, while window lists, close requests and drag-and-drop use Xlib
 * directly; windows pass between the two as hexadecimal id strings. The waits for a window or a
 * picture give up at a deadline or when the program ends, and then return an empty value that the
 * caller must test. Helpers at the end run further commands in the background or start the program
 * in another network namespace.
 */
#include "kro_e2e_support.h"

#include <cmath>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/kro_config.h"

// Last: their macros (None, Status, Bool) clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace kro_e2e {

namespace {

// Whether the X call in between failed (a window that went meanwhile).
int x_error_seen = 0;
// Xlib's default handler ends the process on a protocol error, so a window that closes between
// being listed and being queried would take the whole test run down. This one only notes the
// error; Xlib ignores the returned value.
int note_x_error(Display *, XErrorEvent *)
{
    x_error_seen = 1;
    return 0;
}

// The handler belongs to the whole process and X errors arrive late, after the request that caused
// them. Call XSync before the object goes out of scope, or a late error meets the restored
// handler. Construction also clears the flag, so an object made inside the scope of another would
// wipe what the outer one had noted.
struct x_errors_ignored {
    XErrorHandler previous;
    x_errors_ignored() : previous(XSetErrorHandler(note_x_error)) { x_error_seen = 0; }
    ~x_errors_ignored() { XSetErrorHandler(previous); }
};

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Deadlines use the steady clock, so setting the system time during a run neither shortens nor
// stretches a wait.
clock_type::time_point after_seconds(int seconds) { return clock_type::now() + std::chrono::seconds(seconds); }

// Inverse of window_id: base 16 accepts the leading 0x, so "0x1e" gives 30. Text without a number
// gives 0, which is no window.
Window window_number(const std::string &id) { return Window(std::strtoul(id.c_str(), nullptr, 16)); }

std::string window_id(Window w)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(w));
    return text;
}

}  // namespace

// Starts openbox only when there is a display and no manager holds it yet, then waits until
// managing() sees it. Without that wait the first test windows could be mapped before the manager
// is there to place and frame them.
window_manager::window_manager()
{
    if (!std::getenv("DISPLAY") || managing())
        return;
    pid = fork();
    if (pid == 0) {
        // Its own process group lets the destructor signal openbox together with anything it
        // starts, without reaching the test process.
        setpgid(0, 0);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
        // Reached only when the exec failed. _exit leaves out the exit handlers and stdio buffers
        // copied from the test process, which exit would run and write a second time.
        _exit(127);
    }
    const auto deadline = after_seconds(30);
    while (!managing() && clock_type::now() < deadline)
        pause_ms(20);
    if (!managing())
        ADD_FAILURE() << "openbox did not take the display within 30 s";
}

// Reaping the process is not quite the end: the X server may still be removing its windows. The
// second wait holds until managing() turns false, so that a manager constructed next does not take
// the old one for a live one and start nothing.
window_manager::~window_manager()
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const auto deadline = after_seconds(10);
    while (managing() && clock_type::now() < deadline)
        pause_ms(20);
}

// Asks for the check window twice, on the root and on the window the root names. A manager that
// died can leave the root property behind; its check window is then gone, the second query fails,
// and the answer is false. Each call uses its own connection and returns false if the display
// cannot be opened.
bool window_manager::managing()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool found = false;
    {
        x_errors_ignored quiet;
        // A manager names its check window on the root and on the window itself.
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                               &items, &after, &data) == Success &&
            data && items == 1) {
            // Xlib hands over 32-bit property items as an array of unsigned long, the type of
            // Window, so the bytes can be read as one directly.
            const Window w = *reinterpret_cast<Window *>(data);
            unsigned char *own = nullptr;
            Atom own_type = 0;
            if (XGetWindowProperty(display, w, check, 0, 1, False, XA_WINDOW, &own_type, &format, &items, &after,
                                   &own) == Success &&
                own && items == 1)
                found = *reinterpret_cast<Window *>(own) == w;
            if (own)
                XFree(own);
        }
        if (data)
            XFree(data);
        // Waits until the server has dealt with the requests, so that an error belonging to them
        // is in x_error_seen before the next line reads it.
        XSync(display, False);
        found = found && !x_error_seen;
    }
    XCloseDisplay(display);
    return found;
}

namespace {

// The window manager of $KRO_E2E_WINDOW_MANAGER, for the program's whole run.
class window_manager_environment : public ::testing::Environment {
public:
    // With the variable unset or empty nothing is started and the tests run on the display as they
    // find it. A name other than openbox is a fatal failure of the environment and not a silent
    // run without a manager.
    void SetUp() override
    {
        const char *wanted = std::getenv("KRO_E2E_WINDOW_MANAGER");
        if (!wanted || !*wanted)
            return;
        ASSERT_STREQ(wanted, "openbox") << "the tests know how to start openbox only";
        manager = std::make_unique<window_manager>();
        ASSERT_TRUE(window_manager::managing());
    }
    void TearDown() override { manager.reset(); }

private:
    std::unique_ptr<window_manager> manager;
};

// The constant exists for its initialiser: it registers the environment before the tests run. The
// test framework takes ownership of the object, so nothing here may delete it.
const ::testing::Environment *const window_manager_run =
    ::testing::AddGlobalTestEnvironment(new window_manager_environment);

}  // namespace

program_test::program_test(std::string config_text) : config_text(std::move(config_text)) {}

// GTEST_SKIP returns from this function only. A derived SetUp that calls it must test IsSkipped()
// before going on, because without a display the two folders do not exist and work() and
// resources() have nothing to name.
void program_test::SetUp()
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    work_dir = std::make_unique<kro_test::temp_dir>("kro_e2e_work");
    resources_dir = std::make_unique<kro_test::temp_dir>("kro_e2e_resources");
    std::error_code ec;
    fs::copy(kro_test::resources_dir(), resources(), fs::copy_options::recursive, ec);
    // The copied configuration folder is emptied before config.xml is written, so the program
    // starts from config_text and from no setting that came along with the resources.
    fs::remove_all(resources() + "/config", ec);
    fs::create_directories(resources() + "/config", ec);
    kro_test::write_file(config("config.xml"), config_text);
}

std::string program_test::config(const std::string &name) const { return resources() + "/config/" + name; }

std::string program_test::make_picture(const std::string &name, const std::string &colour_spec, int w, int h) const
{
    const std::string path = work() + "/" + name;
    EXPECT_TRUE(kro_e2e::make_picture(path, colour_spec, w, h)) << path;
    return path;
}

// The child changes to the work folder, sends its output to this run's two files and becomes the
// program. A failed chdir or exec ends it with status 127, which the constructor does not report;
// it shows at the next call of exited(). The child inherits the caller's network namespace, which
// start_in_namespace relies on.
program_run::program_run(const std::string &work, const std::string &resources, const std::string &program_name)
{
    // Fresh files for every run, so a reader never sees an earlier run's.
    static int runs = 0;
    ++runs;
    out_path = work + "/stdout" + std::to_string(runs) + ".txt";
    err_path = work + "/stderr" + std::to_string(runs) + ".txt";
    const std::string program = kro_test::bin_dir() + "/" + program_name;
    pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0)
            _exit(127);
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        setenv("KROVENTIS_RESOURCES", resources.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
}

// The check of ended matters: once the child has been reaped its number may belong to another
// process, which must not be killed. The wait after SIGKILL leaves no zombie behind.
program_run::~program_run()
{
    if (pid > 0 && !ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::string program_run::out() const { return kro_test::read_file(out_path); }
std::string program_run::err() const { return kro_test::read_file(err_path); }

// Looks once more after the loop, since the text may have been written between the last look and
// the program's end or the deadline. A program that has already ended is therefore still searched
// once.
bool program_run::wait_for_err(const std::string &text, int seconds)
{
    const auto deadline = after_seconds(seconds);
    while (clock_type::now() < deadline && !exited()) {
        if (err().find(text) != std::string::npos)
            return true;
        pause_ms(50);
    }
    return err().find(text) != std::string::npos;
}

bool program_run::running() { return !exited(); }

// Returns the exit code, or -1 when the program was killed by a signal, did not end in time or
// never started. A program that leaves its main function with 0 on SIGTERM gives 0; one that
// SIGTERM simply kills gives -1. If it had ended before, no signal is sent and its earlier status
// counts. After a timeout it is still running, and the destructor kills it.
int program_run::stop(int signal, int seconds)
{
    if (exited())
        return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    kill(pid, signal);
    const auto deadline = after_seconds(seconds);
    while (clock_type::now() < deadline) {
        if (exited())
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pause_ms(20);
    }
    return -1;
}

// waitpid hands out a child's status only once. The call that gets it stores it in status and sets
// ended, and later calls answer from there, so running(), stop() and the waits can ask as often as
// they like.
bool program_run::exited()
{
    // A failed fork leaves nothing to wait for.
    if (pid <= 0)
        return true;
    if (!ended && waitpid(pid, &status, WNOHANG) == pid)
        ended = true;
    return ended;
}

std::string main_canvas_config()
{
    // with_default_show, with_output_window and with_output_window_size look for pieces of this
    // text letter by letter, such as showoutwin="0" or the four size and position attributes in
    // this order. Changing their spelling, order or spacing makes those functions return the text
    // unaltered.
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           // A set 5 units wide: the track manager ends at 12 units.
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"><set width=\"5\" /></misc>"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

void first_clip_drop_point(const canvas_units &at, int &x, int &y)
{
    // The program counts the drop's row upwards from the canvas height: the
    // first pixel row at or above 6 units.
    x = at.x(0.2);
    // Screen rows count downwards, units upwards. With a unit of 62.3 pixels and a height of 800,
    // 6 units are 373.8 pixels, rounded up to 374, which gives row 426. Rounding down would give
    // row 427, just below the 6 unit line.
    y = at.height - int(std::ceil(6.0 * at.unit));
}

// Divides the 3.5 units from 8.5 to 12 evenly among the tracks and samples a little left of the
// middle of column k, counted from 0. For the second of two tracks that is 8.5 + 1.75 * 1.45 =
// 11.0375 units across, and 1.375 units above half the canvas top.
colour track_picture(const picture &p, const canvas_units &at, int tracks, int k)
{
    return p.pixel(at.x(8.5 + 3.5 / tracks * (k + 0.45)), at.y(at.top / 2 + 2.5 * 0.55));
}

bool make_picture(const std::string &path, const std::string &colour_spec, int w, int h)
{
    return kro_test::run_shell("/usr/bin/convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:'" +
                               colour_spec + "' '" + path + "'") == 0;
}

// Builds a 128 by 128 picture with blue and yellow in the upper row and red and green in the lower
// one. The command ends without an output name, so the caller appends one. Four different colours
// make every flip and turn recognisable.
std::string quadrants_command()
{
    return "/usr/bin/convert \\( -size 64x64 xc:'rgb(0,0,255)' xc:'rgb(255,255,0)' +append \\) "
           "\\( -size 64x64 xc:'rgb(255,0,0)' xc:'rgb(0,255,0)' +append \\) -append";
}

// With rows counted downwards as in pixel(), this is the picture of quadrants_command flipped
// along both axes: green has changed places with blue and red with yellow. The samples lie a tenth
// in from the edges, well away from the seams where scaling blends colours.
bool quadrants_mirrored(const picture &p)
{
    return colour_near(at_fraction(p, 0.1, 0.1), 0, 255, 0) && colour_near(at_fraction(p, 0.9, 0.1), 255, 0, 0) &&
           colour_near(at_fraction(p, 0.1, 0.9), 255, 255, 0) && colour_near(at_fraction(p, 0.9, 0.9), 0, 0, 255);
}

// Each member pairs the name inside the archive with the file on disk. Both go into a small Python
// script as literals, the file in raw triple quotes and the name in plain single quotes, so a name
// must not contain a quote or a backslash. The script is written beside the archive and stays
// there.
bool pack_zip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string script = "import zipfile\nz = zipfile.ZipFile(r'''" + path + "''', 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto &[name, file] : members)
        script += "z.write(r'''" + file + "''', '" + name + "')\n";
    script += "z.close()\n";
    const std::string script_path = path + ".pack.py";
    kro_test::write_file(script_path, script);
    return kro_test::run_shell("python3 '" + script_path + "'") == 0;
}

// Adds the attribute behind the first showsplash="0" and keeps that text, so the other edits still
// find theirs. Text without it comes back unchanged and nothing is reported. Call it once per
// configuration: a second call would add the attribute twice to one element.
std::string with_default_show(std::string config_text, const std::string &show_file)
{
    const std::string misc = "showsplash=\"0\"";
    const size_t at = config_text.find(misc);
    if (at != std::string::npos)
        config_text.replace(at, misc.size(), misc + " defaultshowfile=\"" + show_file + "\"");
    return config_text;
}

std::string with_output_window(std::string config_text)
{
    const std::string off = "showoutwin=\"0\"";
    const size_t at = config_text.find(off);
    if (at != std::string::npos)
        config_text.replace(at, off.size(), "showoutwin=\"1\"");
    return config_text;
}

// The settings entry is named by the program's own key function, so the element has the name which
// that function derives from the path. The function gets a copy, and the filename attribute takes
// the path as given.
std::string cached_movie_config(const std::string &movie, const std::string &cache_folder)
{
    std::string path = movie;
    const std::string section = kro_config::sanitize_key(path);
    return "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<filecache usecache=\"2\" abspath=\"" + cache_folder + "/\" relpath=\"cache\" />"
           "<media><mediafilesettings><" + section + " filename=\"" + movie +
           "\" internal_externalcodec=\"internal\" /></mediafilesettings></media>"
           "</Configuration0></KroventisConfiguration20>\n";
}

// Puts the window near the lower right corner, 10 pixels from the right edge and 40 from the
// bottom. On a 1920 by 1080 screen a window of 640 by 480 goes to 1270, 560. It needs the original
// size text, so it works once on a configuration.
std::string with_output_window_size(std::string config_text, int width, int height)
{
    int screen_width = 0, screen_height = 0;
    screen_size(screen_width, screen_height);
    const std::string size = "sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\"";
    const size_t at = config_text.find(size);
    if (at != std::string::npos)
        config_text.replace(at, size.size(),
                            "sizeX=\"" + std::to_string(width) + "\" sizeY=\"" + std::to_string(height) +
                                "\" posX=\"" + std::to_string(screen_width - width - 10) + "\" posY=\"" +
                                std::to_string(screen_height - height - 40) + "\"");
    return config_text;
}

// The mirror and the replies go to the same port, so one listener gets both. With mirror false the
// send attribute and the sending element are left out and only the reply settings remain. The
// output window is on and takes the given size.
std::string osc_movies_config(int port, int reply_port, int width, int height, bool mirror)
{
    const std::string reply = std::to_string(reply_port);
    const std::string text =
        "<?xml version=\"1.0\" ?>\n"
        "<KroventisConfiguration20><Configuration0>"
        "<performance framerate=\"25\" />"
        "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
        "<out showoutwin=\"1\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
        "<osc receive=\"1\"" + std::string(mirror ? " send=\"1\"" : "") + " sendingreply=\"1\">"
        "<load_folders string_array_count=\"1\" item_0=\"movies\" />"
        "<receiving port=\"" + std::to_string(port) + "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" />" +
        (mirror ? "<sending port=\"" + reply + "\" address=\"127.0.0.1\" filter_out=\"+,clip/position\" />" : "") +
        "<sendingreply port=\"" + reply + "\" address=\"127.0.0.1\" />"
        "</osc>"
        "</Configuration0></KroventisConfiguration20>\n";
    return with_output_window_size(text, width, height);
}

// std::to_string writes six decimals, so 0.5 becomes 0.500000 and finer detail is lost. Its
// decimal sign follows the C locale of the test process.
std::string keystone_pivot(double u, double v, double x, double y)
{
    return "<Keystone2Pivot u_coord=\"" + std::to_string(u) + "\" v_coord=\"" + std::to_string(v) +
           "\"><color r=\"1\" g=\"1\" b=\"1\" a=\"1\" /><Pivot scale=\"1\" transX=\"" + std::to_string(x) +
           "\" transY=\"" + std::to_string(y) + "\" transZ=\"0\" /></Keystone2Pivot>";
}

// Collects standard output only; a caller that wants errors hidden or included redirects them in
// the command. The exit status is dropped, so a command that fails without output looks the same
// as one with nothing to say: an empty string.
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

// Moves on by one character after a hit, so overlapping occurrences count: "aa" is found twice in
// "aaa".
size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool on_path(const std::string &program)
{
    return kro_test::run_shell("command -v '" + program + "' >/dev/null") == 0;
}

namespace {

// Asking for a property that a window lacks still succeeds and reports type 0, so the type decides
// and not the return value.
bool has_property(Display *display, Window w, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    const bool found = XGetWindowProperty(display, w, property, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                          &after, &data) == Success &&
                       type != 0;
    if (data)
        XFree(data);
    return found;
}

// XQueryTree lists children from the bottom of the stack to the top, and this order is kept. A
// window that has gone gives an empty list, provided the caller holds an x_errors_ignored.
std::vector<Window> children_in(Display *display, Window w)
{
    Window root_back, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, w, &root_back, &parent, &children, &count) && children)
        out.assign(children, children + count);
    if (children)
        XFree(children);
    return out;
}

// The applications' top-level windows, bottom of the stack first: the root's
// children, or under a window manager that reparents them the clients inside
// its frames (found by the properties a client carries).
std::vector<Window> client_windows(Display *display)
{
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    const Atom pid = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<Window> found;
    // Stops at the first window on a branch that carries a client property, so a program's inner
    // windows are not listed as windows of their own. The root's children are depth 1 and the
    // search ends at depth 4, which keeps it from walking through deep widget trees.
    std::function<bool(Window, int)> search = [&](Window w, int depth) {
        if (has_property(display, w, wm_state) || has_property(display, w, pid)) {
            found.push_back(w);
            return true;
        }
        // The operator |= evaluates its right side every time, so the search visits the remaining
        // children after a hit. With || a frame holding several clients would yield only the
        // first.
        bool any = false;
        if (depth < 4)
            for (Window child : children_in(display, w))
                any |= search(child, depth + 1);
        return any;
    };
    for (Window top : children_in(display, DefaultRootWindow(display)))
        if (!search(top, 1))
            found.push_back(top);  // a window of no client: listed as the root shows it
    return found;
}

// Prefers the UTF-8 title and falls back to the older WM_NAME when that is missing or empty. The
// length 1024 counts 32-bit units, so up to 4096 bytes of title are read.
std::string name_of(Display *display, Window w)
{
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, w, net_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data && type == utf8)
        name.assign(reinterpret_cast<char *>(data), items);
    if (data)
        XFree(data);
    if (name.empty()) {
        char *plain = nullptr;
        if (XFetchName(display, w, &plain) && plain)
            name = plain;
        if (plain)
            XFree(plain);
    }
    return name;
}

// Each call opens its own connection and lists windows bottom of the stack first, an order the
// waits inherit when several windows match. A window that closes during the listing is left out.
// The XSync stands inside the scope of quiet so that late errors still meet the lenient handler.
std::vector<x_window> top_level_windows()
{
    std::vector<x_window> out;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return out;
    {
        x_errors_ignored quiet;
        for (Window w : client_windows(display)) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, w, &a))
                continue;
            out.push_back({window_id(w), name_of(display, w), a.width, a.height});
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
    return out;
}

}  // namespace

// An empty id means the applications' top-level windows, found through Xlib; otherwise the direct
// children of the window are read from xwininfo's listing. An unknown parent gives an empty list.
std::vector<x_window> children_of(const std::string &parent)
{
    if (parent.empty())
        return top_level_windows();
    std::vector<x_window> found;
    std::istringstream tree(command_output("xwininfo -id " + parent + " -children 2>/dev/null"));
    // Takes the id, the quoted name and the size before the first offset: a line with 0x1e00007
    // "Canvas" and 800x600+0+0 gives that id, Canvas, 800 and 600. A line saying (has no name)
    // leaves the third group unset, which reads as an empty name.
    static const std::regex line(R"(^\s+(0x[0-9a-f]+) (\"([^\"]*)\"|\(has no name\)).*\s(\d+)x(\d+)[+-])");
    for (std::string text; std::getline(tree, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            found.push_back({m[1].str(), m[3].str(), std::stoi(m[4].str()), std::stoi(m[5].str())});
    }
    return found;
}

std::vector<x_window> windows_of(pid_t pid)
{
    std::vector<x_window> found;
    for (const x_window &w : children_of(""))
        if (owned_by(w.id, pid))
            found.push_back(w);
    return found;
}

// Goes by the _NET_WM_PID property that a program sets on its own windows, so a window without it
// belongs to nobody here.
bool owned_by(const std::string &id, pid_t pid)
{
    return command_output("xprop -id " + id + " _NET_WM_PID 2>/dev/null").find("= " + std::to_string(pid)) !=
           std::string::npos;
}

// IsViewable means that the window and its ancestors are mapped, not that nothing covers it. A
// closed window makes xwininfo print nothing to standard output and so counts as not viewable,
// which answer_dialog uses to see that a dialog has gone.
bool viewable(const std::string &id)
{
    return command_output("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

x_window wait_for_window(program_run &run, const std::string &name, int seconds)
{
    const auto deadline = after_seconds(seconds);
    while (clock_type::now() < deadline && run.running()) {
        for (const x_window &w : windows_of(run.id()))
            if (w.name == name && viewable(w.id))
                return w;
        pause_ms(100);
    }
    return {};
}

// rfind with start position 0 can match only at the very beginning, so this is a prefix test that
// does not search the rest of the title.
x_window wait_for_window_starting(program_run &run, const std::string &prefix, int seconds)
{
    const auto deadline = after_seconds(seconds);
    while (clock_type::now() < deadline && run.running()) {
        for (const x_window &w : windows_of(run.id()))
            if (w.name.rfind(prefix, 0) == 0 && viewable(w.id))
                return w;
        pause_ms(100);
    }
    return {};
}

// Unlike its two siblings this one looks before it tests the deadline, so with 0 seconds it still
// makes one pass.
x_window wait_for_window_containing(program_run &run, const std::string &text, int seconds)
{
    const auto deadline = after_seconds(seconds);
    do {
        for (const x_window &w : windows_of(run.id()))
            if (w.name.find(text) != std::string::npos && viewable(w.id))
                return w;
        pause_ms(100);
    } while (clock_type::now() < deadline && run.running());
    return {};
}

// The --sync waits until the window really has the focus; keys sent earlier would go to the window
// that had it before. The keys are in xdotool's notation, several separated by spaces, as in
// "ctrl+s Return".
void press_keys(const x_window &window, const std::string &keys)
{
    xdotool("windowfocus --sync " + window.id);
    xdotool("key --clearmodifiers " + keys);
}

// Works by keys alone: F10, Left, then Up count times and Return, so a count of 3 sends "Up Up Up
// Return". The half second before the second and third step gives the menus time to open; keys
// that come too soon would be lost or go elsewhere.
void pick_settings_item_from_the_end(const x_window &main_window, int count)
{
    xdotool("windowfocus --sync " + main_window.id);
    xdotool("key F10");
    xdotool("sleep 0.5 key Left");
    std::string ups;
    for (int i = 0; i < count; ++i)
        ups += " Up";
    xdotool("sleep 0.5 key" + ups + " Return");
}

// Compares ids and not titles, so a second window with a known title is still new. The list of
// known windows has to be taken before the action that opens the new one, or that window counts as
// old.
x_window wait_for_new_window(program_run &run, const std::vector<x_window> &known, int seconds)
{
    const auto deadline = after_seconds(seconds);
    while (clock_type::now() < deadline && run.running()) {
        for (const x_window &w : windows_of(run.id())) {
            bool old = false;
            for (const x_window &k : known)
                old |= k.id == w.id;
            if (!old && viewable(w.id))
                return w;
        }
        pause_ms(100);
    }
    return {};
}

x_window wait_for_canvas(program_run &run, int seconds)
{
    const auto deadline = after_seconds(seconds);
    x_window settling;
    // Counts repeats of the same id and size. The first sighting sets it to 0 and the canvas is
    // returned at the fourth repeat, so five equal sightings with 100 ms pauses between them, at
    // least 400 ms. A different size or window starts the count again.
    int settled = 0;
    while (clock_type::now() < deadline && run.running()) {
        for (const x_window &top : children_of("")) {
            if (top.name.rfind("Kroventis Taravox", 0) != 0 || !owned_by(top.id, run.id()) || !viewable(top.id))
                continue;
            // The canvas has no name to go by, so the child with the largest area is taken. The
            // minimum of 900 by 600 passes over a window whose contents have not yet grown to
            // their working size.
            x_window best;
            for (const x_window &child : children_of(top.id))
                if (child.width * child.height > best.width * best.height)
                    best = child;
            if (best.id.empty() || best.width < 900 || best.height < 600 || !viewable(best.id))
                continue;
            // A window manager may still change the size it mapped the
            // window at: the canvas is taken once its size has held a while.
            if (best.width == settling.width && best.height == settling.height && best.id == settling.id &&
                ++settled >= 4)
                return best;
            if (best.id != settling.id || best.width != settling.width || best.height != settling.height)
                settled = 0;
            settling = best;
        }
        pause_ms(100);
    }
    return {};
}

// Returns an empty string on success and otherwise says which window was missing. The time applies
// to each wait separately, so the whole call can take twice as long.
std::string wait_for_output_and_canvas(program_run &run, x_window &output, x_window &canvas, int seconds)
{
    output = wait_for_window(run, "Kroventis Output Window", seconds);
    if (output.id.empty())
        return "the output window never came";
    canvas = wait_for_canvas(run, seconds);
    return canvas.id.empty() ? "the main canvas never came" : "";
}

// Sends the message a window manager sends for its close button. It is a request: the program may
// ask a question first or keep the window open, and this function returns without waiting for
// either.
void request_close(const std::string &id)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window_number(id);
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, e.xclient.window, False, NoEventMask, &e);
    XFlush(display);
    XCloseDisplay(display);
}

// Rows count from the top, three bytes per pixel. In a picture 100 wide, pixel (2, 1) starts at
// byte (1 * 100 + 2) * 3 = 306. A position outside throws, and so does a failed screenshot, which
// keeps its width and height but has no bytes.
colour picture::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        throw std::out_of_range("pixel outside the picture");
    const size_t at = (size_t(y) * width + x) * 3;
    return {uint8_t(rgb.at(at)), uint8_t(rgb.at(at + 1)), uint8_t(rgb.at(at + 2))};
}

// The right and lower bounds are exclusive and nothing is clipped, so the caller keeps the
// rectangle inside the picture, as tesseract_text does.
std::string picture::region(int x0, int y0, int x1, int y1) const
{
    std::string out;
    for (int y = y0; y < y1; ++y)
        out += rgb.substr((size_t(y) * width + x0) * 3, size_t(x1 - x0) * 3);
    return out;
}

picture screenshot(const x_window &window)
{
    // The size now, not when the window was found: a window may be mapped
    // before it gets its final size.
    picture p;
    std::istringstream info(command_output("xwininfo -id " + window.id + " 2>/dev/null"));
    for (std::string line; std::getline(info, line);) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^\s*Width: (\d+))")))
            p.width = std::stoi(m[1].str());
        if (std::regex_search(line, m, std::regex(R"(^\s*Height: (\d+))")))
            p.height = std::stoi(m[1].str());
    }
    kro_test::temp_dir folder("kro_e2e_shot");
    const std::string file = folder.file("shot.rgb");
    kro_test::run_shell("import -window " + window.id + " -depth 8 rgb:" + file + " 2>/dev/null");
    p.rgb = kro_test::read_file(file);
    // The size and the pixels come from two separate commands. If the window was resized in
    // between, or import failed, the byte count does not match and rows would be read askew, so
    // the pixels are dropped. Callers test rgb.empty() for this.
    if (p.rgb.size() != size_t(p.width) * p.height * 3)
        p.rgb.clear();
    return p;
}

namespace {

// The rectangle's text as tesseract reads it in the page mode, the picture
// first converted with ImageMagick's options.
std::string tesseract_text(const picture &p, int x0, int y0, int x1, int y1, const std::string &convert_options,
                           int page_mode)
{
    // Clipping comes first because region() does not check its bounds. A rectangle that lies
    // wholly outside becomes empty here and gives no text without starting a command.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, p.width);
    y1 = std::min(y1, p.height);
    if (x1 <= x0 || y1 <= y0)
        return "";
    kro_test::temp_dir folder("kro_e2e_text");
    const std::string raw = folder.file("part.rgb"), enlarged = folder.file("part.png");
    kro_test::write_file(raw, p.region(x0, y0, x1, y1));
    // One thread each: on a busy machine the OpenMP threads of both wait for
    // one another by spinning, and a read that takes a second alone takes
    // minutes.
    kro_test::run_shell("MAGICK_THREAD_LIMIT=1 convert -size " + std::to_string(x1 - x0) + "x" +
                        std::to_string(y1 - y0) + " -depth 8 rgb:" + raw + " " + convert_options + " " + enlarged +
                        " 2>/dev/null");
    std::string text = command_output("OMP_THREAD_LIMIT=1 tesseract " + enlarged + " stdout --psm " +
                                      std::to_string(page_mode) + " 2>/dev/null");
    // Tesseract ends its output with a line break and often a form feed. Trimming both ends lets
    // callers compare the text directly; blanks between words and lines stay.
    const size_t first = text.find_first_not_of(" \t\r\n\f");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n\f") - first + 1);
}

}  // namespace

// Page mode 6 reads the rectangle as one block of text, which may have several lines. The point
// filter enlarges four times without blurring, so small letters keep hard edges.
std::string read_text(const picture &p, int x0, int y0, int x1, int y1)
{
    return tesseract_text(p, x0, y0, x1, y1, "-filter point -resize 400%", 6);
}

std::string read_line(const picture &p, int x0, int y0, int x1, int y1)
{
    if (x0 < 0 || y0 < 0 || x0 >= p.width || y0 >= p.height)
        return "";
    // The border takes the colour of the rectangle's upper left pixel, so that pixel must show
    // background and not a letter. The bounds check above is needed because pixel() throws outside
    // the picture.
    const colour c = p.pixel(x0, y0);
    const std::string background =
        "'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")'";
    // The border gives the letters room, negating turns light text on dark into dark on light, and
    // the level step makes everything up to 10 percent black and everything from 60 percent white.
    // Page mode 7 then reads a single line.
    return tesseract_text(p, x0, y0, x1, y1,
                          "-bordercolor " + background +
                              " -border 4 -resize 300% -colorspace gray -negate -level 10%,60%",
                          7);
}

// The condition sees complete screenshots only and is called once for each, in order, so it may
// keep state between calls. Returned is the very picture that met it, and an empty one if the time
// ran out or the program ended.
picture wait_for(program_run &run, const x_window &window, const std::function<bool(const picture &)> &condition,
                 int seconds)
{
    const auto deadline = after_seconds(seconds);
    while (clock_type::now() < deadline && run.running()) {
        picture p = screenshot(window);
        if (!p.rgb.empty() && condition(p))
            return p;
        pause_ms(200);
    }
    return {};
}

void screen_size(int &width, int &height)
{
    // These values stay when xdotool is missing or prints something other than two positive
    // numbers.
    width = 1920;
    height = 1080;
    if (FILE *pipe = popen("xdotool getdisplaygeometry 2>/dev/null", "r")) {
        int w = 0, h = 0;
        if (std::fscanf(pipe, "%d %d", &w, &h) == 2 && w > 0 && h > 0) {
            width = w;
            height = h;
        }
        pclose(pipe);
    }
}

// The result is dropped, so a failed xdotool call shows only when a later wait does not see its
// effect.
void xdotool(const std::string &arguments) { kro_test::run_shell("xdotool " + arguments + " 2>/dev/null"); }

void move_to(const x_window &window, int x, int y)
{
    xdotool("mousemove --window " + window.id + " " + std::to_string(x) + " " + std::to_string(y));
}

// Types the text and confirms it until the dialog is no longer viewable, in up to five attempts.
// Selecting everything first makes a repeated attempt replace the text of the one before. Each
// attempt polls 200 times with pauses of 100 ms, so at least 20 seconds pass before the next. The
// text stands in single quotes and must contain none.
bool answer_dialog(program_run &run, const x_window &dialog, const std::string &text)
{
    pause_ms(500);
    bool gone = false;
    for (int attempt = 0; attempt < 5 && !gone && run.running(); ++attempt) {
        xdotool("windowfocus --sync " + dialog.id);
        xdotool("key --clearmodifiers ctrl+a");
        xdotool("type --delay 50 '" + text + "'");
        pause_ms(300);
        xdotool("key --clearmodifiers Return");
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = !viewable(dialog.id);
            if (!gone)
                pause_ms(100);
        }
    }
    return gone;
}

void click(const x_window &window, int x, int y)
{
    move_to(window, x, y);
    xdotool("mousedown 1");
    // At the 20 frames per second of main_canvas_config a frame lasts 50 ms, so the button stays
    // down for about two frames and a program that looks once a frame can see it.
    pause_ms(100);
    xdotool("mouseup 1");
}

// Moves in eight steps with pauses, so the program gets a series of motions and not one jump.
// Multiplying before dividing makes the last step land exactly on the target: from 100 to 150 the
// first step gives 106 and the eighth 150.
void keystone_drag(const x_window &window, int x0, int y0, int x1, int y1)
{
    move_to(window, x0, y0);
    xdotool("mousedown 1");
    for (int i = 1; i <= 8; ++i) {
        usleep(60000);
        move_to(window, x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
    }
    usleep(150000);
    xdotool("mouseup 1");
}

keystone_tab open_keystone_tab(program_run &run, const x_window &canvas)
{
    const canvas_units units(canvas);
    auto orange = [](const colour &c) { return c.r > 200 && c.g > 120 && c.g < 200 && c.b < 60; };
    // The side panel's orange loop gives the panel, the saturated pixels
    // above it the output area.
    const int page_x1 = units.x(8.5), tab_row = canvas.height - 1 - 45;
    // The check below writes into seen for every picture, including those it then refuses. It is
    // copied to found only after a wait has succeeded, so a half-measured layout is never
    // returned.
    keystone_tab found, seen;
    auto shown = [&](const picture &p) {
        if (p.width != canvas.width || p.height != canvas.height)
            return false;
        std::vector<int> rows;
        // The lowest 58 rows are left out. The tab row that gets clicked, 45 pixels above the last
        // row, lies within them and could otherwise be taken for an edge of the panel.
        for (int y = 0; y < canvas.height - 58; ++y) {
            int count = 0;
            for (int x = 0; x < page_x1; ++x)
                count += orange(p.pixel(x, y));
            if (count > page_x1 * 0.45)
                rows.push_back(y);
        }
        // The loop's upper and lower edges must both be there and at least 40 pixels apart; a
        // single orange bar does not count as the panel.
        if (rows.size() < 2 || rows.back() - rows.front() < 40)
            return false;
        seen.tab_bottom = rows.front();
        int x0 = -1, x1 = -1;
        for (int x = 0; x < page_x1; ++x)
            if (orange(p.pixel(x, rows.back()))) {
                x0 = x0 < 0 ? x : x0;
                x1 = x;
            }
        seen.panel_x0 = x0;
        // The lower edge of the loop is taken as 20 units long. From pixel 50 to pixel 649 it is
        // 600 pixels, which makes a unit 30 pixels.
        seen.unit = (x1 - x0 + 1) / 20.0;
        // The box starts inside out, with its minimum far right and its maximum at -1. If no
        // coloured pixel is found, the differences in the final test are negative and the picture
        // is refused.
        seen.area_x0 = seen.area_y0 = 1 << 30;
        seen.area_x1 = seen.area_y1 = -1;
        for (int y = 0; y < seen.tab_bottom - int(1.3 * seen.unit); ++y)
            for (int x = 0; x < page_x1; ++x) {
                const colour c = p.pixel(x, y);
                // The spread between the strongest and weakest channel separates colours from
                // black, white and grey of any brightness.
                if (std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 60) {
                    seen.area_x0 = std::min(seen.area_x0, x);
                    seen.area_x1 = std::max(seen.area_x1, x);
                    seen.area_y0 = std::min(seen.area_y0, y);
                    seen.area_y1 = std::max(seen.area_y1, y);
                }
            }
        return seen.area_x1 - seen.area_x0 > 40 && seen.area_y1 - seen.area_y0 > 20;
    };
    for (int attempt = 0; attempt < 3 && !found.shown(); ++attempt) {
        // 2.5 sixths of the page width is the middle of the third of six equal parts. If the page
        // does not appear within 20 seconds the click is repeated, up to three times in all.
        click(canvas, units.x(8.5 / 6 * 2.5), tab_row);
        if (!wait_for(run, canvas, shown, 20).rgb.empty())
            found = seen;
    }
    return found;
}

// The source's own connection and its one-pixel window, which owns the
// selection the target reads the file list from.
struct xdnd_source::connection {
    Display *display = nullptr;
    Window window = 0;
    // The list that answer() hands out. drop() fills it before taking the selection, and it has to
    // stay as it is until the target has finished reading.
    std::string uri;
    Atom xdnd_aware, xdnd_enter, xdnd_leave, xdnd_position, xdnd_status, xdnd_drop, xdnd_finished, xdnd_selection,
        action_copy, uri_list, net_wm_pid;

    connection() : display(XOpenDisplay(nullptr))
    {
        // Without a display the window stays 0 and the atoms stay unset, so ready() has to be
        // asked before anything else is called.
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const struct {
            Atom *atom;
            const char *name;
        } atoms[] = {{&xdnd_aware, "XdndAware"},         {&xdnd_enter, "XdndEnter"},
                     {&xdnd_leave, "XdndLeave"},         {&xdnd_position, "XdndPosition"},
                     {&xdnd_status, "XdndStatus"},       {&xdnd_drop, "XdndDrop"},
                     {&xdnd_finished, "XdndFinished"},   {&xdnd_selection, "XdndSelection"},
                     {&action_copy, "XdndActionCopy"},   {&uri_list, "text/uri-list"},
                     {&net_wm_pid, "_NET_WM_PID"}};
        for (const auto &a : atoms)
            *a.atom = XInternAtom(display, a.name, False);
    }
    ~connection()
    {
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    // Reads a property that holds a single 32-bit number. Missing properties, other formats and
    // longer values give -1, which is below any process number or protocol version the callers
    // compare with.
    long property_card(Window w, Atom property)
    {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        long value = -1;
        if (XGetWindowProperty(display, w, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && format == 32)
            value = *reinterpret_cast<long *>(data);
        if (data)
            XFree(data);
        return value;
    }

    // The XdndAware property holds the protocol version the window supports; a window without it
    // gives -1 and fails the test too.
    bool takes_drops(Window w) { return property_card(w, xdnd_aware) >= 3; }

    // Of the process's visible windows that accept drops it takes the one with the largest area,
    // so small tool windows do not win over the main one. Returns 0 when there is none.
    Window drop_window_of(pid_t pid)
    {
        Window found = 0;
        long largest = 0;
        x_errors_ignored quiet;
        for (Window w : client_windows(display)) {
            if (property_card(w, net_wm_pid) != long(pid) || !takes_drops(w))
                continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable)
                continue;
            if (long(a.width) * a.height > largest) {
                largest = long(a.width) * a.height;
                found = w;
            }
        }
        XSync(display, False);
        return found;
    }

    // The window itself or the nearest of its ancestors that takes drops; 0
    // when none does.
    Window drop_target(Window w)
    {
        const Window root = DefaultRootWindow(display);
        // The caller may name an inner window, such as the canvas, while XdndAware usually sits on
        // the top-level window around it, so the search goes upwards.
        while (w && w != root) {
            if (takes_drops(w))
                return w;
            Window root_back, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, w, &root_back, &parent, &children, &count))
                return 0;
            if (children)
                XFree(children);
            w = parent;
        }
        return 0;
    }

    // A client message carries five longs; values beyond the ones given stay 0 from the memset,
    // and more than five must not be passed. The flush is needed because the event would otherwise
    // wait in the connection's buffer.
    void send(Window target, Atom type, std::initializer_list<long> values)
    {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.display = display;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        int i = 0;
        for (long v : values)
            e.xclient.data.l[i++] = v;
        XSendEvent(display, target, False, NoEventMask, &e);
        XFlush(display);
    }

    // Serves the selection while waiting for the client message.
    bool wait_for_message(Atom type, XEvent &out, int seconds = 10)
    {
        const auto deadline = after_seconds(seconds);
        while (clock_type::now() < deadline) {
            // The target asks for the file list before it reports that it has finished. If
            // requests were not answered here, both sides would wait for each other until the time
            // ran out. Client messages of another type are discarded, such as a late status while
            // waiting for the end.
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type == SelectionRequest)
                    answer(e.xselectionrequest);
                else if (e.type == ClientMessage && e.xclient.message_type == type) {
                    out = e;
                    return true;
                }
            }
            pause_ms(5);
        }
        return false;
    }

    // Writes the data into the requestor's property first and sends the notice afterwards, since
    // the notice tells the target to read it. For a type other than the file list the property
    // stays None, which is how a refusal is expressed.
    void answer(const XSelectionRequestEvent &request)
    {
        XEvent reply;
        std::memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == uri_list) {
            XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(uri.data()), int(uri.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    // Plays the source's side of the XDND exchange: enter, positions until accepted, drop, then
    // the wait for the end. Returns an empty string on success and otherwise the step that failed.
    std::string drop(Window over, const std::vector<std::string> &files, int x, int y)
    {
        const Window target = drop_target(over);
        if (!target)
            return "no window there takes drops";
        int root_x = 0, root_y = 0;
        Window child;
        // The caller's position is relative to its window, but XdndPosition carries coordinates on
        // the root window.
        XTranslateCoordinates(display, over, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
        uri.clear();
        for (const std::string &file : files)
            uri += "file://" + file + "\r\n";
        // Ownership comes before the enter message, because the target may ask for the data as
        // soon as it knows of the drag.
        XSetSelectionOwner(display, xdnd_selection, window, CurrentTime);

        // The top byte of the second value is the protocol version, 5. Its lowest bit is 0, which
        // says that the types are listed in the message itself, here just the file list.
        send(target, xdnd_enter, {long(window), 5l << 24, long(uri_list), 0, 0});
        // Moved over the window until it accepts, as a hand would do.
        bool accepted = false;
        for (int i = 0; i < 50 && !accepted; ++i) {
            // Root x goes into the upper 16 bits and y into the lower: 300, 200 becomes 300 *
            // 65536 + 200 = 19661000. Adding i % 3 shifts x by up to two pixels, so successive
            // messages differ in position.
            send(target, xdnd_position,
                 {long(window), 0, (long(root_x + i % 3) << 16) | long(root_y), CurrentTime, long(action_copy)});
            XEvent status;
            if (!wait_for_message(xdnd_status, status, 2))
                return "no XdndStatus";
            accepted = status.xclient.data.l[1] & 1;
            if (!accepted)
                pause_ms(100);
        }
        if (!accepted) {
            // Tells the target that the drag is over, so it does not go on showing it or wait for
            // a drop.
            send(target, xdnd_leave, {long(window), 0, 0, 0, 0});
            return "drop refused";
        }
        send(target, xdnd_drop, {long(window), 0, CurrentTime, 0, 0});
        XEvent finished;
        if (!wait_for_message(xdnd_finished, finished))
            return "no XdndFinished";
        return "";
    }
};

xdnd_source::xdnd_source() : x(std::make_unique<connection>()) {}
xdnd_source::~xdnd_source() = default;

bool xdnd_source::ready() const { return x->display != nullptr; }

// Looks at least once, even with 0 seconds. It knows only the process number, so if the program
// has ended it still waits until the deadline.
std::string xdnd_source::wait_for_drop_window(pid_t pid, int seconds)
{
    const auto deadline = after_seconds(seconds);
    while (ready()) {
        if (const Window found = x->drop_window_of(pid))
            return window_id(found);
        if (clock_type::now() >= deadline)
            break;
        pause_ms(50);
    }
    return "";
}

std::string xdnd_source::drop(const std::string &window, const std::vector<std::string> &files, int x_at, int y_at)
{
    if (!ready())
        return "no X display";
    return x->drop(window_number(window), files, x_at, y_at);
}

std::string xdnd_source::drop(const std::string &window, const std::vector<std::string> &files)
{
    if (!ready())
        return "no X display";
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x->display, window_number(window), &attributes))
        return "no such window";
    return x->drop(window_number(window), files, attributes.width / 2, attributes.height / 2);
}

namespace {
bool white(const colour &c) { return c.r == 255 && c.g == 255 && c.b == 255; }
}  // namespace

// Leaves x at -1 when no button is found, so callers should test x; y may already be set by then.
// The search covers the lower half of the picture and expects a purely white background around the
// button.
void find_encoder_run_button(const picture &shot, int &x, int &y)
{
    x = y = -1;
    // Upwards from the bottom: the status bar, then the button row, whose
    // leftmost non-white pixel lies well inside the window (the job list's
    // border starts near the left edge).
    int top = -1, bottom = -1;
    for (int row = shot.height - 1; row > shot.height / 2; --row) {
        int first = -1;
        for (int col = 0; col < shot.width && first < 0; ++col)
            if (!white(shot.pixel(col, row)))
                first = col;
        // A wholly white row leaves first at -1 and is no button row. Scanning upwards, if rows
        // 560 to 540 qualify and 539 does not, bottom is 560, top is 540 and y becomes 550.
        const bool button_row = first > shot.width / 4;
        if (button_row && bottom < 0)
            bottom = row;
        if (!button_row && bottom >= 0) {
            top = row + 1;
            break;
        }
    }
    if (bottom < 0 || top < 0)
        return;
    y = (top + bottom) / 2;
    int start = -1, end = -1;
    // Takes the first unbroken run of non-white pixels in the middle row, so with several buttons
    // side by side the leftmost one is found. The run must end before the picture's edge.
    for (int col = 0; col < shot.width; ++col) {
        const bool ink = !white(shot.pixel(col, y));
        if (ink && start < 0)
            start = col;
        if (!ink && start >= 0) {
            end = col;
            break;
        }
    }
    if (start >= 0 && end > start)
        x = (start + end) / 2;
}

// Picks the two numbers after each livesign, in the order received: the text livesign" 3 -1 gives
// the pair 3 and -1. The quotation mark is optional.
std::vector<std::pair<long, long>> livesigns_in(const std::string &oscdump_text)
{
    std::vector<std::pair<long, long>> signs;
    const std::regex livesign("livesign\"? (-?[0-9]+) (-?[0-9]+)");
    for (auto it = std::sregex_iterator(oscdump_text.begin(), oscdump_text.end(), livesign);
         it != std::sregex_iterator(); ++it)
        signs.emplace_back(std::atol((*it)[1].str().c_str()), std::atol((*it)[2].str().c_str()));
    return signs;
}

// Returns an empty string on success and otherwise the reason. The picture must have a saturated
// colour at the sampled point, since that is how its arrival is recognised; a grey one would run
// into the 30 second limit.
std::string put_picture_on_track_1(program_run &run, const x_window &canvas, const std::string &picture_file)
{
    const canvas_units units(canvas);
    xdnd_source source;
    if (!source.ready())
        return "the X display cannot be opened";
    int drop_x = 0, drop_y = 0;
    first_clip_drop_point(units, drop_x, drop_y);
    const std::string dropped = source.drop(canvas.id, {picture_file}, drop_x, drop_y);
    if (!dropped.empty())
        return dropped;
    const picture shown = wait_for(
        run, canvas,
        [&](const picture &p) { return p.width == canvas.width && is_saturated(p.pixel(units.x(2.2), units.y(4))); },
        30);
    if (shown.rgb.empty())
        return "the clip never showed its picture";
    // Comes to 3.8 units across and 5.86 up, near the upper right corner of the new clip. The
    // click has to wait for the picture, or there may be no clip yet to take it.
    click(canvas, units.x(0.2 + 3.49 + 0.11), units.y(2.0 + 3.75 + 0.11));
    return "";
}

// Draws the frame number as eight vertical bars, bar X white when bit X is set: frame 5 has bars 0
// and 2 white. Ten seconds at 25 frames make 250 frames, fewer than the 256 that eight bits can
// tell apart, so no number repeats. Scaling by nearest neighbour keeps the bars sharp.
// shown_number reads them back.
bool make_numbered_movie(const std::string &path, const std::string &codec, int width, int height)
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i nullsrc=s=8x8:r=25:d=10 -vf "
        "\"geq=lum='255*mod(floor(N/pow(2\\,X))\\,2)':cb=128:cr=128,scale=" + std::to_string(width) + ":" +
        std::to_string(height) + ":flags=neighbor\" " + codec + " '" + path + "'";
    return kro_test::run_shell(command) == 0;
}

// Returns the share of pixels, from 0 to 1, in which some channel differs by more than 24, a
// margin for rounding and compression. The break counts a pixel once however many channels differ.
// Pictures of different size count as wholly different.
double differing_share(const picture &a, const picture &b)
{
    if (a.rgb.empty() || a.width != b.width || a.height != b.height)
        return 1;
    size_t differing = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int((unsigned char)a.rgb[i + c]) - int((unsigned char)b.rgb[i + c])) > 24) {
                ++differing;
                break;
            }
    return double(differing) / double(a.width * a.height);
}

// Samples the middle of each of the eight bars at half height. Bars 0 and 2 bright give 1 + 4 = 5.
// A bar between dark and bright, above 80 and up to 170, gives -1, because a blend of two frames
// has no number.
int shown_number(const picture &p)
{
    int number = 0;
    for (int k = 0; k < 8; ++k) {
        const colour c = p.pixel(int((k + 0.5) * p.width / 8), p.height / 2);
        const int level = (c.r + c.g + c.b) / 3;
        if (level > 170)
            number |= 1 << k;
        else if (level > 80)
            return -1;
    }
    return number;
}

// --- programs and peers in network namespaces

background_process::background_process(const std::string &command, const std::string &out) : out_path(out)
{
    pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The exec makes the command take the shell's place, so pid is the command itself and
        // waitpid waits for it and not for a shell around it. Standard output and errors share one
        // file.
        execl("/bin/sh", "sh", "-c", ("exec " + command + " > '" + out + "' 2>&1").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
}

background_process::~background_process()
{
    // Signals the whole group made by setpgid, so helpers the command has started end as well. The
    // wait has no time limit and relies on the command ending on SIGTERM.
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Enters the namespace, forks the program there and goes back. setns changes only the calling
// thread, and the child inherits its namespace at the fork. The handle on the old namespace has to
// be opened first, as it is the way back. Returns null with a test failure when the namespace
// cannot be entered, which needs root rights.
std::unique_ptr<program_run> start_in_namespace(const std::string &ns, const std::string &work,
                                                const std::string &resources)
{
    const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int inside = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || inside < 0 || setns(inside, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot enter " << ns;
        if (home >= 0)
            close(home);
        if (inside >= 0)
            close(inside);
        return nullptr;
    }
    auto program = std::make_unique<program_run>(work, resources);
    setns(home, CLONE_NEWNET);
    close(inside);
    close(home);
    return program;
}

background_command::background_command(const std::string &command)
{
    // popen does not tell the process number, so the shell prints its own as the first line and
    // then becomes the command, which keeps that number.
    pipe = popen(("echo $$; exec " + command).c_str(), "r");
    char first[64];
    if (pipe && fgets(first, sizeof first, pipe))
        id = pid_t(std::atol(first));
    // The thread starts only after the number has been read, so the pipe has one reader at a time.
    // Each line gets the time at which it was read; a command that buffers its output therefore
    // shows later times. Lines of 1024 characters or more are stored in pieces.
    if (pipe)
        reader = std::thread([this] {
            char line[1024];
            while (fgets(line, sizeof line, pipe)) {
                std::lock_guard<std::mutex> guard(lock);
                lines.push_back({std::chrono::steady_clock::now(), line});
            }
        });
}

// The order matters: ending the command closes the pipe, which makes the reader's fgets return and
// the join possible. Closing the pipe before the join would take the stream away from a thread
// still reading it. The test of id keeps kill from being called with 0, which would signal the
// test's own group.
background_command::~background_command()
{
    if (id > 0)
        kill(id, SIGTERM);
    if (reader.joinable())
        reader.join();
    if (pipe)
        pclose(pipe);
}

std::vector<std::chrono::steady_clock::time_point> background_command::times_of(const std::string &text)
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto &entry : lines)
        if (entry.second.find(text) != std::string::npos)
            times.push_back(entry.first);
    return times;
}

// Returns copies made under the lock, so the caller can go through them while the reader thread
// goes on adding lines.
std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>>
background_command::lines_with(const std::string &text)
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> found;
    for (const auto &entry : lines)
        if (entry.second.find(text) != std::string::npos)
            found.push_back(entry);
    return found;
}

std::string background_command::text()
{
    std::lock_guard<std::mutex> guard(lock);
    std::string all;
    for (const auto &entry : lines)
        all += entry.second;
    return all;
}

}  // namespace kro_e2e
