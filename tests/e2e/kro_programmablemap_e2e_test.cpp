// The programming map in the running program: on the Preload tab its toggle
// opens it, its list chooses the MIDI face, and track 1 dragged onto fader 1
// becomes a mapping line at once (the facet shows it mapped). An event sent
// as "/kro/io/simulate" over OSC flashes the facet and raises its level;
// after quitting config.xml holds the line. In a second run a Shift-drag of
// the facet onto the bottom-left panel removes it again.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;
using units = kro_e2e::canvas_units;

// The program's OSC port: one nothing holds, as the system hands it out, kept
// for the whole test program (the second start reads it from the saved
// configuration).
int osc_port()
{
    static const int port = kro_test::free_udp_port();
    return port;
}

std::string map_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"><set width=\"5\" /></misc>"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<osc receive=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
           "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool near(const colour &c, int r, int g, int b, int tolerance)
{
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

// The map's box on the canvas, found by its light grey outline: the highest
// and lowest rows of the editor's page holding a grey run longer than 0.7
// of the page. The map spans 0.85 of the bank across and 1/30 (closed) or
// 0.3 (open) of a bank unit up, which gives the bank's scale.
struct map_box {
    int x1 = 0, x2 = 0, top = -1, bottom = -1;
    bool found() const { return top >= 0 && bottom - top > 5; }
    int height() const { return bottom - top; }
    double sx() const { return (x2 - x1) / 0.85; }
    // A point of the face picture (1024 x 384, rows from the bottom) while open.
    int face_x(double px) const { return x1 + int(px / 1024 * (x2 - x1) + 0.5); }
    int face_y(double py) const { return bottom - int(py / 384 * (bottom - top) + 0.5); }
};

map_box find_map(const picture &p, int page_width, int page_bottom)
{
    map_box box;
    for (int y = 0; y <= page_bottom && y < p.height; ++y) {
        int run = 0, best = 0, best_end = 0;
        for (int x = 0; x < page_width && x < p.width; ++x) {
            run = near(p.pixel(x, y), 191, 191, 191, 12) ? run + 1 : 0;
            if (run > best) {
                best = run;
                best_end = x;
            }
        }
        if (best > 0.7 * page_width) {
            if (box.top < 0)
                box.top = y;
            box.bottom = y;
            box.x1 = best_end - best + 1;
            box.x2 = best_end;
        }
    }
    return box;
}

// Dark red outline pixels of the mapped mark around a facet's box.
int mapped_marks(const picture &p, int x1, int y1, int x2, int y2)
{
    int n = 0;
    for (int y = y1 - 2; y <= y2 + 2; ++y)
        for (int x = x1 - 2; x <= x2 + 2; ++x)
            n += x >= 0 && y >= 0 && x < p.width && y < p.height && near(p.pixel(x, y), 153, 0, 0, 45) ? 1 : 0;
    return n;
}

// Fader 1 of the MIDI face, picture pixels 40-56 across and 192-362 up, on the canvas.
struct facet_spot {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, cx = 0, cy = 0;
};

facet_spot fader_one(const map_box &box)
{
    const int x1 = box.face_x(40), x2 = box.face_x(56), y1 = box.face_y(362), y2 = box.face_y(192);
    return {x1, y1, x2, y2, (x1 + x2) / 2, (y1 + y2) / 2};
}

// The left button pressed at the start, moved there in ten steps, let go.
void drag(const x_window &canvas, int x0, int y0, int x1, int y1)
{
    kro_e2e::move_to(canvas, x0, y0);
    pause(200);
    kro_e2e::xdotool("mousedown 1");
    for (int i = 1; i <= 10; ++i) {
        kro_e2e::move_to(canvas, x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
        pause(60);
    }
    pause(300);
    kro_e2e::xdotool("mouseup 1");
}

class ProgrammableMapE2e : public kro_e2e::program_test {
protected:
    ProgrammableMapE2e() : program_test(map_config()) {}

    // The map open on its MIDI face; false (reported) when it did not show.
    bool fader_on_midi_face(kro_e2e::program_run &run, const x_window &canvas, facet_spot &fader)
    {
        const map_box box = open_midi_face(run, canvas);
        fader = fader_one(box);
        return box.found();
    }
    // Shows the Preload tab, opens the map and chooses "Midi" (unless told
    // not to: the keyboard face shows first); the open box.
    map_box open_midi_face(kro_e2e::program_run &run, const x_window &canvas, bool choose_midi = true)
    {
        const units at(canvas);
        const int page_width = at.x(8.5), page_bottom = canvas.height - 1 - 60;
        map_box closed;
        picture shown;
        for (int attempt = 0; attempt < 3 && shown.rgb.empty(); ++attempt) {
            kro_e2e::click(canvas, at.x(8.5 / 12), canvas.height - 1 - 45);
            shown = kro_e2e::wait_for(
                run, canvas,
                [&](const picture &p) {
                    closed = find_map(p, page_width, page_bottom);
                    return closed.found() && closed.height() < 60;
                },
                20);
        }
        EXPECT_FALSE(shown.rgb.empty()) << "the Preload tab showed no closed map\n" << run.err();
        if (shown.rgb.empty())
            return {};
        // The toggle, a thirtieth of a bank unit square, stands on the box's
        // top edge a hundredth above it; the list follows it, 8/30 wide with
        // its arrow in the last thirtieth, its rows below it.
        const double sx = closed.sx(), sy = closed.height() * 30.0;
        const int row_y = closed.top - int((0.01 + 1.0 / 60) * sy + 0.5);
        kro_e2e::click(canvas, closed.x1 + int(sx / 60 + 0.5), row_y);
        map_box open;
        shown = kro_e2e::wait_for(
            run, canvas,
            [&](const picture &p) {
                open = find_map(p, page_width, page_bottom);
                return open.found() && open.height() > 5 * closed.height();
            },
            20);
        EXPECT_FALSE(shown.rgb.empty()) << "the toggle did not open the map\n" << run.err();
        if (shown.rgb.empty() || !choose_midi)
            return shown.rgb.empty() ? map_box{} : open;
        // Open, the row stands above the taller box.
        const int list_y = open.top - int((0.01 + 1.0 / 60) * sy + 0.5);
        const int list_x = closed.x1 + int(sx * (1.0 / 30 + 7.5 / 30) + 0.5);
        const int midi_x = closed.x1 + int(sx * (1.0 / 30 + 2.0 / 30) + 0.5);
        const int midi_y = list_y + int(2 * sy / 30 + 0.5);
        // The MIDI face: its white keys at the lower left.
        auto midi_shown = [&](const picture &p) {
            return near(p.pixel(open.face_x(70), open.face_y(60)), 235, 235, 235, 20);
        };
        for (int attempt = 0; attempt < 3 && !midi_shown(shown); ++attempt) {
            kro_e2e::click(canvas, list_x, list_y);
            pause(600);
            kro_e2e::click(canvas, midi_x, midi_y);
            shown = kro_e2e::wait_for(run, canvas, midi_shown, 10);
            if (shown.rgb.empty())
                shown = kro_e2e::screenshot(canvas);
        }
        EXPECT_TRUE(!shown.rgb.empty() && midi_shown(shown)) << "\"Midi\" did not show the MIDI face\n" << run.err();
        return open;
    }
};

}  // namespace

TEST_F(ProgrammableMapE2e, ATrackDroppedOnAFaderIsMappedPlayedOverOscAndRemovedByAShiftDrag)
{
    if (IsSkipped())
        return;
    for (const char *tool : {"xdotool", "import", "oscsend"})
        ASSERT_TRUE(kro_e2e::on_path(tool)) << "needs " << tool << " (scripts/install-deps)";
    {
        kro_e2e::program_run run(work(), resources());
        const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const units at(canvas);
        facet_spot f;
        ASSERT_TRUE(fader_on_midi_face(run, canvas, f));
        const int x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2, cx = f.cx, cy = f.cy;

        // Track 1's picture in the track manager, dragged onto the fader.
        const int tx = at.x(8.5 + 3.5 / 2 * 0.45), ty = at.y(at.top / 2 + 2.5 * 0.55);
        picture mapped;
        for (int attempt = 0; attempt < 3 && mapped.rgb.empty(); ++attempt) {
            drag(canvas, tx, ty, cx, cy);
            mapped = kro_e2e::wait_for(
                run, canvas, [&](const picture &p) { return mapped_marks(p, x1, y1, x2, y2) > 20; }, 10);
        }
        ASSERT_FALSE(mapped.rgb.empty()) << "the dropped track did not map fader 1\n" << run.err();

        // The simulated event at 0.9: the facet flashes red over its grey
        // body and its level line stands near the top.
        auto flashed = [&](const picture &p) {
            const colour c = p.pixel(cx, y1 + (y2 - y1) * 3 / 4);
            return c.r > c.g + 20;
        };
        auto level_high = [&](const picture &p) {
            const int level = y2 - int(0.9 * (y2 - y1) + 0.5);
            for (int y = level - 2; y <= level + 2; ++y)
                if (near(p.pixel(cx, y), 255, 255, 255, 60))
                    return true;
            return false;
        };
        picture played;
        for (int attempt = 0; attempt < 10 && played.rgb.empty(); ++attempt) {
            kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) +
                                " /kro/io/simulate s 'Midi 0/0 0.9'");
            played = kro_e2e::wait_for(
                run, canvas, [&](const picture &p) { return flashed(p) && level_high(p); }, 2);
        }
        ASSERT_FALSE(played.rgb.empty()) << "the simulated event did not reach fader 1\n" << run.err();
        // The flash fades; the level stays.
        EXPECT_FALSE(kro_e2e::wait_for(
                         run, canvas, [&](const picture &p) { return !flashed(p) && level_high(p); }, 10)
                         .rgb.empty());
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    const std::string stored = kro_test::read_file(config("config.xml"));
    EXPECT_NE(stored.find("<iomapline keyA=\"0\" keyB=\"0\" receiver=\"/kro/"), std::string::npos) << stored;

    {
        kro_e2e::program_run run(work(), resources());
        const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const units at(canvas);
        facet_spot f;
        ASSERT_TRUE(fader_on_midi_face(run, canvas, f));
        const int x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2, cx = f.cx, cy = f.cy;
        EXPECT_FALSE(kro_e2e::wait_for(
                         run, canvas, [&](const picture &p) { return mapped_marks(p, x1, y1, x2, y2) > 20; }, 20)
                         .rgb.empty())
            << "the stored line did not come back";
        // Shift held, the facet dragged onto the bottom-left panel below the tabs.
        const int px = at.x(4), py = canvas.height - 1 - 10;
        picture removed;
        for (int attempt = 0; attempt < 3 && removed.rgb.empty(); ++attempt) {
            kro_e2e::xdotool("keydown shift");
            drag(canvas, cx, cy, px, py);
            kro_e2e::xdotool("keyup shift");
            removed = kro_e2e::wait_for(
                run, canvas, [&](const picture &p) { return mapped_marks(p, x1, y1, x2, y2) == 0; }, 10);
        }
        EXPECT_FALSE(removed.rgb.empty()) << "the Shift-drag left the line\n" << run.err();
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    const std::string after = kro_test::read_file(config("config.xml"));
    EXPECT_EQ(after.find("<iomapline keyA=\"0\" keyB=\"0\""), std::string::npos) << after;
}

TEST_F(ProgrammableMapE2e, AKeyTypedOnTheCanvasFlashesItsKeyOnTheKeyboardFace)
{
    if (IsSkipped())
        return;
    for (const char *tool : {"xdotool", "import"})
        ASSERT_TRUE(kro_e2e::on_path(tool)) << "needs " << tool << " (scripts/install-deps)";
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const map_box box = open_midi_face(run, canvas, false);
    ASSERT_TRUE(box.found());
    // The "q" key of the keyboard face: picture pixels 64-120 across, 232-288 up.
    const int qx = box.face_x(100), qy = box.face_y(245);
    auto q_red = [&](const picture &p) {
        const colour c = p.pixel(qx, qy);
        return c.r > 150 && c.g < 70 && c.b < 70;
    };
    const picture before = kro_e2e::screenshot(canvas);
    ASSERT_FALSE(before.rgb.empty());
    EXPECT_FALSE(q_red(before));
    // Pressed and let go again while the canvas has the focus (the clicks
    // that opened the map gave it); a press the canvas missed is repeated.
    picture flashed;
    for (int attempt = 0; attempt < 5 && flashed.rgb.empty(); ++attempt) {
        kro_e2e::xdotool("key q");
        flashed = kro_e2e::wait_for(run, canvas, q_red, 2);
    }
    EXPECT_FALSE(flashed.rgb.empty()) << "typing q did not flash its key\n" << run.err();
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, [&](const picture &p) { return !q_red(p); }, 10).rgb.empty())
        << "the flash did not fade";
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
