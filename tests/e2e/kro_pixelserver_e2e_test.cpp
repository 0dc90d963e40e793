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

// Listens on a free port of 127.0.0.1 and prints it, sends one status record
// (version 2, a 2 x 2 matrix), then one line per frame record of a 2 x 2 grab:
// "clock=C rgb=HEX tail=HEX".
const char *const server_script =
    "import socket, struct\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen(1)\n"
    "print('port=%d' % s.getsockname()[1], flush=True)\n"
    "c, _ = s.accept()\n"
    "c.sendall(struct.pack('>hhh', 2, 2, 2))\n"
    "n = 4 + 4 * 2 * 2\n"
    "data = b''\n"
    "while True:\n"
    "    got = c.recv(65536)\n"
    "    if not got:\n"
    "        break\n"
    "    data += got\n"
    "    while len(data) >= n:\n"
    "        r, data = data[:n], data[n:]\n"
    "        print('clock=%d rgb=%s tail=%s' % (struct.unpack('>I', r[:4])[0], r[4:16].hex(), r[16:].hex()),"
    " flush=True)\n";

// The quadrant element over the whole output and the grabber over all of
// it, its corners as its settings dialog places them: pivot 1 at the lower
// left, pivot 2 at the upper right.
std::string keystone_file()
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" "
           "helper_texture=\"quadrants\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           keystone_pivot(0, 0, -0.5, -0.5) + keystone_pivot(0, 1, -0.5, 0.5) + keystone_pivot(1, 0, 0.5, -0.5) +
           keystone_pivot(1, 1, 0.5, 0.5) +
           "</Keystone2Element>"
           "<Keystone2Grabber_PixelServer grabsize_x=\"2\" grabsize_y=\"2\">"
           "<Keystone2Element iprecision=\"3\" inumpivots=\"2\" fopacity=\"0.8\" type=\"8\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           keystone_pivot(0, 0, -0.5, 0.5) + keystone_pivot(0, 1, -0.5, -0.5) + keystone_pivot(1, 0, 0.5, 0.5) +
           keystone_pivot(1, 1, 0.5, -0.5) +
           "</Keystone2Element></Keystone2Grabber_PixelServer></KroventisKeystone2File>";
}

std::string config_for(int port)
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kroshowfile\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<io><pixelserver server_host=\"127.0.0.1\" server_port=\"" + std::to_string(port) + "\" /></io>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class PixelServerE2e : public kro_e2e::program_test {
protected:
    PixelServerE2e() : program_test(config_for(9321)) {}
};

struct t_frame {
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
        if (std::sscanf(line.c_str(), "clock=%lu rgb=%63s tail=%63s", &f.clock, rgb, tail) == 3) {
            f.rgb = rgb;
            f.tail = tail;
            frames.push_back(f);
        }
    }
    return frames;
}

}  // namespace

TEST_F(PixelServerE2e, TheServerGetsRisingClocksAndThePicturesRgbTopRowFirst)
{
    ASSERT_TRUE(kro_e2e::on_path("convert")) << "needs ImageMagick";
    kro_test::write_file(work() + "/server.py", server_script);
    kro_e2e::background_process server("/usr/bin/python3 -u " + work() + "/server.py", work() + "/server.txt");
    int port = 0;
    ASSERT_TRUE(kro_test::wait_until([&] { return std::sscanf(server.out().c_str(), "port=%d", &port) == 1; }, 30))
        << server.out();
    kro_test::write_file(config("config.xml"), config_for(port));
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + resources() + "/skin/keystone' && " + kro_e2e::quadrants_command() +
                                  " '" + resources() + "/skin/keystone/quadrants.png'"),
              0);
    kro_test::write_file(work() + "/grab.krokeystone2", keystone_file());
    kro_test::write_file(work() + "/show.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                             "/grab.krokeystone2\" /></kro_showfile>");

    kro_e2e::program_run run(work(), resources());
    // Blue | yellow above red | green, then the 2 x 2 zeros.
    const std::string picture = "0000ff" "ffff00" "ff0000" "00ff00";
    std::vector<t_frame> frames;
    const bool seen = kro_test::wait_until(
        [&] {
            frames = frames_of(server.out());
            int matching = 0;
            for (const t_frame &f : frames)
                matching += f.rgb == picture;
            return matching >= 5;
        },
        120);
    ASSERT_TRUE(seen) << server.out().substr(0, 3000) << run.err();
    for (const t_frame &f : frames)
        EXPECT_EQ(f.tail, "00000000");
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].clock, frames[i - 1].clock) << "record " << i;
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("No connection to server"), std::string::npos) << run.err();
}
