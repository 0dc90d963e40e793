// What the benchmark programs share: a private resources folder, one
// headless GL context, medians, a reporter that keeps the run times of two
// benchmarks for their ratio, and the eight-layer track scene that the
// output-stage benchmarks draw against fixed-function GL.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "clips/kro_clip.h"
#include "core/kro_framebuffer.h"
#include "mapping/kro_keystone2element.h"
#include "media/kro_cached_media.h"
#include "platform/kro_headless_gl.h"
#include "show/kro_trackmanager.h"

namespace kro_bench {

// A folder of its own under /tmp holding "resources/config", named by
// KROVENTIS_RESOURCES (and XDG_CACHE_HOME when asked) for the whole run, so
// that a benchmark never reads or writes the build's configuration. Removed
// with everything in it when the object goes.
class private_folder {
public:
    explicit private_folder(const std::string &name, bool own_cache = false);
    ~private_folder();
    private_folder(const private_folder &) = delete;
    private_folder &operator=(const private_folder &) = delete;

    bool ok() const { return !root.empty(); }
    const std::string &path() const { return root; }

private:
    std::string root;
};

// The one GL context of a benchmark program, with the texture pool's
// placeholders made; made current on every call.
kro_headless_gl &context();

double median(std::vector<double> values);

// For benchmarks that start programs: an Xvfb of the run's own, named by
// DISPLAY (false when none could be started), its screen width x height,
// ended by stop_own_x_server;
// the user and system seconds a process (or only its main thread) has run;
// the load averages as /proc/loadavg gives them.
bool start_own_x_server(int width = 1920, int height = 1080);
void stop_own_x_server();
double processor_seconds(int pid, bool main_thread_only = false);
std::string load_average();

// Keeps the real time per iteration of every run whose name contains one of
// two texts, for the ratio of the first to the second. Runs that failed or
// ran a single iteration are left out.
class pair_reporter : public benchmark::ConsoleReporter {
public:
    pair_reporter(std::string first, std::string second);
    void ReportRuns(const std::vector<Run> &runs) override;

    std::vector<double> first_ms, second_ms;
    // Every kept run by its name, for programs with more than one pair.
    std::map<std::string, std::vector<double>> ms_by_name;

private:
    std::string first_name, second_name;
};

// Prints "<label>: <ratio>, goal <= <goal>: met|missed (load average
// <1 5 15 min>)" for a / b; nothing when either is missing. Every benchmark
// states its ratios through it, so that a figure always comes with the
// machine's load beside it.
void print_ratio(const char *label, double a, double b, double goal);

// Runs the program's benchmarks into the reporter with a widget registry
// and the configuration store held for the whole run.
void run_with_widget_registry(int &argc, char **argv, benchmark::BenchmarkReporter &reporter);

// The program's resources folder beside the benchmark's bin folder, joined
// with the name ("layer-wipe-track", ...).
std::string build_resource(const std::string &name);

// A medium that only tells its frame size; the clip's texture is set directly.
class still_medium : public kro_cached_media {
public:
    int kind() override { return kro_kind_quicktime; }
    bool open(const std::string &) override { return true; }
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *, int) override { return texture; }
    int64_t source_time(long) override { return 0; }
};

// A W x H RGBA gradient, green channel 32 * k.
GLuint gradient_texture(int width, int height, int k);

constexpr int scene_width = 1920, scene_height = 1080, scene_layers = 8;

// Track 1 of a track manager holding eight 1920 x 1080 clips at half opacity,
// each showing a gradient texture of its own.
struct track_scene {
    track_scene();
    ~track_scene();

    kro_headless_gl gl{256, 256};
    std::unique_ptr<kro_trackmanager> manager;
    std::vector<std::unique_ptr<still_medium>> media;
    std::vector<std::unique_ptr<kro_clip>> clips;
    std::vector<GLuint> textures;
};

// The output stage's hooks pointed at the track manager: its first track
// rendered each frame, every track mixed by its fader and wipe mode.
void install_render_hooks(kro_trackmanager &manager);

// The reference of the track benchmarks: the scene's textures drawn as
// full-screen quads at half opacity, blended one after another by
// fixed-function GL into a per-frame texture of the scene's size, then
// read back by read_back_scene_centre.
void fixed_function_quads(benchmark::State &state, const std::vector<GLuint> &textures);

// Ends a frame of the track benchmarks the same way on both sides: the
// texture is checked to be scene_width x scene_height, attached to a
// framebuffer object that must be complete, and the pixel at the scene's
// centre read back (which waits for the frame). The pixel's colour must be
// the one the scene's eight half-opacity layers blend to, within a rounding
// step a layer; otherwise the state is stopped with an error telling what
// was read. Returns whether the frame passed.
bool read_back_scene_centre(benchmark::State &state, GLuint texture);

// Ends a frame of a GL benchmark that makes a picture of one grey: the
// centre pixel of the texture (any size) read back through a framebuffer
// object, which waits for the frame. Red, green and blue must each be within
// tolerance of grey; otherwise the state is stopped with an error telling
// what was read. Returns whether the frame passed.
bool read_back_centre_grey(benchmark::State &state, GLuint texture, int grey, int tolerance);

// Ends a frame of a GL benchmark that fills textures of any kind, DXT ones
// too (which cannot be framebuffer attachments): the texel (x, y) of each
// texture is drawn, nearest-filtered, into one pixel of a row, and the row
// read back (which waits for the frame). Each pixel's red, green and blue
// must be within tolerance of expected; otherwise the state is stopped with
// an error telling what was read. At most 64 textures. Returns whether the
// frame passed.
bool read_back_texels(benchmark::State &state, const std::vector<GLuint> &textures, int x, int y,
                      const unsigned char expected[3], int tolerance);

// The colour of texel (x, y) of a DXT1 picture of the width (its blocks, as
// glCompressedTexImage2D takes them), decoded as the DXT1 format says.
void dxt1_texel(const uint8_t *blocks, int width, int x, int y, unsigned char rgb[3]);

// Where the widget benchmarks paint: a width x height colour texture in a
// framebuffer object of the shared context, with the canvas size, blending
// and the widgets' picking projection set for it.
struct widget_target {
    widget_target(int width, int height);
    // Binds it with the canvas's projection (17 x 9 units, z -10 to 0), an
    // identity modelview and a black, depth-cleared frame.
    void begin();
    // One pixel's red after glFinish; unbinds.
    unsigned char red_at(int x, int y);

    int width, height;
    GLuint texture = 0;
    std::unique_ptr<FramebufferObject> fbo;
};

// n plain keystone elements tiling the output in a square grid of columns
// (the first row at the bottom), each showing its share of the picture.
std::vector<kro_keystone2element *> keystone_tiles(int n, int &columns);

}  // namespace kro_bench
