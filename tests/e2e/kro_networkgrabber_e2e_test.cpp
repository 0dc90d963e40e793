// Starts the real program in a network namespace of its own (loopback up,
// multicast routed over it) with a show whose keystone file holds a picture
// of red above blue and a 320 x 240 network grabber over the whole output.
// ffprobe and ffmpeg, as players, open rtsp://127.0.0.1:9000/krostream_1
// with the multicast transport: an MPEG-2 stream of 320 x 240 at 25 pictures
// a second whose decoded pictures are red on top; RTCP reports on port 8889
// name the host. With port 9000 already taken the program says so and runs
// on. Two grabbers of one file keep their names and ports in the file's
// order at every start; a unicast player is served; idle connections and
// requests of impossible lengths do not shut players out.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

std::string stream_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kroshowfile\" />"
           "<out showoutwin=\"0\" sizeX=\"320\" sizeY=\"240\" posX=\"1500\" posY=\"800\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

// Four corner records, pivots 0 to 3 at the positions given.
std::string corners(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3)
{
    return kro_e2e::keystone_pivot(0, 0, x0, y0) + kro_e2e::keystone_pivot(0, 1, x1, y1) +
           kro_e2e::keystone_pivot(1, 0, x2, y2) + kro_e2e::keystone_pivot(1, 1, x3, y3);
}

// A network grabber of width x height over the whole output, with its free
// corners as its settings dialog places them: pivot 1 bottom left, pivot 2
// top right.
std::string grabber_record(int width, int height)
{
    return "<Keystone2Grabber_IPSink grabsize_x=\"" + std::to_string(width) + "\" grabsize_y=\"" +
           std::to_string(height) +
           "\">"
           "<Keystone2Element iprecision=\"3\" inumpivots=\"2\" fopacity=\"0.8\" type=\"10\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           corners(-0.5, 0.5, -0.5, -0.5, 0.5, 0.5, 0.5, -0.5) + "</Keystone2Element></Keystone2Grabber_IPSink>";
}

// The picture over the whole output, and the grabbers over it.
std::string keystone_file(const std::string &grabbers = grabber_record(320, 240))
{
    return "<KroventisKeystone2File Version=\"2614\">"
           "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" fopacity=\"1\" type=\"0\" "
           "helper_texture=\"redblue\">"
           "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\" />" +
           corners(-0.5, -0.5, -0.5, 0.5, 0.5, -0.5, 0.5, 0.5) + "</Keystone2Element>" + grabbers +
           "</KroventisKeystone2File>";
}

// Prints the first RTCP report that arrives on the group's port 8889.
const char *const rtcp_script =
    "import socket, struct\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('239.255.42.42', 8889))\n"
    "s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,\n"
    "             struct.pack('4s4s', socket.inet_aton('239.255.42.42'), socket.inet_aton('127.0.0.1')))\n"
    "while True:\n"
    "    p = s.recv(2048)\n"
    "    if len(p) > 8 and p[1] == 200:\n"
    "        print('report', p.hex(), flush=True)\n"
    "        break\n";

class NetworkGrabberE2e : public kro_e2e::program_test {
protected:
    NetworkGrabberE2e() : program_test(stream_config()) {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        ns = "kronet" + std::to_string(getpid());
        ASSERT_EQ(kro_test::run_shell("ip netns add " + ns + " && ip -n " + ns + " link set lo up && ip -n " + ns +
                                      " route add 224.0.0.0/4 dev lo"),
                  0)
            << "the test makes a network namespace and needs root";
        made_namespace = true;
        ASSERT_EQ(kro_test::run_shell("mkdir -p '" + resources() + "/skin/keystone' && /usr/local/bin/convert "
                                      "-size 64x32 xc:'rgb(255,0,0)' xc:'rgb(0,0,255)' -append '" +
                                      resources() + "/skin/keystone/redblue.png'"),
                  0);
        kro_test::write_file(work() + "/stream.krokeystone2", keystone_file());
        kro_test::write_file(work() + "/show.kroshowfile",
                             "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work() +
                                 "/stream.krokeystone2\" /></kro_showfile>");
    }
    void TearDown() override
    {
        if (made_namespace)
            kro_test::run_shell("ip netns del " + ns);
    }
    std::string in_ns(const std::string &command) const { return "ip netns exec " + ns + " " + command; }
    std::string ns;
    bool made_namespace = false;
};

const char *const stream_url = "rtsp://127.0.0.1:9000/krostream_1";

}  // namespace

TEST_F(NetworkGrabberE2e, PlayersOpenTheAnnouncedMulticastStreamUpright)
{
    kro_test::write_file(work() + "/rtcp.py", rtcp_script);
    kro_e2e::background_process rtcp(in_ns("/usr/bin/python3 -u " + work() + "/rtcp.py"), work() + "/rtcp.txt");
    std::unique_ptr<kro_e2e::program_run> program = kro_e2e::start_in_namespace(ns, work(), resources());
    ASSERT_NE(program, nullptr);

    std::string probed;
    EXPECT_TRUE(kro_test::wait_until(
        [&] {
            probed = kro_e2e::command_output(in_ns("timeout 20 ffprobe -v error -rtsp_transport udp_multicast "
                                                   "-select_streams v -show_entries "
                                                   "stream=codec_name,width,height,r_frame_rate -of compact " +
                                                   std::string(stream_url) + " 2>&1"));
            return probed.find("codec_name=mpeg2video") != std::string::npos;
        },
        120))
        << probed << program->err();
    EXPECT_NE(probed.find("codec_name=mpeg2video|width=320|height=240|r_frame_rate=25/1"), std::string::npos)
        << probed;

    // One decoded picture: red rows on top, blue below.
    const std::string frame = work() + "/frame.rgb";
    kro_test::run_shell(in_ns("timeout 30 ffmpeg -v error -y -rtsp_transport udp_multicast -i " +
                              std::string(stream_url) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + frame));
    const std::string rgb = kro_test::read_file(frame);
    ASSERT_EQ(rgb.size(), 320u * 240 * 3) << program->err();
    auto at = [&](int x, int y) {
        const std::size_t i = (std::size_t(y) * 320 + std::size_t(x)) * 3;
        return kro_e2e::colour{uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
    };
    const kro_e2e::colour top = at(160, 30), bottom = at(160, 210);
    EXPECT_TRUE(top.r > 200 && top.g < 60 && top.b < 60) << top.r << " " << top.g << " " << top.b;
    EXPECT_TRUE(bottom.b > 200 && bottom.r < 60 && bottom.g < 60) << bottom.r << " " << bottom.g << " " << bottom.b;

    // The sender report's description names this host.
    char host[101] = {};
    gethostname(host, 100);
    std::string host_hex;
    for (const char *c = host; *c; ++c) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*c));
        host_hex += two;
    }
    EXPECT_TRUE(kro_test::wait_until([&] { return rtcp.out().find("report") != std::string::npos; }, 60));
    EXPECT_NE(rtcp.out().find(host_hex), std::string::npos) << rtcp.out() << " " << host;
    EXPECT_TRUE(program->running());
}

TEST_F(NetworkGrabberE2e, APortTakenIsReportedAndTheProgramRunsOn)
{
    kro_e2e::background_process holder(
        in_ns("/usr/bin/python3 -c \"import socket,time; s=socket.socket(); "
              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('', 9000)); s.listen(); "
              "print('held', flush=True); time.sleep(600)\""),
        work() + "/holder.txt");
    ASSERT_TRUE(kro_test::wait_until([&] { return holder.out().find("held") != std::string::npos; }, 30));
    std::unique_ptr<kro_e2e::program_run> program = kro_e2e::start_in_namespace(ns, work(), resources());
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->wait_for_err("Failed to create RTSP server: Address already in use", 120))
        << program->err();
    ASSERT_TRUE(kro_e2e::wait_for_canvas(*program, 60).id.size());
    EXPECT_TRUE(program->running());
    EXPECT_EQ(kro_e2e::count_of(program->err(), "Failed to create RTSP server"), 1u);
}

namespace {

// Holds 80 connections to the responder that never send a byte.
const char *const idle_script =
    "import socket, time\n"
    "held = []\n"
    "for i in range(80):\n"
    "    s = socket.create_connection(('127.0.0.1', 9000), timeout=10)\n"
    "    held.append(s)\n"
    "print('held', len(held), flush=True)\n"
    "time.sleep(600)\n";

// The answer to a request whose Content-Length no body can have.
const char *const length_script =
    "import socket\n"
    "s = socket.create_connection(('127.0.0.1', 9000), timeout=10)\n"
    "s.sendall(b'OPTIONS * RTSP/1.0\\r\\nCSeq: 1\\r\\nContent-Length: 99999999999999999999\\r\\n\\r\\n')\n"
    "s.settimeout(5)\n"
    "print('answer', s.recv(200).split(b'\\r\\n')[0].decode(), flush=True)\n";

}  // namespace

TEST_F(NetworkGrabberE2e, StreamsKeepTheShowsOrderAtEveryStartAndEveryPlayerIsServed)
{
    kro_test::write_file(work() + "/stream.krokeystone2",
                         keystone_file(grabber_record(320, 240) + grabber_record(160, 120)));
    kro_test::write_file(work() + "/idle.py", idle_script);
    kro_test::write_file(work() + "/length.py", length_script);
    // The player's default transports, unicast UDP first.
    auto probe = [&](const std::string &name, int seconds) {
        return kro_e2e::command_output(in_ns("timeout " + std::to_string(seconds) +
                                             " ffprobe -v error -select_streams v -show_entries "
                                             "stream=codec_name,width,height -of compact "
                                             "rtsp://127.0.0.1:9000/" +
                                             name + " 2>&1"));
    };
    for (int start = 1; start <= 5; ++start) {
        std::unique_ptr<kro_e2e::program_run> program = kro_e2e::start_in_namespace(ns, work(), resources());
        ASSERT_NE(program, nullptr);
        std::string first;
        ASSERT_TRUE(kro_test::wait_until(
            [&] {
                first = probe("krostream_1", 20);
                return first.find("codec_name=mpeg2video") != std::string::npos;
            },
            120))
            << first << program->err();
        EXPECT_NE(first.find("width=320|height=240"), std::string::npos) << "start " << start << ": " << first;
        const std::string second = probe("krostream_2", 20);
        EXPECT_NE(second.find("width=160|height=120"), std::string::npos) << "start " << start << ": " << second;
        if (start < 5) {
            program->stop(SIGTERM, 60);
            continue;
        }

        // A player that asks for unicast UDP decodes the stream.
        const std::string frames = work() + "/frames.gray";
        kro_test::run_shell(in_ns("timeout 60 ffmpeg -v error -y -rtsp_transport udp -i rtsp://127.0.0.1:9000/"
                                  "krostream_1 -frames:v 25 -f rawvideo -pix_fmt gray " +
                                  frames));
        EXPECT_EQ(kro_test::read_file(frames).size(), 25u * 320 * 240) << program->err();

        // Idle connections do not keep a new player out.
        kro_e2e::background_process idle(in_ns("/usr/bin/python3 -u " + work() + "/idle.py"), work() + "/idle.txt");
        ASSERT_TRUE(kro_test::wait_until([&] { return idle.out().find("held 80") != std::string::npos; }, 60))
            << idle.out();
        const auto before = std::chrono::steady_clock::now();
        const std::string late = probe("krostream_1", 10);
        EXPECT_NE(late.find("codec_name=mpeg2video"), std::string::npos) << late;
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));

        EXPECT_EQ(kro_e2e::command_output(in_ns("/usr/bin/python3 " + work() + "/length.py")),
                  "answer RTSP/1.0 400 Bad Request\n");
        EXPECT_TRUE(program->running());
    }
}
