// Start-up of the program as a user starts it, without the splash: from the
// start of build/bin/Kroventis in a fresh working folder (with a fresh copy
// of the resources whose config folder holds only config.xml) to its first
// presented frame, read from its start-up protocol on standard error
// ("Init protocol: first frame presented"). The end of start-up proper
// ("Init protocol: init gl") is reported beside it. Runs under the X server
// of $DISPLAY, or under an Xvfb of its own when there is none. Prints the
// median with its goal and the load average, since the goal holds on a quiet
// machine, and the processor time the main thread spent, which a busy
// machine stretches the least.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro_bench_support.h"
#include "platform/kro_clock.h"

namespace fs = std::filesystem;

namespace {

constexpr double goal_seconds = 0.7;
constexpr double goal_processor_seconds = 0.5;

const char *const config_text =
    "<?xml version=\"1.0\" ?>\n"
    "<KroventisConfiguration20><Configuration0>"
    "<stability show_message_during_startup=\"1\" />"
    "<windows><misc showsplash=\"0\" /></windows>"
    "</Configuration0></KroventisConfiguration20>\n";

fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::vector<double> first_frame_s, init_done_s, processor_s;

struct startup_times {
    double init_done = -1, first_frame = -1;
    double processor = -1;  // processor seconds of the program's main thread to its first frame
};

// One start in fresh folders; the program is quit (SIGTERM) once its first
// frame is shown, or after a minute.
startup_times one_start()
{
    const fs::path root = fs::temp_directory_path() / ("kro_startup_bench." + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path work = root / "work", resources = root / "resources";
    fs::create_directories(work);
    fs::copy(bin_dir().parent_path() / "resources", resources, fs::copy_options::recursive);
    fs::remove_all(resources / "config");
    fs::create_directories(resources / "config");
    std::ofstream(resources / "config" / "config.xml") << config_text;

    int err[2];
    startup_times times;
    if (pipe(err) != 0)
        return times;
    const std::string program = (bin_dir() / "Kroventis").string();
    const double start = kro_clock_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0)
            _exit(127);
        close(err[0]);
        dup2(err[1], 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("KROVENTIS_RESOURCES", resources.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string text;
    char buffer[4096];
    while (times.first_frame < 0 && kro_clock_ms() - start < 60000) {
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        const double now = (kro_clock_ms() - start) / 1000.0;
        text.append(buffer, size_t(n));
        if (times.init_done < 0 && text.find("Init protocol: init gl\n") != std::string::npos)
            times.init_done = now;
        if (text.find("Init protocol: first frame presented\n") != std::string::npos) {
            times.first_frame = now;
            times.processor = kro_bench::processor_seconds(pid, true);
        }
    }
    kill(pid, SIGTERM);
    // A quit that hangs is not start-up time: the program goes either way.
    for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        usleep(100000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(err[0]);
    if (times.first_frame < 0)
        std::fprintf(stderr, "no first frame within a minute; standard error:\n%s\n", text.c_str());
    fs::remove_all(root);
    return times;
}

void first_frame(benchmark::State &state)
{
    for (auto _ : state) {
        const startup_times t = one_start();
        if (t.first_frame < 0) {
            state.SkipWithError("the program showed no first frame");
            return;
        }
        state.SetIterationTime(t.first_frame);
        first_frame_s.push_back(t.first_frame);
        init_done_s.push_back(t.init_done);
        processor_s.push_back(t.processor);
    }
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

BENCHMARK(first_frame)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (!std::getenv("DISPLAY") && !kro_bench::start_own_x_server()) {
        std::fprintf(stderr, "no X display and no Xvfb to start\n");
        return 1;
    }
    const std::string load_before = kro_bench::load_average();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kro_bench::stop_own_x_server();

    const double first = median(first_frame_s), init = median(init_done_s);
    if (first < 0)
        return 1;
    std::printf("\nStart-up without the splash, %zu starts, load average before %s, after %s (%ld processors):\n",
                first_frame_s.size(), load_before.c_str(), kro_bench::load_average().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-44s %8.3f s (fastest %.3f s)\n", "to the end of start-up (\"init gl\"), median", init,
                *std::min_element(init_done_s.begin(), init_done_s.end()));
    std::printf("%-44s %8.3f s (fastest %.3f s)\n", "to the first presented frame, median", first,
                *std::min_element(first_frame_s.begin(), first_frame_s.end()));
    std::printf("%-44s %8.3f s (its share of the time on any machine)\n",
                "main thread's processor time to it, median", median(processor_s));
    std::printf("%-44s %8.3f goal <= 1.00 (%.2f s on a quiet machine): %s\n", "first presented frame / goal",
                first / goal_seconds, goal_seconds, first <= goal_seconds ? "met" : "NOT met");
    const double processor = median(processor_s);
    std::printf("%-44s %8.3f goal <= 1.00 (%.2f s on a quiet machine): %s\n", "main thread's processor time / goal",
                processor / goal_processor_seconds, goal_processor_seconds,
                processor <= goal_processor_seconds ? "met" : "NOT met");
    return 0;
}
