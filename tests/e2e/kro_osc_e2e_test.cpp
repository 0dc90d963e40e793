// Starts the real program with OSC on and talks to it from outside: oscsend
// sets a layer's opacity, oscdump hears the mirrored value and the
// livesign, an unlisted peer changes nothing, a show outside the permitted
// folders is refused while one inside loads. Two programs on 127.0.0.2 and
// 127.0.0.3 share one show clock, and the follower takes over when the
// master is gone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

// Last: its macros (TRUE, FALSE, NULL) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

// Ports of this run's own, so that runs beside it never share one.
int port_base() { return 30000 + int(getpid() % 500) * 20; }

std::string quote(const std::string &s) { return "'" + s + "'"; }

// A program started through the shell, its stdout in a file; killed when
// the object goes.
class background {
public:
    background(const std::string &command, const std::string &out) : out_path(out)
    {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", ("exec " + command + " > " + quote(out) + " 2>&1").c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~background()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::string out() const { return kro_test::read_file(out_path); }

private:
    pid_t pid = -1;
    std::string out_path;
};

using kro_test::wait_until;

void oscsend(const std::string &host, int port, const std::string &address, const std::string &types_and_values)
{
    kro_test::run_shell("oscsend " + host + " " + std::to_string(port) + " " + address + " " + types_and_values);
}

// A UDP socket on 127.0.0.x: sends and receives with a time-out.
class udp_socket {
public:
    udp_socket(const char *address, int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~udp_socket() { close(fd); }
    bool bound() const { return ok; }
    void send_to(const char *address, int port, const std::string &data)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    std::string receive(int timeout_ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return {};
        std::string data(65536, '\0');
        const ssize_t n = recv(fd, &data[0], data.size(), 0);
        data.resize(n > 0 ? size_t(n) : 0);
        return data;
    }

private:
    int fd = -1;
    bool ok = false;
};

// The first message of a packet: its address and first two arguments as
// text ("livesign", clock).
struct first_message {
    std::string address, text;
    long number = 0;
    long second = 0;  // the number after it (a livesign's frame counter)
};
bool read_first(const std::string &data, first_message &out)
{
    try {
        osc::ReceivedPacket p(data.data(), osc::osc_bundle_element_size_t(data.size()));
        if (!p.IsBundle())
            return false;
        osc::ReceivedBundle b(p);
        if (b.ElementCount() == 0)
            return false;
        osc::ReceivedMessage m(*b.ElementsBegin());
        out.address = m.AddressPattern();
        auto a = m.ArgumentsBegin();
        if (a != m.ArgumentsEnd() && a->IsString())
            out.text = (a++)->AsString();
        if (a != m.ArgumentsEnd() && a->IsInt32())
            out.number = a->AsInt32();
        else if (a != m.ArgumentsEnd() && a->IsInt64())
            out.number = long(a->AsInt64());
        if (a != m.ArgumentsEnd() && ++a != m.ArgumentsEnd() && a->IsInt32())
            out.second = a->AsInt32();
        return true;
    } catch (...) {
        return false;
    }
}

// Livesigns from the index on come once a second of show time: never
// sooner, and never more than 40 frames apart (1.6 s at the 25 frames a
// second of these tests; a late frame covers more show time, so a busy
// machine only makes the count smaller).
void expect_once_a_second(const std::vector<std::pair<long, long>> &signs, size_t from)
{
    for (size_t i = from + 1; i < signs.size(); ++i) {
        EXPECT_GE(signs[i].first - signs[i - 1].first, 1000) << "livesign " << i;
        EXPECT_GT(signs[i].second, signs[i - 1].second) << "livesign " << i;
        EXPECT_LE(signs[i].second - signs[i - 1].second, 40) << "livesign " << i;
    }
}

void write_picture(const std::string &path)
{
    FIBITMAP *bitmap = FreeImage_Allocate(32, 24, 24);
    ASSERT_NE(bitmap, nullptr);
    RGBQUAD green{0, 255, 0, 0};
    FreeImage_FillBackground(bitmap, &green);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

long ip(const char *dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return long(ntohl(a.s_addr));
}

// A configuration with OSC receiving on address:port, replies to
// 127.0.0.1:reply, and the rest as the caller adds it inside "<osc>".
std::string osc_config(const char *address, int port, int reply, const std::string &osc_inner,
                       const std::string &osc_attributes, const char *allowed = "127.0.0.1")
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<osc receive=\"1\" sendingreply=\"1\" " + osc_attributes + ">"
           "<receiving port=\"" + std::to_string(port) + "\" address=\"" + std::to_string(ip(address)) + "\" " +
           "allowed_peers=\"" + allowed + "\" />"
           "<sendingreply port=\"" + std::to_string(reply) + "\" address=\"127.0.0.1\" />" + osc_inner +
           "</osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class OscE2e : public kro_e2e::program_test {
protected:
    OscE2e()
        : program_test(osc_config("127.0.0.2", port_base(), port_base() + 3,
                                  "<sending port=\"" + std::to_string(port_base() + 1) +
                                      "\" address=\"127.0.0.1\" />"
                                      "<load_folders string_array_count=\"1\" item_0=\"shows\" />",
                                  "send=\"1\""))
    {
    }

    // The text of the first layer's clip's "clipinfo" reply.
    static constexpr const char *clip_head = "/kro/reply stiiiiss \"/kro/track/1/layer/1/clip\"";

    // Waits for the run's canvas and livesign, then puts shows/green.png
    // (made before the run with outside.png beside the folder) on the first
    // layer and waits until its clip answers "clipinfo".
    void start_with_a_layer(kro_e2e::program_run &run, background &reply_dump)
    {
        ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
        ASSERT_TRUE(wait_until([&] { return reply_dump.out().find("livesign") != std::string::npos; }, 30))
            << run.err();
        oscsend("127.0.0.2", port_base(), "/kro/fixture/1", "ss load shows/green.png");
        ASSERT_TRUE(wait_until(
            [&] {
                oscsend("127.0.0.2", port_base(), "/kro/track/1/layer/1/clip", "s ClipInfo");
                return reply_dump.out().find(clip_head) != std::string::npos;
            },
            30))
            << reply_dump.out() << run.err();
    }
    void make_pictures()
    {
        fs::create_directories(work() + "/shows");
        write_picture(work() + "/shows/green.png");
        write_picture(work() + "/outside.png");
    }
    // A run whose layer 1 shows shows/green.png, its replies dumped as they
    // come; null when the peers are missing (the test is skipped) or a fatal
    // failure ended the start.
    struct layer_run {
        background reply_dump;
        kro_e2e::program_run run;
    };
    std::unique_ptr<layer_run> start_layer_run()
    {
        if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump")) {
            [] { GTEST_SKIP() << "needs liblo-tools"; }();
            return nullptr;
        }
        make_pictures();
        std::unique_ptr<layer_run> made(
            new layer_run{background("oscdump -L " + std::to_string(port_base() + 3), work() + "/reply.txt"),
                          kro_e2e::program_run(work(), resources())});
        start_with_a_layer(made->run, made->reply_dump);
        if (HasFatalFailure())
            return nullptr;
        return made;
    }
};

}  // namespace

TEST_F(OscE2e, APeerSetsAnOpacityHearsTheMirrorAndTheLivesignAndIsConfined)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs liblo-tools";
    const int port = port_base(), mirror = port + 1, reply = port + 3;
    fs::create_directories(work() + "/shows");
    write_picture(work() + "/shows/green.png");
    const std::string outside = work() + "/outside.kroshowfile";
    const std::string inside = work() + "/shows/empty.kroshowfile";
    const std::string empty_show =
        "<kro_showfile kro_showfile=\"2614\"><showfilemembers setfile=\"\" preloadfile=\"\" playlistfile=\"\" "
        "keystonefile=\"\" midifile=\"\" dmxfile=\"\" keyboardfile=\"\" /></kro_showfile>";
    kro_test::write_file(outside, empty_show);
    // Its set is missing, which the loader reports once it has read the list.
    std::string with_set = empty_show;
    with_set.replace(with_set.find("setfile=\"\""), 11, "setfile=\"shows/none.krs\"");
    kro_test::write_file(inside, with_set);

    background mirror_dump("oscdump -L " + std::to_string(mirror), work() + "/mirror.txt");
    background reply_dump("oscdump -L " + std::to_string(reply), work() + "/reply.txt");
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
    // Listening once the livesigns come.
    ASSERT_TRUE(wait_until([&] { return reply_dump.out().find("livesign") != std::string::npos; }, 30))
        << run.err();

    // A layer with a picture on the first track, then its opacity.
    oscsend("127.0.0.2", port, "/kro/fixture/1", "ss load shows/green.png");
    oscsend("127.0.0.2", port, "/kro/track/1/layer/1/opacity", "f 0.3");
    const std::string mirrored = "/kro/track/1/layer/1/opacity f 0.300000";
    EXPECT_TRUE(wait_until([&] { return mirror_dump.out().find(mirrored) != std::string::npos; }, 20))
        << mirror_dump.out() << run.err();

    // An unlisted peer: its value never arrives.
    {
        udp_socket stranger("127.0.0.5", 0);
        ASSERT_TRUE(stranger.bound());
        char buffer[256];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        p << osc::BeginMessage("/kro/track/1/layer/1/opacity") << 0.9f << osc::EndMessage;
        stranger.send_to("127.0.0.2", port, std::string(p.Data(), p.Size()));
    }
    oscsend("127.0.0.2", port, "/kro/track/1/layer/1/opacity", "f 0.6");
    EXPECT_TRUE(wait_until([&] { return mirror_dump.out().find("opacity f 0.600000") != std::string::npos; }, 20));
    EXPECT_EQ(mirror_dump.out().find("opacity f 0.900000"), std::string::npos) << mirror_dump.out();

    // Livesigns: one a second of show time, told by the program's own clock
    // and frames (a busy machine stretches the wall clock).
    const size_t before = kro_e2e::livesigns_in(reply_dump.out()).size();
    EXPECT_TRUE(wait_until([&] { return kro_e2e::livesigns_in(reply_dump.out()).size() >= before + 4; }, 60))
        << reply_dump.out();
    expect_once_a_second(kro_e2e::livesigns_in(reply_dump.out()), before);

    oscsend("127.0.0.2", port, "/kro/master/load_showfile", "s " + quote(outside));
    EXPECT_TRUE(run.wait_for_err("Showfile: " + outside + " not loaded: ", 20)) << run.err();
    oscsend("127.0.0.2", port, "/kro/master/load_showfile", "s shows/empty.kroshowfile");
    EXPECT_TRUE(run.wait_for_err("Showfile shows/empty.kroshowfile: not loaded: Set (shows/none.krs: missing)", 20))
        << run.err();

    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// A second program beside the fixture's, in folders of its own.
struct second_instance {
    kro_test::temp_dir work{"kro_e2e_work"}, resources{"kro_e2e_resources"};
    explicit second_instance(const std::string &config)
    {
        std::error_code ec;
        fs::copy(kro_test::resources_dir(), resources.path(), fs::copy_options::recursive, ec);
        fs::remove_all(resources.path() + "/config", ec);
        fs::create_directories(resources.path() + "/config", ec);
        kro_test::write_file(resources.path() + "/config/config.xml", config);
    }
};

std::string pool_config(const char *own, const char *other, int port, int reply)
{
    return osc_config(own, port, reply,
                      std::string("<broadcast timesync=\"1\" address=\"") + other + "\" />", "",
                      "127.0.0.1 127.0.0.2 127.0.0.3");
}

// Livesigns heard on a reply port: the show clock and the moment it came.
struct livesign_watch {
    udp_socket socket;
    explicit livesign_watch(int port) : socket("127.0.0.1", port) {}
    // The offset of the show clock from the test's clock (ms) at the next
    // livesign; false when none came in time.
    bool next_offset(double &offset, int timeout_ms = 3000)
    {
        // Only a livesign that comes from now on: the older ones waited.
        while (!socket.receive(0).empty()) {
        }
        const auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        while (clock_type::now() < end) {
            const std::string data = socket.receive(200);
            const double now = std::chrono::duration<double, std::milli>(clock_type::now().time_since_epoch()).count();
            first_message m;
            if (!data.empty() && read_first(data, m) && m.text == "livesign") {
                offset = double(m.number) - now;
                return true;
            }
        }
        return false;
    }
};

class OscPoolE2e : public kro_e2e::program_test {
protected:
    OscPoolE2e() : program_test(pool_config("127.0.0.2", "127.0.0.3", port_base() + 10, port_base() + 11)) {}
};

}  // namespace

TEST_F(OscPoolE2e, TheHigherAddressFollowsAndTakesOverWhenTheMasterIsGone)
{
    const int port = port_base() + 10;
    livesign_watch master_signs(port_base() + 11), follower_signs(port_base() + 12);
    ASSERT_TRUE(master_signs.socket.bound() && follower_signs.socket.bound());
    second_instance second(pool_config("127.0.0.3", "127.0.0.2", port, port_base() + 12));

    auto master = std::make_unique<kro_e2e::program_run>(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(*master, 120).id.empty()) << master->err();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    kro_e2e::program_run follower(second.work.path(), second.resources.path());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(follower, 120).id.empty()) << follower.err();

    // Both clocks against the test's clock, once the follower has caught up
    // (on a busy machine it can take a while). A livesign sent by a late
    // frame shows its clock behind by the lateness, never ahead: each
    // clock's offset is the largest of its last few livesigns, and the two
    // agree within two frames.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t window = 5;
    std::deque<double> master_offsets, follower_offsets;
    auto largest = [](const std::deque<double> &d) { return *std::max_element(d.begin(), d.end()); };
    bool agreed = false;
    std::string offsets;  // master / follower
    for (int i = 0; i < 40 && !agreed; ++i) {
        double a = 0, b = 0;
        ASSERT_TRUE(master_signs.next_offset(a, 10000)) << master->err();
        ASSERT_TRUE(follower_signs.next_offset(b, 10000)) << follower.err();
        master_offsets.push_back(a);
        follower_offsets.push_back(b);
        if (master_offsets.size() > window) {
            master_offsets.pop_front();
            follower_offsets.pop_front();
        }
        agreed = master_offsets.size() == window &&
                 std::abs(largest(master_offsets) - largest(follower_offsets)) <= 2 * 40 + 20;
        offsets += std::to_string(a) + " / " + std::to_string(b) + "\n";
    }
    EXPECT_TRUE(agreed) << offsets;

    // The master goes; the follower's hold-off runs out after 250 frames
    // (10 s at 25 frames a second, longer when frames come late) and it
    // broadcasts its own clock.
    master->stop(SIGKILL, 10);
    master.reset();
    udp_socket in_masters_place("127.0.0.2", port);
    ASSERT_TRUE(in_masters_place.bound());
    const auto gone = clock_type::now();
    first_message m;
    bool heard = false;
    while (!heard && clock_type::now() - gone < std::chrono::seconds(120)) {
        const std::string data = in_masters_place.receive(500);
        heard = !data.empty() && read_first(data, m) && m.address == "/kro/broadcast" && m.text == "time_signal";
    }
    ASSERT_TRUE(heard) << follower.err();
    EXPECT_GT(clock_type::now() - gone, std::chrono::seconds(5));
    EXPECT_TRUE(follower.running());
    EXPECT_EQ(follower.stop(SIGTERM, 60), 0) << follower.err();
}

TEST_F(OscE2e, ALayersClipAnswersClipinfoAndPreviewAndOpensOnlyPermittedFiles)
{
    const int port = port_base();
    const std::unique_ptr<layer_run> started = start_layer_run();
    if (!started)
        return;
    background &reply_dump = started->reply_dump;
    kro_e2e::program_run &run = started->run;
    const std::string picture = "\"cachecomplete\" \"shows/green.png\"";
    EXPECT_NE(reply_dump.out().find(picture), std::string::npos) << reply_dump.out();

    // Previews come back as JPEG blobs from the clip, its layer, the track
    // and the output stage.
    for (const std::string address :
         {"/kro/track/1/layer/1/clip", "/kro/track/1/layer/1", "/kro/track/1", "/kro/render"}) {
        SCOPED_TRACE(address);
        const std::string answer = "/kro/reply stb \"" + address + "\"";
        EXPECT_TRUE(wait_until(
            [&] {
                oscsend("127.0.0.2", port, address, "s preview");
                return reply_dump.out().find(answer) != std::string::npos;
            },
            20))
            << reply_dump.out() << run.err();
    }

    // A file outside the permitted folders is not opened: the clip keeps its
    // picture and says so.
    const size_t before = kro_e2e::count_of(reply_dump.out(), picture);
    oscsend("127.0.0.2", port, "/kro/track/1/layer/1/clip", "s " + quote(work() + "/outside.png"));
    EXPECT_TRUE(wait_until([&] { return kro_e2e::count_of(reply_dump.out(), picture) > before; }, 20))
        << reply_dump.out() << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// An LZF stream of literal runs only (a control byte n, then n + 1 bytes),
// which every LZF reader unpacks to the text.
std::string lzf_literal(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size(); at += 32) {
        const std::string run = text.substr(at, 32);
        out += char(run.size() - 1);
        out += run;
    }
    return out;
}

// A viewable top-level window of the run that was not there before: a box
// or a dialog that a peer's message opened. Empty when none came in the time.
std::string new_window(kro_e2e::program_run &run, const std::vector<kro_e2e::x_window> &known, int seconds)
{
    return kro_e2e::wait_for_new_window(run, known, seconds).id;
}

}  // namespace

TEST_F(OscE2e, AMalformedBundleIsDroppedAndTheNextMessageStillSetsItsValue)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump") || !kro_e2e::on_path("python3"))
        GTEST_SKIP() << "needs liblo-tools and python3";
    const int port = port_base(), mirror = port + 1, reply = port + 3;
    fs::create_directories(work() + "/shows");
    write_picture(work() + "/shows/green.png");
    background mirror_dump("oscdump -L " + std::to_string(mirror), work() + "/mirror.txt");
    background reply_dump("oscdump -L " + std::to_string(reply), work() + "/reply.txt");
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
    ASSERT_TRUE(wait_until([&] { return reply_dump.out().find("livesign") != std::string::npos; }, 30))
        << run.err();
    oscsend("127.0.0.2", port, "/kro/fixture/1", "ss load shows/green.png");

    // 20 bytes: "#bundle", the time tag, one element of size -4.
    kro_test::run_shell("python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                        "s.bind(('127.0.0.1', 0)); "
                        "s.sendto(b'#bundle\\\\0' + bytes(7) + b'\\\\1' + (-4).to_bytes(4, 'big', signed=True), "
                        "('127.0.0.2', " + std::to_string(port) + "))\"");
    EXPECT_TRUE(run.wait_for_err("1 malformed datagram(s) dropped", 30)) << run.err();
    oscsend("127.0.0.2", port, "/kro/track/1/layer/1/opacity", "f 0.3");
    EXPECT_TRUE(wait_until(
        [&] { return mirror_dump.out().find("/kro/track/1/layer/1/opacity f 0.300000") != std::string::npos; }, 30))
        << mirror_dump.out() << run.err();
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(OscE2e, APeersFailedRequestsOpenNoWindowLetFramesGoOnAndReachTheLog)
{
    const int port = port_base();
    const std::unique_ptr<layer_run> started = start_layer_run();
    if (!started)
        return;
    background &reply_dump = started->reply_dump;
    kro_e2e::program_run &run = started->run;
    const std::string green = "\"shows/green.png\"";
    const std::vector<kro_e2e::x_window> known = kro_e2e::windows_of(run.id());

    // A keystone file that is missing, asked for twice, and an address that
    // resolves to nothing.
    oscsend("127.0.0.2", port, "/kro/editor", "ss loadkeystone shows/missing.krokeystone2");
    oscsend("127.0.0.2", port, "/kro/master/load_keystonefile", "s shows/missing.krokeystone2");
    oscsend("127.0.0.2", port, "/kro/no/such/widget", "f 0.5");
    EXPECT_TRUE(run.wait_for_err("shows/missing.krokeystone2 not loaded", 30)) << run.err();
    EXPECT_TRUE(run.wait_for_err("could not resolve /kro/no/such/widget", 30)) << run.err();

    // A snapshot of a track whose clip names a file outside the folders a
    // peer may load from: refused, and the track keeps its clip.
    const std::string snapshot = "<KroventisPatch_V2_0><Track><Clip movie=\"" + work() +
                                 "/outside.png\" /><Layer positioninstack=\"0\" /></Track></KroventisPatch_V2_0>";
    {
        const std::string blob = lzf_literal(snapshot);
        char buffer[4096];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        p << osc::BeginBundleImmediate << osc::BeginMessage("/kro/trackmanager")
          << osc::Blob(blob.data(), osc::osc_bundle_element_size_t(blob.size())) << osc::EndMessage
          << osc::EndBundle;
        udp_socket peer("127.0.0.1", 0);
        ASSERT_TRUE(peer.bound());
        peer.send_to("127.0.0.2", port, std::string(p.Data(), p.Size()));
    }
    EXPECT_TRUE(run.wait_for_err("A track snapshot from a peer was not loaded: " + work() + "/outside.png", 30))
        << run.err();
    const size_t before = kro_e2e::count_of(reply_dump.out(), green);
    EXPECT_TRUE(wait_until(
        [&] {
            oscsend("127.0.0.2", port, "/kro/track/1/layer/1/clip", "s ClipInfo");
            return kro_e2e::count_of(reply_dump.out(), green) > before;
        },
        30))
        << reply_dump.out() << run.err();

    // No box, no file chooser; the frames went on all the while.
    EXPECT_EQ(new_window(run, known, 5), "") << run.err();
    const size_t signs = kro_e2e::count_of(reply_dump.out(), "livesign");
    EXPECT_TRUE(wait_until([&] { return kro_e2e::count_of(reply_dump.out(), "livesign") >= signs + 2; }, 30))
        << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(OscE2e, TheLivesignKeepsItsRhythmAfterASyncToAnEarlierClock)
{
    const int port = port_base(), reply = port + 3;
    livesign_watch signs(reply);
    ASSERT_TRUE(signs.socket.bound());
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
    // Once the show clock stands well past 5 s, it is set back to 0.
    ASSERT_TRUE(wait_until(
        [&] {
            first_message m;
            const std::string data = signs.socket.receive(500);
            return !data.empty() && read_first(data, m) && m.text == "livesign" && m.number > 6000;
        },
        90))
        << run.err();
    {
        udp_socket peer("127.0.0.1", 0);
        char buffer[256];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        p << osc::BeginMessage("/kro/sync") << osc::int32(0) << osc::EndMessage;
        peer.send_to("127.0.0.2", port, std::string(p.Data(), p.Size()));
    }
    // The livesigns carry the new clock at once and come about once a second.
    std::vector<std::pair<long, long>> clocks;
    const auto end = clock_type::now() + std::chrono::seconds(60);
    while (clocks.size() < 4 && clock_type::now() < end) {
        const std::string data = signs.socket.receive(500);
        first_message m;
        if (!data.empty() && read_first(data, m) && m.text == "livesign" && (m.number < 4000 || !clocks.empty()))
            clocks.emplace_back(m.number, m.second);
    }
    ASSERT_EQ(clocks.size(), 4u) << run.err();
    expect_once_a_second(clocks, 0);
    EXPECT_LT(clocks.front().first, 3000);
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// OSC on 127.0.0.1, the address local tools send from; the A key and the
// MIDI control 1/7 drive the first layer's opacity, which the mirror shows.
// A mapping line that passes its event's value to the first layer's opacity.
const std::string opacity_line = "receiver=\"/kro/track/1/layer/1/opacity\" delta=\"0\" time=\"0\" type=\"1\" />";

// Local tools may send; the mirror goes to port_base() + 16.
std::string local_osc_config(const std::string &inner = "")
{
    return osc_config("127.0.0.1", port_base() + 14, port_base() + 15,
                      "<sending port=\"" + std::to_string(port_base() + 16) + "\" address=\"127.0.0.1\" />" + inner,
                      "send=\"1\"");
}

std::string local_config()
{
    const std::string &line = opacity_line;
    std::string text = local_osc_config();
    const std::string lines = "<keyboard currentconfig=\"0\"><config0><iomapline keyA=\"0\" keyB=\"97\" " + line +
                              "</config0></keyboard><midi currentconfig=\"0\"><config0>"
                              "<iomapline keyA=\"1\" keyB=\"7\" " + line + "</config0></midi>";
    text.insert(text.find("</Configuration0>"), lines);
    return text;
}

class OscLocalE2e : public kro_e2e::program_test {
protected:
    OscLocalE2e() : program_test(local_config()) {}
    explicit OscLocalE2e(const std::string &config) : program_test(config) {}

    // Starts the run with a picture on the first layer and the mirror heard.
    void start(std::unique_ptr<kro_e2e::program_run> &run, std::unique_ptr<background> &mirror_dump)
    {
        fs::create_directories(work() + "/shows");
        write_picture(work() + "/shows/green.png");
        mirror_dump = std::make_unique<background>("oscdump -L " + std::to_string(port_base() + 16),
                                                   work() + "/mirror.txt");
        run = std::make_unique<kro_e2e::program_run>(work(), resources());
        ASSERT_FALSE(kro_e2e::wait_for_canvas(*run, 120).id.empty()) << run->err();
        ASSERT_TRUE(wait_until(
            [&] {
                oscsend("127.0.0.1", port_base() + 14, "/kro/fixture/1", "ss load shows/green.png");
                return mirror_dump->out().find("/kro/track/1/layer/1/opacity") != std::string::npos;
            },
            60))
            << run->err();
    }
    bool mirrored(background &mirror_dump, const std::string &value, size_t times = 1)
    {
        return wait_until(
            [&] { return kro_e2e::count_of(mirror_dump.out(), "/kro/track/1/layer/1/opacity f " + value) >= times; },
            30);
    }
};

}  // namespace

TEST_F(OscLocalE2e, AnEventSimulatedByALocalToolChangesTheMappedSetting)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs liblo-tools";
    std::unique_ptr<kro_e2e::program_run> run;
    std::unique_ptr<background> mirror_dump;
    start(run, mirror_dump);
    oscsend("127.0.0.1", port_base() + 14, "/kro/io/simulate", "s 'midi 1/7 0.1'");
    EXPECT_TRUE(mirrored(*mirror_dump, "0.100000")) << mirror_dump->out() << run->err();
    EXPECT_EQ(run->stop(SIGTERM, 60), 0) << run->err();
}

TEST_F(OscLocalE2e, AfterGoKioskModeFromTheMenuAMappedKeyPostsNothing)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump") || !kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs liblo-tools and xdotool";
    std::unique_ptr<kro_e2e::program_run> run;
    std::unique_ptr<background> mirror_dump;
    start(run, mirror_dump);
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(*run, 60);
    kro_e2e::xdotool("windowactivate --sync " + canvas.id);
    kro_e2e::xdotool("windowfocus --sync " + canvas.id);
    kro_e2e::xdotool("key a");
    ASSERT_TRUE(mirrored(*mirror_dump, "1.000000")) << "the key drives the opacity\n" << run->err();
    ASSERT_TRUE(mirrored(*mirror_dump, "0.000000")) << run->err();

    // "Go Kiosk Mode", the last item of the File menu.
    std::string main;
    for (const kro_e2e::x_window &w : kro_e2e::windows_of(run->id()))
        if (w.name.find("Kroventis") != std::string::npos && w.width > canvas.width / 2)
            main = w.id;
    ASSERT_FALSE(main.empty());
    kro_e2e::xdotool("windowfocus --sync " + main);
    kro_e2e::xdotool("key --clearmodifiers alt+f");
    kro_e2e::xdotool("key End");
    kro_e2e::xdotool("key Return");
    // The banner tints the live editor on the left red.
    const auto tinted = [](const kro_e2e::picture &p) {
        int red = 0, all = 0;
        for (int y = p.height / 4; y < p.height * 3 / 4; y += 16)
            for (int x = 8; x < p.width / 4; x += 16, ++all) {
                const kro_e2e::colour c = p.pixel(x, y);
                red += c.r > c.g + 40 && c.r > c.b + 40;
            }
        return all > 0 && red * 2 > all;
    };
    ASSERT_FALSE(kro_e2e::wait_for(*run, canvas, tinted, 60).rgb.empty()) << "kiosk mode never showed\n" << run->err();
    kro_e2e::xdotool("windowfocus --sync " + canvas.id);
    kro_e2e::xdotool("key a");
    // A value sent afterwards arrives, the key's 1.0 does not.
    oscsend("127.0.0.1", port_base() + 14, "/kro/track/1/layer/1/opacity", "f 0.6");
    EXPECT_TRUE(mirrored(*mirror_dump, "0.600000")) << run->err();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(kro_e2e::count_of(mirror_dump->out(), "/kro/track/1/layer/1/opacity f 1.000000"), 1u)
        << mirror_dump->out();
    EXPECT_EQ(run->stop(SIGTERM, 60), 0) << run->err();
}

namespace {

// No mapping lines of its own: they come with the show file.
class OscShowFileMapsE2e : public OscLocalE2e {
protected:
    OscShowFileMapsE2e()
        : OscLocalE2e(local_osc_config("<load_folders string_array_count=\"1\" item_0=\"shows\" />"))
    {
    }
};

}  // namespace

// A show file's MIDI, DMX and keyboard maps are loaded into their devices,
// none reported as not loaded; the MIDI and keyboard events then move the
// setting their maps name.
TEST_F(OscShowFileMapsE2e, AShowFileLoadsItsMidiDmxAndKeyboardMaps)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs liblo-tools";
    std::unique_ptr<kro_e2e::program_run> run;
    std::unique_ptr<background> mirror_dump;
    start(run, mirror_dump);
    const auto map = [](const std::string &keys) {
        return "<config0><iomapline " + keys + " " + opacity_line + "</config0>";
    };
    kro_test::write_file(work() + "/shows/show.midimappings", map("keyA=\"1\" keyB=\"7\""));
    kro_test::write_file(work() + "/shows/show.dmxmappings", map("keyA=\"0\" keyB=\"5\""));
    kro_test::write_file(work() + "/shows/show.keyboardmappings", map("keyA=\"0\" keyB=\"97\""));
    kro_test::write_file(work() + "/shows/maps.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers setfile=\"\" preloadfile=\"\" "
                         "playlistfile=\"\" keystonefile=\"\" midifile=\"shows/show.midimappings\" "
                         "dmxfile=\"shows/show.dmxmappings\" keyboardfile=\"shows/show.keyboardmappings\" />"
                         "</kro_showfile>");
    const auto simulate = [&](const char *text) {
        oscsend("127.0.0.1", port_base() + 14, "/kro/io/simulate", std::string("s ") + quote(text));
    };
    // Before the show file, the devices map nothing.
    simulate("midi 1/7 0.1");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(kro_e2e::count_of(mirror_dump->out(), "/kro/track/1/layer/1/opacity f 0.100000"), 0u)
        << mirror_dump->out();

    // The show file loads in a later frame: the event is sent until it moves
    // the setting.
    oscsend("127.0.0.1", port_base() + 14, "/kro/master/load_showfile", "s shows/maps.kroshowfile");
    EXPECT_TRUE(wait_until(
        [&] {
            simulate("midi 1/7 0.1");
            return kro_e2e::count_of(mirror_dump->out(), "/kro/track/1/layer/1/opacity f 0.100000") > 0;
        },
        30))
        << mirror_dump->out() << run->err();
    simulate("keyboard a 0.3");
    EXPECT_TRUE(mirrored(*mirror_dump, "0.300000")) << mirror_dump->out() << run->err();
    simulate("dmx 5 0.2");
    EXPECT_TRUE(mirrored(*mirror_dump, "0.200000")) << mirror_dump->out() << run->err();
    EXPECT_EQ(run->err().find("not loaded"), std::string::npos) << run->err();
    EXPECT_EQ(run->stop(SIGTERM, 60), 0) << run->err();
}

namespace {

// The device settings dialog worked from the keyboard: Ctrl+PageDown twice
// to the "OSC" page, then Tab from control to control in the page's order
// (an editable host box takes two stops, its text and its button).
const int tabs_to_reply_check = 15;
const int tabs_from_listen_port_to_ok = 17;

void tab(int times)
{
    for (int i = 0; i < times; ++i)
        kro_e2e::xdotool("key Tab");
}

const int osc_page = 2;

kro_e2e::x_window open_io_settings(kro_e2e::program_run &run, const kro_e2e::x_window &canvas, bool by_menu,
                                   int page = osc_page)
{
    kro_e2e::xdotool("windowfocus --sync " + canvas.id);
    // The "&Settings" menu is the last: left of "&File".
    kro_e2e::xdotool(by_menu ? "key --clearmodifiers alt+f Left Return" : "key --clearmodifiers ctrl+1");
    const kro_e2e::x_window dialog = kro_e2e::wait_for_window(run, "Midi,Keyboard,DMX", 60);
    if (!dialog.id.empty()) {
        kro_e2e::xdotool("windowfocus --sync " + dialog.id);
        for (int i = 0; i < page; ++i)
            kro_e2e::xdotool("key ctrl+Next");
    }
    return dialog;
}

bool closed(kro_e2e::program_run &run, const kro_e2e::x_window &dialog)
{
    return wait_until([&] { return !run.running() || !kro_e2e::viewable(dialog.id); }, 60);
}

// The share of the beat slider's column that its orange bar fills: the
// slider stands 0.5 units wide right of the band row, 0.1 units in from the
// bottom-left panel's right edge at 8.5 units.
double beat_bar_share(const kro_e2e::picture &p, const kro_e2e::x_window &canvas)
{
    const kro_e2e::canvas_units at(canvas);
    const int x = at.x(8.5 - 0.1 - 0.25), bottom = canvas.height - 1 - int(0.1 * at.unit),
              top = canvas.height - 1 - int(30 - 0.1 * at.unit);
    int orange = 0;
    for (int y = top + 1; y < bottom; ++y) {
        const kro_e2e::colour c = p.pixel(x, y);
        orange += c.r > 200 && c.g > 130 && c.g < 190 && c.b < 60;
    }
    return double(orange) / double(bottom - top - 1);
}

class IoSettingsE2e : public kro_e2e::program_test {
protected:
    IoSettingsE2e()
        : program_test("<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>"
                       "<performance framerate=\"20\" />"
                       "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
                       "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
                       "<osc receive=\"1\" sendingreply=\"0\"><receiving port=\"" + std::to_string(port_base() + 10) +
                       "\" address=\"" + std::to_string(ip("127.0.0.1")) + "\" allowed_peers=\"127.0.0.1\" /></osc>"
                       "</Configuration0></KroventisConfiguration20>\n")
    {
    }
    std::string stored() const { return kro_test::read_file(config("config.xml")); }
    // The opening tag of the first element called name in config.xml.
    std::string tag(const std::string &name) const
    {
        const std::string text = stored();
        const size_t at = text.find("<" + name + " ");
        return at == std::string::npos ? "" : text.substr(at, text.find('>', at) - at);
    }
};

}  // namespace

// While Shift and Ctrl are held, each frame moves the open modal dialog to
// the pointer; frames go on while it is open.
TEST_F(IoSettingsE2e, AModalDialogFollowsThePointerWhileShiftAndCtrlAreHeld)
{
    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::x_window dialog = open_io_settings(run, canvas, false, 0);
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    // The dialog's client area on the screen ("Position: 12,34 (screen: 0)").
    const auto position = [&] {
        const std::string text = kro_e2e::command_output("xdotool getwindowgeometry " + dialog.id);
        int x = -1, y = -1;
        const size_t at = text.find("Position: ");
        if (at != std::string::npos)
            std::sscanf(text.c_str() + at, "Position: %d,%d", &x, &y);
        return std::pair{x, y};
    };
    // The frame's top left goes to the pointer; a window manager's frame puts
    // the client area a title bar's height further in.
    const auto near = [&](int x, int y) {
        const auto [at_x, at_y] = position();
        return at_x >= x && at_x <= x + 40 && at_y >= y && at_y <= y + 80;
    };
    ASSERT_FALSE(near(300, 200)) << "the dialog opened where the pointer goes";
    kro_e2e::xdotool("keydown shift+ctrl");
    for (const auto &[x, y] : {std::pair{300, 200}, std::pair{700, 450}}) {
        kro_e2e::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
        EXPECT_TRUE(wait_until([&] { return near(x, y); }, 60))
            << x << "," << y << ": " << position().first << "," << position().second << "\n" << run.err();
    }
    kro_e2e::xdotool("keyup shift+ctrl");
    // Without the keys the pointer moves alone.
    kro_e2e::xdotool("mousemove 100 100");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(near(700, 450)) << position().first << "," << position().second;
    EXPECT_TRUE(run.running()) << run.err();
    kro_e2e::xdotool("windowfocus --sync " + dialog.id);
    kro_e2e::xdotool("key Escape");
    ASSERT_TRUE(closed(run, dialog));
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(IoSettingsE2e, TheOscPageSetFromTheKeyboardActsAtOnceAndAfterARestart)
{
    const int reply = port_base() + 11, moved = port_base() + 12;
    background reply_dump("oscdump -L " + std::to_string(reply), work() + "/reply.txt");
    {
        kro_e2e::program_run run(work(), resources());
        const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();

        // Replies to oscdump, set with Ctrl+1: the livesign arrives.
        kro_e2e::x_window dialog = open_io_settings(run, canvas, false);
        ASSERT_FALSE(dialog.id.empty()) << run.err();
        tab(tabs_to_reply_check);
        kro_e2e::xdotool("key space Tab ctrl+a");
        kro_e2e::xdotool("type " + std::to_string(reply));
        kro_e2e::xdotool("key Tab ctrl+a");
        // A host with a comment, as the list's entries have: the senders read
        // up to the first blank.
        kro_e2e::xdotool("type '127.0.0.1 (this machine)'");
        kro_e2e::xdotool("key Tab Tab space");
        ASSERT_TRUE(closed(run, dialog));
        EXPECT_TRUE(wait_until([&] { return reply_dump.out().find("/kro/reply") != std::string::npos &&
                                            reply_dump.out().find("livesign") != std::string::npos; },
                               60))
            << reply_dump.out() << run.err();

        // By the menu item, the reply box cleared, then Cancel: nothing stored.
        dialog = open_io_settings(run, canvas, true);
        ASSERT_FALSE(dialog.id.empty()) << run.err();
        tab(tabs_to_reply_check);
        kro_e2e::xdotool("key space Escape");
        ASSERT_TRUE(closed(run, dialog));
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    const std::string replies = tag("sendingreply");
    EXPECT_NE(replies.find("port=\"" + std::to_string(reply) + "\""), std::string::npos) << replies;
    EXPECT_NE(replies.find("address=\"127.0.0.1 (this machine)\""), std::string::npos) << replies;
    EXPECT_NE(tag("osc").find("sendingreply=\"1\""), std::string::npos) << tag("osc");
    EXPECT_NE(tag("dialogIO").find("posx=\""), std::string::npos) << stored();
    EXPECT_NE(tag("dialogIO").find("posy=\""), std::string::npos) << stored();

    // A second run moves the listening port, which the next start opens.
    {
        kro_e2e::program_run run(work(), resources());
        const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const kro_e2e::x_window dialog = open_io_settings(run, canvas, false);
        ASSERT_FALSE(dialog.id.empty()) << run.err();
        kro_e2e::xdotool("key Tab Tab ctrl+a");
        kro_e2e::xdotool("type " + std::to_string(moved));
        tab(tabs_from_listen_port_to_ok);
        kro_e2e::xdotool("key space");
        ASSERT_TRUE(closed(run, dialog));
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    EXPECT_NE(tag("receiving").find("port=\"" + std::to_string(moved) + "\""), std::string::npos) << stored();

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    for (const auto &[value, full] : {std::pair{"f 0.9", true}, std::pair{"f 0.05", false}}) {
        const kro_e2e::picture shot = kro_e2e::wait_for(
            run, canvas,
            [&, value = value, full = full](const kro_e2e::picture &p) {
                oscsend("127.0.0.1", moved, "/kro/beatslider", value);
                const double share = beat_bar_share(p, canvas);
                return full ? share > 0.7 : share < 0.3;
            },
            60);
        EXPECT_FALSE(shot.rgb.empty()) << value << "\n" << run.err();
    }
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// Places on the event page, from the dialog's top-left corner.
struct dialog_spot {
    int x, y;
};
const dialog_spot device_choice{200, 78}, add_button{50, 589}, learn_button{526, 78}, receiver_box{700, 138},
    type_box{700, 178}, value_box{700, 258}, apply_button{479, 642}, ok_button{434, 712};

// Dark pixels of the event's text beside the learn button: many while a
// learn waits ("now generate event"), a few for a learned event ("1/7", "k").
int event_text_ink(const kro_e2e::picture &p)
{
    int dark = 0;
    for (int y = 70; y < 88; ++y)
        for (int x = 590; x < 820; ++x) {
            const kro_e2e::colour c = p.pixel(x, y);
            dark += c.r < 80 && c.g < 80 && c.b < 80;
        }
    return dark;
}

}  // namespace

// Each device's line is learned, given the beat slider as receiver and
// applied; its events then move the slider, and config.xml keeps the line.
TEST_F(IoSettingsE2e, ALineLearnedOnTheEventPageMovesTheBeatSlider)
{
    const int port = port_base() + 10;
    struct device_case {
        const char *name;
        const char *steps_down;  // from the device list's top
        std::function<void()> learn;
        std::function<void(const std::function<void(dialog_spot)> &click)> set_type;  // focus in the type box
        std::vector<std::pair<std::function<void()>, bool>> moves;  // and whether the bar is full after
        const char *stored;
    };
    kro_e2e::x_window canvas;
    const auto simulate = [&](const char *text) {
        return [&, text] { oscsend("127.0.0.1", port, "/kro/io/simulate", "s " + quote(text)); };
    };
    const device_case cases[] = {
        {"Midi", "1", simulate("midi 1/7 0.5"),
         [](const std::function<void(dialog_spot)> &) {
             kro_e2e::xdotool("key ctrl+a");
             kro_e2e::xdotool("type " + quote("pass value"));
         },
         {{simulate("midi 1/7 0.9"), true}, {simulate("midi 1/7 0.05"), false}},
         "<iomapline keyA=\"1\" keyB=\"7\" receiver=\"/kro/beatslider\" delta=\"0\" time=\"0\" type=\"1\""},
        // The key pressed after the learn button goes to the keyboard device.
        // A held key passes 1.0, which the beat slider's phase shows as 0, so
        // the key's line goes to 0.9 ("go to", two entries down).
        {"Keyboard", "2", [] { kro_e2e::xdotool("key k"); },
         [](const std::function<void(dialog_spot)> &click) {
             kro_e2e::xdotool("key Down Down");
             click(value_box);
             kro_e2e::xdotool("key ctrl+a");
             kro_e2e::xdotool("type 0.9");
         },
         {{[&] {
               kro_e2e::xdotool("windowfocus --sync " + canvas.id);
               kro_e2e::xdotool("key k");
           },
           true}},
         "<iomapline keyA=\"0\" keyB=\"107\" receiver=\"/kro/beatslider\" delta=\"0.9\" time=\"0\" type=\"3\""},
    };
    {
        kro_e2e::program_run run(work(), resources());
        canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        for (const device_case &device : cases) {
            SCOPED_TRACE(device.name);
            const kro_e2e::x_window dialog = open_io_settings(run, canvas, false, 0);
            ASSERT_FALSE(dialog.id.empty()) << run.err();
            auto click = [&](dialog_spot at) { kro_e2e::click(dialog, at.x, at.y); };
            // The wheel over the closed list: up to its top, then down.
            kro_e2e::move_to(dialog, device_choice.x, device_choice.y);
            kro_e2e::xdotool(std::string("click --repeat 8 --delay 50 4 click --repeat ") + device.steps_down +
                             " --delay 50 5");
            click(add_button);
            click(learn_button);
            // The event box shows "--/--" in black until the learn button has
            // taken its click, then its prompt in grey (no dark ink); the event
            // is sent from then on until it shows in black.
            bool learning = false;
            EXPECT_FALSE(kro_e2e::wait_for(run, dialog,
                                           [&](const kro_e2e::picture &p) {
                                               const int ink = event_text_ink(p);
                                               if (!learning)
                                                   learning = ink <= 5;
                                               else if (ink > 5 && ink < 120)
                                                   return true;
                                               if (learning)
                                                   device.learn();
                                               return false;
                                           },
                                           60)
                             .rgb.empty())
                << "the event is learned\n" << run.err();
            click(receiver_box);
            kro_e2e::xdotool("key ctrl+a");
            kro_e2e::xdotool("type /kro/beatslider");
            click(type_box);
            device.set_type(click);
            click(apply_button);
            click(ok_button);
            const kro_e2e::x_window question = kro_e2e::wait_for_window(run, "Kroventis: IO Event Map Changed", 60);
            ASSERT_FALSE(question.id.empty()) << run.err();
            kro_e2e::xdotool("windowfocus --sync " + question.id + " key Return");
            ASSERT_TRUE(closed(run, dialog));
            for (const auto &[move, full] : device.moves) {
                const kro_e2e::picture shot = kro_e2e::wait_for(
                    run, canvas,
                    [&, &move = move, full = full](const kro_e2e::picture &p) {
                        move();
                        const double share = beat_bar_share(p, canvas);
                        return full ? share > 0.7 : share < 0.3;
                    },
                    60);
                EXPECT_FALSE(shot.rgb.empty()) << (full ? "full" : "empty") << "\n" << run.err();
            }
        }
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    for (const device_case &device : cases)
        EXPECT_NE(stored().find(device.stored), std::string::npos) << device.name << "\n" << stored();
}

// --- picture-folder, text, Flash and live media seen from a peer

namespace {

// A one-frame Flash movie of w x h pixels with its background colour, zlib
// packed ("CWS").
std::string packed_swf(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::string body;
    unsigned bits = 0;
    int count = 0;
    auto put = [&](unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                body += char(bits);
                bits = count = 0;
            }
        }
    };
    put(16, 5);
    for (unsigned v : {0u, unsigned(w * 20), 0u, unsigned(h * 20)})
        put(v, 16);
    if (count)
        put(0, 8 - count);
    auto u16 = [&](unsigned v) {
        body += char(v & 0xff);
        body += char(v >> 8 & 0xff);
    };
    u16(25 << 8);
    u16(1);
    u16(9 << 6 | 3);
    body += {char(r), char(g), char(b)};
    u16(1 << 6);
    u16(0);
    uLongf size = compressBound(uLong(body.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef *>(&packed[0]), &size, reinterpret_cast<const Bytef *>(body.data()),
             uLong(body.size()));
    packed.resize(size);
    std::string file = "CWS";
    file += char(10);
    const unsigned length = unsigned(8 + body.size());
    for (int i = 0; i < 4; ++i)
        file += char(length >> (8 * i));
    return file + packed;
}

// The picture of a "preview" reply to the address (RGB, top row first), or
// an empty picture when the packet is another.
kro_e2e::picture preview_of(const std::string &data, const std::string &address)
{
    kro_e2e::picture shown;
    try {
        osc::ReceivedPacket p(data.data(), osc::osc_bundle_element_size_t(data.size()));
        if (!p.IsBundle())
            return shown;
        osc::ReceivedMessage m(*osc::ReceivedBundle(p).ElementsBegin());
        if (std::string(m.AddressPattern()) != "/kro/reply")
            return shown;
        auto a = m.ArgumentsBegin();
        if (a == m.ArgumentsEnd() || !a->IsString() || a->AsString() != address)
            return shown;
        for (; a != m.ArgumentsEnd() && !a->IsBlob(); ++a) {
        }
        if (a == m.ArgumentsEnd())
            return shown;
        const void *bytes = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        a->AsBlob(bytes, size);
        FIMEMORY *memory = FreeImage_OpenMemory(static_cast<BYTE *>(const_cast<void *>(bytes)), DWORD(size));
        FIBITMAP *jpeg = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
        FIBITMAP *rgb = jpeg ? FreeImage_ConvertTo24Bits(jpeg) : nullptr;
        if (rgb) {
            shown.width = int(FreeImage_GetWidth(rgb));
            shown.height = int(FreeImage_GetHeight(rgb));
            for (int y = shown.height - 1; y >= 0; --y) {
                const BYTE *row = FreeImage_GetScanLine(rgb, y);
                for (int x = 0; x < shown.width; ++x)
                    shown.rgb += {char(row[x * 3 + FI_RGBA_RED]), char(row[x * 3 + FI_RGBA_GREEN]),
                                  char(row[x * 3 + FI_RGBA_BLUE])};
            }
            FreeImage_Unload(rgb);
        }
        if (jpeg)
            FreeImage_Unload(jpeg);
        FreeImage_CloseMemory(memory);
    } catch (...) {
    }
    return shown;
}

class MediaOscE2e : public kro_e2e::program_test {
protected:
    // Peers may load from the working folder (the default); the render is
    // 320 x 240; the fake camera is a device known from an earlier run.
    MediaOscE2e()
        : program_test([] {
              std::string text = osc_config("127.0.0.2", port_base(), port_base() + 3, "", "");
              text.replace(text.find("sizeX=\"64\" sizeY=\"48\""), 21, "sizeX=\"320\" sizeY=\"240\"");
              text.replace(text.find("</Configuration0>"), 0,
                           "<media><live><fake_camera opening_state=\"known\" /></live></media>");
              return text;
          }())
    {
    }

    // Asks the first layer's clip (or another address) for its preview
    // until one satisfies the condition; the last preview had when none did.
    kro_e2e::picture preview_until(udp_socket &replies, const std::function<bool(const kro_e2e::picture &)> &good,
                                   int seconds, const std::function<void()> &before_each = nullptr,
                                   const std::string &address = "/kro/track/1/layer/1/clip")
    {
        kro_e2e::picture last;
        wait_until(
            [&] {
                if (before_each)
                    before_each();
                oscsend("127.0.0.2", port_base(), address, "s preview");
                for (std::string data = replies.receive(300); !data.empty(); data = replies.receive(50)) {
                    const kro_e2e::picture p = preview_of(data, address);
                    if (!p.rgb.empty())
                        last = p;
                    if (!p.rgb.empty() && good(p))
                        return true;
                }
                return false;
            },
            seconds);
        return last;
    }
};

bool bright(const kro_e2e::colour &c) { return c.r + c.g + c.b > 450; }

}  // namespace

TEST_F(MediaOscE2e, TextFlashAndCameraClipsShowTheirPicturesInTheirPreviews)
{
    if (!kro_e2e::on_path("oscsend"))
        GTEST_SKIP() << "needs liblo-tools";
    const int port = port_base(), reply = port + 3;
    kro_test::write_file(work() + "/greeting.krotext", "");
    kro_test::write_file(work() + "/red.swf", packed_swf(64, 32, 230, 20, 20));
    const std::string camera_colour = work() + "/camera.txt";
    kro_test::write_file(camera_colour, "250 20 20\n");
    udp_socket replies("127.0.0.1", reply);
    ASSERT_TRUE(replies.bound());

    setenv("LD_PRELOAD", (std::string(KRO_BINARY_DIR) + "/lib/libkro_fake_v4l2.so").c_str(), 1);
    setenv("KRO_FAKE_CAMERA_COLOUR", camera_colour.c_str(), 1);
    kro_e2e::program_run run(work(), resources());
    unsetenv("LD_PRELOAD");
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();

    // A text clip: "settext" gives it text, drawn 20 pixels above the
    // bottom of the picture and nowhere near its top.
    oscsend("127.0.0.2", port, "/kro/fixture/1", "ss load greeting.krotext");
    // Sent until it shows: the layer takes its clip once the text medium is open.
    auto set_text = [&] { oscsend("127.0.0.2", port, "/kro/track/1/layer/1/clip/media", "ss settext HELLO"); };
    kro_e2e::picture shown = preview_until(
        replies,
        [](const kro_e2e::picture &p) {
            int low = 0, high = 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    if (bright(p.pixel(x, y)))
                        (y > p.height / 2 ? low : high) += 1;
            return low > 10 && high == 0;
        },
        30, set_text);
    EXPECT_FALSE(shown.rgb.empty()) << run.err();
    {
        int bottom_rows = 0;  // the 20 pixels below the text, at 128 / 240 scale
        for (int y = shown.height - 8; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
                bottom_rows += bright(shown.pixel(x, y)) ? 1 : 0;
        EXPECT_EQ(bottom_rows, 0);
    }

    // A Flash clip shows its background colour.
    oscsend("127.0.0.2", port, "/kro/fixture/1", "ss load red.swf");
    shown = preview_until(
        replies, [](const kro_e2e::picture &p) { return kro_e2e::colour_near(p.pixel(p.width / 2, p.height / 2), 230, 20, 20); },
        30);
    EXPECT_TRUE(!shown.rgb.empty() && kro_e2e::colour_near(shown.pixel(shown.width / 2, shown.height / 2), 230, 20, 20))
        << run.err();
    // ... and so does the output.
    shown = preview_until(
        replies, [](const kro_e2e::picture &p) { return kro_e2e::colour_near(p.pixel(p.width / 2, p.height / 2), 230, 20, 20); },
        30, nullptr, "/kro/render");
    EXPECT_TRUE(!shown.rgb.empty() && kro_e2e::colour_near(shown.pixel(shown.width / 2, shown.height / 2), 230, 20, 20))
        << "the output is not the Flash movie's red\n" << run.err();

    // The camera the preloaded driver offers follows its colour.
    oscsend("127.0.0.2", port, "/kro/fixture/1", "ss load 'Fake Camera'");
    shown = preview_until(
        replies, [](const kro_e2e::picture &p) { return kro_e2e::colour_near(p.pixel(p.width / 2, p.height / 2), 250, 20, 20); },
        30);
    EXPECT_TRUE(!shown.rgb.empty() && kro_e2e::colour_near(shown.pixel(shown.width / 2, shown.height / 2), 250, 20, 20))
        << run.err();
    kro_test::write_file(camera_colour, "20 20 250\n");
    shown = preview_until(
        replies, [](const kro_e2e::picture &p) { return kro_e2e::colour_near(p.pixel(p.width / 2, p.height / 2), 20, 20, 250); },
        30);
    EXPECT_TRUE(!shown.rgb.empty() && kro_e2e::colour_near(shown.pixel(shown.width / 2, shown.height / 2), 20, 20, 250))
        << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// Sending and replies on, both to a host text that is no address.
class OscUnresolvableE2e : public kro_e2e::program_test {
protected:
    OscUnresolvableE2e()
        : program_test("<?xml version=\"1.0\" ?>\n"
                       "<KroventisConfiguration20><Configuration0>"
                       "<performance framerate=\"25\" />"
                       "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
                       "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
                       "<osc receive=\"1\" send=\"1\" sendingreply=\"1\">"
                       "<receiving port=\"" + std::to_string(port_base() + 17) + "\" address=\"" +
                       std::to_string(ip("127.0.0.1")) + "\" allowed_peers=\"127.0.0.1\" />"
                       "<sending port=\"" + std::to_string(port_base() + 18) + "\" address=\"300.1.1.1\" />"
                       "<sendingreply port=\"" + std::to_string(port_base() + 19) + "\" address=\"300.1.1.1\" />"
                       "</osc></Configuration0></KroventisConfiguration20>\n")
    {
    }
};

}  // namespace

TEST_F(OscUnresolvableE2e, AHostThatDoesNotResolveAtStartIsOneLogRecordAndNoBox)
{
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
    const std::vector<kro_e2e::x_window> known = kro_e2e::windows_of(run.id());
    // The livesign asks for the reply host once a second.
    EXPECT_TRUE(run.wait_for_err("kro_osc::sendCore failed: cannot resolve host \"300.1.1.1\"", 60)) << run.err();
    EXPECT_EQ(new_window(run, known, 5), "") << run.err();
    // Nor one that came before the canvas: no message box of the run.
    for (const kro_e2e::x_window &w : kro_e2e::windows_of(run.id()))
        EXPECT_FALSE(kro_e2e::viewable(w.id) && w.name.rfind("Kroventis: ", 0) == 0) << w.name;
    EXPECT_EQ(kro_e2e::count_of(run.err(), "cannot resolve host \"300.1.1.1\""), 1u) << run.err();
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

const char *const empty_keystone = "<KroventisKeystone2File Version=\"2614\"></KroventisKeystone2File>\n";

// The main window focused, then the Keystone menu's entry so many down from
// "Load keystone": Alt+F opens File, four to the right is Keystone.
void keystone_menu_entry(kro_e2e::program_run &run, int down)
{
    kro_e2e::x_window main;
    for (const kro_e2e::x_window &w : kro_e2e::windows_of(run.id()))
        if (w.width > main.width)
            main = w;
    kro_e2e::xdotool("windowfocus --sync " + main.id);
    kro_e2e::xdotool("key --clearmodifiers alt+f");
    kro_e2e::xdotool("key --delay 100 Right Right Right Right");
    for (int i = 0; i < down; ++i)
        kro_e2e::xdotool("key Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kro_e2e::xdotool("key Return");
}

}  // namespace

// A peer loads a show-file list inside its folders whose playlist's one cel
// loads a keystone file outside them, then plays it: the cel runs with the
// peer's limits, so the outside file is refused (once, in the log) and stays
// as it is. A keystone file the peer had loaded from inside is not where the
// operator's plain Keystone > Save writes: the save asks.
TEST_F(OscE2e, APeerLoadedCelOpensNoOutsideKeystoneAndThePeersKeystoneIsSavedOnlyWhereTheOperatorSays)
{
    for (const char *tool : {"oscsend", "oscdump", "xdotool"})
        if (!kro_e2e::on_path(tool))
            GTEST_SKIP() << "needs " << tool;
    const int port = port_base();
    fs::create_directories(work() + "/shows");
    fs::create_directories(work() + "/outside");
    const std::string outside = work() + "/outside/ks.krokeystone2";
    const std::string inside = work() + "/shows/ks.krokeystone2";
    kro_test::write_file(outside, empty_keystone);
    kro_test::write_file(inside, empty_keystone);
    kro_test::write_file(work() + "/shows/cues.kroplaylist",
                         "<kroventis_playlist_file KroventisPlaylistVersion2=\"2614\">"
                         "<KroventisPlaylistContainerVersion2><PlaylistContainerCol ColWidth=\"9\">"
                         "<PlaylistItem Type=\"6\" KeystoneFilename=\"" + outside + "\" />"
                         "</PlaylistContainerCol></KroventisPlaylistContainerVersion2></kroventis_playlist_file>");
    kro_test::write_file(work() + "/shows/list.kroshowfile",
                         "<kro_showfile kro_showfile=\"2614\"><showfilemembers playlistfile=\"" + work() +
                             "/shows/cues.kroplaylist\" /></kro_showfile>");

    background reply_dump("oscdump -L " + std::to_string(port + 3), work() + "/reply.txt");
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
    ASSERT_TRUE(wait_until([&] { return reply_dump.out().find("livesign") != std::string::npos; }, 30))
        << run.err();

    oscsend("127.0.0.2", port, "/kro/master/load_showfile", "s shows/list.kroshowfile");
    // The go is taken by the frame after the one that handled the datagram.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    oscsend("127.0.0.2", port, "/kro/playlist/play", "f 1");
    oscsend("127.0.0.2", port, "/kro/playlist/play", "f 0");
    const std::string refusal = "Keystone file " + outside + " not loaded: it lies outside the folders";
    EXPECT_TRUE(run.wait_for_err(refusal, 30)) << run.err();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(kro_e2e::count_of(run.err(), refusal), 1u) << run.err();

    oscsend("127.0.0.2", port, "/kro/master/load_keystonefile", "s shows/ks.krokeystone2");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<kro_e2e::x_window> before = kro_e2e::windows_of(run.id());
    keystone_menu_entry(run, 1);  // "Save keystone"
    const kro_e2e::x_window dialog = kro_e2e::wait_for_new_window(run, before, 60);
    EXPECT_FALSE(dialog.id.empty()) << "the save wrote without asking\n" << run.err();
    if (!dialog.id.empty()) {
        kro_e2e::xdotool("windowfocus --sync " + dialog.id);
        kro_e2e::xdotool("key Escape");
        EXPECT_TRUE(wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30));
    }
    EXPECT_EQ(kro_test::read_file(inside), empty_keystone);
    EXPECT_EQ(kro_test::read_file(outside), empty_keystone);
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(kro_test::read_file(outside), empty_keystone);
}

// A packed show inside the peer's folders whose preload bank names a picture
// outside them: the place is filled later, by the frame, still with the
// peer's limits; the picture is refused once, in the log.
TEST_F(OscE2e, APeerLoadedPackedShowsPreloadOpensNoOutsidePicture)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs liblo-tools";
    const int port = port_base();
    fs::create_directories(work() + "/shows");
    fs::create_directories(work() + "/outside");
    const std::string picture = work() + "/outside/pic.png";
    write_picture(picture);
    kro_test::write_file(work() + "/bank.kropreload",
                         "<kroventis_preload_file version=\"2614\"><clipdescription place=\"0\"><Clip movie=\"" +
                             picture + "\"><InnerWidget id=\"1\" /></Clip></clipdescription></kroventis_preload_file>");
    ASSERT_TRUE(kro_e2e::pack_zip(work() + "/shows/only_pre.kro", {{"kro_saved.kropreload", work() + "/bank.kropreload"}}));

    background reply_dump("oscdump -L " + std::to_string(port + 3), work() + "/reply.txt");
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
    ASSERT_TRUE(wait_until([&] { return reply_dump.out().find("livesign") != std::string::npos; }, 30))
        << run.err();
    oscsend("127.0.0.2", port, "/kro/master/load_showfile", "s shows/only_pre.kro");
    const std::string refusal = "Clip: " + picture + " not loaded: it lies outside the folders";
    EXPECT_TRUE(run.wait_for_err(refusal, 30)) << run.err();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(kro_e2e::count_of(run.err(), refusal), 1u) << run.err();
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// Own address 127.0.0.4; the pool is the broadcast address 127.0.0.1, a
// lower one (a master); 127.0.0.3, lower too, may send but is no member.
class OscPoolClockE2e : public kro_e2e::program_test {
protected:
    OscPoolClockE2e()
        : program_test(osc_config("127.0.0.4", port_base() + 15, port_base() + 16,
                                  "<broadcast timesync=\"1\" address=\"127.0.0.1\" />", "",
                                  "127.0.0.1 127.0.0.3"))
    {
    }
};

std::string time_signal(int64_t ms)
{
    char buffer[128];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundle(1) << osc::BeginMessage("/kro/broadcast") << "time_signal" << osc::int64(ms)
      << osc::EndMessage << osc::EndBundle;
    return std::string(p.Data(), p.Size());
}

}  // namespace

// One time signal of 900000: from a peer outside the pool it changes
// nothing; from the pool's master it moves the clock one limited step ahead,
// with one record. The clock never runs back and the livesign never pauses.
TEST_F(OscPoolClockE2e, A900000TimeSignalNeverJumpsTheClockNorPausesTheLivesign)
{
    const int port = port_base() + 15;
    udp_socket signs("127.0.0.1", port_base() + 16);
    ASSERT_TRUE(signs.bound());
    kro_e2e::program_run run(work(), resources());
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 120).id.empty()) << run.err();
    // Livesigns as they come: the clock and the frame counter of each. A
    // pause is told by the program's own frames, not by the wall clock,
    // which a busy machine stretches: the livesign comes once a second of
    // show time, so at 25 frames a second 2.5 s of frames between two is one.
    std::vector<std::pair<long, long>> heard;
    auto listen_until = [&](const std::function<bool()> &done) {
        // Listening all along: a livesign heard late would look like a pause.
        return wait_until(
            [&] {
                first_message m;
                const std::string data = signs.receive(200);
                if (!data.empty() && read_first(data, m) && m.text == "livesign")
                    heard.emplace_back(m.number, m.second);
                return done();
            },
            120);
    };
    ASSERT_TRUE(listen_until([&] { return !heard.empty(); })) << run.err();

    udp_socket stranger("127.0.0.3", 0), master("127.0.0.1", 0);
    ASSERT_TRUE(stranger.bound() && master.bound());
    stranger.send_to("127.0.0.4", port, time_signal(900000));
    const std::string refused = "time signals of 127.0.0.3 refused: not a peer of the pool";
    EXPECT_TRUE(listen_until([&] { return kro_e2e::count_of(run.err(), refused) > 0; })) << run.err();
    const long refused_at = heard.back().second;
    ASSERT_TRUE(listen_until([&] { return heard.back().second > refused_at + 50; })) << run.err();
    EXPECT_EQ(kro_e2e::count_of(run.err(), refused), 1u) << run.err();
    EXPECT_LT(heard.back().first, 600000) << "the stranger moved the clock";

    master.send_to("127.0.0.4", port, time_signal(900000));
    const std::string taken = "time signal 900000 of 127.0.0.1 is ";
    EXPECT_TRUE(listen_until([&] { return kro_e2e::count_of(run.err(), taken) > 0; })) << run.err();
    // Longer than the 250 frames a signal holds the clock.
    const long taken_at = heard.back().second;
    ASSERT_TRUE(listen_until([&] { return heard.back().second > taken_at + 300; })) << run.err();
    EXPECT_EQ(kro_e2e::count_of(run.err(), taken), 1u) << run.err();
    EXPECT_LT(heard.back().first, 600000) << "one signal jumped the clock";
    for (size_t i = 1; i < heard.size(); ++i) {
        EXPECT_GE(heard[i].first, heard[i - 1].first) << "the clock ran back at livesign " << i;
        EXPECT_LE(heard[i].second - heard[i - 1].second, 62) << "the livesign paused before livesign " << i;
    }
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
