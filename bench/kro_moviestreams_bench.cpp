// 1080p H.264 movies played as a user plays them, against mpv on the same
// renderer, alternating in one run: for N streams the program is started in
// fresh folders with an output window of the asked size and N movies are put
// on layers of its active track by OSC (the loads sent at once, as a show
// controller sends them); then N mpv processes (--vo=gpu --gpu-sw --hwdec=no
// --no-audio) play the same files in windows of the output's size.
//
// Every movie carries its frame number as eight stripes in a band across its
// top (bit k in stripe k from the left, white for 1). The program's layers
// are shifted down by 1/N of the output's height each (a higher layer is
// drawn over a lower one), mpv's windows likewise (a later window lies over
// an earlier one), so that every stream's band shows. A thread reads one
// pixel row through each band from the X server many times a picture period:
// new movie pictures per second per stream are counted from what the screen
// shows, on both sides the same way; a stream whose band never shows a
// number counts as not shown.
//
// The program plays each movie twice: from its file by the decoder, and as a
// cached (DXT) movie, whose cache the encoder's own job makes beforehand from
// the same H.264 data (in a QuickTime file, the kind the cached reader reads).
//
// Reported per N, output size and movie kind: pictures per second per stream (the least
// stream's and the mean), processor time per picture shown (the program's
// above its empty show), mpv's dropped pictures, resident memory per stream
// (the program's above its empty show, mpv's per process), and how many
// streams each side holds at 25 pictures a second; and cached movies against
// decoder movies: streams held and processor time per picture shown.
//
//   build/bin/kro_moviestreams_bench [--streams=1,2,4,8,12,16]
//       [--outputs=640x360,1920x1080] [--movies=decoder,cached] [--seconds=8]
//       [--program=path/to/Kroventis] [--no-mpv] [--benchmark_filter=...]
// Without $DISPLAY it starts an Xvfb of its own, large enough for the
// windows. The program's run folder (and its output, program.txt) is kept
// when a stream never showed.
#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "kro_bench_support.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "platform/kro_clock.h"
#include "platform/kro_moviereader.h"
#include "standalone_encoder/krose_compressjob.h"

namespace fs = std::filesystem;

namespace {

// --- options

struct output_size {
    int width = 0, height = 0;
};

struct options {
    std::vector<int> streams{1, 2, 4, 8, 12, 16};
    std::vector<output_size> outputs{{640, 360}, {1920, 1080}};
    std::vector<std::string> kinds{"decoder", "cached"};
    double measure_seconds = 8, settle_seconds = 4;
    fs::path program;
    bool mpv = true;
} opt;

std::vector<int> numbers_of(const std::string &text)
{
    std::vector<int> n;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (std::atoi(item.c_str()) > 0)
            n.push_back(std::atoi(item.c_str()));
    return n;
}

// Takes the bench's own options out of argv; false on one it does not know
// the form of.
bool parse_options(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char *name) -> const char * {
            const size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        if (const char *v = value("--streams=")) {
            opt.streams = numbers_of(v);
        } else if (const char *v = value("--outputs=")) {
            opt.outputs.clear();
            std::istringstream in(v);
            std::string item;
            while (std::getline(in, item, ',')) {
                output_size s;
                if (std::sscanf(item.c_str(), "%dx%d", &s.width, &s.height) != 2 || s.width < 64 || s.height < 64)
                    return false;
                opt.outputs.push_back(s);
            }
        } else if (const char *v = value("--movies=")) {
            opt.kinds.clear();
            std::istringstream in(v);
            std::string item;
            while (std::getline(in, item, ','))
                if (item == "decoder" || item == "cached")
                    opt.kinds.push_back(item);
                else
                    return false;
        } else if (const char *v = value("--seconds=")) {
            opt.measure_seconds = std::max(2.0, std::atof(v));
        } else if (const char *v = value("--program=")) {
            opt.program = fs::absolute(v);
        } else if (a == "--no-mpv") {
            opt.mpv = false;
        } else if (a.compare(0, 2, "--") == 0 && a.compare(0, 12, "--benchmark_") != 0) {
            return false;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return !opt.streams.empty() && !opt.outputs.empty() && !opt.kinds.empty();
}

// --- processes

int port = 0, reply = 0;

// Whether nothing holds the UDP port on this machine now.
bool udp_port_free(int candidate)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(candidate));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// The program's OSC port and the replies' port: a free pair, so that benches
// running side by side never share one.
void choose_ports()
{
    for (int tried = 0; tried < 500; ++tried) {
        const int candidate = 24950 + (int(getpid() % 250) + tried) % 500 * 2;
        if (udp_port_free(candidate) && udp_port_free(candidate + 1)) {
            port = candidate;
            reply = candidate + 1;
            return;
        }
    }
    port = 24950;
    reply = port + 1;
}
fs::path root;
std::vector<std::string> movies;
// The cached movies' files ("m1.mov" ...) and their caches' common folder.
std::vector<std::string> cached_movies;
fs::path cache_root;
// A track of the program holds this many layers; the output shows one track.
constexpr int layers_on_a_track = 8;
// Where the windows go on the screen: right of the program's main window.
constexpr int windows_x = 1400;

pid_t spawn(const std::vector<std::string> &argv, const fs::path &work, const std::string &output)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0)
            _exit(127);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        usleep(100000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

std::string read_text(const fs::path &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Resident memory of the process in MiB; -1 when it cannot be read.
double resident_mib(pid_t pid)
{
    std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

size_t livesigns(const fs::path &dump)
{
    const std::string text = read_text(dump);
    size_t n = 0;
    for (size_t at = text.find("livesign"); at != std::string::npos; at = text.find("livesign", at + 1))
        ++n;
    return n;
}

// An mpv property (a number) over its JSON IPC socket; -1 without an answer.
double mpv_property(const std::string &socket_path, const std::string &property)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    double value = -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "{\"command\":[\"get_property\",\"" + property + "\"]}\n";
        if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
            std::string answer;
            char buffer[512];
            timeval timeout{2, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            while (answer.find('\n') == std::string::npos) {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                answer.append(buffer, size_t(got));
            }
            const size_t data = answer.find("\"data\":");
            if (data != std::string::npos)
                value = std::atof(answer.c_str() + data + 7);
        }
    }
    close(fd);
    return value;
}

// Pictures an mpv player dropped so far (by its output and by its
// decoder); -1 when it did not answer.
double mpv_dropped(const std::string &socket_path)
{
    const double output = mpv_property(socket_path, "frame-drop-count");
    const double decoder = mpv_property(socket_path, "decoder-frame-drop-count");
    return output < 0 || decoder < 0 ? -1 : output + decoder;
}

// --- what the screen shows

// The row through stream k's band, of n streams on a picture of height h:
// its layer or window is shifted down by k h / n, its band is the top
// sixteenth of its picture.
int band_row(int k, int n, int h) { return k * h / n + h / 32; }

// Reads the numbers of n stream bands in a w x h area at (x, y) of the
// screen while it runs, and counts the changes per stream.
class band_reader {
public:
    band_reader(int x_, int y_, int w_, int h_, int n_) : x(x_), y(y_), w(w_), h(h_), n(n_), counts(size_t(n_))
    {
        display = XOpenDisplay(nullptr);
        // A band outside the screen reads nothing.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        worker = std::thread([this] { run(); });
    }
    ~band_reader()
    {
        stop = true;
        worker.join();
        if (display)
            XCloseDisplay(display);
    }
    band_reader(const band_reader &) = delete;
    band_reader &operator=(const band_reader &) = delete;

    struct stream_count {
        long changes = 0;    // a number other than the last one read
        long readings = 0;   // reads that showed a number at all
        int last = -1;
    };
    // Whether every band has shown a number and then another: a picture
    // left on the screen by the run before shows a number that never changes.
    bool all_shown()
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const stream_count &c : counts)
            if (c.changes == 0)
                return false;
        return true;
    }
    std::vector<stream_count> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return counts;
    }
    long polls() const { return poll_count.load(); }

private:
    void run()
    {
        if (!display)
            return;
        const Window screen = DefaultRootWindow(display);
        while (!stop) {
            for (int k = 0; k < n; ++k) {
                XImage *row = XGetImage(display, screen, x, y + band_row(k, n, h), unsigned(w), 1, AllPlanes, ZPixmap);
                if (!row)
                    continue;
                int number = 0;
                for (int b = 0; b < 8 && number >= 0; ++b) {
                    const unsigned long pixel = XGetPixel(row, int((b + 0.5) * w / 8), 0);
                    const int level = int(((pixel >> 16) & 255) + ((pixel >> 8) & 255) + (pixel & 255)) / 3;
                    if (level > 170)
                        number |= 1 << b;
                    else if (level > 80)
                        number = -1;  // a picture in between, or no band
                }
                XDestroyImage(row);
                std::lock_guard<std::mutex> guard(lock);
                stream_count &c = counts[size_t(k)];
                // A black band (no picture yet) reads 0: it counts once a
                // picture showed another number.
                if (number < 0 || (number == 0 && c.readings == 0 && c.last < 0))
                    continue;
                if (c.last >= 0 && number != c.last)
                    ++c.changes;
                c.last = number;
                ++c.readings;
            }
            ++poll_count;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const int x, y, w, h, n;
    Display *display = nullptr;
    std::mutex lock;
    std::vector<stream_count> counts;
    std::atomic<bool> stop{false};
    std::atomic<long> poll_count{0};
    std::thread worker;
};

struct figures {
    bool run = false;
    double cores = -1;           // processor seconds per second
    double least_pictures = -1;  // new pictures per second of the least stream
    double mean_pictures = -1;   // and of all streams
    int shown = 0;               // streams whose band showed a number
    double resident = -1;        // MiB, all processes together
    double dropped = 0;          // mpv: pictures dropped per second, all players together
    double fps = -1;             // the program's frame loop
};

// Counts pictures over the measuring time, with the processor time of the
// processes.
void measure(band_reader &reader, const std::vector<pid_t> &pids, figures &f)
{
    const auto cpu = [&] {
        double s = 0;
        for (pid_t p : pids)
            s += std::max(0.0, kro_bench::processor_seconds(p));
        return s;
    };
    const std::vector<band_reader::stream_count> before = reader.snapshot();
    const double cpu0 = cpu(), t0 = kro_clock_ms();
    sleep_s(opt.measure_seconds);
    const double cpu1 = cpu(), seconds = (kro_clock_ms() - t0) / 1000;
    const std::vector<band_reader::stream_count> after = reader.snapshot();
    f.cores = (cpu1 - cpu0) / seconds;
    f.least_pictures = 1e9;
    double sum = 0;
    f.shown = 0;
    for (size_t k = 0; k < after.size(); ++k) {
        const double pictures = double(after[k].changes - before[k].changes) / seconds;
        f.least_pictures = std::min(f.least_pictures, pictures);
        sum += pictures;
        f.shown += after[k].readings > 0;
    }
    f.mean_pictures = after.empty() ? 0 : sum / double(after.size());
    f.resident = 0;
    for (pid_t p : pids)
        f.resident += std::max(0.0, resident_mib(p));
}

fs::path program_path() { return opt.program.empty() ? fs::read_symlink("/proc/self/exe").parent_path() / "Kroventis" : opt.program; }

// The settings that make the program play each cached movie file from its
// cache: the cache's folder, and the cached reader ("internal") for each file,
// by its name as loaded and as a full path.
std::string cached_movie_settings()
{
    std::string text = "<filecache usecache=\"2\" abspath=\"" + cache_root.string() + "/\" relpath=\"cache\" />"
                       "<media><mediafilesettings>";
    for (const std::string &movie : cached_movies)
        for (std::string name : {"movies/" + fs::path(movie).filename().string(), movie}) {
            const std::string file = name;
            text += "<" + kro_config::sanitize_key(name) + " filename=\"" + file +
                    "\" internal_externalcodec=\"internal\" />";
        }
    return text + "</mediafilesettings></media>";
}

// The program with n movies of the kind ("decoder" or "cached") on layers
// (0: the empty show).
figures program_run(int n, const output_size &out, const std::string &kind = "decoder")
{
    const bool cached = kind == "cached";
    choose_ports();
    const fs::path work = root / "work", resources = root / "resources";
    fs::remove_all(resources);
    fs::copy(program_path().parent_path().parent_path() / "resources", resources, fs::copy_options::recursive);
    fs::remove_all(resources / "config");
    fs::create_directories(resources / "config");
    std::ofstream(resources / "config" / "config.xml")
        << "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"1\" sizeX=\"" << out.width << "\" sizeY=\"" << out.height << "\" posX=\""
        << windows_x << "\" posY=\"0\" /></windows>"
           "<osc receive=\"1\" sendingreply=\"1\"><load_folders string_array_count=\"1\" item_0=\"movies\" />"
           "<receiving port=\"" << port << "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" />"
           "<sendingreply port=\"" << reply << "\" address=\"127.0.0.1\" /></osc>"
        << (cached ? cached_movie_settings() : std::string()) << "</Configuration0></KroventisConfiguration20>\n";
    const fs::path dump = root / "replies.txt";
    // The last run's replies must not count as this program's livesigns: the
    // loads would go out before it listens.
    fs::remove(dump);
    const pid_t listener = spawn({"oscdump", "-L", std::to_string(reply)}, work, dump.string());
    setenv("KROVENTIS_RESOURCES", resources.c_str(), 1);
    const pid_t program = spawn({program_path().string()}, work, (root / "program.txt").string());
    figures f;
    f.run = true;
    for (int i = 0; i < 1200 && livesigns(dump) < 2; ++i)
        sleep_s(0.1);
    // Up to 4 movies go onto layers by OSC loads, sent at once as a show
    // controller sends them (a peer reaches 4 layers of a track); more come
    // with a show of one track whose layers hold them, loaded by OSC.
    std::string loads, layout;
    if (n > 4)
        loads = "oscsend 127.0.0.1 " + std::to_string(port) + " /kro/master/load_showfile s movies/show" +
                std::to_string(n) + (cached ? "c" : "") + ".kro; ";
    for (int k = 1; k <= n; ++k) {
        if (n <= 4)
            loads += "oscsend 127.0.0.1 " + std::to_string(port) + " /kro/fixture/" + std::to_string(k) +
                     " ss load movies/" +
                     fs::path((cached ? cached_movies : movies)[size_t(k - 1)]).filename().string() + "; ";
        // A translation of 1 moves a layer down by the output's height from 0.5.
        layout += "oscsend 127.0.0.1 " + std::to_string(port) + " /kro/track/1/layer/" + std::to_string(k) +
                  "/translationy f " + std::to_string(0.5 + 0.5 * (k - 1) / n) + "; ";
    }
    if (n > 0) {
        std::system(loads.c_str());
        // The layers of a show exist once it is loaded, and a layer takes
        // the place of the clip that arrives on it (a cached movie's arrives
        // later than a decoder movie's): the places are sent for 10 s.
        for (int i = 0; i < 20; ++i) {
            std::system(layout.c_str());
            sleep_s(0.5);
        }
        std::system(layout.c_str());
    }
    band_reader reader(windows_x, 0, out.width, out.height, std::max(n, 1));
    // Every movie shows (at most a minute), then the settling time.
    for (int i = 0; n > 0 && i < 600 && !reader.all_shown(); ++i)
        sleep_s(0.1);
    sleep_s(opt.settle_seconds);
    const size_t signs0 = livesigns(dump);
    const double t0 = kro_clock_ms();
    measure(reader, {program}, f);
    // One livesign per second of show time.
    f.fps = double(livesigns(dump) - signs0) * 25 / ((kro_clock_ms() - t0) / 1000);
    end(program);
    end(listener);
    if (n > 0 && (f.shown < n || f.least_pictures <= 0)) {
        const fs::path kept =
            root.string() + ".failed-" + kind + "-" + std::to_string(n) + "-" + std::to_string(out.width);
        fs::copy(root / "program.txt", kept.string() + ".program.txt");
        std::fprintf(stderr, "%d of %d streams never showed, the least showed %.1f pictures a second; the "
                     "program's output is in %s.program.txt\n", n - f.shown, n, f.least_pictures, kept.c_str());
    }
    return f;
}

// n mpv processes, one a stream, each in a window of the output's size.
figures mpv_run(int n, const output_size &out)
{
    std::vector<pid_t> players;
    std::vector<std::string> sockets;
    for (int k = 0; k < n; ++k) {
        sockets.push_back((root / ("mpv" + std::to_string(k) + ".socket")).string());
        players.push_back(spawn({"mpv", "--no-config", "--vo=gpu", "--gpu-sw", "--hwdec=no", "--no-audio",
                                 "--loop=inf", "--no-border", "--no-osc", "--osd-level=0",
                                 "--geometry=" + std::to_string(out.width) + "x" + std::to_string(out.height) + "+" +
                                     std::to_string(windows_x) + "+" + std::to_string(k * out.height / n),
                                 "--really-quiet", "--title=kro_bench_mpv" + std::to_string(k),
                                 "--input-ipc-server=" + sockets.back(), movies[size_t(k)]},
                                root, (root / ("mpv" + std::to_string(k) + ".txt")).string()));
        // Mapped in order: a later window lies over an earlier one.
        for (int i = 0; i < 100 && mpv_property(sockets.back(), "estimated-frame-number") < 1; ++i)
            sleep_s(0.1);
    }
    figures f;
    f.run = true;
    band_reader reader(windows_x, 0, out.width, out.height, n);
    for (int i = 0; i < 600 && !reader.all_shown(); ++i)
        sleep_s(0.1);
    sleep_s(opt.settle_seconds);
    std::vector<double> dropped0;
    for (const std::string &s : sockets)
        dropped0.push_back(mpv_dropped(s));
    const double t0 = kro_clock_ms();
    measure(reader, players, f);
    // Only the players that answered both times count.
    double dropped = 0;
    for (size_t k = 0; k < sockets.size(); ++k) {
        const double now = mpv_dropped(sockets[k]);
        if (now >= 0 && dropped0[k] >= 0)
            dropped += now - dropped0[k];
    }
    f.dropped = dropped / ((kro_clock_ms() - t0) / 1000);
    for (pid_t p : players)
        end(p);
    return f;
}

// Results by output size and stream count.
std::map<std::pair<int, int>, figures> theirs, empty_show;
std::map<std::string, std::map<std::pair<int, int>, figures>> ours;  // by movie kind

void streams(benchmark::State &state, int n, output_size out)
{
    const std::pair<int, int> key{out.width, n};
    for (auto _ : state) {
        // Alternating: the player, then the program, on the same files.
        if (opt.mpv)
            theirs[key] = mpv_run(n, out);
        if (n <= layers_on_a_track)
            for (const std::string &kind : opt.kinds)
                ours[kind][key] = program_run(n, out, kind);
        state.SetIterationTime(opt.measure_seconds);
    }
    for (const std::string &kind : opt.kinds) {
        state.counters[kind + "_pictures_per_s"] = ours[kind][key].least_pictures;
        state.counters[kind + "_cores"] = ours[kind][key].cores;
    }
    state.counters["mpv_pictures_per_s"] = theirs[key].least_pictures;
    state.counters["mpv_cores"] = theirs[key].cores;
}

// Pictures a second from which a stream counts as held: 4 % of 25 lost.
constexpr double held_pictures = 24.0;

// What the program's streams of a kind held and cost, for comparing kinds.
struct kind_summary {
    int held = 0;
    double ms_sum = 0;  // ms per picture shown, summed over the counts both kinds ran
    int counted = 0;
};

kind_summary report(const output_size &out, const std::string &kind)
{
    kind_summary summary;
    const figures &empty = empty_show[{out.width, 0}];
    std::printf("\n%d x %d output, 1080p H.264 at 25 pictures a second, %s movies:\n", out.width, out.height,
                kind == "cached" ? "cached (DXT)" : "decoder");
    std::printf("  program, empty show: %.2f cores, %.0f MiB, loop at %.1f fps\n", empty.cores, empty.resident,
                empty.fps);
    if (out.width >= 1920 && kind == opt.kinds.front())
        kro_bench::print_ratio("  empty show's cores / 0.25", empty.cores, 0.25, 1);
    std::printf("  %-7s | %-17s | %-17s | %-15s | %-5s | %-13s | %-13s | %-5s | %s\n", "streams",
                "program pict/s", "mpv pict/s", "ms per picture", "ratio", "MiB/stream", "cores", "loop", "mpv");
    std::printf("  %-7s | %-17s | %-17s | %-15s | %-5s | %-13s | %-13s | %-5s | %s\n", "",
                "least  mean", "least  mean", "program  mpv", "(1.5)", "program  mpv", "program  mpv", "fps",
                "drops/s");
    int program_held = 0, mpv_held = 0;
    bool program_all = true, mpv_all = true;
    for (int n : opt.streams) {
        const std::pair<int, int> key{out.width, n};
        const figures &o = ours[kind][key], &m = theirs[key];
        if (!o.run && !m.run)
            continue;
        if (!o.run) {
            std::printf("  %-7d | %-17s | %5.1f  %5.1f%-5s | %6s  %6.1f | %5s | %6s %6.0f | %6s %6.2f | %5s | %.1f\n", n,
                        "(no such show)", m.least_pictures, m.mean_pictures, m.shown < n ? " *" : "", "",
                        m.mean_pictures > 0 ? m.cores / n * 1000 / m.mean_pictures : -1.0, "", "", m.resident / n, "",
                        m.cores, "", m.dropped);
            program_all = false;
            mpv_all = mpv_all && m.shown == n && m.least_pictures >= held_pictures;
            if (mpv_all)
                mpv_held = n;
            continue;
        }
        const double program_cores = (o.cores - empty.cores) / n, mpv_cores = m.run ? m.cores / n : -1;
        const double program_ms = o.mean_pictures > 0 ? program_cores * 1000 / o.mean_pictures : -1;
        const double mpv_ms = m.run && m.mean_pictures > 0 ? mpv_cores * 1000 / m.mean_pictures : -1;
        if (program_ms > 0) {
            summary.ms_sum += program_ms;
            ++summary.counted;
        }
        std::printf("  %-7d | %5.1f  %5.1f%-5s | %5.1f  %5.1f%-5s | %6.1f  %6.1f | %5.2f | %6.0f %6.0f | %6.2f %6.2f | %5.1f | %.1f\n",
                    n, o.least_pictures, o.mean_pictures, o.shown < n ? " *" : "", m.least_pictures,
                    m.mean_pictures, m.run && m.shown < n ? " *" : "", program_ms, mpv_ms,
                    mpv_ms > 0 ? program_ms / mpv_ms : -1.0, (o.resident - empty.resident) / n,
                    m.run ? m.resident / n : -1.0, o.cores - empty.cores, m.cores, o.fps, m.dropped);
        program_all = program_all && o.shown == n && o.least_pictures >= held_pictures;
        mpv_all = mpv_all && m.run && m.shown == n && m.least_pictures >= held_pictures;
        if (program_all)
            program_held = n;
        if (mpv_all)
            mpv_held = n;
    }
    std::printf("  (pict/s: new movie pictures a second per stream, counted on the screen; ms per picture: "
                "processor time per stream and picture shown, the program's above its empty show; cores: all "
                "streams, the program's above its empty show; * a stream never showed; no such show: the output shows one "
                "track, which holds %d layers)\n", layers_on_a_track);
    std::printf("  streams held at %.0f or more new pictures a second each: program %d, mpv %d  goal program >= "
                "mpv: %s\n",
                held_pictures, program_held, mpv_held, program_held >= mpv_held ? "met" : "NOT met");
    std::printf("  goals: processor time per picture shown <= 1.5 x mpv's; <= 64 MiB resident per 1080p stream\n");
    summary.held = program_held;
    return summary;
}

// Cached movies against decoder movies: at least as many streams held, at
// no more processor time per picture shown (the mean over the stream counts).
void compare_kinds(const output_size &out, const kind_summary &decoder, const kind_summary &cached)
{
    const double decoder_ms = decoder.counted ? decoder.ms_sum / decoder.counted : -1;
    const double cached_ms = cached.counted ? cached.ms_sum / cached.counted : -1;
    std::printf("\n%d x %d output, cached against decoder movies: streams held %d against %d (goal >=: %s); "
                "ms per picture shown, mean over the stream counts, %.1f against %.1f\n",
                out.width, out.height, cached.held, decoder.held, cached.held >= decoder.held ? "met" : "NOT met",
                cached_ms, decoder_ms);
    if (cached_ms > 0 && decoder_ms > 0)
        kro_bench::print_ratio("  cached / decoder ms per picture", cached_ms, decoder_ms, 1);
}

// A show of one track whose first n layers play the movies, saved as
// movies/show<n><suffix>.kro.
bool make_show(int n, const std::vector<std::string> &files, const std::string &suffix)
{
    std::ofstream tracks(root / "show.krotracks");
    tracks << "<KroventisTracks_V2_0><Track>";
    for (int k = 1; k <= n; ++k) {
        char id[16];
        std::snprintf(id, sizeof id, "%06d", k);
        tracks << "<Clip movie=\"" << files[size_t(k - 1)] << "\"><InnerWidget id=\"" << k
               << "\" /></Clip><Layer clipid=\"" << id << "\" positioninstack=\"" << k - 1 << "\" />";
    }
    tracks << "</Track></KroventisTracks_V2_0>";
    tracks.close();
    std::ofstream(root / "show.krs")
        << "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment></KroventisSet_V2_0>";
    const fs::path show = root / "work" / "movies" / ("show" + std::to_string(n) + suffix + ".kro");
    return std::system(("cd '" + root.string() + "' && rm -f show.zip && cp show.krs kro_saved.krs && cp "
                        "show.krotracks kro_saved.krotracks && zip -q show.zip kro_saved.krs kro_saved.krotracks && "
                        "mv show.zip '" + show.string() + "'").c_str()) == 0;
}

struct bench_job_host : krose_jobhost {
    bool job_cancelled() override { return false; }
    void post_job_event(wxEventType, const wxString &) override {}
    int compressor_count() override { return kro_processor_count(); }
    void set_active_compressors(int) override {}
};

// The movies as QuickTime files (the same H.264 data) and their caches, each
// made by the encoder's job at "Fast" (a cache copied from another file is
// not that file's).
bool make_cached_movies(int count)
{
    cache_root = root / "cache";
    fs::create_directories(cache_root);
    singleton_ref<kro_config> cfg;
    cfg->set_int("/filecache/", "usecache", 2);
    cfg->set_string("/filecache/", "abspath", cache_root.string() + "/");
    const double start = kro_clock_ms();
    for (int k = 1; k <= count; ++k) {
        const fs::path file = root / "work" / "movies" / ("m" + std::to_string(k) + ".mov");
        if (k == 1) {
            if (std::system(("ffmpeg -nostdin -loglevel error -y -i '" + movies[0] + "' -c copy '" + file.string() +
                             "'").c_str()) != 0)
                return false;
        } else {
            fs::copy_file(cached_movies[0], file, fs::copy_options::overwrite_existing);
        }
        compressiontask job;
        job.file = file.string();
        job.quality = krose_quality_fast;
        job.overwrite = true;
        bench_job_host host;
        const std::string result = compress_job(host, job);
        if (result != "No error") {
            std::fprintf(stderr, "the encoder's job failed: %s\n", result.c_str());
            return false;
        }
        cached_movies.push_back(file.string());
    }
    std::fprintf(stderr, "%d caches made by the encoder's job in %.1f s\n", count, (kro_clock_ms() - start) / 1000);
    return true;
}

// A 10 s 1080p movie with the band of frame numbers, made by ffmpeg, and
// copies of it: each stream its own file.
bool make_movies(int count)
{
    const std::string first = (root / "work" / "movies" / "m1.mp4").string();
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 "
        "-f lavfi -i nullsrc=s=8x1:r=25:d=10 -filter_complex "
        "\"[1]geq=lum='255*mod(floor(N/pow(2\\,X))\\,2)':cb=128:cr=128,scale=1920:68:flags=neighbor[band];"
        "[0][band]overlay=0:0\" -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + first + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    movies.push_back(first);
    for (int k = 2; k <= count; ++k) {
        const fs::path copy = root / "work" / "movies" / ("m" + std::to_string(k) + ".mp4");
        fs::copy_file(first, copy, fs::copy_options::overwrite_existing);
        movies.push_back(copy.string());
    }
    if (std::find(opt.kinds.begin(), opt.kinds.end(), "cached") != opt.kinds.end() && !make_cached_movies(count))
        return false;
    // For n streams, a show of one track whose first n layers play them.
    for (int n = 5; n <= std::min(count, layers_on_a_track); ++n)
        for (const std::string &kind : opt.kinds)
            if (!make_show(n, kind == "cached" ? cached_movies : movies, kind == "cached" ? "c" : ""))
                return false;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!parse_options(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--streams=1,2,4,8,12,16] [--outputs=640x360,1920x1080] "
                             "[--movies=decoder,cached] [--seconds=8] [--program=Kroventis] [--no-mpv] "
                             "[benchmark options]\n",
                     argv[0]);
        return 2;
    }
    int widest = 0, tallest = 0;
    for (const output_size &s : opt.outputs) {
        widest = std::max(widest, s.width);
        tallest = std::max(tallest, s.height);
    }
    if (!std::getenv("DISPLAY")) {
        if (!kro_bench::start_own_x_server(windows_x + widest + 64, 2 * tallest + 64)) {
            std::fprintf(stderr, "no X display and no Xvfb to start\n");
            return 1;
        }
        std::fprintf(stderr, "Xvfb %s\n", std::getenv("DISPLAY"));
    }
    root = fs::temp_directory_path() / ("kro_moviestreams_bench." + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "work" / "movies");
    // The encoder's job reads the cache's settings from a store of the
    // bench's own, never the build's; its compressors are toolkit thread
    // objects, whose base needs no display.
    kro_bench::private_folder settings("kro_moviestreams_bench");
    if (!settings.ok())
        return 1;
    kro_moviereader::initialise_library();
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    const int most = *std::max_element(opt.streams.begin(), opt.streams.end());
    if (!make_movies(most)) {
        std::fprintf(stderr, "ffmpeg could not make the movies\n");
        return 1;
    }
    const std::string load_before = kro_bench::load_average();
    for (const output_size &out : opt.outputs) {
        empty_show[{out.width, 0}] = program_run(0, out);
        for (int n : opt.streams)
            benchmark::RegisterBenchmark(
                ("streams/" + std::to_string(out.width) + "x" + std::to_string(out.height) + "/" + std::to_string(n))
                    .c_str(),
                [n, out](benchmark::State &state) { streams(state, n, out); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nprogram %s; load average before %s, after %s (%ld processors)\n", program_path().c_str(),
                load_before.c_str(), kro_bench::load_average().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    for (const output_size &out : opt.outputs) {
        std::map<std::string, kind_summary> summaries;
        for (const std::string &kind : opt.kinds)
            summaries[kind] = report(out, kind);
        if (summaries.size() == 2)
            compare_kinds(out, summaries["decoder"], summaries["cached"]);
    }
    fs::remove_all(root);
    kro_bench::stop_own_x_server();
    return 0;
}
