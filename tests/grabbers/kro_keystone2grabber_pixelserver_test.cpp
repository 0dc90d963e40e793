// The pixel-server grabber against a TCP peer of the test's own on
// loopback: the frame records it gets, the status records it sends, a peer
// that fails or never reads; its settings and its record.
#include "grabbers/kro_keystone2grabber_pixelserver.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "platform/kro_tcp.h"

namespace {

constexpr long loopback = 0x7F000001;

// Log records from any thread.
class locked_log : public kro_log_sink {
public:
    void write(kro_log_level level, const std::string &text) override
    {
        // The grabber's connection may log on its own thread while the test thread is polling
        // count().
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back({level, text});
    }
    void flush() override {}
    // Counts lines, not occurrences: a line holding the part twice still adds one.
    int count(const std::string &part)
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const auto &line : lines)
            n += line.second.find(part) != std::string::npos;
        return n;
    }
    std::string all()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::string text;
        for (const auto &line : lines)
            text += line.second + "\n";
        return text;
    }

private:
    // Guards lines in write(), count() and all().
    std::mutex lock;
    std::vector<std::pair<kro_log_level, std::string>> lines;
};

// Lets the test play the pixel server: a listener on a free loopback port, which the config names
// as the server, and a log sink that collects what the grabber reports. Most tests get both ends
// of a connection from connected_grabber(), hand frames over at one end and read the bytes at the
// other. The connection works in the background, so its effects are polled for with a time limit.
class PixelServerGrabber : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        previous_sink = kro_set_log_sink(&log);
        // Port and host have to be stored before a grabber is made, because its constructor reads
        // them.
        cfg->set_int("/io/pixelserver", "server_port", server.bound_port());
        cfg->set_string("/io/pixelserver", "server_host", "127.0.0.1");
    }
    void TearDown() override
    {
        // The grabber goes before the sink is put back, so that whatever it logs while closing
        // still reaches a sink that exists.
        grabber.reset();
        kro_set_log_sink(previous_sink);
        cfg->remove_section("/io/pixelserver");
        widget_test::TearDown();
    }
    // What each read-back gives: pixel i is R i, G i + 1, B i + 2.
    void read_back_again()
    {
        // The buffer is in BGRA order, blue first. Pixel 3 is stored as 5, 4, 3, 255 and has to be
        // sent as R 3, G 4, B 5.
        std::vector<uint8_t> &bgra = grabber->framebuffer.read_back();
        for (std::size_t i = 0; i < bgra.size() / 4; ++i) {
            bgra[4 * i] = uint8_t(i + 2);
            bgra[4 * i + 1] = uint8_t(i + 1);
            bgra[4 * i + 2] = uint8_t(i);
            bgra[4 * i + 3] = 255;
        }
    }
    // A grabber of w x h with that read-back, connected to the test's
    // server; the server's end of it.
    kro_tcp_stream connected_grabber(int w, int h)
    {
        grabber = std::make_unique<kro_keystone2grabber_pixelserver>();
        // The qualified name calls the base class's version directly. The checks here are EXPECTs,
        // as ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(grabber->kro_keystone2grabber::set_grab_size(w, h));
        read_back_again();
        grabber->connect_to_server();
        std::optional<kro_tcp_stream> peer = server.accept_next(20000, stop);
        EXPECT_TRUE(peer.has_value());
        // The listener can accept before the grabber knows that it is connected, and a frame
        // handed over without a connection is not counted, so both ends must be ready first.
        EXPECT_TRUE(kro_test::wait_until([&] { return grabber->connected(); }, 20));
        // After a failed accept the caller gets an empty stream, and the test has already been
        // marked as failed.
        return peer ? std::move(*peer) : kro_tcp_stream();
    }
    // Exactly n bytes, or fewer when the stream ends or 20 s pass.
    std::vector<uint8_t> read_bytes(kro_tcp_stream &peer, std::size_t n)
    {
        std::vector<uint8_t> got(n);
        std::size_t have = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (have < n && std::chrono::steady_clock::now() < end) {
            // TCP may deliver a record in pieces, so reads are added up. One that times out after
            // 1000 ms is tried again until the 20 s are over.
            const long k = peer.read_some(got.data() + have, n - have, 1000, stop);
            if (k == kro_tcp_stream::closed || k == kro_tcp_stream::failed)
                break;
            if (k > 0)
                have += std::size_t(k);
        }
        // Cut to what came, so that a short record shows up as a wrong size and not as zeros at
        // the end.
        got.resize(have);
        return got;
    }
    singleton_ref<kro_config> cfg;
    locked_log log;
    kro_log_sink *previous_sink = nullptr;
    // Handed to the blocking socket calls; no test triggers it, so these end by their time limits.
    kro_tcp_stop stop;
    kro_tcp_listener server{loopback, 0};
    std::unique_ptr<kro_keystone2grabber_pixelserver> grabber;
};

}  // namespace

TEST_F(PixelServerGrabber, FrameRecordIsTheClockThenRgbRowsThenZeros)
{
    kro_tcp_stream peer = connected_grabber(2, 2);
    grabber->hand_over_frame(0x01020304u);
    // The clock comes highest byte first, then 2 * 2 * 3 = 12 colour bytes, then one zero for each
    // pixel: 4 + 12 + 4 = 20 bytes.
    const std::vector<uint8_t> expected{1, 2, 3, 4, 0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4, 5, 0, 0, 0, 0};
    EXPECT_EQ(read_bytes(peer, expected.size()), expected);
    // The clock wraps unsigned: a show clock past 2^31 ms is sent as it is.
    read_back_again();
    grabber->hand_over_frame(0xFFFFFFFEu);
    const std::vector<uint8_t> second = read_bytes(peer, expected.size());
    // Stops a short read here, before the iterators below go past its end.
    ASSERT_EQ(second.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 4), (std::vector<uint8_t>{255, 255, 255, 254}));
    EXPECT_EQ(std::vector<uint8_t>(second.begin() + 4, second.end()),
              std::vector<uint8_t>(expected.begin() + 4, expected.end()));
}

TEST_F(PixelServerGrabber, ASizeOfZeroSendsTheClockAlone)
{
    kro_tcp_stream peer = connected_grabber(0, 5);
    grabber->hand_over_frame(7);
    // The part after the clock is 4 * w * h bytes, and 4 * 0 * 5 is 0.
    EXPECT_EQ(read_bytes(peer, 4), (std::vector<uint8_t>{0, 0, 0, 7}));
    grabber->hand_over_frame(8);
    EXPECT_EQ(read_bytes(peer, 4), (std::vector<uint8_t>{0, 0, 0, 8}));
    // Nothing else came between or after them.
    std::vector<uint8_t> more(1);
    // One stray byte would make this return 1 instead of running into the 200 ms limit.
    EXPECT_EQ(peer.read_some(more.data(), 1, 200, stop), kro_tcp_stream::timed_out);
}

TEST_F(PixelServerGrabber, EachStatusRecordLogsOneLineAndChangesNothing)
{
    // At the program's own log level, which drops plain information.
    kro_set_log_threshold(kro_log_level::error);
    // A destructor puts the threshold back even when an ASSERT leaves the test early.
    struct restore {
        ~restore() { kro_set_log_threshold(kro_log_level::info); }
    } restored;
    kro_tcp_stream peer = connected_grabber(2, 1);
    // Version 3, a 16 x 2 matrix; then version -1 (shown signed), 40 x 1,
    // sent in two pieces.
    const uint8_t first[] = {0, 3, 0, 16, 0, 2, 0xFF, 0xFF, 0};
    // A status record is three 16-bit numbers, high byte first: version, width, height. The first
    // piece holds one whole record, then FF FF (-1) and the high byte of the next width; 40
    // completes that width and 0, 1 is the height.
    const uint8_t rest[] = {40, 0, 1};
    ASSERT_TRUE(peer.write_all(first, sizeof first, 5000, stop));
    ASSERT_TRUE(kro_test::wait_until([&] { return log.count("Connected to Pixel Server V3 Matrix 16x2 ") == 1; }, 20))
        << log.all();
    // Sent only after the first line has been logged, so that the second record really reaches the
    // grabber in two parts.
    ASSERT_TRUE(peer.write_all(rest, sizeof rest, 5000, stop));
    EXPECT_TRUE(kro_test::wait_until([&] { return log.count("Connected to Pixel Server V-1 Matrix 40x1 ") == 1; }, 20))
        << log.all();
    EXPECT_EQ(log.count("Connected to Pixel Server"), 2);
    int w = 0, h = 0;
    grabber->grab_size(w, h);
    // Still the 2 x 1 set at the start, not the 16 x 2 or 40 x 1 that the server reported.
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    grabber->hand_over_frame(1);
    // 4 clock bytes and 4 * 2 * 1 = 8 for the pixels.
    EXPECT_EQ(read_bytes(peer, 4 + 8).size(), 12u);
}

TEST_F(PixelServerGrabber, AShortStatusRecordThenCloseIsAReadErrorAndEndsSending)
{
    kro_tcp_stream peer = connected_grabber(1, 1);
    const uint8_t three[] = {0, 1, 0};
    ASSERT_TRUE(peer.write_all(three, sizeof three, 5000, stop));
    // Assigning an empty stream closes the connection, with half of a six-byte record sent.
    peer = kro_tcp_stream();
    EXPECT_TRUE(kro_test::wait_until([&] { return !grabber->connected(); }, 20));
    EXPECT_TRUE(kro_test::wait_until(
        [&] {
            return log.count("kro_keystone2grabber_pixelserver: socket read error, did not receive enough info") == 1;
        },
        20))
        << log.all();
    // The connect itself succeeded, so only the read error may be reported.
    EXPECT_EQ(log.count("No connection to server"), 0) << log.all();
    grabber->hand_over_frame(1);
    // Once the connection has ended, a frame is turned away and not counted.
    EXPECT_EQ(grabber->handed_over(), 0);
}

TEST_F(PixelServerGrabber, ARefusedConnectIsReportedOnceAndNothingIsSent)
{
    int free_port = 0;
    {
        // Listening on port 0 yields a free port; leaving the block closes it again, so a connect
        // to that number is refused.
        kro_tcp_listener gone(loopback, 0);
        free_port = gone.bound_port();
    }
    cfg->set_int("/io/pixelserver", "server_port", free_port);
    grabber = std::make_unique<kro_keystone2grabber_pixelserver>();
    grabber->kro_keystone2grabber::set_grab_size(4, 4);
    grabber->connect_to_server();
    const std::string message = "No connection to server 127.0.0.1:" + std::to_string(free_port);
    ASSERT_TRUE(kro_test::wait_until([&] { return log.count(message) == 1; }, 30)) << log.all();
    grabber->hand_over_frame(1);
    EXPECT_FALSE(grabber->connected());
    EXPECT_EQ(grabber->handed_over(), 0);
    // No second attempt, no second report.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The 300 ms pause gave a repeated attempt time to show up in the log.
    EXPECT_EQ(log.count("No connection to server"), 1) << log.all();
}

TEST_F(PixelServerGrabber, APeerThatNeverReadsDropsFramesButNeverHoldsTheFrame)
{
    // The peer has to stay in scope unread: closing it would end the connection instead of
    // blocking it.
    kro_tcp_stream peer = connected_grabber(512, 512);
    for (int i = 0; i < 200; ++i)
        grabber->hand_over_frame(uint32_t(i));
    // A record is 4 + 4 * 512 * 512 = 1048580 bytes, so 200 of them are far more than the socket
    // buffers take. Dropped frames count as handed over too.
    EXPECT_EQ(grabber->handed_over(), 200);
    EXPECT_GT(grabber->dropped_frames(), 0);
    // One line for the whole run of drops, not one for each frame.
    EXPECT_EQ(log.count("frames are dropped"), 1) << log.all();
    // The stop ends the connection's blocked write at once.
    const auto before = std::chrono::steady_clock::now();
    // Destroys the grabber while its write is still blocked by the unread peer.
    grabber.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

TEST_F(PixelServerGrabber, SettingsPlaceTheCornersAroundTheCentre)
{
    grabber = std::make_unique<kro_keystone2grabber_pixelserver>();
    // The four doubles are a corner and an extent, not two corners. The first row's centre is 0.1
    // + 0.4 / 2 = 0.3 and 0.2 + 0.6 / 2 = 0.5, with half extents 0.2 and 0.3 for the pivots. An
    // unconfirmed call ignores its values and sets 256 x 256 around (0.25, 0.25).
    struct row {
        bool confirmed;
        int w, h;
        double x, y, ex, ey;
        float tx, ty, hx, hy;
        int size_w, size_h;
    } const rows[] = {
        {true, 40, 30, 0.1, 0.2, 0.4, 0.6, 0.3f, 0.5f, 0.2f, 0.3f, 40, 30},
        {false, 40, 30, 0.1, 0.2, 0.4, 0.6, 0.25f, 0.25f, 0.1f, 0.1f, 256, 256},
        {true, 0, 7, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0, 7},
    };
    for (const row &r : rows) {
        grabber->apply_settings(r.confirmed, r.w, r.h, r.x, r.y, r.ex, r.ey);
        EXPECT_FLOAT_EQ(grabber->transX, r.tx);
        EXPECT_FLOAT_EQ(grabber->transY, r.ty);
        EXPECT_FLOAT_EQ(grabber->pivots[1]->transX, -r.hx);
        EXPECT_FLOAT_EQ(grabber->pivots[1]->transY, -r.hy);
        EXPECT_FLOAT_EQ(grabber->pivots[2]->transX, r.hx);
        EXPECT_FLOAT_EQ(grabber->pivots[2]->transY, r.hy);
        // The other two corners follow, so that the grab is right at once.
        EXPECT_FLOAT_EQ(grabber->pivots[0]->transX, -r.hx);
        // Pivot 0 takes its x from pivot 1 and its y from pivot 2.
        EXPECT_FLOAT_EQ(grabber->pivots[0]->transY, r.hy);
        int w = 0, h = 0;
        grabber->grab_size(w, h);
        EXPECT_EQ(w, r.size_w);
        EXPECT_EQ(h, r.size_h);
    }
}

TEST_F(PixelServerGrabber, ServerSettingsAreWrittenBackAndThePortKeptInRange)
{
    // What is stored and the port that results: nothing gives the default 9321, 70000 is brought
    // down to 65535, and 0 is raised to 1.
    struct row {
        std::optional<int> stored;
        int port;
    } const rows[] = {{std::nullopt, 9321}, {70000, 65535}, {0, 1}, {8000, 8000}};
    for (const row &r : rows) {
        cfg->remove_section("/io/pixelserver");
        if (r.stored)
            cfg->set_int("/io/pixelserver", "server_port", *r.stored);
        kro_keystone2grabber_pixelserver g;
        EXPECT_EQ(g.server_port, r.port);
        // Making the grabber is enough to write the corrected port back; the fallback -1 would
        // show that nothing was stored.
        EXPECT_EQ(cfg->get_int("/io/pixelserver", "server_port", -1), r.port);
        EXPECT_EQ(g.server_host, "localhost");
        EXPECT_EQ(cfg->get_string("/io/pixelserver", "server_host", "?"), "localhost");
    }
}

TEST_F(PixelServerGrabber, TheRecordKeepsSizeAndElementAndALoadConnects)
{
    {
        kro_keystone2grabber_pixelserver g;
        g.apply_settings(true, 32, 8, 0.1, 0.2, 0.4, 0.6);
        TiXmlElement parent("parent");
        g.save(&parent);
        const TiXmlElement *e = parent.FirstChildElement("Keystone2Grabber_PixelServer");
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->Attribute("grabsize_x"), "32");
        EXPECT_STREQ(e->Attribute("grabsize_y"), "8");
        ASSERT_NE(e->FirstChildElement("Keystone2Element"), nullptr);

        grabber = std::make_unique<kro_keystone2grabber_pixelserver>();
        // The record belongs to parent, which ends with this block, so the checks below run on
        // what load() took over.
        grabber->load(const_cast<TiXmlElement *>(e), 0);
    }
    // No connect_to_server() call comes before this: load() has to open the connection itself.
    std::optional<kro_tcp_stream> peer = server.accept_next(20000, stop);
    ASSERT_TRUE(peer.has_value());
    int w = 0, h = 0;
    grabber->grab_size(w, h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(grabber->type, kro_keystone2grabber_pixelserver::type_grabber_pixelserver);
    // 0.1 + 0.4 / 2 for the centre, and 0.6 / 2 for the half height below.
    EXPECT_FLOAT_EQ(grabber->transX, 0.3f);
    EXPECT_FLOAT_EQ(grabber->pivots[2]->transY, 0.3f);

    // Without its element part: no size, no connection.
    TiXmlElement bare("Keystone2Grabber_PixelServer");
    bare.SetAttribute("grabsize_x", 4);
    bare.SetAttribute("grabsize_y", 4);
    kro_keystone2grabber_pixelserver g;
    g.load(&bare, 0);
    g.grab_size(w, h);
    // w still held 32 from the first grabber, so the 0 was written by this call, despite the 4 in
    // the record.
    EXPECT_EQ(w, 0);
    EXPECT_FALSE(server.accept_next(300, stop).has_value());
    EXPECT_FALSE(g.connected());
}
