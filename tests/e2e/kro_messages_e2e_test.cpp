// Starts the real program and drops media that cannot open onto it: every
// failure is a record of the log window (which writes its records to
// standard error too), the operator sees at most one box at a time, and no
// record says "Error: " twice.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

class MessagesE2e : public kro_e2e::program_test {
protected:
    MessagesE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

// The names of the viewable top-level windows of the run that were not
// there before.
std::vector<std::string> new_windows(pid_t pid, const std::vector<kro_e2e::x_window> &known)
{
    std::vector<std::string> names;
    for (const kro_e2e::x_window &w : kro_e2e::windows_of(pid)) {
        bool old = false;
        for (const kro_e2e::x_window &k : known)
            old = old || k.id == w.id;
        // A box has a size; the toolkit's 1 x 1 helper windows are none.
        if (!old && w.width > 20 && w.height > 20 && kro_e2e::viewable(w.id))
            names.push_back(w.name + " " + std::to_string(w.width) + "x" + std::to_string(w.height));
    }
    return names;
}

}  // namespace

TEST_F(MessagesE2e, ThreeBadMediaDroppedInARowGiveThreeRecordsAndOneBoxAtMost)
{
    if (!kro_e2e::on_path("ffmpeg") || !kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs ffmpeg and xdotool";
    // A movie cut after 2 kB, a text file named .mp4, an empty PNG.
    const std::string truncated = work() + "/truncated.mp4", text = work() + "/notes.mp4",
                      empty = work() + "/empty.png";
    ASSERT_EQ(kro_test::run_shell("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -t 1 -y '" + work() +
                                  "/whole.mp4' && head -c 2048 '" + work() + "/whole.mp4' > '" + truncated + "'"),
              0);
    kro_test::write_file(text, "not a movie at all\n");
    kro_test::write_file(empty, "");

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const std::vector<kro_e2e::x_window> known = kro_e2e::windows_of(run.id());
    const size_t start = run.err().size();
    ASSERT_EQ(source.drop(canvas.id, {truncated, text, empty}), "");

    const auto records = [&] { return kro_e2e::count_of(run.err().substr(start), "Error: "); };
    EXPECT_TRUE(kro_test::wait_until([&] { return records() >= 3; }, 60)) << run.err().substr(start);
    // Watched for a while: never two boxes at once.
    std::vector<std::string> most;
    for (int i = 0; i < 10; ++i) {
        const std::vector<std::string> open = new_windows(run.id(), known);
        if (open.size() > most.size())
            most = open;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_LE(most.size(), 1u) << ::testing::PrintToString(most) << "\n" << run.err().substr(start);
    const std::string said = run.err().substr(start);
    EXPECT_EQ(said.find("Error: Error:"), std::string::npos) << said;
    for (const char *name : {"truncated.mp4", "notes.mp4", "empty.png"})
        EXPECT_NE(said.find(name), std::string::npos) << name << " is named in no record\n" << said;
    EXPECT_TRUE(run.running()) << run.err().substr(start);
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err().substr(start);
}
