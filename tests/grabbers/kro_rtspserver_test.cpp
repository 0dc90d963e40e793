// The RTSP responder: each request's answer, session reclamation on an
// injected clock, the port counter with its setting, and the limits on a
// real socket (request size, connection count, a port already taken).
#include "grabbers/kro_rtspserver.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_singleton.h"
#include "kro_test_support.h"
#include "platform/kro_tcp.h"

namespace {

// Log records from any thread.
class locked_log : public kro_log_sink {
public:
    // Becomes the process-wide sink until destruction. It has to outlive any server whose threads
    // may still log, so it is declared before the server.
    locked_log() { previous = kro_set_log_sink(this); }
    ~locked_log() override { kro_set_log_sink(previous); }
    void write(kro_log_level, const std::string &text) override
    {
        // The server may log from its own thread while the test counts, so both sides take the
        // lock.
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(text);
    }
    void flush() override {}
    // Counts records that contain the text, not occurrences: a record holding it twice still adds
    // 1.
    int count(const std::string &part)
    {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const std::string &line : lines)
            n += line.find(part) != std::string::npos;
        return n;
    }

private:
    std::mutex lock;
    std::vector<std::string> lines;
    kro_log_sink *previous;
};

// The answers must carry this text byte for byte, and its size is the expected Content-Length.
const char *const sdp = "v=0\r\ns=Session streamed by Kroventis\r\nm=video 8888 RTP/AVP 32\r\n";

// Each extra header in `more` must end with its own CR LF, because the final CR LF appended here
// is the blank line that closes the header. With `more` empty, the blank line follows CSeq
// directly.
std::string request(const std::string &method, const std::string &url, int cseq, const std::string &more = "")
{
    return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + more + "\r\n";
}

// Gives the value of the first header with that exact name, or an empty string if there is none.
// Searching from the preceding CR LF keeps the name from matching the end of a longer one. The 4
// skips that CR LF and the colon with its space: for CSeq the value starts 4 + 4 = 8 characters
// after the match.
std::string header(const std::string &reply, const std::string &name)
{
    const std::size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + name.size() + 4;
    return reply.substr(from, reply.find("\r\n", from) - from);
}

// Real time in milliseconds, for the test in which connections must actually grow old. The steady
// clock does not jump when the system time is changed.
std::function<int64_t()> monotonic_clock()
{
    return [] {
        using namespace std::chrono;
        return int64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

class RtspServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server writes its base port back to the shared configuration, so the section is
        // removed before and after each test to keep one test's port out of the next.
        cfg->remove_section("/io/rtp");
        // The clock reads the fixture's `now` at each call, so a test moves the server's time
        // simply by adding to it.
        server.clock = [this] { return now; };
        server.url_host = "127.0.0.1";
        // The group's port 8888 and time to live 7 come back in the Transport answers as
        // port=8888-8889 and ttl=7.
        server.add_session("krostream_1", {sdp, "239.255.42.42", 8888, 7});
    }
    void TearDown() override { cfg->remove_section("/io/rtp"); }
    std::string ask(const std::string &text)
    {
        // Tests that use this helper look only at the answer's text, so the flag for closing the
        // connection is dropped.
        bool close_after = false;
        return server.answer(text, now, close_after);
    }
    singleton_ref<kro_config> cfg;
    // Port 0 lets the system choose a free port, so tests never collide on a fixed one;
    // bound_port() tells which it was. Nothing listens until rtsp_start_server() is called.
    kro_rtspserver server{0};
    int64_t now = 1000;
};

}  // namespace

TEST_F(RtspServer, AnswersEachRequestOfAMulticastPlayer)
{
    // No socket is involved here: answer() is called directly. The port in the URL need not be the
    // server's, since the stream is found by its name.
    const std::string url = "rtsp://127.0.0.1:9000/krostream_1";
    struct {
        std::string request;
        const char *status;
    } cases[] = {
        {request("OPTIONS", "*", 1), "RTSP/1.0 200 OK"},
        {request("DESCRIBE", url, 2), "RTSP/1.0 200 OK"},
        {request("DESCRIBE", "rtsp://127.0.0.1:9000/krostream_9", 3), "RTSP/1.0 404 Not Found"},
        {request("SETUP", "rtsp://127.0.0.1:9000/nothing", 6, "Transport: RTP/AVP;multicast\r\n"),
         "RTSP/1.0 404 Not Found"},
        {request("PLAY", url, 7, "Session: 1234\r\n"), "RTSP/1.0 454 Session Not Found"},
        {request("RECORD", url, 8), "RTSP/1.0 501 Not Implemented"},
        {"DESCRIBE " + url + "\r\nCSeq: 9\r\n\r\n", "RTSP/1.0 400 Bad Request"},
        {"OPTIONS * RTSP/1.0\r\n\r\n", "RTSP/1.0 400 Bad Request"},
        {"garbage\r\n\r\n", "RTSP/1.0 400 Bad Request"},
        {request("OPTIONS", "*", 10, "Content-Length: 99999999999999999999\r\n"), "RTSP/1.0 400 Bad Request"},
        {request("OPTIONS", "*", 10, "Content-Length: 9000\r\n"), "RTSP/1.0 413 Request Entity Too Large"},
        {request("OPTIONS", "*", 11, "Content-Length: -5\r\n"), "RTSP/1.0 400 Bad Request"},
        {"$\x00\x10\x00", "RTSP/1.0 400 Bad Request"},
    };
    for (const auto &c : cases) {
        const std::string reply = ask(c.request);
        // Only the status line is compared; the request is printed on failure to show which row it
        // was.
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status) << c.request;
    }
    EXPECT_EQ(header(ask(request("OPTIONS", "*", 1)), "Public"),
              "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, GET_PARAMETER");
    EXPECT_EQ(header(ask(request("OPTIONS", "*", 41)), "CSeq"), "41");

    const std::string described = ask(request("DESCRIBE", url, 10));
    EXPECT_EQ(header(described, "Content-Type"), "application/sdp");
    EXPECT_EQ(header(described, "Content-Base"), url + "/");
    EXPECT_EQ(header(described, "Content-Length"), std::to_string(std::string(sdp).size()));
    // The 4 skips the blank line's CR LF CR LF, so the rest must be the body with nothing before
    // or after it.
    EXPECT_EQ(described.substr(described.find("\r\n\r\n") + 4), sdp);

    // The URL ends in a slash, like the Content-Base a player has just been given, and must still
    // lead to the same stream.
    const std::string set_up = ask(request("SETUP", url + "/", 11, "Transport: RTP/AVP/UDP;multicast\r\n"));
    ASSERT_EQ(set_up.substr(0, 15), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(set_up, "Transport"), "RTP/AVP;multicast;destination=239.255.42.42;port=8888-8889;ttl=7");
    const std::string session = header(set_up, "Session");
    // The session value is an id followed by the timeout. Later requests send the id alone, so it
    // is cut off at the semicolon.
    ASSERT_EQ(session.substr(session.find(';')), ";timeout=65");
    const std::string id = session.substr(0, session.find(';'));
    EXPECT_EQ(server.session_count(), 1u);
    // The order matters: PLAY and GET_PARAMETER need the live session, TEARDOWN ends it, and the
    // same id is then refused with 454.
    EXPECT_EQ(ask(request("PLAY", url, 12, "Session: " + id + "\r\n")).substr(0, 15), "RTSP/1.0 200 OK");
    EXPECT_EQ(ask(request("GET_PARAMETER", url, 13, "Session: " + id + "\r\n")).substr(0, 15), "RTSP/1.0 200 OK");
    EXPECT_EQ(ask(request("TEARDOWN", url, 14, "Session: " + id + "\r\n")).substr(0, 15), "RTSP/1.0 200 OK");
    EXPECT_EQ(server.session_count(), 0u);
    EXPECT_EQ(ask(request("GET_PARAMETER", url, 15, "Session: " + id + "\r\n")).substr(0, 12), "RTSP/1.0 454");

    // A stream that ends takes its players' sessions along.
    ask(request("SETUP", url + "/", 16, "Transport: RTP/AVP;multicast\r\n"));
    server.remove_session("krostream_1");
    EXPECT_EQ(server.session_count(), 0u);
    EXPECT_EQ(ask(request("DESCRIBE", url, 17)).substr(0, 12), "RTSP/1.0 404");
}

TEST_F(RtspServer, UnicastPlayersAreServedAtTheirOwnAddressOthersGetTheGroup)
{
    const std::string url = "rtsp://127.0.0.1:9000/krostream_1/";
    // Stands for the peer address of the connection. It reaches answer() apart from the request
    // text, so a request cannot choose it.
    const long player = 0x0A000005;
    // Unlike ask(), this passes the peer address as the last argument, which a unicast session
    // needs as its target.
    auto set_up = [&](const std::string &transport, long from) {
        bool closed = false;
        return server.answer(request("SETUP", url, 1, "Transport: " + transport + "\r\n"), now, closed, from);
    };
    const std::string multicast = "RTP/AVP;multicast;destination=239.255.42.42;port=8888-8889;ttl=7";
    // A single client port gets the next one as its partner, so 6000 becomes 6000-6001.
    // Interleaved TCP offers are passed over in favour of a later usable one. With no client port,
    // or one past 65535 such as 70000, the player still gets 200 but is sent to the group.
    const struct {
        const char *offer;
        std::string answer;
    } cases[] = {
        {"RTP/AVP/UDP;unicast;client_port=5000-5001", "RTP/AVP;unicast;client_port=5000-5001;server_port=8888-8889"},
        {"RTP/AVP;unicast;client_port=6000", "RTP/AVP;unicast;client_port=6000-6001;server_port=8888-8889"},
        // A destination the request names is not where the stream goes.
        {"RTP/AVP;unicast;destination=1.2.3.4;client_port=5000-5001",
         "RTP/AVP;unicast;client_port=5000-5001;server_port=8888-8889"},
        {"RTP/AVP/TCP;interleaved=0-1", multicast},
        {"RTP/AVP/TCP;interleaved=0-1,RTP/AVP;unicast;client_port=7000-7001",
         "RTP/AVP;unicast;client_port=7000-7001;server_port=8888-8889"},
        {"RTP/AVP;unicast", multicast},
        {"RTP/AVP;unicast;client_port=70000-70001", multicast},
        {"RTP/AVP;multicast", multicast},
    };
    for (const auto &c : cases) {
        const std::string reply = set_up(c.offer, player);
        EXPECT_EQ(reply.substr(0, 15), "RTSP/1.0 200 OK") << c.offer;
        EXPECT_EQ(header(reply, "Transport"), c.answer) << c.offer;
    }

    // Only a playing unicast session receives, until it ends.
    const std::string id = header(set_up("RTP/AVP;unicast;client_port=5000-5001", player), "Session").substr(0, 16);
    // SETUP alone makes no target. The sessions left over from the loop above were never played
    // either, which is why exactly one target is expected after the PLAY.
    EXPECT_TRUE(server.unicast_targets("krostream_1").empty());
    ask(request("PLAY", url, 2, "Session: " + id + "\r\n"));
    const auto targets = server.unicast_targets("krostream_1");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].address, player);
    EXPECT_EQ(targets[0].rtp_port, 5000);
    EXPECT_EQ(targets[0].rtcp_port, 5001);
    EXPECT_TRUE(server.unicast_targets("krostream_2").empty());
    ask(request("TEARDOWN", url, 3, "Session: " + id + "\r\n"));
    EXPECT_TRUE(server.unicast_targets("krostream_1").empty());
}

TEST_F(RtspServer, ControlBytesOfARequestNeverReachTheAnswer)
{
    const std::string corpus = std::string(KRO_SOURCE_DIR) + "/fuzz/corpus/kro_fuzz_rtsp/";
    const std::string url = "rtsp://127.0.0.1:9000/krostream_1";
    // A bare CR, a NUL or a DEL makes the whole request bad, whether it stands in CSeq or in the
    // URL. The last row shows that a tab does not.
    const struct {
        std::string request;
        const char *status;
    } cases[] = {
        {kro_test::read_file(corpus + "cseq_bare_cr.txt"), "RTSP/1.0 400"},
        {kro_test::read_file(corpus + "cseq_nul.txt"), "RTSP/1.0 400"},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 5\rX-Injected: 1\r\n\r\n", "RTSP/1.0 400"},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 5\x7f\r\n\r\n", "RTSP/1.0 400"},
        {"DESCRIBE " + url + "\rX: 1 RTSP/1.0\r\nCSeq: 6\r\n\r\n", "RTSP/1.0 400"},
        // A tab is white space, and a CR LF ends a line.
        {"OPTIONS * RTSP/1.0\r\nCSeq:\t7\r\nUser-Agent: a\tb\r\n\r\n", "RTSP/1.0 200"},
    };
    for (const auto &c : cases) {
        // An empty request would mean that a corpus file was not read, and the row would then test
        // nothing.
        ASSERT_FALSE(c.request.empty());
        const std::string reply = ask(c.request);
        EXPECT_EQ(reply.substr(0, 12), c.status) << c.request;
        const std::size_t end = reply.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << reply;
        // Walks the answer's header up to the blank line. A CR passes only right before an LF and
        // an LF only right after a CR; other control bytes fail, including a tab copied from the
        // request. Reading one past i is in range, because the blank line starts at `end`.
        for (std::size_t i = 0; i < end; ++i) {
            const unsigned char b = static_cast<unsigned char>(reply[i]);
            const bool line_end = (b == '\r' && reply[i + 1] == '\n') || (b == '\n' && i > 0 && reply[i - 1] == '\r');
            EXPECT_TRUE(line_end || (b >= 0x20 && b != 0x7f)) << "byte " << int(b) << " at " << i << " of " << reply;
        }
    }
}

TEST_F(RtspServer, RequestsAreFramedByTheirHeaderAndALengthThatFits)
{
    using t_framing = kro_rtspserver::t_framing;
    // Ends after a complete header line but without the blank line, so each row decides whether
    // and how the header closes.
    const std::string head = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n";
    // The length includes the body once it is known: "Content-Length: 3" with its two CR LF is 21
    // bytes, plus 3 of body makes 24. That total is reported even when only "ab" has arrived, and
    // with "abcd" the d is left for the next request. A refused request reports the whole buffer.
    // 8193 is one byte over 8 KiB.
    const struct {
        std::string buffer;
        t_framing framing;
        std::size_t length;
    } cases[] = {
        {"", t_framing::partial, 0},
        {head, t_framing::partial, head.size()},
        {head + "\r\n" + "OPTIONS", t_framing::whole, head.size() + 2},
        {head + "Content-Length: 3\r\n\r\nab", t_framing::partial, head.size() + 24},
        {head + "Content-Length: 3\r\n\r\nabcd", t_framing::whole, head.size() + 24},
        {head + "Content-Length: 99999999999999999999\r\n\r\n", t_framing::refused, head.size() + 40},
        {head + "Content-Length: 8193\r\n\r\n", t_framing::refused, head.size() + 24},
        {head + "Content-Length: -5\r\n\r\n", t_framing::refused, head.size() + 22},
        {head + "Content-Length: 5x\r\n\r\n", t_framing::refused, head.size() + 22},
        {"$", t_framing::refused, 1},
        {std::string("$\x00\x00\x10", 4), t_framing::refused, 4},
    };
    for (const auto &c : cases) {
        // Reset for each row so that a length left by the row before cannot pass the check.
        std::size_t length = 0;
        EXPECT_EQ(kro_rtspserver::frame_request(c.buffer, length), c.framing) << c.buffer;
        EXPECT_EQ(length, c.length) << c.buffer;
    }
}

TEST_F(RtspServer, SessionsIdleForSixtyFiveSecondsAreReclaimed)
{
    const std::string url = "rtsp://127.0.0.1:9000/krostream_1";
    const std::string id =
        header(ask(request("SETUP", url, 1, "Transport: RTP/AVP;multicast\r\n")), "Session").substr(0, 16);
    // Time runs from 1000 to 61000, where the request renews the session. At 125000 it is 124
    // seconds old but idle for only 64, so it stays. At 127000 it has been idle for 66 seconds,
    // over the limit of 65, and is dropped.
    now += 60000;
    ask(request("GET_PARAMETER", url, 2, "Session: " + id + "\r\n"));  // keeps it alive
    now += 64000;
    server.reclaim(now);
    EXPECT_EQ(server.session_count(), 1u);
    now += 2000;
    server.reclaim(now);
    EXPECT_EQ(server.session_count(), 0u);
}

TEST_F(RtspServer, PortsStartAtTheEvenBasePortWrittenBackAndRunOutPast65534)
{
    // An odd port is rounded down (9001 to 9000), a low one raised to 1024 and a high one lowered
    // to 65534. Each call then adds 2, leaving the odd port between for the stream's second
    // channel. After 65534 there is no pair left and the call returns 0. What is written back is
    // the corrected base port, not the next free one.
    const struct {
        int stored;  // 0: missing
        int first, second, written;
    } cases[] = {
        {0, 8888, 8890, 8888}, {9001, 9000, 9002, 9000}, {100, 1024, 1026, 1024},
        {70000, 65534, 0, 65534}, {65532, 65532, 65534, 65532},
    };
    for (const auto &c : cases) {
        cfg->remove_section("/io/rtp");
        if (c.stored)
            cfg->set_int("/io/rtp", "base_port", c.stored);
        // A fresh server for each row, because the counter goes on within one server and would
        // hide the newly stored base port.
        kro_rtspserver ports{0};
        EXPECT_EQ(ports.rtsp_start_server(), c.first) << c.stored;
        EXPECT_EQ(ports.rtsp_start_server(), c.second) << c.stored;
        // The default of -1 is no possible port, so a setting that was not written back would
        // show.
        EXPECT_EQ(cfg->get_int("/io/rtp", "base_port", -1), c.written) << c.stored;
    }
    kro_rtspserver numbers{0};
    EXPECT_EQ(numbers.next_stream_number(), 1);
    EXPECT_EQ(numbers.next_stream_number(), 2);
}

namespace {

// What the responder sends until it closes, or until a whole answer without
// a body is in.
std::pair<std::string, bool> read_reply(kro_tcp_stream &s, int limit_ms = 20000)
{
    // Never signalled, so a read ends only through data, a close, an error or the time limit.
    kro_tcp_stop never;
    std::string got;
    char buffer[4096];
    for (;;) {
        // The limit applies to each read, not to the whole answer, so data arriving in pieces can
        // make the call last longer than limit_ms.
        const long n = s.read_some(buffer, sizeof buffer, limit_ms, never);
        if (n <= 0)
            // A reset (unread bytes of a refused request) closes it too.
            return std::make_pair(got, n != kro_tcp_stream::timed_out);
        got.append(buffer, std::size_t(n));
        // An answer with Content-Length does not end here: reading then goes on until the
        // connection closes or the limit passes. The second value is true only when the connection
        // has ended; a timeout gives false.
        if (got.find("\r\n\r\n") != std::string::npos && got.find("Content-Length") == std::string::npos)
            return std::make_pair(got, false);
    }
}

// The next answer, then whether the responder closes the connection.
std::pair<std::string, bool> reply_and_close(kro_tcp_stream &s)
{
    // If the first read returned because the answer was whole, a second one waits for the close.
    // Its text is dropped, and false means the connection was still open when the limit ran out.
    auto [reply, closed] = read_reply(s);
    if (!closed)
        closed = read_reply(s).second;
    return {reply, closed};
}

}  // namespace

TEST_F(RtspServer, OversizedOrMisframedRequestsAreRefusedAtOnce)
{
    server.rtsp_start_server();
    ASSERT_TRUE(server.server_exists());
    // The server was made with port 0, so the port to connect to is known only after the start.
    const int port = server.bound_port();
    kro_tcp_stop never;

    // A request split over writes is answered once it is whole.
    kro_tcp_stream player = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
    const std::string options = request("OPTIONS", "*", 3);
    // The first ten bytes end inside the request line, before the version, so the responder cannot
    // answer from this write alone.
    ASSERT_TRUE(player.write_all(options.data(), 10, 5000, never));
    ASSERT_TRUE(player.write_all(options.data() + 10, options.size() - 10, 5000, never));
    EXPECT_EQ(read_reply(player).first.substr(0, 15), "RTSP/1.0 200 OK");

    // The first row sends max_request filler bytes on top of its header lines and never a blank
    // line, so the 413 must come from the size alone, without waiting for the end of the request.
    const struct {
        std::string sent;
        const char *status;
    } cases[] = {
        // Over 8 KiB without an end.
        {"OPTIONS * RTSP/1.0\r\nCSeq: 4\r\nX: " + std::string(kro_rtspserver::max_request, 'a'), "RTSP/1.0 413"},
        {request("OPTIONS", "*", 5, "Content-Length: 99999999999999999999\r\n"), "RTSP/1.0 400"},
        {request("OPTIONS", "*", 6, "Content-Length: -5\r\n"), "RTSP/1.0 400"},
        {std::string("$\x00\x00\x10", 4), "RTSP/1.0 400"},
    };
    for (const auto &c : cases) {
        // Each row needs its own connection, because the responder closes it after refusing.
        kro_tcp_stream s = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
        ASSERT_TRUE(s.write_all(c.sent.data(), c.sent.size(), 5000, never));
        const auto [reply, closed] = reply_and_close(s);
        EXPECT_EQ(reply.substr(0, 12), c.status) << c.sent.substr(0, 60);
        EXPECT_TRUE(closed) << c.sent.substr(0, 60);
    }
}

TEST_F(RtspServer, IdleConnectionsAreClosedAndGiveWayToNewPlayers)
{
    // The fixture's clock stands still unless a test moves it, so no connection would ever become
    // idle. Both settings are made before the server starts to listen.
    server.clock = monotonic_clock();
    server.idle_limit_ms = 400;
    server.rtsp_start_server();
    const int port = server.bound_port();
    kro_tcp_stop never;

    // Silent, or a request never finished: closed after the limit.
    kro_tcp_stream silent = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
    kro_tcp_stream unfinished = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
    // The 20 bytes are one complete request line with its CR LF; the header's blank line never
    // follows.
    ASSERT_TRUE(unfinished.write_all("OPTIONS * RTSP/1.0\r\n", 20, 5000, never));
    // True means the responder closed the connection, as opposed to the read giving up after its
    // own 20 seconds.
    EXPECT_TRUE(read_reply(silent).second);
    EXPECT_TRUE(read_reply(unfinished).second);

    // A player that was answered keeps its connection past the limit.
    kro_tcp_stream answered = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
    const std::string ping = request("OPTIONS", "*", 1);
    ASSERT_TRUE(answered.write_all(ping.data(), ping.size(), 5000, never));
    ASSERT_EQ(read_reply(answered).first.substr(0, 15), "RTSP/1.0 200 OK");
    // Three times the idle limit of 400 ms, so a connection still subject to that limit would be
    // gone by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(answered.write_all(ping.data(), ping.size(), 5000, never));
    EXPECT_EQ(read_reply(answered).first.substr(0, 15), "RTSP/1.0 200 OK");

    // With every place taken by idle connections a new player still plays.
    server.idle_limit_ms = 60000;
    std::vector<kro_tcp_stream> idle;
    // Opens 16 more connections than there are places. The vector keeps them open on this side, so
    // any close comes from the responder.
    for (std::size_t i = 0; i < kro_rtspserver::max_connections + 16; ++i)
        idle.push_back(kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never));
    kro_tcp_stream player = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
    ASSERT_TRUE(player.write_all(ping.data(), ping.size(), 5000, never));
    EXPECT_EQ(read_reply(player, 10000).first.substr(0, 15), "RTSP/1.0 200 OK");
    // The answered player was not the one to give way.
    ASSERT_TRUE(answered.write_all(ping.data(), ping.size(), 5000, never));
    EXPECT_EQ(read_reply(answered).first.substr(0, 15), "RTSP/1.0 200 OK");
    // The oldest idle ones were closed.
    EXPECT_TRUE(read_reply(idle.front(), 5000).second);
}

TEST_F(RtspServer, APortAlreadyTakenIsLoggedOnceAndNothingIsServed)
{
    locked_log log;
    // Occupies a port chosen by the system and must stay alive to the end of the test, or the
    // server below could take the port after all.
    kro_tcp_listener holder(-1, 0);
    kro_rtspserver taken{holder.bound_port()};
    // Stream ports are still handed out from the default base of 8888 although nothing listens:
    // the port counter does not depend on the listener.
    EXPECT_EQ(taken.rtsp_start_server(), 8888);
    EXPECT_EQ(taken.rtsp_start_server(), 8890);
    EXPECT_FALSE(taken.server_exists());
    // Both start calls found the port taken, but the failure is reported only the first time.
    EXPECT_EQ(log.count("Failed to create RTSP server: Address already in use"), 1);
}
