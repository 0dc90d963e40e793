/*
 * Gives the benchmark programs what surrounds their measured loops: an X server and a scratch
 * folder, a GL context, test scenes, a reference drawing, read-back checks and the reporting. A
 * drawing loop renders into a texture, and a read-back function then compares pixels with the
 * expected colour and marks the state as failed on a mismatch. pair_reporter leaves failed runs
 * out of its lists, median reduces each list to one figure and print_ratio holds two figures
 * against a goal. Several helpers set process-wide state, such as widget_registry, the canvas and
 * render sizes and render_hooks, so they must run before the code that relies on it.
 */
#include "kro_bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "effects/kro_render.h"
#include "media/kro_texturepool.h"
#include "show/kro_layer.h"
#include "show/kro_track.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

namespace fs = std::filesystem;

namespace kro_bench {

namespace {

// The run's own X server, when it has no display.
pid_t own_x_server = -1;

}  // namespace

// Forks and runs Xvfb, which picks a free display itself and reports its number through the pipe.
// The call blocks until that number arrives, then puts it in DISPLAY, so it has to come before the
// first X connection. It returns false when the pipe cannot be made or the number never comes.
bool start_own_x_server(int width, int height)
{
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    // If the fork fails, the parent goes on with -1, closes the only write end, reads end of file
    // at once and returns false through the empty number.
    own_x_server = fork();
    if (own_x_server == 0) {
        // The write end stays open across the exec, as pipe() does not mark it close-on-exec; Xvfb
        // gets its descriptor number as text.
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]),
                          screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-noreset",
               static_cast<char *>(nullptr));
        // Reached only when Xvfb could not be started. _exit skips the exit handlers and stdio
        // buffers copied from the parent, and closing the pipe gives the parent its end of file.
        _exit(127);
    }
    // The parent has to drop its own write end, or the read below would wait forever if the server
    // died without writing.
    close(ready[1]);
    // Xvfb writes the display number it took, then a newline.
    std::string number;
    char c;
    // A line "99" followed by a newline gives DISPLAY ":99"; end of file without any digits leaves
    // the number empty.
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ready[0]);
    if (number.empty())
        return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void stop_own_x_server()
{
    // The test keeps -1 away from kill, which would take it as every process the user may signal.
    // Waiting reaps the child, and the reset makes a second call do nothing.
    if (own_x_server > 0) {
        kill(own_x_server, SIGTERM);
        waitpid(own_x_server, nullptr, 0);
        own_x_server = -1;
    }
}

// Returns the user plus system time the process has used so far, or -1 when its stat file cannot
// be read or is too short. For the main thread alone it reads the task entry whose thread id
// equals the process id.
double processor_seconds(int pid, bool main_thread_only)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::ifstream in(main_thread_only ? process + "/task/" + std::to_string(pid) + "/stat" : process + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces and parentheses, so the fields are counted
    // from the last closing one.
    const size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos)
        return -1;
    // Fields after the name start with the state (field 3); utime and stime
    // are fields 14 and 15.
    std::vector<std::string> fields;
    // Skips the parenthesis and the space after it, so that fields[0] is field 3.
    size_t at = end_of_name + 2;
    while (at < text.size() && fields.size() < 13) {
        const size_t next = text.find(' ', at);
        fields.push_back(text.substr(at, next - at));
        at = next == std::string::npos ? text.size() : next + 1;
    }
    if (fields.size() < 13)
        return -1;
    // Index 11 is field 3 + 11 = 14 and index 12 is field 15. Both count clock ticks: 1250 and 250
    // at 100 ticks a second make 15 seconds.
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// Returns the averages over one, five and fifteen minutes as text; if the file cannot be read,
// only the two separating spaces remain.
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// On failure root stays empty, which the destructor takes as nothing to delete. The environment
// variables apply to the whole process and to children started later, so the folder must be made
// before anything looks up its resources or cache.
private_folder::private_folder(const std::string &name, bool own_cache)
{
    std::string pattern = "/tmp/" + name + "_XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
    // pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        return;
    root = pattern;
    std::error_code ec;
    fs::create_directories(root + "/resources/config", ec);
    setenv("KROVENTIS_RESOURCES", (root + "/resources").c_str(), 1);
    if (own_cache)
        setenv("XDG_CACHE_HOME", root.c_str(), 1);
}

private_folder::~private_folder()
{
    if (root.empty())
        return;
    std::error_code ec;
    // The error-code form does not throw when a file cannot be removed, which matters inside a
    // destructor.
    fs::remove_all(root, ec);
}

// The first call creates the context and the pool's placeholder textures; later calls only make
// the same context current again, so helpers may call it freely.
kro_headless_gl &context()
{
    static std::unique_ptr<kro_headless_gl> gl = [] {
        auto c = std::make_unique<kro_headless_gl>(64, 64);
        texture_pool().create_placeholders();
        return c;
    }();
    gl->make_current();
    return *gl;
}

// Takes a copy, so sorting leaves the caller's order alone. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5,
// and an empty list gives 0, which print_ratio treats as no figure.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

pair_reporter::pair_reporter(std::string first, std::string second)
    : first_name(std::move(first)), second_name(std::move(second))
{
}

void pair_reporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        const std::string name = run.benchmark_name();
        // A failed run, or one of a single iteration, gives no figure.
        if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations < 2)
            continue;
        // The figure is in the unit its benchmark was registered with, so two benchmarks compared
        // with each other must share one unit.
        ms_by_name[name].push_back(run.GetAdjustedRealTime());
        // The names are matched as substrings, because a benchmark with an argument is reported
        // with a suffix such as "/2000". A name that contains both counts for the first.
        if (name.find(first_name) != std::string::npos)
            first_ms.push_back(run.GetAdjustedRealTime());
        else if (name.find(second_name) != std::string::npos)
            second_ms.push_back(run.GetAdjustedRealTime());
    }
    // The console output gets the full list, including the runs left out above.
    ConsoleReporter::ReportRuns(runs);
}

// The registry is created before the configuration is taken, and the inner scope lets the
// configuration go before the registry is deleted.
void run_with_widget_registry(int &argc, char **argv, benchmark::BenchmarkReporter &reporter)
{
    widget_registry = new kro_widgetregistry();
    {
        singleton_ref<kro_config> cfg;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    delete widget_registry;
    widget_registry = nullptr;
}

// Prints nothing unless both figures are positive, so a benchmark that was filtered out or failed
// gives no verdict. With a = 2.4, b = 2.0 and a goal of 1.3 the ratio is 1.200 and the goal is
// met.
void print_ratio(const char *label, double a, double b, double goal)
{
    if (a <= 0 || b <= 0)
        return;
    const double ratio = a / b;
    std::printf("%s: %.3f, goal <= %g: %s (load average %s)\n", label, ratio, goal, ratio <= goal ? "met" : "missed",
                load_average().c_str());
}

// Finds resources beside the program's folder, whatever the working directory: a program
// build/bin/x gives build/resources/name. If the link cannot be read, the path becomes
// resources/name, relative to the working directory.
std::string build_resource(const std::string &name)
{
    char exe[4096] = {0};
    // readlink does not terminate the text, so the length it returns marks the end.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const fs::path bin = n > 0 ? fs::path(std::string(exe, size_t(n))).parent_path() : fs::path(".");
    return (bin.parent_path() / "resources" / name).string();
}

// Red rises with the column, blue with the row, and green is a constant 32 k that tells the
// textures apart; it fits a byte up to k = 7 (224). Every pixel is opaque.
GLuint gradient_texture(int width, int height, int k)
{
    std::vector<unsigned char> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // Evaluated from left to right: the pixel number modulo the width is the column, so column
        // 960 of 1920 gives 960 x 255 / 1920 = 127 after truncation.
        pixels[i] = (unsigned char)(i / 4 % width * 255 / width);
        pixels[i + 1] = (unsigned char)(32 * k);
        pixels[i + 2] = (unsigned char)(i / 4 / width * 255 / height);
        pixels[i + 3] = 255;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Only level 0 is filled, and GL's default minifying filter wants mipmaps; without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Builds a track with one clip per layer, each showing its own gradient at half opacity. The
// globals and GL state come first because the manager and the layers are created under them.
track_scene::track_scene()
{
    widget_registry = new kro_widgetregistry();
    render_width = scene_width;
    render_height = scene_height;
    texture_pool().create_placeholders();
    // The state the program's canvas sets up once: its drawing relies on it
    // (client vertex arrays above all; without them nothing is drawn).
    gl_set_capability(GL_BLEND, true);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0, 0, 0, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    manager.reset(new kro_trackmanager(build_resource("layer-wipe-track")));
    kro_track &track = *manager->track(0).get();
    for (int k = 0; k < scene_layers; ++k) {
        media.emplace_back(new still_medium);
        media.back()->set_format(scene_width, scene_height, 1, 40.0f, false, false);
        media.back()->texture_scale_x = media.back()->texture_scale_y = 1;
        clips.emplace_back(new kro_clip);
        clips.back()->set_media(media.back().get());
        textures.push_back(gradient_texture(scene_width, scene_height, k));
        // The clip is given its finished picture directly, so no decoding enters the measurement.
        clips.back()->rendered_texture = textures.back();
        // Clip k goes to layer k and carries the gradient with green 32 k. read_back_scene_centre
        // computes its expected colour from this order and from the opacity of 0.5, so a change
        // here needs the same change there and in fixed_function_quads.
        kro_layer &layer = *track.place_clip(kro_wptr<kro_clip>(clips.back().get()), k).get();
        layer.fit_position_controls();
        layer.opacity_slider.set_value(0.5f);
    }
}

track_scene::~track_scene() = default;

// The hooks keep a plain pointer to the manager, which therefore has to live for as long as they
// may be called. Rendering through them draws track 0 only.
void install_render_hooks(kro_trackmanager &manager)
{
    kro_trackmanager *m = &manager;
    render_hooks.render_tracks = [m] { m->track(0)->render(); };
    render_hooks.track_count = [m] { return m->track_count(); };
    // An index without a track returns false and leaves out untouched.
    render_hooks.track = [m](unsigned i, kro_render_track &out) {
        kro_track *t = m->track(int(i)).get_or_null();
        if (!t)
            return false;
        out.texture = t->composed_texture;
        out.state = t->fader.get_value();
        out.wipe_mode = t->wipe_mode_choice.get_selection();
        return true;
    };
    // The names are appended, so whatever the caller's list already holds stays in front.
    render_hooks.wipe_modes = [m](std::string &library, std::vector<std::string> &names) {
        library = m->wipe_code;
        for (const wxString &n : m->wipe_mode_names)
            names.push_back(n.utf8_string());
    };
}

// Draws the given textures over one another, in list order, into a pooled texture and checks its
// centre. The read-back is part of each timed iteration, so the drawing has to be finished before
// the time is taken.
void fixed_function_quads(benchmark::State &state, const std::vector<GLuint> &textures)
{
    FramebufferObject target;
    for (auto _ : state) {
        unsigned out = texture_pool().acquire_texture(scene_width, scene_height, kro_texture_lifetime::per_frame,
                                                      kro_texture_kind::uncompressed, GL_RGBA);
        target.bind();
        target.attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, out);
        glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        gl_set_viewport(0, 0, scene_width, scene_height);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // With identity matrices the corners from -1 to 1 cover the whole viewport.
        gl_push_identity_matrices();
        gl_set_capability(GL_BLEND, true);
        gl_set_capability(GL_DEPTH_TEST, false);
        gl_set_capability(GL_TEXTURE_2D, true);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Modulating multiplies the opaque texture by the colour set below, so its alpha of 0.5
        // becomes the layer's opacity.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // Plain fixed-function GL: one textured quad a layer at half opacity.
        for (GLuint texture : textures) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glColor4f(1, 1, 1, 0.5f);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 0);
            glVertex2f(-1, -1);
            glTexCoord2f(1, 0);
            glVertex2f(1, -1);
            glTexCoord2f(1, 1);
            glVertex2f(1, 1);
            glTexCoord2f(0, 1);
            glVertex2f(-1, 1);
            glEnd();
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_set_capability(GL_TEXTURE_2D, false);
        gl_pop_identity_matrices();
        fbo_reset_bind_stack();
        const bool passed = read_back_scene_centre(state, out);
        // Comes before the test of passed, so the frame's texture goes back to the pool on failure
        // too.
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        if (!passed)
            return;
    }
}

namespace {

// The texture's size and its centre pixel, read through a framebuffer object
// (which waits for the frame); false, with the state stopped, when the
// framebuffer is not complete or the size is not the one wanted (0: any).
bool read_centre(benchmark::State &state, GLuint texture, int want_width, int want_height, unsigned char pixel[4])
{
    static FramebufferObject *reader = new FramebufferObject();  // one for the run, never torn down
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    char problem[160];
    // The wanted width alone switches the check: with 0 the height is not compared either.
    if (want_width > 0 && (width != want_width || height != want_height)) {
        std::snprintf(problem, sizeof problem, "the frame's texture is %d x %d, not %d x %d", width, height,
                      want_width, want_height);
        state.SkipWithError(problem);
        return false;
    }
    reader->bind();
    reader->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture);
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT) {
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
        // For 1920 x 1080 this is pixel (960, 540). An incomplete framebuffer skips the read and
        // leaves the caller's pixel as it was.
        glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    }
    // Detaching comes before the error return, so on either path the long-lived reader no longer
    // refers to the caller's texture.
    reader->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0);
    fbo_reset_bind_stack();
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
        std::snprintf(problem, sizeof problem, "the frame's framebuffer is not complete (0x%x)", unsigned(status));
        state.SkipWithError(problem);
        return false;
    }
    return true;
}

}  // namespace

// Accepts a texture of any size and compares red, green and blue but not alpha. The tolerance is
// inclusive: grey 128 with tolerance 2 passes from 126 to 130.
bool read_back_centre_grey(benchmark::State &state, GLuint texture, int grey, int tolerance)
{
    unsigned char pixel[4] = {};
    if (!read_centre(state, texture, 0, 0, pixel))
        return false;
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(pixel[c]) - grey) > tolerance) {
            char problem[160];
            std::snprintf(problem, sizeof problem, "the frame's centre is %d %d %d, not grey %d", pixel[0], pixel[1],
                          pixel[2], grey);
            state.SkipWithError(problem);
            return false;
        }
    return true;
}

// Draws the texel (x, y) of each texture into its own pixel of a small row texture and reads the
// row back in one call, so many textures cost a single wait. Sampling instead of attaching also
// allows formats that cannot be a render target.
bool read_back_texels(benchmark::State &state, const std::vector<GLuint> &textures, int x, int y,
                      const unsigned char expected[3], int tolerance)
{
    constexpr int row_width = 64;
    static FramebufferObject *reader = new FramebufferObject();  // one for the run, never torn down
    static GLuint row = 0;
    if (textures.size() > size_t(row_width)) {
        state.SkipWithError("more textures than the read-back row holds");
        return false;
    }
    // Made on the first call and kept for later ones, which must run with the same GL objects
    // available.
    if (!row) {
        glGenTextures(1, &row);
        glBindTexture(GL_TEXTURE_2D, row);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, row_width, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    reader->bind();
    reader->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, row);
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    unsigned char pixels[row_width * 4] = {};
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT) {
        glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        gl_push_identity_matrices();
        // With blending off, a texel arrives unchanged whatever its alpha.
        gl_set_capability(GL_BLEND, false);
        gl_set_capability(GL_DEPTH_TEST, false);
        gl_set_capability(GL_TEXTURE_2D, true);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(1, 1, 1, 1);
        for (size_t i = 0; i < textures.size(); ++i) {
            GLint width = 1, height = 1;
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            // Nearest filtering returns the exact texel without mixing in its neighbours. The
            // setting belongs to the caller's texture and remains after the call.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // Aims at the middle of the texel: x = 3 in a width of 8 gives 3.5 / 8 = 0.4375. The
            // lower bound of 1 avoids a division by zero if no size is reported.
            const float s = (float(x) + 0.5f) / float(std::max(1, width));
            const float t = (float(y) + 0.5f) / float(std::max(1, height));
            // The viewport is the single pixel i, and the one texture coordinate holds for all
            // four corners, so the quad fills that pixel with one texel.
            gl_set_viewport(int(i), 0, 1, 1);
            glBegin(GL_QUADS);
            glTexCoord2f(s, t);
            glVertex2f(-1, -1);
            glVertex2f(1, -1);
            glVertex2f(1, 1);
            glVertex2f(-1, 1);
            glEnd();
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_set_capability(GL_TEXTURE_2D, false);
        gl_pop_identity_matrices();
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
        glReadPixels(0, 0, GLsizei(textures.size()), 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    reader->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0);
    fbo_reset_bind_stack();
    char problem[160];
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
        std::snprintf(problem, sizeof problem, "the read-back framebuffer is not complete (0x%x)", unsigned(status));
        state.SkipWithError(problem);
        return false;
    }
    // The first deviating channel ends the check with an error naming the texture; an empty list
    // passes.
    for (size_t i = 0; i < textures.size(); ++i)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(pixels[i * 4 + c]) - int(expected[c])) > tolerance) {
                std::snprintf(problem, sizeof problem, "texture %zu's texel %d,%d is %d %d %d, not %d %d %d", i, x, y,
                              pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2], expected[0], expected[1],
                              expected[2]);
                state.SkipWithError(problem);
                return false;
            }
    return true;
}

// Decodes one texel on the processor, as a reference for compressed textures. A block is 8 bytes
// for 4 x 4 texels, and a partial block at the right edge counts as whole: width 10 has 3 blocks a
// row, so texel (5, 6) lies in block 1 x 3 + 1 = 4, at byte 32.
void dxt1_texel(const uint8_t *blocks, int width, int x, int y, unsigned char rgb[3])
{
    const uint8_t *block = blocks + (size_t(y / 4) * size_t((width + 3) / 4) + size_t(x / 4)) * 8;
    const unsigned c0 = unsigned(block[0]) | (unsigned(block[1]) << 8);
    const unsigned c1 = unsigned(block[2]) | (unsigned(block[3]) << 8);
    // Widens 5, 6 and 5 bits to 8 by repeating the top bits below, so that the full value reaches
    // 255: red 31 becomes 255 and red 16 becomes 128 + 4 = 132.
    const auto expand = [](unsigned c, int out[3]) {
        const unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
        out[0] = int((r << 3) | (r >> 2));
        out[1] = int((g << 2) | (g >> 4));
        out[2] = int((b << 3) | (b >> 2));
    };
    int a[3], b[3];
    expand(c0, a);
    expand(c1, b);
    const int texel = (y % 4) * 4 + (x % 4);
    // Each row of the block has one byte with two bits a texel, the leftmost lowest. Texel (5, 6)
    // is number 9, so its index is in byte 6, shifted by 2.
    const unsigned index = (block[4 + texel / 4] >> (2 * (texel % 4))) & 3;
    for (int c = 0; c < 3; ++c) {
        // The order of the packed colours picks the mode. With c0 above c1, channel values 255 and
        // 0 give 170 and 85 for indices 2 and 3; otherwise index 2 is the middle, 127, and index 3
        // is black. The divisions truncate, so a comparison with a driver's result needs some
        // tolerance.
        int v;
        if (index == 0)
            v = a[c];
        else if (index == 1)
            v = b[c];
        else if (c0 > c1)
            v = index == 2 ? (2 * a[c] + b[c]) / 3 : (a[c] + 2 * b[c]) / 3;
        else
            v = index == 2 ? (a[c] + b[c]) / 2 : 0;
        rgb[c] = (unsigned char)v;
    }
}

bool read_back_scene_centre(benchmark::State &state, GLuint texture)
{
    unsigned char pixel[4] = {};
    if (!read_centre(state, texture, scene_width, scene_height, pixel))
        return false;
    // Each layer at half opacity over what lies below, over black: the
    // gradient's centre is red and blue 127, green 32 k for layer k.
    double expected[3] = {0, 0, 0};
    // With eight layers green runs 0, 16, 40, 68, 98, 129, 160.5, 192.25, while red and blue
    // approach 127 and end near 126.5.
    for (int k = 0; k < scene_layers; ++k) {
        const double layer[3] = {127, 32.0 * k, 127};
        for (int c = 0; c < 3; ++c)
            expected[c] = 0.5 * layer[c] + 0.5 * expected[c];
    }
    // Each blend may round to a whole step, so the tolerance is one unit a layer.
    for (int c = 0; c < 3; ++c)
        if (std::abs(pixel[c] - expected[c]) > scene_layers) {
            char problem[160];
            std::snprintf(problem, sizeof problem, "the frame's centre is %d %d %d %d, not %.0f %.0f %.0f", pixel[0],
                          pixel[1], pixel[2], pixel[3], expected[0], expected[1], expected[2]);
            state.SkipWithError(problem);
            return false;
        }
    return true;
}

// The context must be current before any GL call here. The canvas size and the picking projection
// are global, so the target constructed last decides them.
widget_target::widget_target(int width, int height) : width(width), height(height)
{
    context();
    glEnableClientState(GL_VERTEX_ARRAY);
    gl_set_capability(GL_BLEND, true);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    fbo = std::make_unique<FramebufferObject>();
    canvas_width = width;
    canvas_height = height;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const int viewport[4] = {0, 0, width, height};
    // The same mapping as the gl_ortho call in begin, stored by columns: x = 8.5 gives 8.5 x 2 /
    // 17 - 1 = 0, the middle. Change both together, or picking and drawing no longer agree.
    const double projection[16] = {2.0 / 17, 0, 0, 0, 0, 2.0 / 9, 0, 0, 0, 0, -0.2, 0, -1, -1, 1, 1};
    kro_widget::set_picking_projection(viewport, projection);
    kro_widget::set_picking_enabled(true);
}

// Called before each frame's drawing: it empties the picking list, so boxes of the previous frame
// are gone, and leaves the target bound for the drawing and for red_at.
void widget_target::begin()
{
    kro_widget::clear_extents_list();
    fbo->bind();
    fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture);
    gl_set_viewport(0, 0, width, height);
    gl_matrix_mode_projection();
    gl_load_identity();
    gl_ortho(0, 17, 0, 9, -10, 0);
    gl_matrix_mode_modelview();
    gl_load_identity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Reads from the framebuffer begin has bound, and only then resets the bind stack, so it belongs
// after the drawing and needs a new begin before the next frame.
unsigned char widget_target::red_at(int x, int y)
{
    unsigned char p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    fbo_reset_bind_stack();
    glFinish();
    return p[0];
}


// Lays n tiles row by row on the smallest square grid that holds them. Five tiles need 3 columns
// with edges of 1/3, and tile 4 sits at column 1, row 1. With n = 0 the list is empty and columns
// is 1. The elements are created with new and returned as plain pointers.
std::vector<kro_keystone2element *> keystone_tiles(int n, int &columns)
{
    columns = 1;
    while (columns * columns < n)
        ++columns;
    const float edge = 1.0f / float(columns);
    std::vector<kro_keystone2element *> tiles;
    for (int i = 0; i < n; ++i) {
        const float u = float(i % columns) * edge, v = float(i / columns) * edge;
        auto *e = new kro_keystone2element(-edge / 2, -edge / 2, edge / 2, edge / 2, u, v, u + edge, v + edge, 2, 10,
                                           0, 0);
        // The corners are centred on the origin, so the shift to the cell's middle puts the tile
        // over the same part of the unit square that its texture coordinates cover.
        e->transX = u + edge / 2;
        e->transY = v + edge / 2;
        tiles.push_back(e);
    }
    return tiles;
}

}  // namespace kro_bench
