// Starts the real program with its frame loop slowed down on purpose
// (KROVENTIS_TEST_FRAME_DELAY_MS: 150 ms more per frame, as on a busy
// machine) and opens movies on layers by OSC, as a show controller would.
// The movies carry their frame number as eight stripes, bit k in stripe k
// from the left (white for 1), so that screenshots of the output window read
// back which picture is shown: the numbers must go on increasing. Opening
// four movies at once must not stop the frame loop (the livesign, sent by
// the frame loop once a second of show time, keeps coming), and files that
// cannot be opened are reported once while the show goes on.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;

namespace {

const int out_width = 320, out_height = 180;

int port_base() { return 24600 + int(getpid() % 200) * 4; }

using kro_e2e::background_command;

void oscsend(int port, const std::string &address, const std::string &types_and_values)
{
    kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(port) + " " + address + " " + types_and_values);
}

// A movie that takes its time to arrive at work + name: a named pipe that
// sends nothing for 3 s, then 4 KiB of the movie at work + source (as an
// MPEG transport stream) every quarter second, again for every reader. The
// feeder runs while the object lives.
std::unique_ptr<background_command> feed_slowly(const std::string &work, const std::string &source,
                                                const std::string &name)
{
    EXPECT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -i '" + work + source + "' -c copy "
                                  "-f mpegts '" + work + "/slow.ts' && mkfifo '" + work + name + "'"),
              0);
    kro_test::write_file(work + "/feed.py",
                         "import os, sys, time\n"
                         "data = open(sys.argv[2], 'rb').read()\n"
                         "while True:\n"
                         "    fd = os.open(sys.argv[1], os.O_WRONLY)\n"
                         "    time.sleep(3)\n"
                         "    try:\n"
                         "        for i in range(0, len(data), 4096):\n"
                         "            os.write(fd, data[i:i + 4096])\n"
                         "            time.sleep(0.25)\n"
                         "    except BrokenPipeError:\n"
                         "        pass\n"
                         "    os.close(fd)\n");
    return std::make_unique<background_command>("python3 '" + work + "/feed.py' '" + work + name + "' '" + work +
                                                "/slow.ts'");
}

// Waits until the replies hold n livesigns, at most the seconds.
bool wait_livesigns(background_command &replies, size_t n, int seconds)
{
    for (int i = 0; i < seconds * 10 && replies.times_of("livesign").size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return replies.times_of("livesign").size() >= n;
}

// The longest step of the show clock between two of the livesigns from the
// first'th on, in milliseconds, as the livesigns oscdump printed carry it:
// the program's own clock, which the test's waiting on a busy machine does
// not stretch.
long longest_livesign_gap(const std::string &replies, size_t first)
{
    const std::vector<std::pair<long, long>> signs = kro_e2e::livesigns_in(replies);
    long longest = 0;
    for (size_t i = std::max<size_t>(first, 1); i < signs.size(); ++i)
        longest = std::max(longest, signs[i].first - signs[i - 1].first);
    return longest;
}

class KroLateMovieE2e : public kro_e2e::program_test {
protected:
    KroLateMovieE2e() : program_test(kro_e2e::osc_movies_config(port_base(), port_base() + 3, out_width, out_height, false)) {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        setenv("KROVENTIS_TEST_FRAME_DELAY_MS", "150", 1);
        fs::create_directories(work() + "/movies");
    }
    void TearDown() override { unsetenv("KROVENTIS_TEST_FRAME_DELAY_MS"); }
    // The run's output window is up and its first two livesigns have come.
    static bool started(kro_e2e::program_run &run, background_command &replies)
    {
        return !kro_e2e::wait_for_window(run, "Kroventis Output Window", 120).id.empty() &&
               wait_livesigns(replies, 2, 60);
    }
};

}  // namespace

TEST_F(KroLateMovieE2e, MoviesOnLayersAdvanceWhileTheFrameLoopIsSlow)
{
    struct movie_case {
        const char *file, *codec;
    };
    const movie_case cases[] = {
        {"numbers.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25"},
        {"numbers.mov", "-c:v mjpeg -q:v 3 -pix_fmt yuvj422p"},
    };
    for (const movie_case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string movie = work() + "/movies/" + c.file;
        ASSERT_TRUE(kro_e2e::make_numbered_movie(movie, c.codec));
        const int port = port_base();
        kro_e2e::program_run run(work(), resources());
        const kro_e2e::x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
        ASSERT_FALSE(output.id.empty()) << run.err();
        std::vector<int> numbers;
        // The movie loops: the steps forward are counted (a step back is the loop).
        int forward = 0;
        // The load is sent until the movie shows (OSC starts with the loop);
        // screenshots go on until the pictures stepped forward five times,
        // however long a busy machine takes for them.
        kro_e2e::wait_for(
            run, output,
            [&](const kro_e2e::picture &p) {
                if (numbers.empty())
                    oscsend(port, "/kro/fixture/1", "ss load movies/" + std::string(c.file));
                const int n = kro_e2e::shown_number(p);
                if (n > 0 && (numbers.empty() || numbers.back() != n)) {
                    forward += !numbers.empty() && n > numbers.back();
                    numbers.push_back(n);
                }
                return forward >= 5;
            },
            120);
        std::string seen;
        for (int n : numbers)
            seen += std::to_string(n) + " ";
        EXPECT_GE(forward, 5) << "pictures shown: " << seen << "\n" << run.err();
        EXPECT_EQ(run.err().find("not opening"), std::string::npos) << run.err();
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
}

TEST_F(KroLateMovieE2e, OpeningMoviesByOscNeverStopsTheFrameLoop)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs liblo-tools";
    for (int k = 1; k <= 4; ++k)
        ASSERT_TRUE(kro_e2e::make_numbered_movie(work() + "/movies/m" + std::to_string(k) + ".mp4",
                                        "-c:v libx264 -pix_fmt yuv420p -g 25"));
    // A movie that takes its time to arrive, one cut short and a text file
    // named as a movie.
    const auto feed = feed_slowly(work(), "/movies/m4.mp4", "/movies/slow.ts");
    const std::string whole = kro_test::read_file(work() + "/movies/m1.mp4");
    kro_test::write_file(work() + "/movies/cut.mp4", whole.substr(0, whole.size() / 3));
    kro_test::write_file(work() + "/movies/notes.mp4", "these are the notes of the show, not a movie\n");

    const int port = port_base();
    background_command replies("oscdump -L " + std::to_string(port + 3) + " 2>/dev/null");
    kro_e2e::program_run run(work(), resources());
    ASSERT_TRUE(started(run, replies)) << run.err();

    const size_t before = replies.times_of("livesign").size();
    for (int k = 1; k <= 3; ++k)
        oscsend(port, "/kro/fixture/" + std::to_string(k), "ss load movies/m" + std::to_string(k) + ".mp4");
    oscsend(port, "/kro/fixture/4", "ss load movies/slow.ts");
    oscsend(port, "/kro/fixture/5", "ss load movies/cut.mp4");
    oscsend(port, "/kro/fixture/6", "ss load movies/notes.mp4");
    ASSERT_TRUE(wait_livesigns(replies, before + 8, 90)) << run.err();
    EXPECT_TRUE(run.wait_for_err("movies/slow.ts", 60)) << run.err();

    // One livesign a second of show time, the show clock running in real
    // time: a frame loop held up by an open would leave a gap.
    EXPECT_LT(longest_livesign_gap(replies.text(), before), 2500) << replies.text() << run.err();

    const std::string err = run.err();
    // Each file that cannot be opened is reported once (FFmpeg's own lines
    // do not name it).
    for (const char *file : {"movies/cut.mp4", "movies/notes.mp4", "movies/slow.ts"})
        EXPECT_EQ(kro_e2e::count_of(err, file), 1u) << file << "\n" << err;
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(err.find("not opening movies/m" + std::to_string(k)), std::string::npos) << err;
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

// A show whose live tracks name movies, loaded by a show controller while
// the show runs: the clips come from the file at once, their movies open on
// workers (one of them a pipe that sends nothing for 3 s), and the frame
// loop goes on all the while: no gap between livesigns above 2.5 s, that is
// no frame held up by more than about a second.
TEST_F(KroLateMovieE2e, LoadingAShowWhoseClipsNameMoviesNeverStopsTheFrameLoop)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs liblo-tools";
    const std::string folder = work() + "/movies/";
    for (int k = 1; k <= 3; ++k)
        ASSERT_TRUE(kro_e2e::make_numbered_movie(folder + "m" + std::to_string(k) + ".mp4",
                                        "-c:v libx264 -pix_fmt yuv420p -g 25"));
    const auto feed = feed_slowly(work(), "/movies/m3.mp4", "/movies/slow.ts");
    std::string tracks = "<KroventisTracks_V2_0><Track>";
    const char *const names[] = {"m1.mp4", "m2.mp4", "m3.mp4", "slow.ts"};
    for (int k = 0; k < 4; ++k) {
        const std::string id = "00000" + std::to_string(k + 1);
        tracks += "<Clip movie=\"" + folder + names[k] + "\"><InnerWidget id=\"" + std::to_string(k + 1) +
                  "\" /></Clip><Layer clipid=\"" + id + "\" positioninstack=\"" + std::to_string(k) + "\" />";
    }
    tracks += "</Track></KroventisTracks_V2_0>";
    kro_test::write_file(work() + "/tracks.krotracks", tracks);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment></KroventisSet_V2_0>");
    ASSERT_TRUE(kro_e2e::pack_zip(folder + "show.kro", {{"kro_saved.krs", work() + "/set.krs"},
                                                         {"kro_saved.krotracks", work() + "/tracks.krotracks"}}));

    const int port = port_base();
    background_command replies("oscdump -L " + std::to_string(port + 3) + " 2>/dev/null");
    kro_e2e::program_run run(work(), resources());
    ASSERT_TRUE(started(run, replies)) << run.err();

    const size_t before = replies.times_of("livesign").size();
    oscsend(port, "/kro/master/load_showfile", "s movies/show.kro");
    ASSERT_TRUE(wait_livesigns(replies, before + 8, 90)) << run.err();
    // The first layer's clip answers with its movie once it has arrived.
    bool arrived = false;
    for (int i = 0; i < 60 && !arrived; ++i) {
        oscsend(port, "/kro/track/1/layer/1/clip", "s clipinfo");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        arrived = !replies.times_of(folder + "m1.mp4").empty();
    }
    EXPECT_TRUE(arrived) << run.err();
    EXPECT_LT(longest_livesign_gap(replies.text(), before), 2500) << replies.text() << run.err();
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(run.err().find("not opening " + folder + "m" + std::to_string(k)), std::string::npos) << run.err();
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
