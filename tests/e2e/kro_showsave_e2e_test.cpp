// Starts the real program and saves an operator's show as a new user does:
// two movies dropped at two places of the live editor and put on two layers
// with their clips' "+", "Save as.." with a typed name, Ctrl+S again without
// any dialog, the quit. Started again on that show, both clips stand where
// they stood and the output looks as it did; a change makes the quit ask to
// save it by the show's name; and started without it, "Recent files" opens it.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::differing_share;
using kro_e2e::picture;
using kro_e2e::x_window;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool is_red(const colour &c) { return kro_e2e::colour_near(c, 255, 0, 0); }
bool is_blue(const colour &c) { return kro_e2e::colour_near(c, 0, 0, 255); }


// Modification time in nanoseconds; 0 for a missing file.
long long modified_ns(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// The configuration text with the show to open at start-up ("" for none):
// the program writes the key back, so an existing value is replaced.
std::string with_start_show(std::string config_text, const std::string &show)
{
    const std::string key = "defaultshowfile=\"";
    const size_t at = config_text.find(key);
    if (at == std::string::npos)
        return kro_e2e::with_default_show(config_text, show);
    const size_t end = config_text.find('"', at + key.size());
    return config_text.replace(at + key.size(), end - at - key.size(), show);
}

const auto wait_for_titled = kro_e2e::wait_for_window_containing;
const auto keys = kro_e2e::press_keys;

// A clip dropped with its top-left corner at a canvas pixel (y downwards).
struct clip_at {
    int x, y;  // the drop point
    double unit;
    int middle_x() const { return x + int(2 * unit); }
    int middle_y() const { return y + int(2 * unit); }
    // Its "+" in its top-right corner, left of the panel triangle.
    int plus_x() const { return x + int(3.6 * unit); }
    int plus_y() const { return y + int(0.14 * unit); }
};

class ShowSaveE2e : public kro_e2e::program_test {
protected:
    // The output window stands far enough from the screen's bottom edge
    // that a window manager's title bar above it leaves all of its picture
    // on the screen: a window reaching past the edge gives no screenshot.
    ShowSaveE2e()
        : program_test(kro_e2e::with_output_window_size(kro_e2e::with_output_window(kro_e2e::main_canvas_config()), 64,
                                                        48))
    {
    }

    std::string movie(const std::string &name, const std::string &colour_name)
    {
        const std::string path = work() + "/" + name;
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + colour_name +
                                    ":s=64x48:r=25:d=4 -pix_fmt yuv420p -c:v libx264 '" + path + "'";
        EXPECT_EQ(kro_test::run_shell(command), 0) << command;
        return path;
    }
};

}  // namespace

TEST_F(ShowSaveE2e, AShowOfTwoDroppedMoviesSavesWholeAndComesBackAsItWas)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("ffmpeg"))
        GTEST_SKIP() << "needs xdotool, ImageMagick and ffmpeg";
    const std::string red = movie("red.mp4", "red"), blue = movie("blue.mp4", "blue");
    const std::string show = work() + "/saved.kro";
    picture before;
    clip_at first{}, second{};
    {
        kro_e2e::program_run run(work(), resources());
        x_window output, canvas;
        ASSERT_EQ(kro_e2e::wait_for_output_and_canvas(run, output, canvas, 120), "") << run.err();
        const kro_e2e::canvas_units at(canvas);
        first = {250, 300, at.unit};
        second = {250, 200, at.unit};
        kro_e2e::xdnd_source source;
        ASSERT_TRUE(source.ready());

        // Each movie makes its own clip where it was dropped; its "+" puts it
        // on a new layer of the active track, the later one on top.
        const struct {
            const std::string &file;
            const clip_at &clip;
            bool (*shows)(const colour &);
        } drops[] = {{red, first, is_red}, {blue, second, is_blue}};
        for (const auto &d : drops) {
            ASSERT_EQ(source.drop(canvas.id, {d.file}, d.clip.x, d.clip.y), "");
            const picture shown = kro_e2e::wait_for(
                run, canvas, [&](const picture &p) { return d.shows(p.pixel(d.clip.middle_x(), d.clip.middle_y())); },
                60);
            ASSERT_FALSE(shown.rgb.empty()) << d.file << " never showed in its clip\n" << run.err();
            kro_e2e::click(canvas, d.clip.plus_x(), d.clip.plus_y());
            EXPECT_FALSE(kro_e2e::wait_for(
                             run, canvas,
                             [&](const picture &p) { return d.shows(kro_e2e::track_picture(p, at, 2, 0)); }, 30)
                             .rgb.empty())
                << d.file << " never showed on track 1\n" << run.err();
        }
        // The two clips lie at their own places: the first shows below the second.
        const picture editor = kro_e2e::screenshot(canvas);
        ASSERT_FALSE(editor.rgb.empty());
        EXPECT_TRUE(is_red(editor.pixel(first.middle_x(), first.y + int(3.0 * at.unit))));
        EXPECT_TRUE(is_blue(editor.pixel(second.middle_x(), second.middle_y())));
        before = kro_e2e::wait_for(run, output, [](const picture &p) { return is_blue(p.pixel(32, 24)); }, 30);
        ASSERT_FALSE(before.rgb.empty()) << "the output never showed the top layer\n" << run.err();

        // "Save as.." asks for the name.
        keys(canvas, "ctrl+shift+s");
        const x_window dialog = wait_for_titled(run, "Please Select a Kroventis File", 30);
        ASSERT_FALSE(dialog.id.empty()) << "Save as asked nothing\n" << run.err();
        // The dialog opens in the program's working folder: the name alone
        // is typed (along a whole /tmp path the dialog's completion list
        // pops up and may take the keys), again while the dialog stays (a
        // window manager may hand it the focus only after the first keys).
        EXPECT_TRUE(kro_e2e::answer_dialog(run, dialog, "saved.kro")) << "the save dialog stayed\n" << run.err();
        for (int i = 0; i < 300 && modified_ns(show) == 0; ++i)
            pause_ms(100);
        ASSERT_NE(modified_ns(show), 0) << "Save as wrote no show\n" << run.err();

        // Ctrl+S on the named show writes it again in place, with no dialog.
        const long long saved_at = modified_ns(show);
        const std::vector<x_window> known = kro_e2e::windows_of(run.id());
        pause_ms(1100);
        keys(canvas, "ctrl+s");
        for (int i = 0; i < 300 && modified_ns(show) == saved_at; ++i)
            pause_ms(100);
        EXPECT_NE(modified_ns(show), saved_at) << "Ctrl+S did not write the show\n" << run.err();
        const x_window asked = kro_e2e::wait_for_new_window(run, known, 3);
        EXPECT_TRUE(asked.id.empty()) << "Ctrl+S opened \"" << asked.name << "\"";

        // Nothing changed since: the quit asks the plain question; Yes ends the run.
        keys(canvas, "ctrl+x");
        const x_window box = wait_for_titled(run, "Kroventis: Shutdown", 60);
        ASSERT_FALSE(box.id.empty()) << run.err();
        keys(box, "Return");
        EXPECT_EQ(run.stop(0, 90), 0) << run.err();
    }
    const std::string saved_config = kro_test::read_file(config("config.xml"));
    EXPECT_NE(saved_config.find("mru_showfile0=\"" + show + "\""), std::string::npos) << saved_config;

    // Started on the show (the configuration as the run left it, with the
    // show to open), it comes back as it was left.
    std::remove((work() + "/.lastset.krs").c_str());
    kro_test::write_file(config("config.xml"), with_start_show(saved_config, show));
    ASSERT_NE(kro_test::read_file(config("config.xml")).find("defaultshowfile=\"" + show), std::string::npos);
    {
        kro_e2e::program_run run(work(), resources());
        x_window output, canvas;
        ASSERT_EQ(kro_e2e::wait_for_output_and_canvas(run, output, canvas, 120), "") << run.err();
        const kro_e2e::canvas_units at(canvas);
        const picture after = kro_e2e::wait_for(
            run, output, [&](const picture &p) { return differing_share(p, before) < 0.02; }, 60);
        EXPECT_FALSE(after.rgb.empty()) << "the reloaded output differs from the saved one\n" << run.err();
        // Reading the show's preload bank shows the Preload page: back to the
        // Live Editor tab, the fourth of six along the editor's bottom edge.
        kro_e2e::click(canvas, at.x(8.5 * 3.5 / 6), at.y_pixels(47));
        const picture editor = kro_e2e::wait_for(
            run, canvas,
            [&](const picture &p) {
                return is_red(p.pixel(first.middle_x(), first.y + int(3.0 * at.unit))) &&
                       is_blue(p.pixel(second.middle_x(), second.middle_y())) &&
                       is_blue(kro_e2e::track_picture(p, at, 2, 0));
            },
            60);
        EXPECT_FALSE(editor.rgb.empty()) << "the clips are not back at their places\n" << run.err();

        // A change (the blue clip on one more layer) makes the quit ask to save it.
        kro_e2e::click(canvas, second.plus_x(), second.plus_y());
        pause_ms(1000);
        keys(canvas, "ctrl+x");
        // (The box's text, "Save changes to saved.kro before quitting?", is
        // checked where the question is made; here its title tells it.)
        const x_window box = wait_for_titled(run, "Kroventis: Unsaved changes", 60);
        ASSERT_FALSE(box.id.empty()) << "the quit did not ask about the changes\n" << run.err();
        keys(box, "Escape");  // Cancel: the program goes on
        pause_ms(1500);
        EXPECT_TRUE(run.running());
        EXPECT_EQ(run.stop(SIGTERM, 90), 0) << run.err();
    }

    // Started without it, "Recent files" lists the show and opens it: the
    // fifth entry of the File menu, its first item.
    std::remove((work() + "/.lastset.krs").c_str());
    kro_test::write_file(config("config.xml"), with_start_show(kro_test::read_file(config("config.xml")), ""));
    kro_e2e::program_run run(work(), resources());
    x_window output, canvas;
    ASSERT_EQ(kro_e2e::wait_for_output_and_canvas(run, output, canvas, 120), "") << run.err();
    EXPECT_FALSE(kro_e2e::wait_for(run, output, [](const picture &p) { return p.all_black(); }, 60).rgb.empty())
        << "the output was not empty without the show\n" << run.err();
    // The menu opens on its first entry, "Load".
    keys(canvas, "alt+f");
    pause_ms(700);
    for (int i = 0; i < 4; ++i) {
        kro_e2e::xdotool("key --clearmodifiers Down");
        pause_ms(200);
    }
    kro_e2e::xdotool("key --clearmodifiers Right");
    pause_ms(700);
    kro_e2e::xdotool("key --clearmodifiers Return");
    EXPECT_FALSE(kro_e2e::wait_for(
                     run, output, [&](const picture &p) { return differing_share(p, before) < 0.02; }, 60)
                     .rgb.empty())
        << "Recent files did not open the show\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 90), 0) << run.err();
}
