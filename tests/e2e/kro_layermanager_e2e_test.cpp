// Starts the real program and works the live editor and the layer manager
// with the pointer: a double click on the Live Editor page opens the media
// dialog; a picture put on track 1 with its clip's "+" shows in the first preview and
// in the active layer's panel; dragging the panel's picture moves the
// track's picture, "Reset" brings it back and the panel's delete button
// fades it out. Previews swap when one is dropped on another and a layer
// goes when its preview is dropped on the bottom-left panel; a drag from
// the manager onto the set with a typed name makes a patch tile, Ctrl+S with
// a typed name writes the packed show, and started again on that file the
// set shows the patch and plays it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"
#include "show/kro_layermanager.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

using units = kro_e2e::canvas_units;

// The layer manager spans 8.5 to 12 units and the lower half of the canvas.
// Preview k: one unit wide from 1.1 left of its right edge, rows a tenth of
// its height, 1.1 rows apart from 0.1 up. The active layer's panel is laid
// out as the manager lays it out (layer_panel_place): a row of drop-downs,
// a row of position fields, the 4 x 3 picture box, Reset with Mode, and the
// sliders.
struct manager_geometry {
    double x1 = 8.5, x2 = 12, h;
    t_layer_panel_place place;
    float picture_top;
    explicit manager_geometry(const units &at, int canvas_width)
        : h(at.top / 2), place(layer_panel_place(t_widget_box{8.5f, 0, 12.0f, float(at.top / 2)}, canvas_width))
    {
        picture_top = place.y - 2 * place.layout.row() - place.layout.gap();
    }
    double preview_x() const { return x2 - 1.1 + 0.5; }
    double preview_y(int k) const { return 0.1 + (1.1 * k + 0.5) * h / 10; }
    // A point of the picture box, lx of its 4 units across.
    double picture_x(double lx) const { return place.x + lx * place.layout.picture; }
    double picture_y() const { return picture_top - 1.5 * place.layout.picture; }
    // The middle of "Reset", below the picture at its left.
    double reset_x() const { return place.x + 3.0 * place.layout.row_width / 16.0 * place.layout.control; }
    double reset_y() const
    {
        return picture_top - 3 * place.layout.picture - place.layout.row() + place.layout.control / 2;
    }
    // The delete button in the picture box's top right corner.
    double delete_x() const { return picture_x(4 - 0.125); }
    double delete_y() const { return picture_top - 0.125 * place.layout.picture; }
};

using kro_e2e::set_geometry;

bool bright(const colour &c) { return c.r + c.g + c.b > 120; }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const auto wait_for_dialog = kro_e2e::wait_for_window_containing;

// Types into the program's dialog called name, once it shows, and ends it
// with Return.
void answer_dialog(kro_e2e::program_run &run, const std::string &name, const std::string &text)
{
    const x_window dialog = wait_for_dialog(run, name, 60);
    ASSERT_FALSE(dialog.id.empty()) << "no dialog \"" << name << "\"\n" << run.err();
    EXPECT_TRUE(kro_e2e::answer_dialog(run, dialog, text)) << "the dialog \"" << name << "\" stayed\n" << run.err();
}

class LayerManagerE2e : public kro_e2e::program_test {
protected:
    LayerManagerE2e() : program_test(kro_e2e::main_canvas_config()) {}

    // A picture that convert makes from its arguments.
    std::string convert_picture(const std::string &name, const std::string &spec)
    {
        const std::string path = work() + "/" + name;
        EXPECT_EQ(kro_test::run_shell("/usr/bin/convert " + spec + " '" + path + "'"), 0);
        return path;
    }

    // Presses at one point, moves there in small steps, one a frame or
    // more, and releases.
    static void drag(const x_window &canvas, int from_x, int from_y, int to_x, int to_y)
    {
        kro_e2e::move_to(canvas, from_x, from_y);
        pause_ms(150);
        kro_e2e::xdotool("mousedown 1");
        pause_ms(150);
        const int steps = 10;
        for (int i = 1; i <= steps; ++i) {
            kro_e2e::move_to(canvas, from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
            pause_ms(100);
        }
        pause_ms(150);
        kro_e2e::xdotool("mouseup 1");
        pause_ms(150);
    }

    // Drops the picture on the canvas and puts its new clip on the active
    // track with the clip's "+" (the clip's box is (x, 2) to (x + 4, 6): the
    // first stands at 0.2, the next beside it at 4.4).
    static void place(kro_e2e::program_run &run, const x_window &canvas, const units &at, const std::string &file,
                      const std::function<bool(const colour &)> &shows, double x = 0.2)
    {
        kro_e2e::xdnd_source source;
        ASSERT_TRUE(source.ready());
        int drop_x = 0, drop_y = 0;
        kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
        drop_x = at.x(x);
        ASSERT_EQ(source.drop(canvas.id, {file}, drop_x, drop_y), "");
        const picture shown = kro_e2e::wait_for(
            run, canvas, [&](const picture &p) { return shows(p.pixel(at.x(x + 2), at.y(2.0 + 2))); }, 30);
        ASSERT_FALSE(shown.rgb.empty()) << "the picture never showed in its clip\n" << run.err();
        kro_e2e::click(canvas, at.x(x + 3.49 + 0.11), at.y(2.0 + 3.75 + 0.11));
    }
};

TEST_F(LayerManagerE2e, ThePanelMovesResetsAndFadesTheLayer)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    // Red left, blue right: a move shows where the picture was sampled.
    const std::string file = convert_picture("halves.png", "-size 32x48 xc:'rgb(255,0,0)' -size 32x48 "
                                                           "xc:'rgb(0,0,255)' +append");
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    const manager_geometry lm(at, canvas.width);

    // A double click on the Live Editor page opens the media dialog.
    kro_e2e::move_to(canvas, at.x(6.0), at.y(at.top - 1.5));
    pause_ms(200);
    kro_e2e::xdotool("click --repeat 2 --delay 80 1");
    const x_window media_dialog = wait_for_dialog(run, "Open Media", 30);
    ASSERT_FALSE(media_dialog.id.empty()) << "a double click on the editor opened no media dialog\n" << run.err();
    pause_ms(500);
    kro_e2e::xdotool("windowfocus --sync " + media_dialog.id);
    kro_e2e::xdotool("key --clearmodifiers Escape");
    for (int i = 0; i < 50 && kro_e2e::viewable(media_dialog.id); ++i)
        pause_ms(100);
    ASSERT_FALSE(kro_e2e::viewable(media_dialog.id)) << "the media dialog did not close";

    // On another page a double click opens nothing. The tabs fill the row
    // of 30 pixels above the bottom-left panel's 30, 8.5 / 6 units each.
    const int tab_y = canvas.height - 1 - 45;
    kro_e2e::click(canvas, at.x(8.5 / 6 * 4.5), tab_y);  // Capture
    pause_ms(300);
    kro_e2e::move_to(canvas, at.x(6.0), at.y(at.top - 1.5));
    pause_ms(200);
    kro_e2e::xdotool("click --repeat 2 --delay 80 1");
    EXPECT_TRUE(wait_for_dialog(run, "Open Media", 3).id.empty()) << "a double click on the Capture page asked";
    kro_e2e::click(canvas, at.x(8.5 / 6 * 3.5), tab_y);  // Live Editor
    pause_ms(300);

    place(run, canvas, at, file, [](const colour &c) { return bright(c); });

    // The first preview and the panel's picture show it.
    const int preview_x = at.x(lm.preview_x()), preview_y = at.y(lm.preview_y(0));
    const int panel_x = at.x(lm.picture_x(1.0)), panel_y = at.y(lm.picture_y());
    picture shown = kro_e2e::wait_for(
        run, canvas,
        [&](const picture &p) { return bright(p.pixel(preview_x, preview_y)) && bright(p.pixel(panel_x, panel_y)); },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the layer never showed in its preview and panel\n" << run.err();

    // Track 1's picture, left of its middle, red once the layer has faded
    // in: the track spans 8.5 to 10.25 from half the canvas height 2.5 up.
    const int track_x = at.x(8.5 + 1.75 * 0.35), track_y = at.y(at.top / 2 + 2.5 * 0.55);
    const colour placed{255, 0, 0};
    shown = kro_e2e::wait_for(run, canvas, [&](const picture &p) { return colour_near(p.pixel(track_x, track_y), 255, 0, 0); },
                              30);
    ASSERT_FALSE(shown.rgb.empty()) << "the track never showed the picture\n" << run.err();

    // A drag across the panel's picture moves the track's picture.
    drag(canvas, at.x(lm.picture_x(1.0)), panel_y, at.x(lm.picture_x(3.5)), panel_y);
    shown = kro_e2e::wait_for(run, canvas, [&](const picture &p) { return !colour_near(p.pixel(track_x, track_y), placed.r, placed.g, placed.b); },
                              30);
    ASSERT_FALSE(shown.rgb.empty()) << "the drag did not move the track's picture\n" << run.err();

    // "Reset", below the picture at its left, puts it back.
    kro_e2e::click(canvas, at.x(lm.reset_x()), at.y(lm.reset_y()));
    shown = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(p.pixel(track_x, track_y), placed.r, placed.g, placed.b); }, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "Reset did not bring the picture back\n" << run.err();

    // The delete button in the picture's top right corner fades it out and
    // empties the preview.
    const colour empty_preview = shown.pixel(at.x(lm.preview_x()), at.y(lm.preview_y(7)));
    kro_e2e::click(canvas, at.x(lm.delete_x()), at.y(lm.delete_y()));
    shown = kro_e2e::wait_for(
        run, canvas,
        [&](const picture &p) {
            return !bright(p.pixel(track_x, track_y)) && p.pixel(preview_x, preview_y) == empty_preview;
        },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the delete button did not fade the layer out\n" << run.err();

    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
}

TEST_F(LayerManagerE2e, GoKioskModeFromTheMenuCoversTheCanvasUntilLeft)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    const int x = at.x(6.0), y = at.y(at.top - 1.5);
    auto tinted = [&](const picture &p) {
        const colour c = p.pixel(x, y);
        return c.r > c.g + 40;
    };
    const picture plain = kro_e2e::wait_for(run, canvas, [&](const picture &p) { return !tinted(p); }, 30);
    ASSERT_FALSE(plain.rgb.empty()) << run.err();

    // "Go Kiosk Mode" is the last item of the File menu.
    kro_e2e::xdotool("windowfocus --sync " + canvas.id);
    kro_e2e::xdotool("key --clearmodifiers alt+f");
    pause_ms(700);
    kro_e2e::xdotool("key --clearmodifiers Up");
    pause_ms(300);
    kro_e2e::xdotool("key --clearmodifiers Return");
    ASSERT_FALSE(kro_e2e::wait_for(run, canvas, tinted, 30).rgb.empty()) << "no kiosk banner\n" << run.err();

    // A click anywhere opens "Kiosk Mode"; without a password "End Kiosk
    // Mode" (the right one of its bottom row) takes the banner away.
    kro_e2e::click(canvas, x, y);
    const x_window question = wait_for_dialog(run, "Kiosk Mode", 30);
    ASSERT_FALSE(question.id.empty()) << "the banner's click asked nothing\n" << run.err();
    pause_ms(500);
    kro_e2e::click(question, question.width * 3 / 4, question.height - 22);
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, [&](const picture &p) { return !tinted(p); }, 30).rgb.empty())
        << "the banner stayed after leaving kiosk mode\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(LayerManagerE2e, PreviewsSwapAndDeleteAndAPatchDraggedOntoTheSetIsSavedWithCtrlS)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
    const std::string blue = make_picture("blue.png", "rgb(0,0,255)", 64, 48);
    const std::string show = work() + "/saved.kro";
    const set_geometry set_at{};
    {
        kro_e2e::program_run run(work(), resources());
        const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const units at(canvas);
        const manager_geometry lm(at, canvas.width);
        auto preview = [&](const picture &p, int k) { return p.pixel(at.x(lm.preview_x()), at.y(lm.preview_y(k))); };
        auto is_red = [](const colour &c) { return colour_near(c, 255, 0, 0); };
        auto is_blue = [](const colour &c) { return colour_near(c, 0, 0, 255); };

        place(run, canvas, at, red, is_red);
        ASSERT_FALSE(kro_e2e::wait_for(run, canvas, [&](const picture &p) { return is_red(preview(p, 0)); }, 30)
                         .rgb.empty())
            << "the red layer never showed in the first preview\n" << run.err();
        place(run, canvas, at, blue, is_blue, 4.4);
        picture shown = kro_e2e::wait_for(run, canvas, [&](const picture &p) { return is_blue(preview(p, 1)); }, 30);
        ASSERT_FALSE(shown.rgb.empty()) << "the blue layer never showed in the second preview\n" << run.err();
        const colour empty = preview(shown, 7);

        // The second preview dropped on the first swaps the two layers.
        drag(canvas, at.x(lm.preview_x()), at.y(lm.preview_y(1)), at.x(lm.preview_x()), at.y(lm.preview_y(0)));
        shown = kro_e2e::wait_for(
            run, canvas, [&](const picture &p) { return is_blue(preview(p, 0)) && is_red(preview(p, 1)); }, 30);
        ASSERT_FALSE(shown.rgb.empty()) << "the previews did not swap\n" << run.err();

        // The first preview dropped on the bottom-left panel deletes its layer.
        const double panel_height = 30.0 / at.unit;
        drag(canvas, at.x(lm.preview_x()), at.y(lm.preview_y(0)), at.x(4.0), at.y(panel_height / 2));
        shown = kro_e2e::wait_for(
            run, canvas, [&](const picture &p) { return preview(p, 0) == empty && is_red(preview(p, 1)); }, 30);
        ASSERT_FALSE(shown.rgb.empty()) << "the dropped layer was not deleted\n" << run.err();

        // A drag from the manager's own ground onto the set asks for a name
        // and makes a tile with the track's picture.
        drag(canvas, at.x(lm.x1 + 0.2), at.y(0.3), at.x(set_at.x1 + 4.5), at.y(at.top / 2));
        answer_dialog(run, "Enter Patch Name", "Red");
        const set_geometry set(canvas);
        shown = kro_e2e::wait_for(
            run, canvas, [&](const picture &p) { return is_red(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(0)))); },
            30);
        ASSERT_FALSE(shown.rgb.empty()) << "no patch tile after the drop on the set\n" << run.err();

        // Ctrl+S asks for a file name the first time and writes the show. The
        // dialog opens in the working folder: the name alone is typed (a whole
        // path through the temporary folder loses keys to the field's
        // completion, which lists that folder's many entries meanwhile).
        kro_e2e::xdotool("windowfocus --sync " + canvas.id);
        kro_e2e::move_to(canvas, at.x(4.0), at.y(at.top / 2));
        kro_e2e::xdotool("key --clearmodifiers ctrl+s");
        answer_dialog(run, "Please Select a Kroventis File", "saved.kro");
        for (int i = 0; i < 600 && !kro_test::file_exists(show); ++i)
            pause_ms(100);
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    ASSERT_TRUE(kro_test::file_exists(show)) << "Ctrl+S wrote no show file";
    const std::string script = work() + "/read.py";
    kro_test::write_file(script, "import zipfile\n"
                                 "z = zipfile.ZipFile(r'''" + show + "''')\n"
                                 "assert z.testzip() is None\n"
                                 "print(z.namelist()[0])\n"
                                 "print(z.read('kro_saved.krs').decode())\n");
    const std::string listed = kro_e2e::command_output("python3 '" + script + "' 2>&1");
    EXPECT_EQ(listed.rfind("kro_saved.krs\n", 0), 0u) << listed;
    EXPECT_EQ(kro_e2e::count_of(listed, "<KroventisPatch_V2_0 "), 1u) << listed;
    EXPECT_NE(listed.find("title=\"Red\""), std::string::npos) << listed;

    // Started again on the show file alone (no last set), the set shows the
    // patch and its play button brings the picture back onto a track.
    std::remove((work() + "/.lastset.krs").c_str());
    kro_test::write_file(config("config.xml"), kro_e2e::with_default_show(kro_e2e::main_canvas_config(), show));
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    const set_geometry set(canvas);
    const picture tile = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(0))), 255, 0, 0); },
        60);
    ASSERT_FALSE(tile.rgb.empty()) << "the saved show's patch never showed\n" << run.err();
    kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
    const picture played = kro_e2e::wait_for(
        run, canvas,
        [&](const picture &p) {
            return colour_near(kro_e2e::track_picture(p, at, 2, 0), 255, 0, 0) ||
                   colour_near(kro_e2e::track_picture(p, at, 2, 1), 255, 0, 0);
        },
        60);
    ASSERT_FALSE(played.rgb.empty()) << "play did not bring the patch's picture back\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace
