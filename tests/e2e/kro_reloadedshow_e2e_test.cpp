// A show saved from the program's own interface comes back through File >
// Load: a numbered picture sequence dropped on a preload place (answered
// "Yes" to the sequence question and with the default compression), saved
// with "Save as..", the program quit and started again, the show loaded from
// the Load dialog. The program runs on with the show loaded.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/kro_ziparchive.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::differing_share;
using kro_e2e::picture;
using kro_e2e::x_window;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool file_there(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

const auto wait_for_titled = kro_e2e::wait_for_window_containing;
const auto keys = kro_e2e::press_keys;

// Types the name of a show of the working folder into the file dialog and
// accepts it (typed again while the dialog stays); false when it stays. The
// dialog opens in the working folder (the program's own at first, the folder
// of the last save after), so the name alone is typed: along a whole path
// under /tmp the dialog's completion list pops up and may take the keys.
bool answer_file_dialog(kro_e2e::program_run &run, const x_window &dialog, const std::string &path)
{
    return kro_e2e::answer_dialog(run, dialog, path.substr(path.rfind('/') + 1));
}

// Save as.. (Ctrl+Shift+S) under the show's name: empty once the show is
// written, else what went wrong.
std::string save_show_as(kro_e2e::program_run &run, const x_window &canvas, const std::string &show)
{
    keys(canvas, "ctrl+shift+s");
    const x_window dialog = wait_for_titled(run, "Please Select a Kroventis File", 30);
    if (dialog.id.empty())
        return "Save as asked nothing";
    if (!answer_file_dialog(run, dialog, show))
        return "the Save as dialog took no name";
    return kro_test::wait_until([&] { return file_there(show); }, 30) ? "" : "Save as wrote no show";
}

// File > Load (Ctrl+L) of the show: empty once its dialog took the name.
std::string load_show(kro_e2e::program_run &run, const x_window &canvas, const std::string &show)
{
    keys(canvas, "ctrl+l");
    const x_window dialog = wait_for_titled(run, "Please Select a Kroventis File", 30);
    if (dialog.id.empty())
        return "Load asked nothing";
    return answer_file_dialog(run, dialog, show) ? "" : "the Load dialog took no name";
}

// Red pixels in the live editor's page (8.5 units wide, above its tab row).
int red_in_page(const picture &p, const kro_e2e::canvas_units &at)
{
    int n = 0;
    for (int y = 0; y < p.height - 60; y += 2)
        for (int x = 0; x < at.x(8.5) && x < p.width; x += 2)
            n += kro_e2e::colour_near(p.pixel(x, y), 230, 30, 30) ? 1 : 0;
    return n;
}

// Pixels near the colour in the live editor's page.
int near_in_page(const picture &p, const kro_e2e::canvas_units &at, int r, int g, int b)
{
    int n = 0;
    for (int y = 0; y < p.height - 60; y += 2)
        for (int x = 0; x < at.x(8.5) && x < p.width; x += 2)
            n += kro_e2e::colour_near(p.pixel(x, y), r, g, b) ? 1 : 0;
    return n;
}

// The rows track 1's fader (orange, along the right edge of its cell in the
// track manager of two tracks) is lit over, from the cell's bottom.
int fader_rows_lit(const picture &p, const kro_e2e::canvas_units &at)
{
    int lit = 0;
    for (int y = at.y(at.top / 2 + 2.6); y <= at.y(at.top / 2 - 0.1); ++y) {
        bool orange = false;
        for (int x = at.x(8.5 + 1.75 - 0.3); x <= at.x(8.5 + 1.75) && !orange; ++x)
            orange = kro_e2e::colour_near(p.pixel(x, y), 255, 161, 0);
        lit += orange ? 1 : 0;
    }
    return lit;
}


class ReloadedShowE2e : public kro_e2e::program_test {
protected:
    ReloadedShowE2e()
        : program_test("<?xml version=\"1.0\" ?>\n"
                       "<KroventisConfiguration20><Configuration0>"
                       "<performance framerate=\"25\" />"
                       "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"><set width=\"5\" /></misc>"
                       "<out showoutwin=\"1\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
                       "<compression framespersecond=\"0\" quality=\"0\" />"
                       "</Configuration0></KroventisConfiguration20>\n")
    {
    }
};

// What the saved show's tracks file holds; "" when it cannot be read.
std::string saved_tracks(const std::string &show)
{
    kro_zip_reader zip(show);
    std::string content;
    bool too_large = false;
    if (!zip.locate("kro_saved.krotracks") || !zip.read_current(1 << 22, content, too_large))
        return "";
    return content;
}

// The value of the first element below the named one of the tracks file.
std::string value_below(const std::string &xml, const std::string &element)
{
    const size_t at = xml.find("<" + element + ">");
    const size_t value = at == std::string::npos ? at : xml.find("value=\"", at);
    if (value == std::string::npos)
        return "";
    const size_t begin = value + 7;
    return xml.substr(begin, xml.find('"', begin) - begin);
}

// The layer panel's blend choice, to the right of its Reset, in canvas
// units from the bottom: its label, and the step to each row of its open
// list.
const double blend_row = 2.52, blend_step = 0.217;

// The line of text at that height across the blend choice.
std::string read_blend(const picture &p, const kro_e2e::canvas_units &at, double row)
{
    if (p.rgb.empty())
        return "";
    const int half = int(0.1 * at.unit);
    return kro_e2e::read_line(p, at.x(9.48), at.y(row) - half, at.x(10.55), at.y(row) + half + 1);
}

bool shows_multiply(const picture &p, const kro_e2e::canvas_units &at)
{
    return read_blend(p, at, blend_row).find("multiply") != std::string::npos;
}

}  // namespace

TEST_F(ReloadedShowE2e, APictureSequenceOnAPreloadPlaceSavedFromTheInterfaceLoadsAgain)
{
    const std::string folder = work() + "/sequence";
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + folder + "'"), 0);
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/shot%04d.png", i);
        ASSERT_TRUE(kro_e2e::make_picture(folder + name, "rgb(230,30,30)", 64, 48));
    }
    const std::string show = work() + "/sequence.kro";
    {
        kro_e2e::program_run run(work(), resources());
        const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const kro_e2e::canvas_units at(canvas);
        // The Preload tab, first of the tabs along the editor's bottom edge.
        kro_e2e::click(canvas, at.x(8.5 / 12), canvas.height - 1 - 45);
        pause_ms(1500);
        // Place 2, the middle of the first row of three.
        const double place = 8.3 / 3.5;
        kro_e2e::xdnd_source source;
        ASSERT_TRUE(source.ready());
        std::string dropped = "not finished";
        std::thread dropper([&] {
            dropped = source.drop(canvas.id, {folder + "/shot0001.png"}, at.x(1.7 * place), int(0.6 * place * at.unit));
        });
        for (const char *title : {"Kroventis: Image Sequence detected", "Compress To Hardware"}) {
            const x_window dialog = kro_e2e::wait_for_window(run, title, 60);
            EXPECT_FALSE(dialog.id.empty()) << title << "\n" << run.err();
            if (dialog.id.empty())
                break;
            keys(dialog, "Return");
            kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30);
        }
        dropper.join();
        ASSERT_EQ(dropped, "");
        ASSERT_FALSE(kro_e2e::wait_for(run, canvas, [&](const picture &p) { return red_in_page(p, at) > 100; }, 60)
                         .rgb.empty())
            << "the sequence never showed in its place\n" << run.err();

        ASSERT_EQ(save_show_as(run, canvas, show), "") << run.err();
        ASSERT_EQ(run.stop(SIGTERM, 90), 0) << run.err();
    }

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    ASSERT_EQ(load_show(run, canvas, show), "") << run.err();
    // The main window's title names the loaded show.
    EXPECT_FALSE(wait_for_titled(run, "sequence.kro", 60).id.empty()) << "the show was not loaded\n" << run.err();
    // The show's load (its preload bank opens the sequence with the load
    // window's progress) leaves the program running, on the Preload page,
    // where the place shows the sequence's picture again.
    const kro_e2e::canvas_units at(canvas);
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, [&](const picture &p) { return red_in_page(p, at) > 100; }, 60)
                     .rgb.empty())
        << "the place's preview stayed empty after the load\n" << run.err();
    ASSERT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.err().find("library check failed"), std::string::npos) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 90), 0) << run.err();
}

// A show built through the interface: a movie dropped as a clip and put on a
// layer of track 1 with its "+", track 1's fader clicked down, the clip set
// to "oneshot" and played to its end, the layer's blend mode chosen, a second
// movie dropped on preload place 2; saved with "Save as..", quit with its
// question, started again and loaded with File > Load: the output window
// shows what it showed (a clip resting at its end is no black picture), the
// fader stands where it stood, the place shows its movie and the layer panel
// its blend mode.
TEST_F(ReloadedShowE2e, AShowBuiltThroughTheInterfaceComesBackAsItWasSaved)
{
    const std::string red = work() + "/red.mp4", green = work() + "/green.mp4";
    for (const auto &m : {std::make_pair(red, "red"), std::make_pair(green, "lime")})
        ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" +
                                      std::string(m.second) + ":s=64x48:r=25:d=4 -pix_fmt yuv420p -c:v libx264 '" +
                                      m.first + "'"),
                  0);
    const std::string show = work() + "/built.kro";
    kro_test::write_file(config("config.xml"),
                         kro_e2e::with_output_window_size(kro_e2e::with_output_window(kro_e2e::main_canvas_config()),
                                                          64, 48));
    const double place = 8.3 / 3.5;
    picture output_before;
    int fader_before = 0;
    {
        kro_e2e::program_run run(work(), resources());
        x_window output, canvas;
        ASSERT_EQ(kro_e2e::wait_for_output_and_canvas(run, output, canvas, 120), "") << run.err();
        const kro_e2e::canvas_units at(canvas);
        ASSERT_EQ(kro_e2e::put_picture_on_track_1(run, canvas, red), "") << run.err();
        ASSERT_FALSE(kro_e2e::wait_for(
                         run, output, [](const picture &p) { return p.pixel(32, 24).r > 200; }, 60)
                         .rgb.empty())
            << "the movie never showed in the output\n" << run.err();

        // Track 1's fader (found as the orange bar at the right of its
        // cell), dragged from its top down to a third of its height, dims
        // the output.
        const picture full = kro_e2e::screenshot(canvas);
        ASSERT_FALSE(full.rgb.empty());
        const int fader_top = at.y(at.top / 2 + 2.2), fader_third = at.y(at.top / 2 + 0.11 + 2.3 / 3);
        int fader_x0 = -1, fader_x1 = -1;
        for (int x = at.x(8.5 + 1.2); x <= at.x(8.5 + 1.75); ++x)
            if (kro_e2e::colour_near(full.pixel(x, fader_third), 255, 161, 0)) {
                fader_x0 = fader_x0 < 0 ? x : fader_x0;
                fader_x1 = x;
            }
        ASSERT_GE(fader_x0, 0) << "no fader at the right of track 1";
        const int fader_x = (fader_x0 + fader_x1) / 2;
        kro_e2e::keystone_drag(canvas, fader_x, fader_top, fader_x, fader_third);
        ASSERT_FALSE(kro_e2e::wait_for(
                         run, output,
                         [](const picture &p) { return p.pixel(32, 24).r > 30 && p.pixel(32, 24).r < 180; }, 30)
                         .rgb.empty())
            << "the fader's click did not dim the output\n" << run.err();

        // The clip's Mode bar (the fifth of the small bars along its bottom
        // edge), clicked once to stand tall, from a unit below the clip to
        // two above that edge, then clicked a third of the way up: "oneshot".
        // The movie plays to its end and rests there.
        kro_e2e::click(canvas, at.x(0.2 + 4.5 * 0.25), at.y(2.25));
        pause_ms(800);
        kro_e2e::click(canvas, at.x(0.2 + 4.5 * 0.25), at.y(1.0 + 3.0 / 3));

        // "multiply" from the layer's blend list, which opens on its arrow
        // at the right end of the choice beside the layer's Reset; a busy
        // machine may lose a click, so the choice is tried again. Reading a
        // row takes the text recogniser seconds on a busy machine.
        bool chosen = false;
        for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
            kro_e2e::click(canvas, at.x(10.69), at.y(blend_row));
            // The open list's rows stand above its label (or below it where
            // there is no room above): the row that reads "multiply".
            double multiply_row = 0;
            if (kro_e2e::wait_for(
                    run, canvas,
                    [&](const picture &p) {
                        for (int k = 1; k <= 7; ++k)
                            for (double row : {blend_row + k * blend_step, blend_row - k * blend_step})
                                if (read_blend(p, at, row).find("multiply") != std::string::npos) {
                                    multiply_row = row;
                                    return true;
                                }
                        return false;
                    },
                    60)
                    .rgb.empty())
                continue;
            kro_e2e::click(canvas, at.x(9.9), at.y(multiply_row));
            chosen = !kro_e2e::wait_for(
                          run, canvas, [&](const picture &p) { return shows_multiply(p, at); }, 60)
                          .rgb.empty();
        }
        ASSERT_TRUE(chosen) << "the blend list never chose \"multiply\"\n" << run.err();

        // The Preload tab, the first along the editor's bottom edge; the
        // second movie dropped on place 2 shows in the place.
        kro_e2e::click(canvas, at.x(8.5 / 12), canvas.height - 1 - 45);
        pause_ms(1500);
        kro_e2e::xdnd_source source;
        ASSERT_TRUE(source.ready());
        ASSERT_EQ(source.drop(canvas.id, {green}, at.x(1.7 * place), int(0.6 * place * at.unit)), "");
        const picture page = kro_e2e::wait_for(
            run, canvas, [&](const picture &p) { return near_in_page(p, at, 0, 255, 0) > 100; }, 60);
        ASSERT_FALSE(page.rgb.empty()) << "the movie never showed in its place\n" << run.err();
        fader_before = fader_rows_lit(page, at);
        EXPECT_GT(fader_before, 5);
        EXPECT_LT(fader_before, at.unit * 2);
        output_before = kro_e2e::screenshot(output);
        ASSERT_FALSE(output_before.rgb.empty());

        ASSERT_EQ(save_show_as(run, canvas, show), "") << run.err();
        // The clip is saved resting at its end; saved again until it is.
        std::string clip;
        const bool at_end = kro_test::wait_until(
            [&] {
                clip = saved_tracks(show);
                if (value_below(clip, "slider_mode") == "0.333333" && value_below(clip, "slider_speed") == "0.5" &&
                    std::atof(value_below(clip, "slider_pos").c_str()) > 0.99)
                    return true;
                keys(canvas, "ctrl+s");
                pause_ms(1500);
                return false;
            },
            90);
        ASSERT_TRUE(at_end) << "the oneshot clip was never saved at its end:\n" << clip << run.err();
        EXPECT_EQ(value_below(clip, "listbox_mode"), "2") << "the layer's blend mode is not saved\n" << clip;
        keys(canvas, "ctrl+x");
        const x_window box = wait_for_titled(run, "Kroventis: Shutdown", 60);
        ASSERT_FALSE(box.id.empty()) << "the quit asked nothing\n" << run.err();
        keys(box, "Return");
        ASSERT_EQ(run.stop(0, 90), 0) << run.err();
    }

    kro_e2e::program_run run(work(), resources());
    x_window output, canvas;
    ASSERT_EQ(kro_e2e::wait_for_output_and_canvas(run, output, canvas, 120), "") << run.err();
    const kro_e2e::canvas_units at(canvas);
    ASSERT_EQ(load_show(run, canvas, show), "") << run.err();
    EXPECT_FALSE(wait_for_titled(run, "built.kro", 60).id.empty()) << "the show was not loaded\n" << run.err();
    EXPECT_FALSE(kro_e2e::wait_for(
                     run, output, [&](const picture &p) { return differing_share(p, output_before) < 0.02; }, 60)
                     .rgb.empty())
        << "the output differs from the one saved\n" << run.err();
    // The load shows the Preload page: the place shows its movie, the fader
    // stands where it stood.
    int fader_after = -1;
    EXPECT_FALSE(kro_e2e::wait_for(
                     run, canvas,
                     [&](const picture &p) {
                         fader_after = fader_rows_lit(p, at);
                         return near_in_page(p, at, 0, 255, 0) > 100 && std::abs(fader_after - fader_before) <= 2;
                     },
                     60)
                     .rgb.empty())
        << "the place or the fader differ after the load (fader lit over " << fader_after << " rows, "
        << fader_before << " before)\n" << run.err();
    EXPECT_FALSE(kro_e2e::wait_for(
                     run, canvas, [&](const picture &p) { return shows_multiply(p, at); }, 60)
                     .rgb.empty())
        << "the layer panel does not show the saved blend mode\n" << run.err();
    EXPECT_EQ(run.err().find("library check failed"), std::string::npos) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 90), 0) << run.err();
}
