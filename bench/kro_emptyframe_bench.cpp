// The processor time one frame of an empty show costs, against a plain GLX
// program doing the least a frame loop does: clear a window of the main
// window's size and swap it, at the same 25 frames a second, in the same run.
// Kroventis runs as a user starts it (fresh folders, no splash, no output
// window) and tells its frame counter in its OSC livesign, which this program
// receives; the reference counts its own swaps. Both are measured over the
// same span of wall time once running: processor seconds of the whole
// process (llvmpipe's threads included) per frame presented. Prints the
// ratio, its goal and the machine's load average.
//
//   build/bin/kro_emptyframe_bench     (under $DISPLAY, or an Xvfb of its own)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <osc/OscReceivedElements.h>

#include "kro_bench_support.h"

// After GLEW, which must come before gl.h.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

constexpr double goal = 3.0;
constexpr int window_width = 1024, window_height = 675;  // the main window's default size
constexpr double measured_seconds = 8;

double now_s()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The reference: a window of the main window's size cleared and swapped at
// 25 frames a second until killed, the count of swaps written to the pipe
// after each.
[[noreturn]] void glx_reference(int out)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        _exit(2);
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                        GLX_DEPTH_SIZE, 24, None};
    XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (!visual)
        _exit(3);
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
    const Window window = XCreateWindow(display, RootWindow(display, visual->screen), 0, 0, window_width,
                                        window_height, 0, visual->depth, InputOutput, visual->visual, CWColormap, &wa);
    XMapWindow(display, window);
    GLXContext context = glXCreateContext(display, visual, nullptr, True);
    glXMakeCurrent(display, window, context);
    long frames = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glXSwapBuffers(display, window);
        ++frames;
        if (write(out, &frames, sizeof frames) < 0)
            _exit(0);
        next.tv_nsec += 40000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

struct span {
    double seconds = 0, processor = 0;
    long frames = 0;
};

// The reference over the measured span, after a second of warming up.
span measure_reference()
{
    int p[2];
    span result;
    if (pipe(p) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        glx_reference(p[1]);
    }
    close(p[1]);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    long frames = 0, start_frames = 0;
    double start = 0, start_cpu = 0;
    const double begin = now_s();
    for (;;) {
        long f;
        while (read(p[0], &f, sizeof f) == sizeof f)
            frames = f;
        const double t = now_s();
        if (start == 0 && t - begin > 1.0 && frames > 0) {
            start = t;
            start_frames = frames;
            start_cpu = kro_bench::processor_seconds(pid);
        }
        if (start > 0 && t - start >= measured_seconds) {
            result = span{t - start, kro_bench::processor_seconds(pid) - start_cpu, frames - start_frames};
            break;
        }
        if (t - begin > 60)
            break;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(p[0]);
    return result;
}

// The frame counter of a livesign message ("livesign" now frame ...).
bool livesign_in(const osc::ReceivedMessage &m, long &frame)
{
    auto a = m.ArgumentsBegin();
    if (a == m.ArgumentsEnd() || !a->IsString() || std::strcmp(a->AsString(), "livesign") != 0)
        return false;
    ++a;
    ++a;
    frame = long(a->AsInt32());
    return true;
}

// The frame counter of an OSC livesign, alone or in a bundle.
bool livesign_frame(const char *data, size_t size, long &frame)
{
    try {
        osc::ReceivedPacket packet(data, osc::osc_bundle_element_size_t(size));
        if (!packet.IsBundle())
            return livesign_in(osc::ReceivedMessage(packet), frame);
        osc::ReceivedBundle bundle(packet);
        for (auto e = bundle.ElementsBegin(); e != bundle.ElementsEnd(); ++e)
            if (!e->IsBundle() && livesign_in(osc::ReceivedMessage(*e), frame))
                return true;
    } catch (const osc::Exception &) {
    }
    return false;
}

// Kroventis on an empty show over the measured span, after its first
// livesigns.
span measure_program()
{
    span result;
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return result;
    socklen_t length = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
    const int port = ntohs(address.sin_port);
    fcntl(sock, F_SETFL, O_NONBLOCK);

    kro_bench::private_folder folder("kro_emptyframe_bench");
    const fs::path resources = fs::path(folder.path()) / "resources", work = fs::path(folder.path()) / "work";
    fs::create_directories(work);
    fs::copy(fs::path(kro_bench::build_resource("")), resources,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(resources / "config");
    fs::create_directories(resources / "config");
    std::ofstream(resources / "config" / "config.xml")
        << "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" /><windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" /></windows>"
           "<osc sendingreply=\"1\"><sendingreply port=\"" << port << "\" address=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
    const std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "Kroventis").string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0)
            _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("KROVENTIS_RESOURCES", resources.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    long frame = -1, start_frame = -1;
    int livesigns = 0;
    double start = 0, start_cpu = 0;
    const double begin = now_s();
    for (;;) {
        char data[2048];
        const ssize_t n = recv(sock, data, sizeof data, 0);
        const double t = now_s();
        long f;
        if (n > 0 && livesign_frame(data, size_t(n), f)) {
            frame = f;
            ++livesigns;
            // From the third livesign on the show runs: start there, end at
            // the first livesign past the span.
            if (livesigns == 3) {
                start = t;
                start_frame = frame;
                start_cpu = kro_bench::processor_seconds(pid);
            } else if (start > 0 && t - start >= measured_seconds) {
                result = span{t - start, kro_bench::processor_seconds(pid) - start_cpu, frame - start_frame};
                break;
            }
        }
        if (t - begin > 180)
            break;
        if (n <= 0)
            usleep(5000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(sock);
    return result;
}

}  // namespace

int main()
{
    const bool own_x = !std::getenv("DISPLAY") && kro_bench::start_own_x_server();
    const span program = measure_program();
    const span reference = measure_reference();
    if (own_x)
        kro_bench::stop_own_x_server();
    if (program.frames <= 0 || reference.frames <= 0) {
        std::printf("empty-show frame: no measurement (program %ld frames, reference %ld frames)\n", program.frames,
                    reference.frames);
        return 1;
    }
    const double program_ms = program.processor / double(program.frames) * 1000;
    const double reference_ms = reference.processor / double(reference.frames) * 1000;
    std::printf("empty show: %.2f ms of processor time a frame, %.1f frames a second (%ld frames in %.1f s)\n",
                program_ms, program.frames / program.seconds, program.frames, program.seconds);
    std::printf("GLX clear and swap %dx%d: %.2f ms of processor time a frame, %.1f frames a second\n", window_width,
                window_height, reference_ms, reference.frames / reference.seconds);
    kro_bench::print_ratio("empty-show frame / GLX clear and swap", program_ms, reference_ms, goal);
    std::printf("load average: %s\n", kro_bench::load_average().c_str());
    return 0;
}
