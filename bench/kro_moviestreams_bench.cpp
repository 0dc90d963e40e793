// 1080p H.264 movies played as a user plays them: the program started in
// fresh folders with a 640 x 360 output window, its movies put on layers by
// OSC, against mpv playing the same files in 640 x 360 windows on the same
// renderer (--vo=gpu --gpu-sw --hwdec=no --no-audio, one process a stream),
// alternating in one run. Reported per stream: the program's processor time
// above its empty show and mpv's, in cores, with the ratio and its goal
// (<= 1.5), the program's frame rate (from its livesign's frame counter),
// mpv's dropped pictures (asked over its IPC socket), and how many streams
// each holds at 25 pictures a second (goal: the program at least as many as
// mpv); ffmpeg's single-thread decode of the same file as the floor. Both
// sides prove that they play by two grabs of their window that differ.
// Runs under the X server of $DISPLAY, or an Xvfb of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kro_bench_support.h"
#include "platform/kro_clock.h"

namespace fs = std::filesystem;

namespace {

constexpr double measure_seconds = 8, settle_seconds = 4;
const int port = 24950 + int(getpid() % 20) * 2, reply = port + 1;

fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path root;
std::vector<std::string> movies;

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

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The frame counters of the program's livesigns so far (oscdump's lines).
std::vector<long> livesign_frames(const std::string &dump)
{
    std::vector<long> frames;
    std::istringstream lines(read_text(dump));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("\"livesign\"");
        if (at == std::string::npos)
            continue;
        std::istringstream values(line.substr(at + 10));
        long now = 0, frame = 0;
        if (values >> now >> frame)
            frames.push_back(frame);
    }
    return frames;
}

struct figures {
    double cores = -1;  // processor seconds per second
    double fps = -1;    // the program's frame loop
    double dropped = 0; // mpv: pictures dropped per second, all players together
    bool moving = false;  // two grabs of the window differ
};

// Pictures a second below which a side no longer holds its streams: 4 % of
// 25 lost.
constexpr double held_fps = 24.0;

// The window's pixels as ImageMagick's import grabs them (empty when the
// window is not found).
std::string grab_window(const std::string &title)
{
    FILE *search = popen(("xdotool search --name '" + title + "' 2>/dev/null | head -1").c_str(), "r");
    char id[64] = {};
    const bool found = search && fgets(id, sizeof id, search);
    if (search)
        pclose(search);
    if (!found)
        return "";
    const fs::path grab = root / "grab.rgb";
    std::string window(id);
    window.erase(window.find_last_not_of(" \n") + 1);
    if (std::system(("import -silent -window " + window + " -depth 8 'rgb:" + grab.string() + "' 2>/dev/null").c_str()) != 0)
        return "";
    return read_text(grab.string());
}

// Whether the window shows moving pictures: two grabs 0.3 s apart differ in
// at least 1 % of their bytes.
bool window_moves(const std::string &title)
{
    const std::string a = grab_window(title);
    sleep_s(0.3);
    const std::string b = grab_window(title);
    if (a.empty() || a.size() != b.size())
        return false;
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differing += a[i] != b[i];
    return differing * 100 >= a.size();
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

// Pictures an mpv player dropped so far (by its output and by its decoder).
double mpv_dropped(const std::string &socket_path)
{
    const double output = mpv_property(socket_path, "frame-drop-count");
    const double decoder = mpv_property(socket_path, "decoder-frame-drop-count");
    return std::max(0.0, output) + std::max(0.0, decoder);
}

// The program with n movies on layers (0: the empty show).
figures program_run(int n)
{
    const fs::path work = root / "work", resources = root / "resources";
    fs::remove_all(resources);
    fs::copy(bin_dir().parent_path() / "resources", resources, fs::copy_options::recursive);
    fs::remove_all(resources / "config");
    fs::create_directories(resources / "config");
    std::ofstream(resources / "config" / "config.xml")
        << "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"1\" sizeX=\"640\" sizeY=\"360\" posX=\"1200\" posY=\"600\" /></windows>"
           "<osc receive=\"1\" sendingreply=\"1\"><load_folders string_array_count=\"1\" item_0=\"movies\" />"
           "<receiving port=\"" << port << "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" />"
           "<sendingreply port=\"" << reply << "\" address=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
    const std::string dump = (root / "replies.txt").string();
    const pid_t listener = spawn({"oscdump", "-L", std::to_string(reply)}, work, dump);
    setenv("KROVENTIS_RESOURCES", resources.c_str(), 1);
    const pid_t program = spawn({(bin_dir() / "Kroventis").string()}, work, (root / "program.txt").string());
    figures f;
    for (int i = 0; i < 600 && livesign_frames(dump).size() < 2; ++i)
        sleep_s(0.1);
    for (int k = 1; k <= n; ++k)
        std::system(("oscsend 127.0.0.1 " + std::to_string(port) + " /kro/fixture/" + std::to_string(k) +
                     " ss load movies/" + fs::path(movies[size_t(k - 1)]).filename().string())
                        .c_str());
    sleep_s(settle_seconds);
    f.moving = n > 0 && window_moves("Kroventis Output Window");
    const double cpu0 = kro_bench::processor_seconds(program), t0 = kro_clock_ms();
    const std::vector<long> frames0 = livesign_frames(dump);
    sleep_s(measure_seconds);
    const double cpu1 = kro_bench::processor_seconds(program), t1 = kro_clock_ms();
    const std::vector<long> frames1 = livesign_frames(dump);
    const double seconds = (t1 - t0) / 1000;
    if (cpu0 >= 0 && cpu1 >= 0)
        f.cores = (cpu1 - cpu0) / seconds;
    if (!frames0.empty() && !frames1.empty())
        f.fps = double(frames1.back() - frames0.back()) / seconds;
    end(program);
    end(listener);
    return f;
}

// n mpv processes, one a stream: their processor time and drops together.
figures mpv_run(int n)
{
    std::vector<pid_t> players;
    std::vector<std::string> sockets;
    for (int k = 0; k < n; ++k) {
        sockets.push_back((root / ("mpv" + std::to_string(k) + ".socket")).string());
        players.push_back(spawn({"mpv", "--no-config", "--vo=gpu", "--gpu-sw", "--hwdec=no", "--no-audio",
                                 "--loop=inf",
                                 // Side by side, so that each window shows its own pictures.
                                 "--geometry=640x360+" + std::to_string(k % 3 * 650) + "+" +
                                     std::to_string(k / 3 * 400),
                                 "--autofit=640x360", "--really-quiet",
                                 "--title=kro_bench_mpv" + std::to_string(k),
                                 "--input-ipc-server=" + sockets.back(), movies[size_t(k) % movies.size()]},
                                root, (root / ("mpv" + std::to_string(k) + ".txt")).string()));
    }
    sleep_s(settle_seconds);
    figures f;
    f.moving = window_moves("kro_bench_mpv0");
    double cpu0 = 0, cpu1 = 0, dropped0 = 0, dropped1 = 0;
    for (size_t k = 0; k < players.size(); ++k) {
        cpu0 += kro_bench::processor_seconds(players[k]);
        dropped0 += mpv_dropped(sockets[k]);
    }
    const double t0 = kro_clock_ms();
    sleep_s(measure_seconds);
    for (size_t k = 0; k < players.size(); ++k) {
        cpu1 += kro_bench::processor_seconds(players[k]);
        dropped1 += mpv_dropped(sockets[k]);
    }
    const double seconds = (kro_clock_ms() - t0) / 1000;
    for (pid_t p : players)
        end(p);
    f.cores = (cpu1 - cpu0) / seconds;
    f.dropped = (dropped1 - dropped0) / seconds;
    return f;
}

// ffmpeg decoding the 10 s movie on one thread: processor seconds per
// second of movie.
double decode_floor()
{
    const pid_t p = spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", movies[0], "-f",
                           "null", "-"},
                          root, (root / "ffmpeg.txt").string());
    int status = 0;
    struct rusage usage {};
    wait4(p, &status, 0, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return cpu / 10.0;
}

constexpr int most_streams = 8;
const int stream_counts[] = {1, 2, 4, 8};
figures empty_show;
double floor_cores = -1;
std::vector<figures> ours(most_streams + 1);
std::vector<figures> theirs(most_streams + 1);

// Whether each side holds its n streams at 25 pictures a second: the
// program's frame loop at 24 or more (each frame shows the newest picture of
// every movie), mpv's players losing no more than 4 % of their pictures.
bool program_holds(int n) { return ours[size_t(n)].fps >= held_fps && ours[size_t(n)].moving; }
bool mpv_holds(int n)
{
    return theirs[size_t(n)].cores >= 0 && theirs[size_t(n)].dropped <= n * (25.0 - held_fps) &&
           theirs[size_t(n)].moving;
}

void streams(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        // Alternating: the player, then the program, on the same files.
        theirs[size_t(n)] = mpv_run(n);
        ours[size_t(n)] = program_run(n);
        state.SetIterationTime(measure_seconds);
    }
    state.counters["program_cores"] = ours[size_t(n)].cores;
    state.counters["mpv_cores"] = theirs[size_t(n)].cores;
    state.counters["program_fps"] = ours[size_t(n)].fps;
    state.counters["mpv_dropped_per_s"] = theirs[size_t(n)].dropped;
}

}  // namespace

BENCHMARK(streams)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (!std::getenv("DISPLAY") && !kro_bench::start_own_x_server()) {
        std::fprintf(stderr, "no X display and no Xvfb to start\n");
        return 1;
    }
    root = fs::temp_directory_path() / ("kro_moviestreams_bench." + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "work" / "movies");
    for (int k = 1; k <= most_streams; ++k) {
        const std::string path = (root / "work" / "movies" / ("m" + std::to_string(k) + ".mp4")).string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                                    "-t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + path + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the movies\n");
            return 1;
        }
        movies.push_back(path);
    }
    const std::string load_before = kro_bench::load_average();
    floor_cores = decode_floor();
    empty_show = program_run(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kro_bench::stop_own_x_server();

    std::printf("\n1080p H.264 at 25 pictures a second, 640 x 360 output, load average before %s, after %s "
                "(%ld processors):\n",
                load_before.c_str(), kro_bench::load_average().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-52s %6.2f cores at %.1f fps\n", "program, empty show", empty_show.cores, empty_show.fps);
    std::printf("%-52s %6.2f cores\n", "ffmpeg -threads 1 -f null decode (floor)", floor_cores);
    int program_held = 0, mpv_held = 0;
    bool program_all = true, mpv_all = true;
    for (int n : stream_counts) {
        if (ours[size_t(n)].cores < 0)
            continue;  // not run (a benchmark filter)
        const double per_stream = (ours[size_t(n)].cores - empty_show.cores) / n, mpv = theirs[size_t(n)].cores / n;
        std::printf("%d stream(s): program %.2f cores above the empty show per stream at %.1f fps%s, mpv %.2f per "
                    "stream, %.1f pictures dropped a second%s\n",
                    n, per_stream, ours[size_t(n)].fps, ours[size_t(n)].moving ? "" : " (output not moving)", mpv,
                    theirs[size_t(n)].dropped, theirs[size_t(n)].moving ? "" : " (window not moving)");
        if (mpv > 0)
            kro_bench::print_ratio("  program per stream / mpv per stream", per_stream, mpv, 1.5);
        // Per picture shown: each frame of the loop shows the newest picture
        // of every movie, at most the movie's 25 a second.
        const double program_pictures = std::min(ours[size_t(n)].fps, 25.0);
        const double mpv_pictures = std::max(25.0 - theirs[size_t(n)].dropped / n, 1.0);
        if (program_pictures > 0 && mpv > 0)
            std::printf("  processor time per picture shown: program %.1f ms above the empty show, mpv %.1f ms\n",
                        per_stream * 1000 / program_pictures, mpv * 1000 / mpv_pictures);
        // Held: the most streams up to which every count tried was held.
        program_all = program_all && program_holds(n);
        mpv_all = mpv_all && mpv_holds(n);
        if (program_all)
            program_held = n;
        if (mpv_all)
            mpv_held = n;
    }
    std::printf("streams held at 25 pictures a second (of %d tried): program %d, mpv %d  goal program >= mpv: %s\n",
                most_streams, program_held, mpv_held, program_held >= mpv_held ? "met" : "NOT met");
    fs::remove_all(root);
    return 0;
}
