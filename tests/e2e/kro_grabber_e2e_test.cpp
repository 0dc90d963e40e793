// Starts the real program with Art-Net on, in a network namespace of its own
// joined by a veth pair to a second one where a plain UDP socket listens on
// the Art-Net port. The keystone file of its show file holds the
// four-quadrant element and a 2 x 1 Art-Net grabber over the two bottom
// quadrants (red | green): the listener gets ArtDmx for the grabber's start
// universe carrying those colours. A second keystone file, loaded over OSC,
// moves the grabber to the top quadrants and to another universe. On the
// "Keystone 2" tab a rubber band over a DMX grabber gives it the "DMX" page,
// whose "Define Fixture" opens the fixture dialog.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_netns.h"
#include "kro_test_support.h"

namespace {

const char *const listener_address = "10.79.0.1";
const char *const node_address = "10.79.0.2";

int osc_port() { return 33000 + int(getpid() % 500) * 2; }

std::string grabber_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kroshowfile\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<io><dmx><artnet open_artnet=\"1\" networkinterface=\"" + std::string(node_address) +
           "\" subnet=\"0\" port=\"1\" /></dmx></io>"
           "<osc receive=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
           "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

std::string point(double u, double v, double x, double y)
{
    return "<Keystone2Pivot u_coord=\"" + std::to_string(u) + "\" v_coord=\"" + std::to_string(v) +
           "\"><color r=\"1\" g=\"1\" b=\"1\" a=\"1\" /><Pivot scale=\"1\" transX=\"" + std::to_string(x) +
           "\" transY=\"" + std::to_string(y) + "\" transZ=\"0\" /></Keystone2Pivot>";
}

// The quadrant element over the whole output, and an Art-Net grabber of
// 2 x 1 pixels across the full width at height y, from universe.
std::string keystone_file(double y, int universe)
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" "
           "helper_texture=\"quadrants\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           point(0, 0, -0.5, -0.5) + point(0, 1, -0.5, 0.5) + point(1, 0, 0.5, -0.5) + point(1, 1, 0.5, 0.5) +
           "</Keystone2Element>"
           "<Keystone2Grabber_DMX dmx_start_value=\"" + std::to_string(universe) +
           "\" dmx_sendtype=\"1\" size_x=\"2\" size_y=\"1\">"
           "<ColorMatrixControl damp_up=\"10\" damp_down=\"10\" />"
           "<Keystone2Element iprecision=\"3\" inumpivots=\"2\" fopacity=\"0.8\" type=\"9\" element_name=\"lamps\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"" + std::to_string(y) + "\" transZ=\"0\" />" +
           point(0, 0, -0.5, -0.05) + point(0, 1, -0.5, 0.05) + point(1, 0, 0.5, -0.05) + point(1, 1, 0.5, 0.05) +
           "</Keystone2Element></Keystone2Grabber_DMX></KroventisKeystone2File>";
}

class GrabberE2e : public kro_e2e::program_test {
protected:
    GrabberE2e() : program_test(grabber_config()) {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        const std::string id = std::to_string(getpid());
        listener_ns = "kgrbl" + id;
        node_ns = "kgrbn" + id;
        ASSERT_TRUE(kro_test::make_veth_namespaces(listener_ns, listener_address, node_ns, node_address))
            << "the test makes network namespaces and needs root";
        made_namespaces = true;
        ASSERT_EQ(kro_test::run_shell("mkdir -p '" + resources() + "/skin/keystone' && /usr/bin/convert "
                                      "\\( -size 64x64 xc:'rgb(0,0,255)' xc:'rgb(255,255,0)' +append \\) "
                                      "\\( -size 64x64 xc:'rgb(255,0,0)' xc:'rgb(0,255,0)' +append \\) -append "
                                      "'" + resources() + "/skin/keystone/quadrants.png'"),
                  0);
        kro_test::write_file(work() + "/bottom.krokeystone2", keystone_file(0.25, 1));
        kro_test::write_file(work() + "/top.krokeystone2", keystone_file(0.75, 7));
        kro_test::write_file(work() + "/show.kroshowfile",
                             "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                                 "/bottom.krokeystone2\" /></kro_showfile>");
    }
    void TearDown() override
    {
        if (made_namespaces)
            kro_test::delete_namespaces(listener_ns, node_ns);
    }
    std::string in_ns(const std::string &ns, const std::string &command) const
    {
        return "ip netns exec " + ns + " " + command;
    }
    std::string listener_ns, node_ns;
    bool made_namespaces = false;
};

// One line per ArtDmx datagram: "universe=U data=HEX".
const char *const listener_script =
    "import socket, sys\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('', 6454))\n"
    "while True:\n"
    "    p = s.recv(2048)\n"
    "    if p[:8] == b'Art-Net\\0' and p[8:10] == b'\\x00\\x50':\n"
    "        n = (p[16] << 8) | p[17]\n"
    "        print('universe=%d data=%s' % (p[14], p[18:18 + n].hex()), flush=True)\n";

}  // namespace

TEST_F(GrabberE2e, AnArtnetGrabberSendsTheColoursUnderIt)
{
    if (!kro_e2e::on_path("convert") || !kro_e2e::on_path("oscsend"))
        GTEST_SKIP() << "needs ImageMagick and liblo-tools";
    kro_test::write_file(work() + "/listen.py", listener_script);
    kro_e2e::background_process listener(in_ns(listener_ns, "python3 -u " + work() + "/listen.py"),
                                         work() + "/artnet.txt");
    std::unique_ptr<kro_e2e::program_run> program = kro_e2e::start_in_namespace(node_ns, work(), resources());
    ASSERT_NE(program, nullptr);
    // Red then green, one byte each of R, G, B: the bottom quadrants.
    const std::string bottom = "universe=1 data=ff0000" "00ff00";
    EXPECT_TRUE(kro_test::wait_until([&] { return listener.out().find(bottom) != std::string::npos; }, 120))
        << listener.out().substr(0, 2000) << program->err();

    // The top quadrants (blue | yellow) from universe 7, once loaded over OSC.
    kro_test::run_shell(in_ns(node_ns, "oscsend 127.0.0.1 " + std::to_string(osc_port()) +
                                           " /kro/master/load_keystonefile s " + work() + "/top.krokeystone2"));
    const std::string top = "universe=7 data=0000ff" "ffff00";
    EXPECT_TRUE(kro_test::wait_until([&] { return listener.out().find(top) != std::string::npos; }, 60))
        << listener.out().substr(listener.out().size() > 2000 ? listener.out().size() - 2000 : 0) << program->err();
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err().find("patch_readfile:no section"), std::string::npos);
}

// --- the DMX page on the "Keystone 2" tab

namespace {

using kro_e2e::x_window;

// The quadrant element, and a DMX grabber of one RGB pixel at (0.25, 0.25).
std::string dmx_page_keystone_file()
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" "
           "helper_texture=\"quadrants\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           point(0, 0, -0.5, -0.5) + point(0, 1, -0.5, 0.5) + point(1, 0, 0.5, -0.5) + point(1, 1, 0.5, 0.5) +
           "</Keystone2Element>"
           "<Keystone2Grabber_DMX dmx_start_value=\"0\" dmx_sendtype=\"0\" size_x=\"1\" size_y=\"1\">"
           "<KRO_DMX_Fixture Matrix_XSiyze=\"1\" Matrix_YSiyze=\"1\"><KRO_DMX_SubFixture>"
           "<KRO_DMX_FixtureChannel Name=\"rgb\" ValueType=\"1\"/><KRO_DMX_FixtureChannel Name=\"rgb\" ValueType=\"2\"/>"
           "<KRO_DMX_FixtureChannel Name=\"rgb\" ValueType=\"3\"/></KRO_DMX_SubFixture></KRO_DMX_Fixture>"
           "<Keystone2Element iprecision=\"3\" inumpivots=\"2\" fopacity=\"0.8\" type=\"9\" bshowconstruction=\"1\">"
           "<Pivot scale=\"1\" transX=\"0.25\" transY=\"0.25\" transZ=\"0\" />" +
           point(0, 0, -0.1, -0.1) + point(0, 1, -0.1, 0.1) + point(1, 0, 0.1, -0.1) + point(1, 1, 0.1, 0.1) +
           "</Keystone2Element></Keystone2Grabber_DMX></KroventisKeystone2File>";
}

class GrabberPanelE2e : public kro_e2e::program_test {
protected:
    GrabberPanelE2e()
        : program_test(kro_e2e::with_default_show(kro_e2e::main_canvas_config(), "show.kroshowfile"))
    {
    }
};

}  // namespace

TEST_F(GrabberPanelE2e, ABandOverTheGrabberOpensItsPageAndDefineFixtureItsDialog)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import") || !kro_e2e::on_path("convert"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + resources() + "/skin/keystone' && /usr/bin/convert "
                                  "\\( -size 64x64 xc:'rgb(0,0,255)' xc:'rgb(255,255,0)' +append \\) "
                                  "\\( -size 64x64 xc:'rgb(255,0,0)' xc:'rgb(0,255,0)' +append \\) -append "
                                  "'" + resources() + "/skin/keystone/quadrants.png'"),
              0);
    kro_test::write_file(work() + "/page.krokeystone2", dmx_page_keystone_file());
    kro_test::write_file(work() + "/show.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                             "/page.krokeystone2\" /></kro_showfile>");
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::keystone_tab tab = kro_e2e::open_keystone_tab(run, canvas);
    ASSERT_TRUE(tab.shown()) << "the Keystone 2 tab never showed\n" << run.err();

    // A band over the grabber's corner of the output picks it and names the
    // fourth tab "DMX"; on that page "Define Fixture", at the top left,
    // opens the fixture dialog.
    x_window dialog;
    for (int attempt = 0; attempt < 3 && dialog.id.empty(); ++attempt) {
        kro_e2e::keystone_drag(canvas, tab.area_x(0.05), tab.area_y(0.05), tab.area_x(0.45), tab.area_y(0.45));
        usleep(500000);
        kro_e2e::click(canvas, tab.inspector_tab_x(), tab.inspector_tab_y());
        usleep(500000);
        kro_e2e::click(canvas, tab.panel_x0 + int(4.1 * tab.unit), tab.tab_bottom + int(0.6 * tab.unit));
        dialog = kro_e2e::wait_for_window(run, "DMX Grabber", 15);
    }
    ASSERT_FALSE(dialog.id.empty()) << "no fixture dialog\n" << run.err();
    kro_e2e::xdotool("windowfocus --sync " + dialog.id);
    kro_e2e::xdotool("key Escape");
    EXPECT_TRUE(kro_test::wait_until(
        [&] {
            for (const x_window &w : kro_e2e::windows_of(run.id()))
                if (w.name == "DMX Grabber" && kro_e2e::viewable(w.id))
                    return false;
            return true;
        },
        20));
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
}
