// Quitting while modal runs are nested: a movie the program's own cache
// plays and a text file named .mp4 are dropped together; the movie's
// compression dialog and the box reporting the file that failed open one
// above the other (whichever comes first, the other opens inside its run).
// SIGTERM then ends every run, innermost first, and the program ends
// normally with its configuration saved.
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

class NestedQuitE2e : public kro_e2e::program_test {
protected:
    NestedQuitE2e() : program_test("") {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        cache = std::make_unique<kro_test::temp_dir>("kro_e2e_nestedquit");
        movie = work() + "/stage.mov";
        text = work() + "/notes.mp4";
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=64x48:r=25:d=2 -c:v mpeg4 "
                                 "-q:v 2 -pix_fmt yuv420p '" + movie + "'";
        ASSERT_EQ(kro_test::run_shell(make), 0) << make;
        kro_test::write_file(text, "not a movie at all\n");
        // The movie is played by the program's own cached reader, so its
        // missing cache asks how to compress it.
        kro_test::write_file(config("config.xml"), kro_e2e::cached_movie_config(movie, cache->path()));
    }

    std::unique_ptr<kro_test::temp_dir> cache;
    std::string movie, text;
};

}  // namespace

TEST_F(NestedQuitE2e, SigtermWithAnErrorBoxAndTheCompressionDialogOpenEndsNormallyAndSaves)
{
    if (!kro_e2e::on_path("ffmpeg") || !kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs ffmpeg and xdotool";
    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    ASSERT_EQ(kro_test::read_file(config("config.xml")).find("width="), std::string::npos);

    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    // The drop may end only once the dialog has been answered: it runs beside.
    std::string dropped = "not finished";
    std::thread dropper([&] { dropped = source.drop(canvas.id, {text, movie}); });
    const kro_e2e::x_window dialog = kro_e2e::wait_for_window(run, "Compress To Hardware", 60);
    const kro_e2e::x_window box = kro_e2e::wait_for_window_starting(run, "Kroventis: ", 60);
    EXPECT_FALSE(dialog.id.empty()) << "no compression dialog\n" << run.err();
    EXPECT_FALSE(box.id.empty()) << "no error box\n" << run.err();
    EXPECT_TRUE(kro_e2e::viewable(dialog.id) && kro_e2e::viewable(box.id)) << "the two are not open together";

    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    dropper.join();
    // Saved on the way out: the set's width is written when it goes.
    EXPECT_NE(kro_test::read_file(config("config.xml")).find("width="), std::string::npos)
        << kro_test::read_file(config("config.xml"));
}
