// Starts the real program and drops a movie made by ffmpeg onto the live
// editor: it opens as a decoder movie without a question, its way is stored
// as "external" in the configuration, and the colours its clip shows follow
// the movie's own frames (red, then green, then blue). Quitting ends every
// decoder thread with a clean exit.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

bool near(const kro_e2e::colour &c, int r, int g, int b)
{
    return std::abs(c.r - r) < 50 && std::abs(c.g - g) < 50 && std::abs(c.b - b) < 50;
}

class KroDecoderMovieE2e : public kro_e2e::program_test {
protected:
    KroDecoderMovieE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

}  // namespace

TEST_F(KroDecoderMovieE2e, ADroppedMoviePlaysInItsClipAndQuittingEndsItsThreads)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("ffmpeg"))
        GTEST_SKIP() << "needs xdotool, ImageMagick and ffmpeg";
    // Two seconds each of red, green and blue, with a tone.
    const std::string movie = work() + "/colours.mp4";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -filter_complex "
        "'color=c=red:s=64x48:r=25:d=2[a];color=c=lime:s=64x48:r=25:d=2[b];color=c=blue:s=64x48:r=25:d=2[c];"
        "[a][b][c]concat=n=3:v=1:a=0,format=yuv420p[v];sine=frequency=440:duration=6[s]' "
        "-map '[v]' -map '[s]' -c:v libx264 -c:a aac '" + movie + "'";
    ASSERT_EQ(kro_test::run_shell(command), 0) << command;

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    // The new clip's picture is centred in its box (0.2, 2) to (4.2, 6), in
    // units of a seventeenth of the canvas width, y upward.
    const double unit = canvas.width / 17.0;
    const int px = int(2.2 * unit + 0.5), py = canvas.height - 1 - int(4.0 * unit + 0.5);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(kro_e2e::canvas_units(canvas), drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {movie}, drop_x, drop_y), "");

    const int expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    std::vector<std::string> seen;
    // The colours come in the movie's order (it loops: start at whichever
    // shows first and follow on from there). Screenshots on a busy machine
    // can miss a whole colour: a change out of order starts the count
    // again, and three colours in a row in order pass.
    std::vector<std::string> all_seen;
    const kro_e2e::picture last = kro_e2e::wait_for(
        run, canvas,
        [&](const kro_e2e::picture &p) {
            const kro_e2e::colour c = p.pixel(px, py);
            for (size_t i = 0; i < 3; ++i) {
                if (!near(c, expected[i][0], expected[i][1], expected[i][2]))
                    continue;
                const std::string colour = std::to_string(i);
                if (!seen.empty() && seen.back() == colour)
                    break;
                all_seen.push_back(colour);
                if (!seen.empty() && (std::stoi(seen.back()) + 1) % 3 != int(i))
                    seen.clear();
                seen.push_back(colour);
                break;
            }
            return seen.size() >= 3;
        },
        120);
    std::string order;
    for (const std::string &s : all_seen)
        order += s + " ";
    ASSERT_FALSE(last.rgb.empty()) << "the clip's colours did not follow the movie: " << order << "\n" << run.err();

    const std::string err = run.err();
    EXPECT_EQ(err.find("not opening " + movie), std::string::npos) << err;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();

    const std::string config = kro_test::read_file(resources() + "/config/config.xml");
    EXPECT_NE(config.find("internal_externalcodec=\"external\""), std::string::npos) << config;
    EXPECT_NE(config.find("filename=\"" + movie + "\""), std::string::npos);
}
