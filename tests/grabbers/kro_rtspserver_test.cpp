// The RTSP responder: each request's answer, session reclamation on an
// injected clock, the port counter with its setting, and the limits on a
// real socket (request size, connection count, a port already taken).
#include "grabbers/kro_rtspserver.h"

#include <memory>
#include <mutex>
#include <string>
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
    locked_log() { previous = kro_set_log_sink(this); }
    ~locked_log() override { kro_set_log_sink(previous); }
    void write(kro_log_level, const std::string &text) override
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(text);
    }
    void flush() override {}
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

const char *const sdp = "v=0\r\ns=Session streamed by Kroventis\r\nm=video 8888 RTP/AVP 32\r\n";

std::string request(const std::string &method, const std::string &url, int cseq, const std::string &more = "")
{
    return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + more + "\r\n";
}

std::string header(const std::string &reply, const std::string &name)
{
    const std::size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + name.size() + 4;
    return reply.substr(from, reply.find("\r\n", from) - from);
}

class RtspServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg->remove_section("/io/rtp");
        server.clock = [this] { return now; };
        server.url_host = "127.0.0.1";
        server.add_session("krostream_1", {sdp, "239.255.42.42", 8888, 7});
    }
    void TearDown() override { cfg->remove_section("/io/rtp"); }
    std::string ask(const std::string &text)
    {
        bool close_after = false;
        return server.answer(text, now, close_after);
    }
    singleton_ref<kro_config> cfg;
    kro_rtspserver server{0};
    int64_t now = 1000;
};

}  // namespace

TEST_F(RtspServer, AnswersEachRequestOfAMulticastPlayer)
{
    const std::string url = "rtsp://127.0.0.1:9000/krostream_1";
    struct {
        std::string request;
        const char *status;
    } cases[] = {
        {request("OPTIONS", "*", 1), "RTSP/1.0 200 OK"},
        {request("DESCRIBE", url, 2), "RTSP/1.0 200 OK"},
        {request("DESCRIBE", "rtsp://127.0.0.1:9000/krostream_9", 3), "RTSP/1.0 404 Not Found"},
        {request("SETUP", url + "/", 4, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"),
         "RTSP/1.0 461 Unsupported Transport"},
        {request("SETUP", url + "/", 5, "Transport: RTP/AVP/TCP;interleaved=0-1\r\n"),
         "RTSP/1.0 461 Unsupported Transport"},
        {request("SETUP", "rtsp://127.0.0.1:9000/nothing", 6, "Transport: RTP/AVP;multicast\r\n"),
         "RTSP/1.0 404 Not Found"},
        {request("PLAY", url, 7, "Session: 1234\r\n"), "RTSP/1.0 454 Session Not Found"},
        {request("RECORD", url, 8), "RTSP/1.0 501 Not Implemented"},
        {"DESCRIBE " + url + "\r\nCSeq: 9\r\n\r\n", "RTSP/1.0 400 Bad Request"},
        {"OPTIONS * RTSP/1.0\r\n\r\n", "RTSP/1.0 400 Bad Request"},
        {"garbage\r\n\r\n", "RTSP/1.0 400 Bad Request"},
    };
    for (const auto &c : cases) {
        const std::string reply = ask(c.request);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status) << c.request;
    }
    EXPECT_EQ(header(ask(request("OPTIONS", "*", 1)), "Public"),
              "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, GET_PARAMETER");
    EXPECT_EQ(header(ask(request("OPTIONS", "*", 41)), "CSeq"), "41");

    const std::string described = ask(request("DESCRIBE", url, 10));
    EXPECT_EQ(header(described, "Content-Type"), "application/sdp");
    EXPECT_EQ(header(described, "Content-Base"), url + "/");
    EXPECT_EQ(header(described, "Content-Length"), std::to_string(std::string(sdp).size()));
    EXPECT_EQ(described.substr(described.find("\r\n\r\n") + 4), sdp);

    const std::string set_up = ask(request("SETUP", url + "/", 11, "Transport: RTP/AVP/UDP;multicast\r\n"));
    ASSERT_EQ(set_up.substr(0, 15), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(set_up, "Transport"), "RTP/AVP;multicast;destination=239.255.42.42;port=8888-8889;ttl=7");
    const std::string session = header(set_up, "Session");
    ASSERT_EQ(session.substr(session.find(';')), ";timeout=65");
    const std::string id = session.substr(0, session.find(';'));
    EXPECT_EQ(server.session_count(), 1u);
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

TEST_F(RtspServer, SessionsIdleForSixtyFiveSecondsAreReclaimed)
{
    const std::string url = "rtsp://127.0.0.1:9000/krostream_1";
    const std::string id =
        header(ask(request("SETUP", url, 1, "Transport: RTP/AVP;multicast\r\n")), "Session").substr(0, 16);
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
        kro_rtspserver ports{0};
        EXPECT_EQ(ports.rtsp_start_server(), c.first) << c.stored;
        EXPECT_EQ(ports.rtsp_start_server(), c.second) << c.stored;
        EXPECT_EQ(cfg->get_int("/io/rtp", "base_port", -1), c.written) << c.stored;
    }
    kro_rtspserver numbers{0};
    EXPECT_EQ(numbers.next_stream_number(), 1);
    EXPECT_EQ(numbers.next_stream_number(), 2);
}

TEST_F(RtspServer, OversizedRequestsAndTheSixtyFifthConnectionAreRefused)
{
    server.rtsp_start_server();
    ASSERT_TRUE(server.server_exists());
    const int port = server.bound_port();
    kro_tcp_stop never;
    auto read_reply = [&](kro_tcp_stream &s) {
        std::string got;
        char buffer[4096];
        for (;;) {
            const long n = s.read_some(buffer, sizeof buffer, 20000, never);
            if (n <= 0)
                return std::make_pair(got, n == kro_tcp_stream::closed);
            got.append(buffer, std::size_t(n));
            if (got.find("\r\n\r\n") != std::string::npos && got.find("Content-Length") == std::string::npos)
                return std::make_pair(got, false);
        }
    };

    // A request split over writes is answered once it is whole.
    kro_tcp_stream player = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
    const std::string options = request("OPTIONS", "*", 3);
    ASSERT_TRUE(player.write_all(options.data(), 10, 5000, never));
    ASSERT_TRUE(player.write_all(options.data() + 10, options.size() - 10, 5000, never));
    EXPECT_EQ(read_reply(player).first.substr(0, 15), "RTSP/1.0 200 OK");

    // Over 8 KiB without an end: refused, then closed.
    const std::string big = "OPTIONS * RTSP/1.0\r\nCSeq: 4\r\nX: " + std::string(kro_rtspserver::max_request, 'a');
    ASSERT_TRUE(player.write_all(big.data(), big.size(), 5000, never));
    auto [refusal, closed] = read_reply(player);
    EXPECT_EQ(refusal.substr(0, 12), "RTSP/1.0 413");
    if (!closed)
        closed = read_reply(player).second;
    EXPECT_TRUE(closed);

    std::vector<kro_tcp_stream> players;
    for (std::size_t i = 0; i < kro_rtspserver::max_connections; ++i) {
        players.push_back(kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never));
        const std::string ping = request("OPTIONS", "*", int(i));
        ASSERT_TRUE(players.back().write_all(ping.data(), ping.size(), 5000, never));
        ASSERT_EQ(read_reply(players.back()).first.substr(0, 15), "RTSP/1.0 200 OK") << i;
    }
    kro_tcp_stream one_too_many = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
    EXPECT_TRUE(read_reply(one_too_many).second);
    // A place comes free when a player leaves.
    players.pop_back();
    EXPECT_TRUE(kro_test::wait_until(
        [&] {
            kro_tcp_stream again = kro_tcp_stream::connect_to("127.0.0.1", port, 10000, never);
            const std::string ping = request("OPTIONS", "*", 99);
            again.write_all(ping.data(), ping.size(), 5000, never);
            return read_reply(again).first.substr(0, 15) == "RTSP/1.0 200 OK";
        },
        60));
}

TEST_F(RtspServer, APortAlreadyTakenIsLoggedOnceAndNothingIsServed)
{
    locked_log log;
    kro_tcp_listener holder(-1, 0);
    kro_rtspserver taken{holder.bound_port()};
    EXPECT_EQ(taken.rtsp_start_server(), 8888);
    EXPECT_EQ(taken.rtsp_start_server(), 8890);
    EXPECT_FALSE(taken.server_exists());
    EXPECT_EQ(log.count("Failed to create RTSP server: Address already in use"), 1);
}
