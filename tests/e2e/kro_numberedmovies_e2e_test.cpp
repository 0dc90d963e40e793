// Four movies that carry their frame number as eight stripes (bit k in
// stripe k from the left, white for 1) play on four layers of the running
// program, each layer in its own quarter of the output window, loaded by a
// show controller that sends the four loads at once. Each screenshot of the
// output window reads back the picture every layer shows, and the clips'
// own clocks come from the program's state mirror (each clip's position,
// sent in the frame that set it): every later screenshot shows later
// numbers, each within two pictures of its clip's clock. Correctness only:
// the next screenshot is taken once every clip's clock has moved on, never
// after a fixed time, so a busy machine's slow frames change nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {

constexpr int movies = 4;
// The movies: 10 s at 25 pictures a second.
constexpr int movie_frames = 250;
const int out_width = 640, out_height = 360;

int port_base() { return 25400 + int(getpid() % 200) * 4; }

// A movie frame's number read from a clip's mirrored position ("... f 0.5").
double clock_frame(const std::string &line)
{
    const size_t f = line.rfind(" f ");
    if (f == std::string::npos)
        return -1;
    return std::atof(line.c_str() + f + 3) * (movie_frames - 0.001);
}

// How far number lies ahead of frame on a loop of the movie's frames
// (negative: behind).
int ahead(int number, double frame)
{
    int d = (number - int(std::floor(frame))) % movie_frames;
    if (d > movie_frames / 2)
        d -= movie_frames;
    if (d < -movie_frames / 2)
        d += movie_frames;
    return d;
}

// The quarter k (0 top left, 1 top right, 2 bottom left, 3 bottom right) of
// the picture.
kro_e2e::picture quarter(const kro_e2e::picture &p, int k)
{
    const int w = p.width / 2, h = p.height / 2, x0 = k % 2 * w, y0 = k / 2 * h;
    // A margin, so that filtering at a quarter's edge does not count.
    kro_e2e::picture q;
    q.width = w - 8;
    q.height = h - 8;
    q.rgb = p.region(x0 + 4, y0 + 4, x0 + w - 4, y0 + h - 4);
    return q;
}

void oscsend(const std::string &commands) { kro_test::run_shell(commands); }

// The loads of movies/n1.mp4 ... onto layers 1 ..., one datagram each, sent
// from one socket back to back, without a pause between them.
void send_loads_at_once(int port, int count)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    for (int k = 1; k <= count; ++k) {
        char buffer[256];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        const std::string layer = "/kro/fixture/" + std::to_string(k),
                          movie = "movies/n" + std::to_string(k) + ".mp4";
        p << osc::BeginMessage(layer.c_str()) << "load" << movie.c_str() << osc::EndMessage;
        sendto(fd, p.Data(), p.Size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    close(fd);
}

std::string oscsend_line(int port, const std::string &address, const std::string &types_and_values)
{
    return "oscsend 127.0.0.1 " + std::to_string(port) + " " + address + " " + types_and_values;
}

// The mirror and the replies (livesign) go to the same listener.
class NumberedMoviesE2e : public kro_e2e::program_test {
protected:
    NumberedMoviesE2e() : program_test(kro_e2e::osc_movies_config(port_base(), port_base() + 1, out_width, out_height, true)) {}
    void TearDown() override
    {
        unsetenv("KROVENTIS_TEST_DECODE_DELAY_MS");
        program_test::TearDown();
    }
    // Starts the program, loads the four movies and checks what its
    // screenshots show against the clips' clocks.
    void play_four_and_check();
};

}  // namespace

TEST_F(NumberedMoviesE2e, FourMoviesLoadedAtOnceShowLaterNumbersWithinTwoOfTheirClipsClocks)
{
    play_four_and_check();
}

// Decoders slower than the movies' rate (each picture's decode 70 ms longer,
// as on a busy machine): the clips' clocks wait for their pictures.
TEST_F(NumberedMoviesE2e, SlowDecodersKeepTheirPicturesWithinTwoOfTheirClipsClocks)
{
    setenv("KROVENTIS_TEST_DECODE_DELAY_MS", "70", 1);
    play_four_and_check();
}

void NumberedMoviesE2e::play_four_and_check()
{
    fs::create_directories(work() + "/movies");
    for (int k = 1; k <= movies; ++k)
        ASSERT_TRUE(kro_e2e::make_numbered_movie(work() + "/movies/n" + std::to_string(k) + ".mp4",
                                                 "-c:v libx264 -pix_fmt yuv420p -g 25", 640, 360));
    const int port = port_base();
    kro_e2e::background_command heard("oscdump -L " + std::to_string(port + 1) + " 2>/dev/null");
    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    for (int i = 0; i < 600 && heard.times_of("livesign").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(heard.times_of("livesign").size(), 2u) << run.err();

    // The four loads leave at once, as a show controller sends them; then each layer is put into its quarter (half the size,
    // its middle a quarter of the window's width and height off the
    // window's middle: a translation of 1 moves a layer by the window's
    // width or height, leftwards and downwards, from 0.5).
    send_loads_at_once(port, movies);
    const auto clip_lines = [&](int k) {
        return heard.lines_with("/kro/track/1/layer/" + std::to_string(k) + "/clip/position ");
    };
    // A layer gets its clip from its load: the mirror then tells its clock.
    const auto all_clocks = [&] {
        for (int k = 1; k <= movies; ++k)
            if (clip_lines(k).empty())
                return false;
        return true;
    };
    for (int i = 0; i < 1200 && !all_clocks(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(all_clocks()) << "a load was dropped\n" << heard.text() << run.err();
    std::string layout;
    for (int k = 1; k <= movies; ++k) {
        const std::string layer = "/kro/fixture/" + std::to_string(k);
        const int q = k - 1;
        layout += oscsend_line(port, layer + "/scale", "f 0.1") + "; " +
                  oscsend_line(port, layer + "/translationx", q % 2 ? "f 0.375" : "f 0.625") + "; " +
                  oscsend_line(port, layer + "/translationy", q / 2 ? "f 0.625" : "f 0.375") + "; ";
    }
    oscsend(layout);

    // Every quarter shows a number once each clip has played its first
    // second by its own clock.
    const auto numbers_of = [](const kro_e2e::picture &p) {
        std::vector<int> n;
        for (int k = 0; k < movies; ++k)
            n.push_back(kro_e2e::shown_number(quarter(p, k)));
        return n;
    };
    const auto clocks_past = [&](double frame) {
        for (int k = 1; k <= movies; ++k) {
            const double c = clock_frame(clip_lines(k).back().second);
            if (c < frame || c > movie_frames / 2)
                return false;
        }
        return true;
    };
    std::string last_read;
    const kro_e2e::picture first = kro_e2e::wait_for(
        run, output,
        [&](const kro_e2e::picture &p) {
            const std::vector<int> n = numbers_of(p);
            last_read = std::to_string(p.width) + " x " + std::to_string(p.height) + ", numbers";
            for (int k = 0; k < movies; ++k)
                last_read += " " + std::to_string(n[size_t(k)]) + " at clock " +
                             std::to_string(clock_frame(clip_lines(k + 1).back().second));
            return clocks_past(25) && std::all_of(n.begin(), n.end(), [](int v) { return v > 0; });
        },
        120);
    ASSERT_FALSE(first.rgb.empty()) << "the four movies never showed in their quarters; the last screenshot: "
                                    << last_read << "\n" << run.err();

    std::vector<int> last(movies, -1);
    std::vector<double> last_clock(movies, -1);
    int checked = 0;
    std::string seen;
    for (int shot = 0; shot < 40 && checked < 8; ++shot) {
        // The next screenshot once every clip's clock has moved on by three
        // pictures since the last one (at most 60 s on a busy machine).
        for (int i = 0; i < 600; ++i) {
            bool moved = true;
            for (int k = 0; k < movies && moved; ++k) {
                const auto lines = clip_lines(k + 1);
                moved = last_clock[size_t(k)] < 0 ||
                        std::abs(ahead(int(clock_frame(lines.back().second)), last_clock[size_t(k)])) >= 3;
            }
            if (moved)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto before = steady::now();
        const kro_e2e::picture p = kro_e2e::screenshot(output);
        const auto after = steady::now();
        ASSERT_FALSE(p.rgb.empty());
        const std::vector<int> n = numbers_of(p);
        if (std::any_of(n.begin(), n.end(), [](int v) { return v < 0; }))
            continue;  // a picture the output window was changing as it was grabbed
        // Waits for the first clock value past the screenshot.
        for (int i = 0; i < 600; ++i) {
            bool later = true;
            for (int k = 1; k <= movies && later; ++k)
                later = clip_lines(k).back().first > after;
            if (later)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        seen += "\n";
        for (int k = 0; k < movies; ++k) {
            // The clip's clock at that moment: from the two values before the
            // screenshot (the window shows what the frame before drew) to
            // the first one after it.
            const auto lines = clip_lines(k + 1);
            std::vector<double> clocks;
            size_t i = 0;
            while (i < lines.size() && lines[i].first < before)
                ++i;
            for (size_t j = i >= 2 ? i - 2 : 0; j < lines.size() && j <= i; ++j)
                clocks.push_back(clock_frame(lines[j].second));
            for (size_t j = i; j < lines.size() && lines[j].first <= after; ++j)
                clocks.push_back(clock_frame(lines[j].second));
            int nearest = movie_frames;
            for (double c : clocks)
                if (std::abs(ahead(n[size_t(k)], c)) < std::abs(nearest))
                    nearest = ahead(n[size_t(k)], c);
            seen += "layer " + std::to_string(k + 1) + ": shows " + std::to_string(n[size_t(k)]) + ", clock " +
                    std::to_string(clocks.empty() ? -1 : clocks.back()) + " (" + std::to_string(nearest) +
                    " from the nearest); ";
            // Within two pictures of the clip's clock, on a busy machine too:
            // the clock waits for a decoder that falls behind.
            EXPECT_LE(std::abs(nearest), 2) << "layer " << k + 1 << seen;
            if (last[size_t(k)] >= 0) {
                EXPECT_GT(ahead(n[size_t(k)], last[size_t(k)]), 0) << "layer " << k + 1 << seen;
            }
            last[size_t(k)] = n[size_t(k)];
            last_clock[size_t(k)] = clocks.empty() ? -1 : clocks.back();
        }
        ++checked;
    }
    EXPECT_GE(checked, 8) << seen << "\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
