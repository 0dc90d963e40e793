// Starts the real program and drops a movie on its main window as a file
// manager does: the compression settings dialog asks, "Import" (Return)
// queues the movie's chunks, the Capture tab lists it, its chunk files
// appear in the cache folder, and its clip then plays from the cache: the
// colours in the clip's box are ffmpeg's frames and they move on. Run again
// on the same cache, the movie opens without asking and plays.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;

bool near(const colour &a, const colour &b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }

using units = kro_e2e::canvas_units;

// The live editor's tab row: the 30 pixels above the 30-pixel bottom-left
// panel, six tabs of 8.5 / 6 units across the editor's 8.5 (Preload,
// Playlist, Keystone 2, Live Editor, Capture, Sequencer).
const double live_editor_tab_x = 8.5 / 6 * 3.5, capture_tab_x = 8.5 / 6 * 4.5;
const int tab_row_y = 45;
// A new clip's picture (4:3) is centred in its box (0.2, 2) to (4.2, 6).
const double picture_x = 2.2, picture_y = 4.0;

class KroMovieCacheE2e : public kro_e2e::program_test {
protected:
    KroMovieCacheE2e() : program_test("") {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
            GTEST_SKIP() << "needs xdotool and ImageMagick";
        cache = std::make_unique<kro_test::temp_dir>("kro_e2e_moviecache");
        movie = work() + "/stage.mov";
        // One second each of red, green and blue, 64 x 48 at 25 frames a second.
        const std::string make =
            "ffmpeg -nostdin -v error -y -filter_complex "
            "'color=c=red:s=64x48:r=25:d=1[a];color=c=lime:s=64x48:r=25:d=1[b];color=c=blue:s=64x48:r=25:d=1[c];"
            "[a][b][c]concat=n=3' -c:v mpeg4 -q:v 2 -pix_fmt yuv420p '" + movie + "'";
        ASSERT_EQ(kro_test::run_shell(make), 0) << make;
        // ffmpeg's own frames, for the colours the clip may show.
        const std::string raw = work() + "/stage.rgb";
        ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -v error -y -i '" + movie +
                                      "' -f rawvideo -pix_fmt rgb24 '" + raw + "'"),
                  0);
        const std::string frames = kro_test::read_file(raw);
        const size_t frame_bytes = 64 * 48 * 3, middle = (24 * 64 + 32) * 3;
        for (size_t at = 0; at + frame_bytes <= frames.size(); at += frame_bytes)
            reference.push_back({(unsigned char)frames[at + middle], (unsigned char)frames[at + middle + 1],
                                 (unsigned char)frames[at + middle + 2]});
        ASSERT_EQ(reference.size(), 75u);

        // The movie is played by the program's own cached reader ("internal").
        kro_test::write_file(config("config.xml"), kro_e2e::cached_movie_config(movie, cache->path()));
    }

    std::string chunk(int first) const { return cache->path() + "/stagemov/__" + std::to_string(first) + ".krc"; }
    std::string videoinfo() const { return cache->path() + "/stagemov/krovideoinfo.krovideoinfo"; }

    // Whether the colour is one of ffmpeg's frames.
    bool from_the_movie(const colour &c) const
    {
        for (const colour &r : reference)
            if (near(c, r))
                return true;
        return false;
    }

    // Drops the movie on the canvas on a thread of its own (the drop ends
    // once the program has opened it, which waits for the dialog) and, when
    // asked, answers the dialog with Return. False when the dialog did not
    // behave as expected.
    void drop_movie(kro_e2e::program_run &run, const kro_e2e::x_window &canvas, bool dialog_expected)
    {
        kro_e2e::xdnd_source source;
        ASSERT_TRUE(source.ready());
        const units at(canvas);
        std::string dropped = "not finished";
        int drop_x = 0, drop_y = 0;
        kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
        std::thread dropper([&] { dropped = source.drop(canvas.id, {movie}, drop_x, drop_y); });
        const kro_e2e::x_window dialog = kro_e2e::wait_for_window(run, "Compress To Hardware", dialog_expected ? 60 : 4);
        if (dialog_expected && !dialog.id.empty()) {
            kro_e2e::xdotool("windowfocus --sync " + dialog.id);
            kro_e2e::xdotool("key Return");
        }
        dropper.join();
        EXPECT_EQ(dropped, "");
        EXPECT_EQ(dialog.id.empty(), !dialog_expected) << run.err();
    }

    // Screenshots for a few seconds: every colour at the clip's picture is one
    // of the movie's, and at least two of its colours show.
    void expect_clip_plays(kro_e2e::program_run &run, const kro_e2e::x_window &canvas)
    {
        const units at(canvas);
        std::set<int> phases;  // 0 red, 1 green, 2 blue
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (phases.size() < 2 && std::chrono::steady_clock::now() < end && run.running()) {
            const kro_e2e::picture shot = kro_e2e::screenshot(canvas);
            if (shot.rgb.empty())
                continue;
            const colour c = shot.pixel(at.x(picture_x), at.y(picture_y));
            for (int phase = 0; phase < 3; ++phase)
                if (near(c, reference[size_t(phase) * 25 + 12]))
                    phases.insert(phase);
            if (!phases.empty()) {
                EXPECT_TRUE(from_the_movie(c)) << c.r << " " << c.g << " " << c.b;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        EXPECT_GE(phases.size(), 2u) << "the clip does not play the movie's frames\n" << run.err();
    }

    std::unique_ptr<kro_test::temp_dir> cache;
    std::string movie;
    std::vector<colour> reference;
};

}  // namespace

TEST_F(KroMovieCacheE2e, ADroppedMovieIsCachedListedAndPlayedFromItsChunks)
{
    {
        kro_e2e::program_run run(work(), resources());
        const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const units at(canvas);
        const kro_e2e::picture before = kro_e2e::screenshot(canvas);
        ASSERT_FALSE(before.rgb.empty());

        drop_movie(run, canvas, true);

        // The Capture page lists the movie: its row's button stands at the
        // top left of the page (page units 1 to 5 across, 28 to 29 up, of 30).
        kro_e2e::click(canvas, at.x(capture_tab_x), at.y_pixels(tab_row_y));
        const double page_bottom = 60.0 / at.unit, page_height = canvas.height / at.unit - page_bottom;
        const int row_x = at.x(8.5 * 1.5 / 30), row_y = at.y(page_bottom + page_height * 28.5 / 30);
        const kro_e2e::picture listed = kro_e2e::wait_for(
            run, canvas, [&](const kro_e2e::picture &p) { return !(p.pixel(row_x, row_y) == before.pixel(row_x, row_y)); },
            20);
        EXPECT_FALSE(listed.rgb.empty()) << "the Capture page shows no row\n" << run.err();

        // The chunks appear in the movie's cache folder.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!(kro_test::file_exists(chunk(0)) && kro_test::file_exists(chunk(50))) &&
               std::chrono::steady_clock::now() < end && run.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(kro_test::file_exists(chunk(0)) && kro_test::file_exists(chunk(50))) << run.err();
        EXPECT_FALSE(kro_test::file_exists(chunk(100)));

        kro_e2e::click(canvas, at.x(live_editor_tab_x), at.y_pixels(tab_row_y));
        expect_clip_plays(run, canvas);
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }

    // Cached now: the movie opens without the dialog and plays.
    kro_e2e::program_run again(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(again, 120);
    ASSERT_FALSE(canvas.id.empty()) << again.err();
    drop_movie(again, canvas, false);
    expect_clip_plays(again, canvas);
    EXPECT_EQ(again.stop(SIGTERM, 60), 0) << again.err();
}

TEST_F(KroMovieCacheE2e, AMovieTheEncoderCachedOpensWithoutTheDialogAndPlays)
{
    {
        kro_e2e::program_run encoder(work(), resources(), "krose_standaloneencoder");
        const kro_e2e::x_window window = kro_e2e::wait_for_window(encoder, "Kroventis Standalone Video Encoder", 120);
        ASSERT_FALSE(window.id.empty()) << encoder.err();
        kro_e2e::xdnd_source drag;
        ASSERT_TRUE(drag.ready());
        const std::string target = drag.wait_for_drop_window(encoder.id(), 60);
        ASSERT_FALSE(target.empty());
        ASSERT_EQ(drag.drop(target, {movie}), "");
        // The window lays itself out anew for the dropped movie: a screenshot
        // taken meanwhile may come out at another size.
        int x = -1, y = -1;
        const kro_e2e::picture shot = kro_e2e::wait_for(
            encoder, window,
            [&](const kro_e2e::picture &p) {
                kro_e2e::find_encoder_run_button(p, x, y);
                return x >= 0;
            },
            60);
        ASSERT_FALSE(shot.rgb.empty()) << "no Run button found\n" << encoder.err();
        kro_e2e::click(window, x, y);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!(kro_test::file_exists(chunk(0)) && kro_test::file_exists(chunk(50))) &&
               std::chrono::steady_clock::now() < end && encoder.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(kro_test::file_exists(chunk(0)) && kro_test::file_exists(chunk(50))) << encoder.err();
        // The job's last file, written after its chunks.
        ASSERT_TRUE(kro_test::wait_until([&] { return kro_test::file_exists(videoinfo()); }, 90)) << encoder.err();
        encoder.stop(SIGTERM, 20);
    }

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    drop_movie(run, canvas, false);
    expect_clip_plays(run, canvas);
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
