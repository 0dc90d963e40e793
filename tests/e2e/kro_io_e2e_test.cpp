// Starts the real program with mapping lines of the MIDI device in its
// configuration and an event command to run at start-up: the event drives
// the lines' sliders, and a line whose script does not compile is reported
// while the program runs on. Keys typed into the canvas and touches sent by
// a TUIO tracker over OSC drive their devices' mapped slider. The timer's
// start-up line and a time warp started by its shortcut drive theirs.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "io/kro_iomapline.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

using kro_e2e::picture;

namespace {

std::string mapped_config()
{
    const std::string broken = pack_script("function on_trigger(x) {\n  x = ;\n}");
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" default_start_io_command=\"midi 1/7 0.9\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<midi currentconfig=\"0\"><config0>"
           "<iomapline keyA=\"1\" keyB=\"7\" receiver=\"/kro/beatslider\" delta=\"0\" time=\"0\" type=\"1\" />"
           "<iomapline keyA=\"1\" keyB=\"7\" receiver=\"/kro/audiochannel/dampcontroller\" delta=\"0\" time=\"0\" "
           "type=\"1\" />"
           "<iomapline keyA=\"1\" keyB=\"8\" receiver=\"[no receiver]\" script=\"" + broken +
           "\" delta=\"0\" time=\"0\" type=\"1\" />"
           "</config0></midi>"
           "</Configuration0></KroventisConfiguration20>\n";
}

// The damp controller is the leftmost slider of the bottom-left panel's band
// row: 17 sliders 0.15 units wide right to left from the panel's right edge
// (0.1 margin, the beat slider 0.5 wide, 0.1 gap, then the row with 0.1 gap),
// each 0.1 units clear of the panel's 30-pixel height at top and bottom.
// The share of its height that its orange bar fills.
double damp_bar_share(const picture &p, const kro_e2e::x_window &canvas)
{
    const double unit = canvas.width / 17.0;
    const int x = int((8.5 - 0.1 - 0.6 - (17 * 0.15 + 0.1) + 0.075) * unit);
    const int bottom = canvas.height - 1 - int(0.1 * unit);
    const int top = canvas.height - 1 - int(30 - 0.1 * unit);
    int orange = 0;
    for (int y = top + 1; y < bottom; ++y) {
        const kro_e2e::colour c = p.pixel(x, y);
        orange += c.r > 200 && c.g > 130 && c.g < 190 && c.b < 60;
    }
    return double(orange) / double(bottom - top - 1);
}

class IoE2e : public kro_e2e::program_test {
protected:
    IoE2e() : program_test(mapped_config()) {}
};

int touch_port() { return 41000 + int(getpid() % 500) * 4; }

// The A key and the first touch's x both drive the damp controller; OSC
// receives on 127.0.0.1.
std::string touch_config()
{
    const std::string line = "receiver=\"/kro/audiochannel/dampcontroller\" delta=\"0\" time=\"0\" type=\"1\" />";
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<osc receive=\"1\"><receiving port=\"" + std::to_string(touch_port()) +
           "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>"
           "<keyboard currentconfig=\"0\"><config0><iomapline keyA=\"0\" keyB=\"97\" " + line +
           "</config0></keyboard>"
           "<tuio currentconfig=\"0\"><config0><iomapline keyA=\"0\" keyB=\"0\" " + line +
           "</config0></tuio>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class IoTouchE2e : public kro_e2e::program_test {
protected:
    IoTouchE2e() : program_test(touch_config()) {}
};

}  // namespace

TEST_F(IoE2e, TheStartCommandDrivesTheMappedSlidersAndABrokenScriptIsReported)
{
    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    EXPECT_TRUE(run.wait_for_err("A Javascript error occurred in Script (JS for midi 1/8), line 2", 30)) << run.err();

    double share = 0;
    const picture shown = kro_e2e::wait_for(
        run, canvas,
        [&](const picture &p) {
            if (p.width != canvas.width || p.height != canvas.height)
                return false;
            share = damp_bar_share(p, canvas);
            return share > 0.85 && share < 0.95;
        },
        60);
    EXPECT_FALSE(shown.rgb.empty()) << "the damp controller's bar fills " << share << " of it\n" << run.err();
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(IoTouchE2e, KeysAndTouchesDriveTheirMappedSlider)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("oscsend") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool, liblo-tools and ImageMagick";
    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const auto share_near = [&](double goal) {
        double share = -1;
        const picture shown = kro_e2e::wait_for(
            run, canvas,
            [&](const picture &p) {
                if (p.width != canvas.width || p.height != canvas.height)
                    return false;
                share = damp_bar_share(p, canvas);
                return share > goal - 0.06 && share < goal + 0.06;
            },
            60);
        return ::testing::AssertionResult(!shown.rgb.empty()) << "the bar fills " << share << ", not " << goal;
    };

    // Held down: 1.0; let go: 0.0.
    kro_e2e::xdotool("windowactivate --sync " + canvas.id);
    kro_e2e::xdotool("windowfocus --sync " + canvas.id);
    kro_e2e::xdotool("keydown a");
    EXPECT_TRUE(share_near(1.0)) << run.err();
    kro_e2e::xdotool("keyup a");
    EXPECT_TRUE(share_near(0.0)) << run.err();

    const std::string send = "oscsend 127.0.0.1 " + std::to_string(touch_port()) + " /tuio/2Dcur ";
    kro_test::run_shell(send + "sii alive 12 7");
    kro_test::run_shell(send + "sifffff set 12 0.5 0.25 0 0 0");
    EXPECT_TRUE(share_near(0.5)) << run.err();
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// The timer's "system start" line fades the damp controller to 0.9 at once,
// its "warp start" line to 0.4; a warp of the stored settings can start.
std::string timer_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<io><dialog_timewarp starttimetype=\"0\" warpspeed=\"60.0 (1sec ~ 1min)\" stepcount=\"1000\" "
           "steptype=\"1\" /></io>"
           "<timer currentconfig=\"0\"><config0>"
           "<iomapline keyA=\"0\" keyB=\"11\" receiver=\"/kro/audiochannel/dampcontroller\" delta=\"0.9\" "
           "time=\"0\" type=\"3\" />"
           "<iomapline keyA=\"0\" keyB=\"10\" receiver=\"/kro/audiochannel/dampcontroller\" delta=\"0.4\" "
           "time=\"0\" type=\"3\" />"
           "</config0></timer>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class TimerE2e : public kro_e2e::program_test {
protected:
    TimerE2e() : program_test(timer_config()) {}

    ::testing::AssertionResult bar_near(kro_e2e::program_run &run, const kro_e2e::x_window &canvas, double goal)
    {
        double share = -1;
        const picture shown = kro_e2e::wait_for(
            run, canvas,
            [&](const picture &p) {
                if (p.width != canvas.width || p.height != canvas.height)
                    return false;
                share = damp_bar_share(p, canvas);
                return share > goal - 0.06 && share < goal + 0.06;
            },
            60);
        return ::testing::AssertionResult(!shown.rgb.empty()) << "the bar fills " << share << ", not " << goal;
    }
    static kro_e2e::x_window main_window(kro_e2e::program_run &run)
    {
        for (const kro_e2e::x_window &w : kro_e2e::windows_of(run.id()))
            if (w.name.rfind("Kroventis Taravox Multihead Edition Linux", 0) == 0)
                return w;
        return kro_e2e::x_window{};
    }
};

}  // namespace

TEST_F(TimerE2e, StartUpAndAWarpStartedByItsShortcutFireTheirLines)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    EXPECT_TRUE(bar_near(run, canvas, 0.9)) << run.err();

    const kro_e2e::x_window main = main_window(run);
    ASSERT_FALSE(main.id.empty());
    kro_e2e::xdotool("windowfocus --sync " + main.id);
    kro_e2e::xdotool("key --clearmodifiers ctrl+t");
    EXPECT_TRUE(bar_near(run, canvas, 0.4)) << run.err();
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(TimerE2e, TheWarpSetupOpensFromThePlaylistMenu)
{
    if (!kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
    const kro_e2e::x_window main = main_window(run);
    ASSERT_FALSE(main.id.empty());
    // Alt+P opens Preload; Right opens the next menu, Playlist, with its
    // first item, "Load Playlist", selected; six down, past "Save Playlist",
    // "Save Playlist as..", "Insert Playlist", "Clear Playlist" and
    // "Playlist wizard..", is "Define time warp".
    kro_e2e::xdotool("windowfocus --sync " + main.id);
    kro_e2e::xdotool("key --clearmodifiers alt+p");
    kro_e2e::xdotool("key Right");
    kro_e2e::xdotool("key Down Down Down Down Down Down");
    kro_e2e::xdotool("key Return");
    const kro_e2e::x_window dialog = kro_e2e::wait_for_window(run, "Time Warp Setup", 60);
    EXPECT_FALSE(dialog.id.empty()) << run.err();
    if (!dialog.id.empty())
        kro_e2e::xdotool("windowfocus --sync " + dialog.id + " key Escape");
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
