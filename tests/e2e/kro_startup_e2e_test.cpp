// Starts the real program under the X server of $DISPLAY, in its own working
// folder with its own resources folder, and checks the start-up protocol,
// the windows, the frame rate, the normal quit and the crash marker.
#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

using kro_e2e::program_run;
using kro_test::file_exists;
using kro_test::read_file;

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

std::vector<std::string> protocol_lines(const std::string &err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Init protocol: ", 0) == 0)
            lines.push_back(line.substr(15));
    return lines;
}

class KroStartupE2e : public kro_e2e::program_test {
protected:
    KroStartupE2e() : program_test(fixture_config()) {}

    std::string marker() const { return work() + "/.kro_running"; }
};

}  // namespace

TEST_F(KroStartupE2e, StartsRunsFramesAndQuitsNormally)
{
    const std::string before = read_file(config("config.xml"));
    program_run run(work(), resources());
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    const auto started = clock_type::now();
    // The frame loop's second frame shows what its first one drew.
    ASSERT_TRUE(run.wait_for_err("Init protocol: first frame presented", 60)) << run.err();

    const std::vector<std::string> steps = {
        "set locale", "splash", "set_crash_handlers", "init freeimage", "add handlers to wxfs",
        "create main frame", "set menu, accelerators, droptarget", "create log window", "create main gl",
        "create second frame", "create second gl canvas", "set cursor", "check ext.", "destroy splash",
        "init gl", "first frame presented"};
    EXPECT_EQ(protocol_lines(run.err()), steps);
    EXPECT_TRUE(file_exists(marker()));
    // The marker is the program's own business: its path is no line of the output.
    EXPECT_EQ(run.out().find(marker()), std::string::npos) << run.out();

    // Both windows of this process exist (the toolkit may add a hidden leader).
    bool both_seen = false;
    for (int i = 0; i < 100 && !both_seen; ++i) {
        bool main_seen = false, output_seen = false;
        for (const kro_e2e::x_window &w : kro_e2e::windows_of(run.id())) {
            main_seen |= w.name.rfind("Kroventis Taravox Multihead Edition Linux 4.6.14", 0) == 0;
            output_seen |= w.name == "Kroventis Output Window";
        }
        both_seen = main_seen && output_seen;
        if (!both_seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(both_seen) << "main and output windows of the process";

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
    ASSERT_GE(frames, 2);
    const double rate = (frames - 1) * 1000.0 / span_ms;
    RecordProperty("measured_frame_rate", std::to_string(rate));
    // A frame handler that overruns its period drops frames (never makes them
    // up), so a loaded machine may come in below the rate, as far below as
    // the load makes it, never above it.
    EXPECT_LE(rate, fixture_framerate * 1.1);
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
        program_run run(work(), resources());
        ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
        EXPECT_EQ(run.out().find("previous run did not end normally"), std::string::npos);
        run.stop(SIGKILL, 30);
    }
    EXPECT_TRUE(file_exists(marker()));
    EXPECT_TRUE(file_exists(config("config_startup_copy.xml")));
    EXPECT_EQ(read_file(config("config.xml")).find("runcount"), std::string::npos);

    program_run next(work(), resources());
    ASSERT_TRUE(next.wait_for_err("Init protocol: init gl", 120)) << next.err();
    EXPECT_NE(next.out().find("previous run did not end normally"), std::string::npos) << next.out();
    ASSERT_EQ(next.stop(SIGTERM, 60), 0) << next.err();
    EXPECT_FALSE(file_exists(marker()));
    EXPECT_NE(read_file(config("config.xml")).find("runcount=\"1\""), std::string::npos);
}
