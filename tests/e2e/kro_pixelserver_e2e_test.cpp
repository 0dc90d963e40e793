// Starts the real program on a show whose keystone file holds the
// four-quadrant element and a 2 x 2 pixel-server grabber over the whole
// output; a pixel server of the test's own on 127.0.0.1 (a Python script)
// sends its status record and prints every frame record it gets: the
// clocks rise and the pixels are the quadrants' colours, the top row first.
#include <unistd.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::keystone_pivot;

// Listens on a free port of 127.0.0.1 and prints it; for each connection
// (counted from 1) sends one status record (version 2, a 2 x 2 matrix), then
// prints one line per frame record of a 2 x 2 grab:
// "connection=K clock=C rgb=HEX tail=HEX".
const char *const server_script =
    "import socket, struct\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen(4)\n"
    "print('port=%d' % s.getsockname()[1], flush=True)\n"
    "n = 4 + 4 * 2 * 2\n"
    "k = 0\n"
    "while True:\n"
    "    c, _ = s.accept()\n"
    "    k += 1\n"
    "    c.sendall(struct.pack('>hhh', 2, 2, 2))\n"
    "    data = b''\n"
    "    while True:\n"
    "        got = c.recv(65536)\n"
    "        if not got:\n"
    "            break\n"
    "        data += got\n"
    "        while len(data) >= n:\n"
    "            r, data = data[:n], data[n:]\n"
    "            print('connection=%d clock=%d rgb=%s tail=%s' % (k, struct.unpack('>I', r[:4])[0], r[4:16].hex(),"
    " r[16:].hex()), flush=True)\n"
    "    c.close()\n";

// The quadrant element over the whole output and a 2 x 2 grabber of the
// given centre and half extent, its corners as its settings dialog places
// them: pivot 1 at the lower left, pivot 2 at the upper right.
std::string keystone_file(double x, double y, double half)
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" "
           "helper_texture=\"quadrants\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           keystone_pivot(0, 0, -0.5, -0.5) + keystone_pivot(0, 1, -0.5, 0.5) + keystone_pivot(1, 0, 0.5, -0.5) +
           keystone_pivot(1, 1, 0.5, 0.5) +
           "</Keystone2Element>"
           "<Keystone2Grabber_PixelServer grabsize_x=\"2\" grabsize_y=\"2\">"
           "<Keystone2Element iprecision=\"3\" inumpivots=\"2\" fopacity=\"0.8\" type=\"8\" "
           "bshowconstruction=\"1\"><Pivot scale=\"1\" transX=\"" + std::to_string(x) + "\" transY=\"" +
           std::to_string(y) + "\" transZ=\"0\" />" + keystone_pivot(0, 0, -half, half) +
           keystone_pivot(0, 1, -half, -half) + keystone_pivot(1, 0, half, half) + keystone_pivot(1, 1, half, -half) +
           "</Keystone2Element></Keystone2Grabber_PixelServer></KroventisKeystone2File>";
}

std::string config_for(int port)
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kroshowfile\">"
           // A set 5 units wide, as the canvas tests have it.
           "<set width=\"5\" /></misc>"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<io><pixelserver server_host=\"127.0.0.1\" server_port=\"" + std::to_string(port) + "\" /></io>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class PixelServerE2e : public kro_e2e::program_test {
protected:
    PixelServerE2e() : program_test(config_for(9321)) {}
    // The server running, the configuration naming its port, the show with
    // the keystone file of the grabber.
    void start_server_and_show(double x, double y, double half)
    {
        kro_test::write_file(work() + "/server.py", server_script);
        server = std::make_unique<kro_e2e::background_process>("/usr/bin/python3 -u " + work() + "/server.py",
                                                               work() + "/server.txt");
        int port = 0;
        ASSERT_TRUE(
            kro_test::wait_until([&] { return std::sscanf(server->out().c_str(), "port=%d", &port) == 1; }, 30))
            << server->out();
        kro_test::write_file(config("config.xml"), config_for(port));
        ASSERT_EQ(kro_test::run_shell("mkdir -p '" + resources() + "/skin/keystone' && " +
                                      kro_e2e::quadrants_command() + " '" + resources() +
                                      "/skin/keystone/quadrants.png'"),
                  0);
        kro_test::write_file(work() + "/grab.krokeystone2", keystone_file(x, y, half));
        kro_test::write_file(work() + "/show.kroshowfile",
                             "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                                 "/grab.krokeystone2\" /></kro_showfile>");
    }
    std::unique_ptr<kro_e2e::background_process> server;
};

struct t_frame {
    int connection = 0;
    unsigned long clock = 0;
    std::string rgb, tail;
};

std::vector<t_frame> frames_of(const std::string &text)
{
    std::vector<t_frame> frames;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        t_frame f;
        char rgb[64] = {}, tail[64] = {};
        if (std::sscanf(line.c_str(), "connection=%d clock=%lu rgb=%63s tail=%63s", &f.connection, &f.clock, rgb,
                        tail) == 4) {
            f.rgb = rgb;
            f.tail = tail;
            frames.push_back(f);
        }
    }
    return frames;
}

// Waits until count records of the connection carry the picture.
bool wait_for_records(kro_e2e::background_process &server, int connection, const std::string &picture, int count,
                      std::vector<t_frame> &frames)
{
    return kro_test::wait_until(
        [&] {
            frames = frames_of(server.out());
            int matching = 0;
            for (const t_frame &f : frames)
                matching += f.connection == connection && f.rgb == picture;
            return matching >= count;
        },
        120);
}

}  // namespace

TEST_F(PixelServerE2e, TheServerGetsRisingClocksAndThePicturesRgbTopRowFirst)
{
    ASSERT_TRUE(kro_e2e::on_path("convert")) << "needs ImageMagick";
    start_server_and_show(0.5, 0.5, 0.5);
    if (HasFatalFailure())
        return;
    kro_e2e::program_run run(work(), resources());
    // Blue | yellow above red | green, then the 2 x 2 zeros.
    std::vector<t_frame> frames;
    ASSERT_TRUE(wait_for_records(*server, 1, "0000ff" "ffff00" "ff0000" "00ff00", 5, frames))
        << server->out().substr(0, 3000) << run.err();
    for (const t_frame &f : frames)
        EXPECT_EQ(f.tail, "00000000");
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].clock, frames[i - 1].clock) << "record " << i;
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("No connection to server"), std::string::npos) << run.err();
}

// On the "Keystone 2" tab a band over the grabber gives it the "Pixel
// Server" page, whose "Open settings dialog" opens its settings; OK there
// keeps the grabber as it was and connects anew.
TEST_F(PixelServerE2e, ThePageOpensTheSettingsAndOkConnectsAnew)
{
    ASSERT_TRUE(kro_e2e::on_path("convert") && kro_e2e::on_path("xdotool") && kro_e2e::on_path("import"))
        << "needs ImageMagick and xdotool";
    // Over the red quadrant, at the lower left.
    start_server_and_show(0.25, 0.25, 0.1);
    if (HasFatalFailure())
        return;
    const std::string red = "ff0000ff0000ff0000ff0000";
    kro_e2e::program_run run(work(), resources());
    std::vector<t_frame> frames;
    ASSERT_TRUE(wait_for_records(*server, 1, red, 3, frames)) << server->out().substr(0, 3000) << run.err();
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::keystone_tab tab = kro_e2e::open_keystone_tab(run, canvas);
    ASSERT_TRUE(tab.shown()) << "the Keystone 2 tab never showed\n" << run.err();

    kro_e2e::x_window dialog;
    for (int attempt = 0; attempt < 3 && dialog.id.empty(); ++attempt) {
        kro_e2e::keystone_drag(canvas, tab.area_x(0.05), tab.area_y(0.05), tab.area_x(0.45), tab.area_y(0.45));
        usleep(500000);
        kro_e2e::click(canvas, tab.inspector_tab_x(), tab.inspector_tab_y());
        usleep(500000);
        // "Open settings dialog", 0.55 units below the page's top.
        kro_e2e::click(canvas, tab.panel_x0 + int(3 * tab.unit), tab.tab_bottom + int(1.05 * tab.unit));
        dialog = kro_e2e::wait_for_window(run, "Pixel Server Grabber Settings", 15);
    }
    ASSERT_FALSE(dialog.id.empty()) << "no settings dialog\n" << run.err();
    // OK is the default button.
    kro_e2e::xdotool("windowfocus --sync " + dialog.id);
    kro_e2e::xdotool("key Return");
    EXPECT_TRUE(wait_for_records(*server, 2, red, 3, frames)) << server->out().substr(0, 3000) << run.err();
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
}
