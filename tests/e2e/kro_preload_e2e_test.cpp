// Starts the real program on a packed show file whose preload bank holds a
// red picture in place 1; OSC from outside holds the place's "Trigger" (the
// picture comes onto a layer and goes again) and releases "Add".
#include <csignal>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

int osc_port() { return 43000 + int(getpid() % 500) * 4; }

struct units {
    double unit;
    int height;
    explicit units(const x_window &canvas) : unit(canvas.width / 17.0), height(canvas.height) {}
    int x(double u) const { return int(u * unit + 0.5); }
    int y(double v) const { return height - 1 - int(v * unit + 0.5); }
};

std::string preload_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kro\"><set width=\"5\" /></misc>"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<osc receive=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
           "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class PreloadE2e : public kro_e2e::program_test {
protected:
    PreloadE2e() : program_test(preload_config()) {}

    void send(const std::string &address, float value)
    {
        kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) + " " + address + " f " +
                            std::to_string(value));
    }
};

TEST_F(PreloadE2e, TheShowsPreloadGoesOntoALayerByOsc)
{
    if (!kro_e2e::on_path("oscsend"))
        GTEST_SKIP() << "needs oscsend";
    const std::string red = work() + "/red.png";
    ASSERT_EQ(kro_test::run_shell("/usr/bin/convert -size 64x48 xc:'rgb(255,0,0)' '" + red + "'"), 0);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment></KroventisSet_V2_0>");
    kro_test::write_file(work() + "/bank.kropreload",
                         "<kroventis_preload_file version=\"2614\">"
                         "<clipdescription place=\"0\" track_placement_index=\"0\" layer_placement_index=\"1\" "
                         "comment=\"Red\"><Clip movie=\"" + red + "\"><InnerWidget id=\"1\" /></Clip>"
                         "</clipdescription></kroventis_preload_file>");
    const std::string script = work() + "/pack.py";
    kro_test::write_file(script, "import zipfile\n"
                                 "z = zipfile.ZipFile(r'''" + work() + "/show.kro''', 'w', zipfile.ZIP_DEFLATED)\n"
                                 "z.write(r'''" + work() + "/set.krs''', 'kro_saved.krs')\n"
                                 "z.write(r'''" + work() + "/bank.kropreload''', 'kro_saved.kropreload')\n"
                                 "z.close()\n");
    ASSERT_EQ(kro_test::run_shell("python3 '" + script + "'"), 0);

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    // The preview of track 1 in the track manager (see the show file's
    // program test).
    auto layer_shows_red = [&](const picture &p) {
        return colour_near(p.pixel(at.x(8.5 + 1.75 * 0.45), at.y(p.height / at.unit / 2 + 2.5 * 0.55)), 255, 0, 0);
    };
    // The place fills while the Preload tab is drawn; the press repeats
    // until the filled place answers it.
    picture held;
    for (int attempt = 0; attempt < 30 && held.rgb.empty(); ++attempt) {
        send("/kro/preload/1/trigger", 1);
        held = kro_e2e::wait_for(run, canvas, layer_shows_red, 2);
    }
    ASSERT_FALSE(held.rgb.empty()) << "holding Trigger never showed the picture on a layer\n" << run.err();

    send("/kro/preload/1/trigger", 0);
    const picture released =
        kro_e2e::wait_for(run, canvas, [&](const picture &p) { return !layer_shows_red(p); }, 30);
    EXPECT_FALSE(released.rgb.empty()) << "releasing Trigger left the layer\n" << run.err();

    send("/kro/preload/1/add", 0);
    const picture added = kro_e2e::wait_for(run, canvas, layer_shows_red, 30);
    EXPECT_FALSE(added.rgb.empty()) << "Add placed nothing\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace
