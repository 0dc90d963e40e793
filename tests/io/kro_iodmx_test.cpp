// The DMX device: output universe, input merge and events, Art-Net queue and
// the Art-Net node on loopback sockets.
#include "io/kro_iodmx.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/kro_framestate.h"
#include "core/kro_heapmanager.h"
#include "io/kro_artnetnode.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"
#include "platform/kro_udp.h"

namespace {

// The address as a number with its first octet in the top byte.
constexpr long loopback = 0x7F000001;

// Devices read their settings when they are made, so a test changes cfg before it constructs one.
// Errors logged from SetUp on collect in errors.
struct DmxDevice : io_test {
    void SetUp() override
    {
        io_test::SetUp();
        // Without the section a device starts from its defaults, whatever an earlier test stored.
        cfg->remove_section("/io/dmx/");
        previous = kro_set_log_sink(&errors);
    }
    void TearDown() override
    {
        kro_set_log_sink(previous);
        // Cleared here as well, so that the global flag cannot leak into the next test.
        app_starting_up = false;
        io_test::TearDown();
    }
    uint8_t out(kro_iodmx &dmx, int index)
    {
        uint8_t universe[kro_iodmx::universe_size];
        dmx.copy_out_universe(universe);
        return universe[index];
    }
    kro_test::error_capture errors;
    kro_log_sink *previous = nullptr;
};

// Channels count from 1 as on a DMX desk, so {512, 128} lands at index 511. Channel 0 would write
// before the array and must not be passed.
std::vector<uint8_t> frame_with(std::initializer_list<std::pair<int, uint8_t>> channels)
{
    std::vector<uint8_t> frame(kro_iodmx::universe_size, 0);
    for (const auto &c : channels)
        frame[c.first - 1] = c.second;
    return frame;
}

}  // namespace

// send() counts channels from 0, so 511 is the last one accepted. The product is cut, not rounded:
// 0.5 * 255 = 127.5 is stored as 127. NaN passes the range check and stores 0. A refused call
// reports one error and leaves the universe as it was.
TEST_F(DmxDevice, SendStoresFloorOfValueTimes255OrReportsWhy)
{
    struct row {
        int keyA, keyB;
        float value;
        bool ok;
        int index;
        int byte;
        const char *error;
    };
    const row rows[] = {
        {0, 0, 1.0f, true, 0, 255, nullptr},
        {0, 511, 0.5f, true, 511, 127, nullptr},
        {0, 3, NAN, true, 3, 0, nullptr},
        {0, 512, 0.5f, false, -1, 0, "Send DMX: second index out of range [ 1..512 ]"},
        {0, -1, 0.5f, false, -1, 0, "Send DMX: second index out of range [ 1..512 ]"},
        {1, 0, 0.5f, false, -1, 0, "Send DMX: first index must be zero"},
        {0, 0, 1.5f, false, -1, 0, "Send DMX: value out of range [ 0..1 ]"},
        {0, 0, -0.1f, false, -1, 0, "Send DMX: value out of range [ 0..1 ]"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.keyA) + "/" + std::to_string(r.keyB) + " " + std::to_string(r.value));
        kro_iodmx dmx;
        dmx.set_channel(0, 3, 9);  // NaN must overwrite it
        // Drops whatever the constructor logged, so that only the message from send() is compared.
        errors.errors.clear();
        uint8_t before[kro_iodmx::universe_size];
        dmx.copy_out_universe(before);
        EXPECT_EQ(dmx.send(r.keyA, r.keyB, r.value), r.ok);
        uint8_t after[kro_iodmx::universe_size];
        dmx.copy_out_universe(after);
        if (r.ok) {
            EXPECT_EQ(after[r.index], r.byte);
            EXPECT_TRUE(errors.errors.empty());
        } else {
            EXPECT_EQ(std::memcmp(before, after, sizeof after), 0);
            EXPECT_EQ(errors.errors, std::vector<std::string>{r.error});
        }
    }
}

// The output holds 100 before the input arrives. Mode 4 keeps the higher value and mode 3 the
// lower. Mode 2 lets a zero input black the channel out and otherwise keeps the output, so 50
// leaves 100. Mode 1 takes the input. Mode 0, and an unknown mode such as 9, ignore it.
TEST_F(DmxDevice, InputMergesIntoTheOutputByTheConfiguredMode)
{
    struct row {
        int mode;
        uint8_t input, expected;
    };
    const row rows[] = {
        {4, 50, 100}, {4, 200, 200}, {3, 50, 50}, {3, 200, 100}, {2, 0, 0},
        {2, 50, 100}, {1, 7, 7},     {0, 0, 100}, {0, 200, 100}, {9, 200, 100},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " input " + std::to_string(r.input));
        // Has to come before the constructor, which is why the device is made anew for each row.
        cfg->set_int("/io/dmx/", "dmx_merge_mode", r.mode);
        kro_iodmx dmx;
        dmx.set_channel(0, 0, 100);
        dmx.input_frame(frame_with({{1, r.input}}).data());
        EXPECT_EQ(out(dmx, 0), r.expected);
        EXPECT_EQ(out(dmx, 1), 0);
    }
}

TEST_F(DmxDevice, EachChangedInputChannelPostsOneEventAfterStartUp)
{
    kro_iodmx dmx;
    recording_listener listener;
    dmx.add_listener(&listener);
    const auto one = frame_with({{1, 255}});
    const auto zeros = frame_with({});

    // A frame that arrives during start-up posts nothing and is not remembered as the last input
    // either: the same frame still counts as a change afterwards.
    app_starting_up = true;
    dmx.input_frame(one.data());
    dmx.dispatch();
    EXPECT_TRUE(listener.events.empty());
    app_starting_up = false;

    dmx.input_frame(one.data());
    dmx.dispatch();
    EXPECT_EQ(listener.events, (std::vector<t_delivered>{{0, 1, 0.99609375f, io_event_value, io_device_dmx}}));
    listener.events.clear();
    dmx.input_frame(one.data());
    dmx.dispatch();
    EXPECT_TRUE(listener.events.empty());
    // Two frames arrive before one dispatch. The first takes channel 1 back to 0, the second
    // raises channel 512, and both changes are delivered in that order.
    dmx.input_frame(zeros.data());
    dmx.input_frame(frame_with({{512, 128}}).data());
    dmx.dispatch();
    EXPECT_EQ(listener.events, (std::vector<t_delivered>{{0, 1, 0.0f, io_event_value, io_device_dmx},
                                                         {0, 512, 0.5f, io_event_value, io_device_dmx}}));
    dmx.remove_listener(&listener);
}

// The whole text must be one integer that fits. A sign is accepted without a range check, so "-4"
// gives key -4, but a leading blank, trailing letters, an empty text or an overflow set both keys
// to -33.
TEST_F(DmxDevice, EventTextsAreTheChannelNumber)
{
    kro_iodmx dmx;
    EXPECT_EQ(dmx.event_to_text(0, 17), "17");
    EXPECT_EQ(dmx.event_to_text(5, io_no_key), "---");
    struct row {
        const char *text;
        int keyA, keyB;
    };
    for (const row &r : {row{"17", 0, 17}, row{"-4", 0, -4}, row{"17a", -33, -33}, row{"x", -33, -33},
                         row{"", -33, -33}, row{" 3", -33, -33}, row{"99999999999", -33, -33}}) {
        SCOPED_TRACE(r.text);
        // Neither start value occurs in the table, so a call that left a key untouched would show.
        int a = 1, b = 1;
        dmx.text_to_event(r.text, a, b);
        EXPECT_EQ(a, r.keyA);
        EXPECT_EQ(b, r.keyB);
    }
}

// 600 bytes occupy one 4096-byte block and a frame of length 0 takes none, so two calls use up a
// single block. With an empty free list the block is newly made, and after the tick it stays in
// the pool, hence the maximum with 1.
TEST_F(DmxDevice, FramesQueuedWithoutANodeAreReleasedAtTheTick)
{
    // Holds the pool for the whole test, so that the counts before and after refer to the same
    // one.
    singleton_ref<kro_heapmanager> heap;
    kro_iodmx dmx;
    const std::vector<uint8_t> data(600, 1);
    const size_t free_before = heap->free_block_count(4096);
    dmx.queue_artnet(0, 600, data.data());
    dmx.queue_artnet(1, 0, data.data());
    EXPECT_EQ(heap->free_block_count(4096), free_before == 0 ? 0 : free_before - 1);
    dmx.dispatch();
    EXPECT_EQ(heap->free_block_count(4096), std::max<size_t>(free_before, 1));
}

TEST_F(DmxDevice, QueuedBlocksGoBackToThePoolTheyCameFrom)
{
    // Nothing else holds the pool here: the device keeps it while its queue
    // holds blocks, so one block serves every frame and waits in the pool.
    kro_iodmx dmx;
    const std::vector<uint8_t> data(600, 1);
    for (int i = 0; i < 3; ++i) {
        dmx.queue_artnet(0, 600, data.data());
        dmx.dispatch();
    }
    // Taken only now: a reference held from the start would keep the pool alive by itself and hide
    // whether the device does.
    singleton_ref<kro_heapmanager> heap;
    EXPECT_EQ(heap->block_count(), 1u);
    EXPECT_EQ(heap->free_block_count(4096), 1u);
}

// Failing to open the node is not fatal. The device is still constructed, artnet() stays null and
// one error is logged.
TEST_F(DmxDevice, AnAddressOfNoLocalInterfaceIsReported)
{
    cfg->set_bool("/io/dmx/artnet/", "open_artnet", true);
    cfg->set_string("/io/dmx/artnet/", "networkinterface", "2.0.0.2");
    {
        kro_iodmx dmx;
        EXPECT_EQ(dmx.artnet(), nullptr);
    }
    cfg->set_bool("/io/dmx/artnet/", "open_artnet", false);
    ASSERT_EQ(errors.errors.size(), 1u);
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(errors.errors[0].rfind("Unable to open artnet interface: (ArtNet) ", 0), 0u) << errors.errors[0];
}

// --- the node, between two loopback sockets

namespace {

// The other end of the wire for the node tests. Port 0 lets the system choose a free port, which
// bound_port() then tells.
struct peer_socket {
    peer_socket() : socket(loopback, 0) {}
    // The next datagram within a second, or "" when none came.
    std::string next()
    {
        std::string result;
        // receive() blocks, so it runs in a thread of its own while the timer below can end it. A
        // negative result leaves the text empty.
        std::thread waiter([&] {
            std::string buffer(kro_udp_receiver::max_datagram, '\0');
            long from = 0, port = 0;
            const long n = socket.receive(&buffer[0], buffer.size(), from, port);
            if (n >= 0)
                result.assign(buffer.data(), std::size_t(n));
        });
        // Checks every 10 ms whether the datagram came and stops the socket after 100 rounds.
        // Because silence ends with a stopped socket, the tests make the call that expects ""
        // their last.
        std::thread timer([&] {
            for (int i = 0; i < 100 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done)
                socket.stop();
        });
        waiter.join();
        done = true;
        timer.join();
        // Both threads are joined by now, so the flag can be reset for the next call.
        done = false;
        return result;
    }
    void send(int port, const std::string &packet) { socket.send_to(loopback, port, packet.data(), packet.size()); }
    kro_udp_receiver socket;
    std::atomic<bool> done{false};
};

// Subnet 1 and port 2 make universe 0x12, the one the packets below are addressed to. Both names
// are longer than their fields in the poll reply, so that the cutting can be checked.
kro_artnetnode::t_setup loopback_setup(int peer_port)
{
    kro_artnetnode::t_setup s;
    s.interface_address = s.broadcast_address = s.bind_address = loopback;
    s.listen_port = 0;
    s.send_port = peer_port;
    s.short_name = "Kroventis1-and-more-than-17";
    s.long_name = std::string(80, 'L');
    s.subnet = 1;
    s.port = 2;
    return s;
}

std::string poll_packet(int version = 14)
{
    // The length is given because the text contains zero bytes. The opcode follows the name with
    // its low byte first, and the version has its low byte at index 11.
    std::string p("Art-Net\0\0\x20\0\0", 12);
    p[11] = char(version);
    p += std::string(2, '\0');
    return p;
}

}  // namespace

TEST(DmxArtnetNode, AnswersAPollWithItsAddressNamesAndPort)
{
    peer_socket peer;
    // No DMX arrives in this test, so the node gets no data callback.
    kro_artnetnode node(loopback_setup(peer.socket.bound_port()), nullptr);
    ASSERT_TRUE(node.start());
    peer.send(node.bound_port(), poll_packet());
    const std::string reply = peer.next();
    ASSERT_EQ(reply.size(), kro_artnetnode::poll_reply_size);
    EXPECT_EQ(reply.substr(0, 10), std::string("Art-Net\0\0\x21", 10));
    EXPECT_EQ(reply.substr(10, 4), std::string("\x7F\0\0\x01", 4));
    // Reading from c_str() stops at the first zero byte, so this also shows that the cut name is
    // terminated. The long name keeps 63 characters in the same way.
    EXPECT_EQ(std::string(reply.c_str() + 26), "Kroventis1-and-mo");  // 17 characters
    EXPECT_EQ(std::string(reply.c_str() + 44), std::string(63, 'L'));
    EXPECT_EQ(uint8_t(reply[173]), 1);     // one port
    EXPECT_EQ(uint8_t(reply[174]), 0x80);  // that outputs DMX
    EXPECT_EQ(uint8_t(reply[19]), 1);      // subnet
    EXPECT_EQ(uint8_t(reply[190]), 2);     // port

    peer.send(node.bound_port(), poll_packet(13));  // too old a protocol
    peer.send(node.bound_port(), poll_packet().substr(0, 11));
    // One wait covers both bad polls, the old version and the one cut to 11 bytes: a reply to
    // either would be read here.
    EXPECT_EQ(peer.next(), "");
}

// The node is never started. Datagrams go straight into handle_datagram(), which calls back before
// it returns, so the result can be checked without waiting.
TEST(DmxArtnetNode, HandsOnlyWellFormedDmxForItsUniverse)
{
    std::vector<std::vector<uint8_t>> received;
    std::mutex lock;
    kro_artnetnode node(loopback_setup(9), [&](const uint8_t *data, int length) {
        std::lock_guard<std::mutex> guard(lock);
        received.emplace_back(data, data + length);
    });
    const std::vector<uint8_t> data(24, 7);
    const std::string good = kro_artnetnode::dmx_packet(0x12, data.data(), 24, 1);
    std::string wrong_id = good, wrong_version = good, too_long = good;
    // Each variant breaks one thing: the identifier, the protocol version, or the length field at
    // bytes 16 and 17. The last entry of the list ends inside the 18-byte header.
    wrong_id[0] = 'a';
    wrong_version[11] = 13;
    too_long[17] = 25;  // says 25 bytes, carries 24
    const std::string others[] = {kro_artnetnode::dmx_packet(0x13, data.data(), 24, 1), wrong_id, wrong_version,
                                  too_long, good.substr(0, 17)};
    for (const std::string &p : others)
        node.handle_datagram(reinterpret_cast<const uint8_t *>(p.data()), p.size(), loopback + 1, 6454);
    EXPECT_TRUE(received.empty());
    node.handle_datagram(reinterpret_cast<const uint8_t *>(good.data()), good.size(), loopback + 1, 6454);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], data);
}

// A packet of 24 channels stands for a whole universe, with the channels after it taken as 0. That
// is why channel 25, which held 9, reports a change to 0 as the third event.
TEST_F(DmxDevice, ArtnetInputBecomesAZeroFilledFrame)
{
    kro_iodmx dmx;
    ASSERT_TRUE(dmx.open_artnet(loopback_setup(9)));
    peer_socket peer;
    std::vector<uint8_t> data(24, 0);
    data[0] = 255;
    data[23] = 128;
    dmx.input_frame(frame_with({{25, 9}}).data());  // must be cleared by the short frame
    // Delivers the event for channel 25 = 9 before a listener is attached, so it does not show up
    // in the list below.
    dmx.dispatch();
    recording_listener listener;
    dmx.add_listener(&listener);
    peer.send(dmx.artnet()->bound_port(), kro_artnetnode::dmx_packet(0x12, data.data(), 24, 1));
    // The packet comes in through the socket at a time the test cannot know, so it dispatches
    // again and again for up to a second.
    for (int i = 0; i < 100 && listener.events.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dmx.dispatch();
    }
    EXPECT_EQ(listener.events, (std::vector<t_delivered>{{0, 1, 0.99609375f, io_event_value, io_device_dmx},
                                                         {0, 24, 0.5f, io_event_value, io_device_dmx},
                                                         {0, 25, 0.0f, io_event_value, io_device_dmx}}));
    dmx.remove_listener(&listener);
}

// Frames are cut into packets of 512 bytes with rising universe numbers: 513 bytes from universe 5
// give 512 bytes to 5 and one byte to 6. The number wraps within a byte, so 255 is followed by 0.
TEST_F(DmxDevice, QueuedFramesGoOutAsConsecutiveUniverses)
{
    struct row {
        int universe, length;
        std::vector<std::pair<int, int>> packets;  // universe, length
    };
    const row rows[] = {
        {5, 512, {{5, 512}}},
        {5, 513, {{5, 512}, {6, 1}}},
        {255, 1024, {{255, 512}, {0, 512}}},
        {1, 0, {}},
    };
    peer_socket peer;
    kro_iodmx dmx;
    ASSERT_TRUE(dmx.open_artnet(loopback_setup(peer.socket.bound_port())));
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.universe) + " " + std::to_string(r.length));
        // At least one byte, so that data() points to real storage even for the row of length 0.
        std::vector<uint8_t> data(std::size_t(std::max(r.length, 1)));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7);
        dmx.queue_artnet(r.universe, r.length, data.data());
        dmx.dispatch();
        // Start of the current packet within the queued frame; it moves on by the real length, not
        // by the padded one.
        int at = 0;
        for (const auto &expected : r.packets) {
            const std::string p = peer.next();
            const int wire = expected.second + (expected.second & 1);  // odd lengths are padded
            ASSERT_EQ(p.size(), kro_artnetnode::dmx_header_size + std::size_t(wire));
            // Identifier, opcode 0x5000 with its low byte first, then version 14 with its high
            // byte first. The length at bytes 16 and 17 is high byte first as well.
            EXPECT_EQ(p.substr(0, 12), std::string("Art-Net\0\0\x50\0\x0e", 12));
            EXPECT_EQ(uint8_t(p[14]), expected.first);
            EXPECT_EQ(uint8_t(p[15]), 0);
            EXPECT_EQ((uint8_t(p[16]) << 8) | uint8_t(p[17]), wire);
            EXPECT_EQ(std::memcmp(p.data() + kro_artnetnode::dmx_header_size, data.data() + at, expected.second), 0);
            if (wire != expected.second) {
                EXPECT_EQ(p.back(), '\0');
            }
            at += expected.second;
        }
    }
    EXPECT_EQ(peer.next(), "");  // nothing more, and the zero-length frame sent nothing
}

TEST_F(DmxDevice, ScriptsSetOutputChannelsAndReadInputChannels)
{
    kro_iodmx dmx;
    // Gives the script functions a device to work on. It must be cleared again before dmx goes out
    // of scope, or it would dangle.
    global_iodmx = &dmx;
    dmx.merge_map(map_of({{0, 2, "[no receiver]",
                           "function on_trigger(x) { kro.send_dmx(0, 1.0); kro.send_dmx(5, kro.dmx(1)); }"}}));
    // This event supplies the 0.5 that kro.dmx(1) reads, so it is posted before the 0/2 event that
    // triggers the script. The script then sends 0.5 to output index 5, stored as floor(127.5) =
    // 127.
    dmx.post_event(0, 1, 0.5f, 1, 4);
    dmx.post_event(0, 2, 1.0f, 1, 4);
    dmx.dispatch();
    global_iodmx = nullptr;
    EXPECT_EQ(out(dmx, 0), 255);  // channel 1
    EXPECT_EQ(out(dmx, 5), 127);
}

TEST_F(DmxDevice, AMapFileLoadedIntoTheDeviceDrivesItsLineFromASimulatedEvent)
{
    probe_widget receiver;
    // Must equal the receiver attribute in the map file, as the line finds its target by this
    // name.
    receiver.set_name("/kro/test/receiver");
    receiver.set_value(0.0f);
    kro_test::temp_dir dir{"kro_dmxmap"};
    kro_test::write_file(dir.file("show.dmxmappings"),
                         "<config0><iomapline keyA=\"0\" keyB=\"5\" receiver=\"/kro/test/receiver\" delta=\"0\" "
                         "time=\"0\" type=\"1\" /></config0>");
    kro_iodmx dmx;
    ASSERT_TRUE(dmx.load_from(wxString::FromUTF8(dir.file("show.dmxmappings").c_str())));
    // The text "5" parses to keys 0/5, the keys of the loaded line. The command only queues the
    // event; the receiver gets its value in dispatch().
    io_simulate_commands("dmx 5 0.2");
    dmx.dispatch();
    EXPECT_FLOAT_EQ(float(receiver.get_value()), 0.2f);
}
