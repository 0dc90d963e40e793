#include "kro_test_jack.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "kro_test_support.h"

namespace kro_test {

namespace {

std::string unique_server_name()
{
    static std::atomic<int> count{0};
    return "kro" + std::to_string(getpid()) + "_" + std::to_string(count++);
}

}  // namespace

child_process::child_process(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        // Quiet: the peers' chatter is not the test's output.
        FILE *null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), STDOUT_FILENO);
            dup2(fileno(null), STDERR_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
}

child_process::~child_process()
{
    stop();
}

bool child_process::running()
{
    if (pid <= 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

void child_process::stop()
{
    if (!running())
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

jack_server::jack_server(int rate, int capture_ports) : server_name(unique_server_name())
{
    setenv("JACK_DEFAULT_SERVER", server_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    // No real-time scheduling: a sandbox or CI machine refuses it. Without it
    // a busy machine can delay a client past the default 500 ms, and the
    // server then throws the client out and the stream goes silent: allow 10 s.
    process = std::make_unique<child_process>(std::vector<std::string>{
        "jackd", "-r", "-t", "10000", "-n", server_name, "-d", "dummy", "-r", std::to_string(rate), "-p", "512", "-C",
        std::to_string(capture_ports)});
    is_ready = wait_for_jack_port("system:playback_1", 20);
}

jack_server::~jack_server()
{
    process.reset();
    unsetenv("JACK_DEFAULT_SERVER");
}

bool jack_tools_present()
{
    return run_shell("for p in jackd jack-play jack_connect jack_lsp sox; do command -v $p >/dev/null || exit 1; "
                     "done") == 0;
}

bool wait_for_jack_port(const std::string &port, int seconds)
{
    return wait_until([&] { return run_shell("jack_lsp " + port + " 2>/dev/null | grep -qx '" + port + "'") == 0; },
                      seconds);
}

std::string make_click_track(const std::string &folder, int bpm, int rate, int seconds)
{
    const std::string file = folder + "/click" + std::to_string(bpm) + ".wav";
    // A 60 Hz thump, like a bass drum, 3 dB below full scale. The tempo
    // detector averages blocks of a millisecond before it looks for beats,
    // which cancels a 1 kHz tone whole: a high click reached it only through
    // its edges and was found in some runs and not in others.
    const double beat = 60.0 / bpm;
    const double thump = 0.06;
    char pad[32];
    std::snprintf(pad, sizeof pad, "%.5f", beat - thump);
    const int repeats = int(seconds / beat) - 1;
    run_shell("sox -n -r " + std::to_string(rate) + " -c 1 " + file + " synth " + std::to_string(thump) +
              " sine 60 pad 0 " + pad + " repeat " + std::to_string(repeats) + " gain -3");
    return file;
}

// A ring of two thirds of a second: with the default 85 ms the player's disk
// thread can fall behind on a busy machine and the track gets gaps, which
// hide its beat.
jack_player::jack_player(const std::string &file, const std::string &port) : process({"jack-play", "-b", "32768", file})
{
    const std::string out = "jack-play-" + std::to_string(process.id()) + ":out_1";
    is_connected = wait_for_jack_port(out, 10) && run_shell("jack_connect " + out + " " + port) == 0;
}

}  // namespace kro_test
