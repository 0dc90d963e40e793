/*
 * Runs the stream, the listener and the stop against each other over the loopback address, with no
 * outside server. Two tests start from a connected pair, whose one stop is handed to the waits on
 * both ends; the third provokes failed connects and a failed bind and checks their texts.
 */
#include "platform/kro_tcp.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// For waits that should succeed: long enough for a busy machine, while a hang still ends as a
// failure.
constexpr int generous_ms = 20000;
const long loopback = 0x7f000001;

struct connected_pair {
    kro_tcp_stop stop;
    // Port 0 lets the system pick a free port, which bound_port then tells.
    kro_tcp_listener listener{loopback, 0};
    kro_tcp_stream client;
    kro_tcp_stream server;

    connected_pair()
    {
        // The system queues the connection for the listening socket, so connecting can finish
        // before the accept and one thread can do both.
        client = kro_tcp_stream::connect_to("127.0.0.1", listener.bound_port(), generous_ms, stop);
        std::optional<kro_tcp_stream> accepted = listener.accept_next(generous_ms, stop);
        if (!accepted)
            throw std::runtime_error("no connection accepted");
        server = std::move(*accepted);
    }
};

}  // namespace

TEST(TcpStream, BytesWrittenArriveInOrderAndACloseIsSeen)
{
    connected_pair pair;
    std::vector<char> sent(1 << 20);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7);
    // A megabyte can exceed what the socket buffers hold, so writing needs its own thread while
    // the loop below reads. Assigning an empty stream closes the client, which ends that loop.
    std::thread writer([&] { EXPECT_TRUE(pair.client.write_all(sent.data(), sent.size(), generous_ms, pair.stop)); pair.client = kro_tcp_stream(); });
    std::vector<char> got;
    char buffer[8192];
    for (;;) {
        const long n = pair.server.read_some(buffer, sizeof buffer, generous_ms, pair.stop);
        ASSERT_NE(n, kro_tcp_stream::failed) << pair.server.error();
        ASSERT_NE(n, kro_tcp_stream::timed_out);
        if (n == kro_tcp_stream::closed)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    writer.join();
    EXPECT_EQ(got, sent);
    long address = 0;
    int port = 0;
    ASSERT_TRUE(pair.server.peer_endpoint(address, port));
    EXPECT_EQ(address, loopback);
}

TEST(TcpStream, WaitsEndAtTheirLimitOrAtTheStop)
{
    connected_pair pair;
    char byte = 0;
    EXPECT_EQ(pair.server.read_some(&byte, 1, 10, pair.stop), kro_tcp_stream::timed_out);

    // A peer that never reads: the writer's buffers fill, then the limit ends the write.
    std::vector<char> block(1 << 16);
    bool written = true;
    for (int i = 0; i < 4096 && written; ++i)
        written = pair.client.write_all(block.data(), block.size(), 50, pair.stop);
    EXPECT_FALSE(written);

    // The stop wakes a read that waits without a limit, from another thread.
    std::thread stopper([&] { pair.stop.stop(); });
    // The stop may come before or during this wait; it stays set until cleared, so the read ends
    // either way.
    EXPECT_EQ(pair.client.read_some(&byte, 1, -1, pair.stop), kro_tcp_stream::failed);
    stopper.join();
    EXPECT_TRUE(pair.stop.stopped());
    EXPECT_FALSE(pair.listener.accept_next(-1, pair.stop));

    // Cleared, it waits again, until the next stop: a doorbell.
    pair.stop.clear();
    EXPECT_FALSE(pair.stop.stopped());
    EXPECT_EQ(pair.client.read_some(&byte, 1, 10, pair.stop), kro_tcp_stream::timed_out);
    pair.stop.stop();
    // Two stops before a clear count as one: the single clear below must undo both.
    pair.stop.stop();
    EXPECT_EQ(pair.client.read_some(&byte, 1, -1, pair.stop), kro_tcp_stream::failed);
    pair.stop.clear();
    EXPECT_FALSE(pair.stop.stopped());
}

TEST(TcpConnect, FailuresSayWhy)
{
    kro_tcp_stop stop;
    int free_port = 0;
    {
        // The probe finds a free port and gives it up at the end of this scope, so that nothing
        // listens there when the first case connects.
        kro_tcp_listener probe(loopback, 0);
        free_port = probe.bound_port();
    }
    struct failure {
        std::string host;
        int port;
        std::string reason;
    };
    const failure cases[] = {
        {"127.0.0.1", free_port, "Connection refused"},
        {"no-such-host.invalid", 80, "Unknown host no-such-host.invalid"},
    };
    for (const failure &c : cases) {
        try {
            kro_tcp_stream::connect_to(c.host, c.port, generous_ms, stop);
            ADD_FAILURE() << c.host << " connected";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.reason);
        }
    }
    stop.stop();
    kro_tcp_listener held(loopback, 0);
    try {
        kro_tcp_listener second(loopback, held.bound_port());
        ADD_FAILURE() << "a held port was bound twice";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Address already in use");
    }
}
