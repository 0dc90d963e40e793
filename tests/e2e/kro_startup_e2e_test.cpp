// Starts the real program under the X server of $DISPLAY, in its own working
// folder with its own resources folder, and checks the start-up protocol,
// the windows, the frame rate, the normal quit and the crash marker.
#include <chrono>
#include <csignal>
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
using kro_test::file_exists;
using kro_test::read_file;
using kro_test::write_file;

namespace {

using clock_type = std::chrono::steady_clock;

const int fixture_framerate = 8;

std::string fixture_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<stability show_message_during_startup=\"1\" loglevel=\"1\" />"
           "<performance framerate=\"" + std::to_string(fixture_framerate) + "\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out sizeX=\"64\" sizeY=\"48\" posX=\"1000\" posY=\"50\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

// One run of the program with its output in files.
class program_run {
public:
    program_run(const std::string &work, const std::string &resources) : work(work)
    {
        // Fresh files for every run, so a reader never sees an earlier run's.
        static int runs = 0;
        ++runs;
        out_path = work + "/stdout" + std::to_string(runs) + ".txt";
        err_path = work + "/stderr" + std::to_string(runs) + ".txt";
        const std::string program = kro_test::bin_dir() + "/Kroventis";
        pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0)
                _exit(127);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            setenv("KROVENTIS_RESOURCES", resources.c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~program_run()
    {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string out() const { return read_file(out_path); }
    std::string err() const { return read_file(err_path); }

    // Waits until stderr shows the text; false on time-out or early exit.
    bool wait_for_err(const std::string &text, int seconds)
    {
        auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline) {
            if (err().find(text) != std::string::npos)
                return true;
            if (exited())
                return err().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Sends the signal and waits for the end; the exit status, or -1 on
    // time-out or a death by signal.
    int stop(int signal, int seconds)
    {
        kill(pid, signal);
        auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline) {
            if (exited())
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    pid_t id() const { return pid; }

private:
    bool exited()
    {
        if (ended)
            return true;
        if (waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }

    std::string work, out_path, err_path;
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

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

// Names of the top-level windows that belong to the process.
std::vector<std::string> window_names_of(pid_t pid)
{
    std::vector<std::string> names;
    std::istringstream tree(command_output("xwininfo -root -children 2>/dev/null"));
    std::regex line(R"(^\s+(0x[0-9a-f]+) \"([^\"]*)\")");
    for (std::string text; std::getline(tree, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        std::string owner = command_output("xprop -id " + m[1].str() + " _NET_WM_PID 2>/dev/null");
        if (owner.find("= " + std::to_string(pid)) != std::string::npos)
            names.push_back(m[2].str());
    }
    return names;
}

std::vector<std::string> protocol_lines(const std::string &err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Init protocol: ", 0) == 0)
            lines.push_back(line.substr(15));
    return lines;
}

class KroStartupE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        work = std::make_unique<kro_test::temp_dir>("kro_e2e_work");
        resources = std::make_unique<kro_test::temp_dir>("kro_e2e_resources");
        std::error_code ec;
        fs::copy(kro_test::resources_dir(), resources->path(), fs::copy_options::recursive, ec);
        fs::remove_all(config_dir(), ec);
        fs::create_directories(config_dir(), ec);
        write_file(config("config.xml"), fixture_config());
    }

    std::string config_dir() const { return resources->path() + "/config"; }
    std::string config(const std::string &name) const { return config_dir() + "/" + name; }
    std::string marker() const { return work->path() + "/.kro_running"; }

    std::unique_ptr<kro_test::temp_dir> work, resources;
};

}  // namespace

TEST_F(KroStartupE2e, StartsRunsFramesAndQuitsNormally)
{
    const std::string before = read_file(config("config.xml"));
    program_run run(work->path(), resources->path());
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    const auto started = clock_type::now();

    const std::vector<std::string> steps = {
        "set locale", "splash", "set_crash_handlers", "init freeimage", "add handlers to wxfs",
        "create main frame", "set menu, accelerators, droptarget", "create log window", "create main gl",
        "create second frame", "create second gl canvas", "set cursor", "check ext.", "destroy splash",
        "init gl"};
    EXPECT_EQ(protocol_lines(run.err()), steps);
    EXPECT_TRUE(file_exists(marker()));
    EXPECT_EQ(run.out().substr(0, run.out().find('\n')), marker());

    // Both windows of this process exist (the toolkit may add a hidden leader).
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names = window_names_of(run.id());
        bool main_seen = false, output_seen = false;
        for (const std::string &n : names) {
            main_seen |= n.rfind("Kroventis Taravox Multihead Edition OS X 4.6.14", 0) == 0;
            output_seen |= n == "Kroventis Output Window";
        }
        if (main_seen && output_seen)
            break;
        names.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(names.empty()) << "main and output windows of the process";

    std::this_thread::sleep_for(std::chrono::seconds(4));
    const double watched_ms =
        std::chrono::duration<double, std::milli>(clock_type::now() - started).count();

    // SIGTERM is the program's outside quit request: a normal shutdown.
    ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();

    std::smatch m;
    const std::string out = run.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(frames handled: (\d+) in (\d+) ms)"))) << out;
    const int frames = std::stoi(m[1].str());
    const double span_ms = std::stod(m[2].str());
    ASSERT_GT(frames, 10);
    const double rate = (frames - 1) * 1000.0 / span_ms;
    RecordProperty("measured_frame_rate", std::to_string(rate));
    // A frame handler that overruns its period drops frames (never makes them
    // up), so a loaded machine may come in below the rate, never above it.
    EXPECT_LE(rate, fixture_framerate * 1.1);
    EXPECT_GE(rate, fixture_framerate * 0.5);
    EXPECT_LE(frames, watched_ms * fixture_framerate / 1000.0 * 1.1 + 15);

    const std::string saved = read_file(config("config.xml"));
    EXPECT_NE(saved.find("runcount=\"1\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("lasterror=\"noerror\""), std::string::npos);
    EXPECT_FALSE(file_exists(marker()));
    EXPECT_FALSE(file_exists(config("config_startup_copy.xml")));
    EXPECT_EQ(read_file(config("config-last-known-good-startup.xml")), before);
    EXPECT_EQ(read_file(config("config-last-known-good-shutdown.xml")), saved);
}

TEST_F(KroStartupE2e, KilledRunLeavesTheMarkerForTheNextStart)
{
    {
        program_run run(work->path(), resources->path());
        ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
        EXPECT_EQ(run.out().find("previous run did not end normally"), std::string::npos);
        run.stop(SIGKILL, 30);
    }
    EXPECT_TRUE(file_exists(marker()));
    EXPECT_TRUE(file_exists(config("config_startup_copy.xml")));
    EXPECT_EQ(read_file(config("config.xml")).find("runcount"), std::string::npos);

    program_run next(work->path(), resources->path());
    ASSERT_TRUE(next.wait_for_err("Init protocol: init gl", 120)) << next.err();
    EXPECT_NE(next.out().find("previous run did not end normally"), std::string::npos) << next.out();
    ASSERT_EQ(next.stop(SIGTERM, 60), 0) << next.err();
    EXPECT_FALSE(file_exists(marker()));
    EXPECT_NE(read_file(config("config.xml")).find("runcount=\"1\""), std::string::npos);
}
