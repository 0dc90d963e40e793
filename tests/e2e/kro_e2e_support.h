#pragma once
// What the end-to-end tests share: the real program started in folders of its
// own, its windows found under the X server of $DISPLAY, screenshots of them,
// the pointer driven with xdotool, and files dropped on it by XDND as a file
// manager drops them. Window ids are written as xwininfo writes them
// ("0x400001"), the form xprop, xdotool and import take.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace kro_e2e {

// A window manager (openbox) managing the display of $DISPLAY while the
// object lives. None is started when one already manages the display.
// When $KRO_E2E_WINDOW_MANAGER names one, every test of the program runs
// under it: the test program starts one for its whole run.
class window_manager {
public:
    window_manager();
    ~window_manager();
    window_manager(const window_manager &) = delete;
    window_manager &operator=(const window_manager &) = delete;
    // Whether a window manager manages the display (ours or another).
    static bool managing();
    // Whether this object started the one that manages it.
    bool started() const { return pid > 0; }

private:
    pid_t pid = -1;
};

// Base of the fixtures that start the program: every test gets a fresh
// working folder and a copy of the build's resources whose config folder
// holds nothing but config.xml with the fixture's text. Without an X display
// the test is skipped (a SetUp of its own calls this one first and returns
// when IsSkipped()).
class program_test : public ::testing::Test {
protected:
    explicit program_test(std::string config_text);
    void SetUp() override;

    const std::string &work() const { return work_dir->path(); }
    const std::string &resources() const { return resources_dir->path(); }
    // A file of the resources' config folder.
    std::string config(const std::string &name) const;
    // A picture of one colour in the working folder (make_picture below);
    // its path. A failure fails the test.
    std::string make_picture(const std::string &name, const std::string &colour_spec, int w, int h) const;

private:
    std::string config_text;
    std::unique_ptr<kro_test::temp_dir> work_dir, resources_dir;
};

// One run of Kroventis (or another program of the build) in the working
// folder, with KROVENTIS_RESOURCES set and its stdout and stderr in files of
// the working folder (fresh ones for every run). Killed when the object goes,
// unless it has ended.
class program_run {
public:
    program_run(const std::string &work, const std::string &resources, const std::string &program_name = "Kroventis");
    ~program_run();
    program_run(const program_run &) = delete;
    program_run &operator=(const program_run &) = delete;

    std::string out() const;
    std::string err() const;
    // Waits until stderr shows the text; false on time-out or when the
    // program ended without writing it.
    bool wait_for_err(const std::string &text, int seconds);
    bool running();
    // Sends the signal and waits for the end: the exit status, or -1 on
    // time-out or a death by signal.
    int stop(int signal, int seconds);
    pid_t id() const { return pid; }

private:
    bool exited();

    std::string out_path, err_path;
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

// A configuration of 20 frames a second without splash and output window,
// for tests that look at the main canvas only.
std::string main_canvas_config();
// The configuration with the output window shown.
std::string with_output_window(std::string config_text);
// The configuration with the show file that the program opens at start-up.
std::string with_default_show(std::string config_text, const std::string &show_file);
// A configuration of 20 frames a second, without splash and output window,
// whose movie file is played by the program's own cached reader
// ("internal") with its cache under cache_folder: a missing cache asks how
// to compress the movie.
std::string cached_movie_config(const std::string &movie, const std::string &cache_folder);
// The output window of the configuration moved to the screen's bottom-right
// corner at width x height.
std::string with_output_window_size(std::string config_text, int width, int height);
// A show controller's configuration: 25 frames a second, the output window
// of width x height at the screen's bottom-right corner, OSC received on
// port from 127.0.0.1 (loads from the folder "movies") and replies sent to
// reply_port. With mirror, the state mirror sends the clips' positions
// there too.
std::string osc_movies_config(int port, int reply_port, int width, int height, bool mirror);
// One "Keystone2Pivot" record: texture coordinates (u, v), position (x, y)
// relative to its element.
std::string keystone_pivot(double u, double v, double x, double y);

// What the shell command writes to stdout.
std::string command_output(const std::string &command);
// How often part occurs in text (overlaps counted).
size_t count_of(const std::string &text, const std::string &part);
// Whether the shell finds the program.
bool on_path(const std::string &program);

struct x_window {
    std::string id, name;  // name is "" for a window without one
    int width = 0, height = 0;
};

// Child windows of a window, or the top-level ones when parent is "".
std::vector<x_window> children_of(const std::string &parent);
// Top-level windows of the process.
std::vector<x_window> windows_of(pid_t pid);
bool owned_by(const std::string &id, pid_t pid);
bool viewable(const std::string &id);
// The process's top-level window called name once it is viewable; an empty
// id on time-out or when the program ended.
x_window wait_for_window(program_run &run, const std::string &name, int seconds);
// The process's first top-level window whose name begins with prefix, once
// viewable (the program's message boxes are called "Kroventis: " and their
// caption).
x_window wait_for_window_starting(program_run &run, const std::string &prefix, int seconds);
// The process's first top-level window whose name holds the text, once
// viewable (dialog titles may carry the program's name before it).
x_window wait_for_window_containing(program_run &run, const std::string &text, int seconds);
// Focuses the window and presses the keys (xdotool's key names).
void press_keys(const x_window &window, const std::string &keys);
// Picks an item of "&Settings", the last menu of the main window's bar, by
// keyboard as an operator does: F10 opens the first menu, Left wraps round
// to the last, and count presses of Up from its end reach the item
// (separators are passed over): 1 "Reload shaders", 2 "Check for update",
// 3 "About Kroventis", 4 "Error and log window", 5 "Open Javascript
// console".
void pick_settings_item_from_the_end(const x_window &main_window, int count);
// A top-level window of the process that is not among known, once viewable.
x_window wait_for_new_window(program_run &run, const std::vector<x_window> &known, int seconds);
// The main window's GL canvas (its largest child window) once viewable at
// the canvas's least size of 900 x 600.
x_window wait_for_canvas(program_run &run, int seconds);
// The output window, then the main canvas, each waited for up to seconds:
// empty once both are there, else which one never came.
std::string wait_for_output_and_canvas(program_run &run, x_window &output, x_window &canvas, int seconds);
// A window manager's close request (WM_DELETE_WINDOW) to the window.
void request_close(const std::string &id);

struct colour {
    int r = 0, g = 0, b = 0;
    bool operator==(const colour &o) const { return r == o.r && g == o.g && b == o.b; }
};

// Pixel rows of a window as the screen shows it, top row first, 3 bytes a
// pixel.
struct picture {
    int width = 0, height = 0;
    std::string rgb;

    // Throws std::out_of_range outside the picture.
    colour pixel(int x, int y) const;
    // The bytes of the rectangle x0 <= x < x1, y0 <= y < y1.
    std::string region(int x0, int y0, int x1, int y1) const;
    bool all_black() const { return black(rgb); }
    static bool black(const std::string &bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }
};

// A screenshot of the window (ImageMagick's import) at the size the window
// has at that moment, which need not be the size it was listed with; rgb is
// empty when it failed or came out at another size.
picture screenshot(const x_window &window);
// The first screenshot within the time that satisfies the condition while
// the program runs; an empty picture when none did.
picture wait_for(program_run &run, const x_window &window, const std::function<bool(const picture &)> &condition,
                 int seconds);

// The text that the rectangle x0 <= x < x1, y0 <= y < y1 of the picture
// shows, as tesseract reads it (a block of lines, enlarged four times
// first), its blanks and line ends trimmed at both ends; "" when it reads
// nothing.
std::string read_text(const picture &p, int x0, int y0, int x1, int y1);

// The one line of text that the rectangle shows, as tesseract reads a
// single line: framed in the rectangle's own background (its top-left
// pixel), which a short line needs to read whole, enlarged three times, and
// turned into dark text on light with its contrast raised, which reads light
// text on the program's shaded buttons; trimmed as read_text trims.
std::string read_line(const picture &p, int x0, int y0, int x1, int y1);

// The pixel at fractions (fx, fy) of the picture, fy from the bottom.
inline colour at_fraction(const picture &p, double fx, double fy)
{
    return p.pixel(int(fx * (p.width - 1) + 0.5), p.height - 1 - int(fy * (p.height - 1) + 0.5));
}
// The ImageMagick command for a picture of four 64-pixel quadrants, top row
// blue | yellow, bottom row red | green, written to the path appended to it.
std::string quadrants_command();
// Whether the picture shows those quadrants mirrored left to right: yellow
// | blue above green | red.
bool quadrants_mirrored(const picture &p);
// Whether the colour is far from grey.
inline bool is_saturated(const colour &c)
{
    const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    return hi - lo > 60;
}

// Each channel within 40 of r, g, b.
inline bool colour_near(const colour &c, int r, int g, int b)
{
    return std::abs(c.r - r) < 40 && std::abs(c.g - g) < 40 && std::abs(c.b - b) < 40;
}

// Where the set's parts lie in canvas units: it spans 12 to 17 units
// across; c is the patch-row unit of the canvas's aspect.
struct set_geometry {
    double x1 = 12, w = 5, u = w / 8, m = w / 12, c = 0;
    set_geometry() = default;
    explicit set_geometry(const x_window &canvas) : c((17.0 * canvas.height / canvas.width - 1) / 52) {}
    // A point inside patch k's preview, left of its buttons and above its title.
    double tile_x() const { return x1 + m + 8 * m * 0.3; }
    double tile_y(int k) const { return c + 3 * u + 4 * c * (1.1 * k + 0.55); }
    double play_x() const { return x1 + u + 1.25 * u + u / 2; }
    double play_y() const { return u + u / 2; }
};

// Canvas pixels of points given in UI units: 17 units across the canvas,
// y upwards from its bottom edge; top is the canvas's height in units.
struct canvas_units {
    double unit, top;
    int height;
    explicit canvas_units(const x_window &canvas)
        : unit(canvas.width / 17.0), top(17.0 * canvas.height / canvas.width), height(canvas.height)
    {
    }
    int x(double u) const { return int(u * unit + 0.5); }
    int y(double v) const { return height - 1 - int(v * unit + 0.5); }
    int y_pixels(int from_bottom) const { return height - 1 - from_bottom; }
};

// The canvas pixel to drop a file on for its new clip to stand at (0.2, 2)
// to (4.2, 6), where the tests look for it: a dropped clip's top-left corner
// lands on the drop point, here the first pixel row at or above that box's
// top. (A second drop there may land in the first clip, which then shows the
// new file.)
void first_clip_drop_point(const canvas_units &at, int &x, int &y);

// The middle of track k's picture in the track manager of so many tracks:
// it spans 8.5 to 12 units across, one cell a track, from half the canvas
// height 2.5 units up.
colour track_picture(const picture &p, const canvas_units &at, int tracks, int k);

// A picture of one colour (ImageMagick's colour text, "rgb(255,0,0)"), w x h
// pixels, its format by the path's extension; false when convert failed.
bool make_picture(const std::string &path, const std::string &colour_spec, int w, int h);
// A zip file at path (a packed show) holding the files: {member name, file}.
bool pack_zip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &members);

void xdotool(const std::string &arguments);
// The display's size in pixels (1920 x 1080 when xdotool cannot tell).
void screen_size(int &width, int &height);
// Moves the pointer to x, y of the window.
void move_to(const x_window &window, int x, int y);
// Moves the pointer to x, y of the window and clicks the left button there.
void click(const x_window &window, int x, int y);
// Types text into the focused field of the shown dialog and ends it with
// Return. On a busy machine keys typed before the field holds the focus are
// lost: it types again until the dialog has gone. True once it has gone.
bool answer_dialog(program_run &run, const x_window &dialog, const std::string &text);

// A drag on the "Keystone 2" tab (a rubber band, a control point, the
// navigator): the left button pressed at (x0, y0) of the window, moved to
// (x1, y1) in eight steps, as a hand would, and let go.
void keystone_drag(const x_window &window, int x0, int y0, int x1, int y1);

// The "Keystone 2" tab of the main canvas as it shows: the side panel's
// left edge and unit (its width is 20 units), the bottom of its tab row, and
// the output area's bounds in window pixels (y down).
struct keystone_tab {
    int panel_x0 = -1, tab_bottom = -1;
    double unit = 0;
    int area_x0 = -1, area_x1 = -1, area_y0 = -1, area_y1 = -1;
    bool shown() const { return panel_x0 >= 0; }
    // A point of the output area in fractions of it, from its lower left.
    int area_x(double f) const { return area_x0 + int(f * (area_x1 - area_x0) + 0.5); }
    int area_y(double f) const { return area_y1 - int(f * (area_y1 - area_y0) + 0.5); }
    // The side panel's fourth tab, the inspector's (tabs are 3.5 units wide).
    int inspector_tab_x() const { return panel_x0 + int((3.5 * 3 + 1.75) * unit); }
    int inspector_tab_y() const { return tab_bottom - int(unit / 2); }
};
// Clicks the canvas's "Keystone 2" tab until its side panel shows (three
// tries); not shown() when it never did.
keystone_tab open_keystone_tab(program_run &run, const x_window &canvas);

// The middle of the standalone encoder's Run button in a screenshot of its
// window: the window's background is white, the two buttons (Run, then
// Pause) sit centred in the row above the status bar. Found in the picture
// rather than assumed, so a theme's button size does not matter. x < 0 when
// it is not found.
void find_encoder_run_button(const picture &shot, int &x, int &y);

// A drag source speaking XDND version 5 with one offered type, text/uri-list.
class xdnd_source {
public:
    xdnd_source();
    ~xdnd_source();
    xdnd_source(const xdnd_source &) = delete;
    xdnd_source &operator=(const xdnd_source &) = delete;

    // Whether the X display could be opened.
    bool ready() const;
    // The largest viewable top-level window of the process that takes drops
    // (the main window; the output window takes none); "" on time-out.
    std::string wait_for_drop_window(pid_t pid, int seconds);
    // Drags the files over the point x, y of the window (or of the window's
    // middle) and drops them there; the drop goes to the window or the
    // nearest of its ancestors that takes drops. "" when the target finished
    // the drop, else what went wrong.
    std::string drop(const std::string &window, const std::vector<std::string> &files, int x, int y);
    std::string drop(const std::string &window, const std::vector<std::string> &files);

private:
    struct connection;
    std::unique_ptr<connection> x;
};

// A command run by a shell that becomes it, its output lines kept with the
// time each arrived; ended by its id when the object goes.
class background_command {
public:
    explicit background_command(const std::string &command);
    ~background_command();
    background_command(const background_command &) = delete;
    background_command &operator=(const background_command &) = delete;
    // Arrival times of the lines holding the text.
    std::vector<std::chrono::steady_clock::time_point> times_of(const std::string &text);
    // Every line so far, in order.
    std::string text();
    // The lines holding the text, each with its arrival time, in order.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> lines_with(const std::string &text);

private:
    FILE *pipe = nullptr;
    pid_t id = -1;
    std::thread reader;
    std::mutex lock;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> lines;
};

// The livesigns in what oscdump printed (the frame loop's reply, once a
// second of show time): the show clock (ms) and the frame counter of each,
// in order.
std::vector<std::pair<long, long>> livesigns_in(const std::string &oscdump_text);

// Puts the picture file on track 1 as an operator does: dropped as the first
// clip, then onto a layer with the clip's "+". "" when the clip showed its
// picture, else what went wrong.
std::string put_picture_on_track_1(program_run &run, const x_window &canvas, const std::string &picture_file);

// A movie of 10 s at 25 pictures a second, width x height, that carries its
// frame number as eight stripes, bit k in stripe k from the left (white for
// 1), encoded with ffmpeg's codec arguments; false when ffmpeg failed.
bool make_numbered_movie(const std::string &path, const std::string &codec, int width = 1280, int height = 720);
// The number the stripes of such a picture show; -1 when a stripe is neither
// dark nor light (a mixed or scaled picture).
int shown_number(const picture &p);
// The share of pixels in which two pictures of one size differ by more than
// a little in some channel; 1 for pictures of different sizes.
double differing_share(const picture &a, const picture &b);

// --- programs and peers in network namespaces

// A shell command run in the background with its output in a file; its
// process group is stopped when the object goes.
class background_process {
public:
    background_process(const std::string &command, const std::string &out);
    ~background_process();
    background_process(const background_process &) = delete;
    background_process &operator=(const background_process &) = delete;
    std::string out() const { return kro_test::read_file(out_path); }

private:
    pid_t pid = -1;
    std::string out_path;
};

// The program started from inside the named network namespace (made with
// kro_test::make_veth_namespaces); null, with a test failure, when the
// namespace cannot be entered.
std::unique_ptr<program_run> start_in_namespace(const std::string &ns, const std::string &work,
                                                const std::string &resources);

}  // namespace kro_e2e
