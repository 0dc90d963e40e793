// The receive thread, the bounded queue and the per-frame drain: real
// datagrams on 127.0.0.1, malformed ones among them.
#include <chrono>
#include <thread>

#include "kro_osc_fixture.h"
#include "kro_test_support.h"

using namespace osc_test;

namespace {

// Drives datagrams from a socket or from push_packet() through the bounded queue to the widgets,
// and checks what arrives, in which order and what is dropped. Nothing reaches a widget until
// service() runs on the test's thread, so socket tests first wait for the queue to fill. Four
// named widgets send their commands to one recorder, each with its own code, which turns the order
// of handling into a list of numbers. The recorder has to outlive the widgets that point to it.
class OscQueue : public osc_test_base {
protected:
    void SetUp() override
    {
        osc_test_base::SetUp();
        // The recorder comes first because each widget is given it as command target. Widget i
        // sends code i + 1, so "/kro/t/a" is 1 and "/kro/t/d" is 4.
        recorder_widget = std::make_unique<probe_widget>();
        for (int i = 0; i < 4; ++i) {
            widget_list.push_back(std::make_unique<probe_widget>());
            widgets(i).set_command_target(kro_wptr<kro_widget>(&recorder()), i + 1);
            name(paths[i], widgets(i));
        }
    }
    // Reads the code back from the first value of each recorded command. A message that sets the
    // same value again still counts: five times 0.9 to "/kro/t/a" gives five ones.
    std::vector<int> order() const
    {
        std::vector<int> codes;
        for (const auto &c : recorder_widget->commands)
            codes.push_back(int(c[0]));
        return codes;
    }
    static std::string message(const char *address, float v)
    {
        return packet([&](osc::OutboundPacketStream &p) { p << osc::BeginMessage(address) << v << osc::EndMessage; });
    }

    // Frees the widgets before their command target. Left to the destructor, recorder_widget would
    // go first, as members are destroyed in reverse order of declaration.
    void drop_widgets() override
    {
        widget_list.clear();
        recorder_widget.reset();
    }
    probe_widget &widgets(int i) { return *widget_list[size_t(i)]; }
    probe_widget &recorder() { return *recorder_widget; }

    const char *paths[4] = {"/kro/t/a", "/kro/t/b", "/kro/t/c", "/kro/t/d"};
    std::vector<std::unique_ptr<probe_widget>> widget_list;
    std::unique_ptr<probe_widget> recorder_widget;
};

}  // namespace

TEST_F(OscQueue, NestedBundleDispatchesInOrderAndMalformedDatagramsAreDropped)
{
    start_osc();
    ASSERT_TRUE(global_osc->receiving());
    udp_peer peer;
    const std::string nested = packet([](osc::OutboundPacketStream &p) {
        p << osc::BeginBundleImmediate << osc::BeginMessage("/kro/t/a") << 0.1f << osc::EndMessage
          << osc::BeginBundleImmediate << osc::BeginMessage("/kro/t/b") << 0.2f << osc::EndMessage
          << osc::BeginMessage("/kro/t/c") << 0.3f << osc::EndMessage << osc::EndBundle
          << osc::BeginMessage("/kro/t/d") << 0.4f << osc::EndMessage << osc::EndBundle;
    });
    const std::string good = message("/kro/t/a", 0.9f);

    // The good message has 20 bytes: 12 for the padded address, 4 for the type tags and 4 for the
    // float. Cut to 17, it is no longer a multiple of four.
    std::string truncated = good.substr(0, good.size() - 3);
    std::string bad_tags = good;
    // Without its comma the type tag string is no longer recognisable as one.
    bad_tags[bad_tags.find(",f")] = 'x';
    std::string bad_size = nested;
    // A bundle starts with 8 bytes of "#bundle" and 8 of time tag, so byte 16 is the high byte of
    // the first element's big-endian size.
    bad_size[16] = char(0x7f);  // first element's size far past the end
    std::string blob_past_end = packet([](osc::OutboundPacketStream &p) {
        const char bytes[16] = {};
        p << osc::BeginMessage("/kro/t/b") << osc::Blob(bytes, 16) << osc::EndMessage;
    });
    // The datagram ends with a 4-byte size and 16 bytes of blob, 20 in all. Offset 3 is the low
    // byte of that size, which goes from 16 to 100.
    blob_past_end[blob_past_end.size() - 20 + 3] = char(100);  // declared size beyond the datagram

    peer.send_to(receive_port, nested);
    // A good message follows each of the five broken ones, to show that the receive thread carries
    // on. With the nested bundle, which counts as one packet, six are queued.
    for (const std::string &broken : {truncated, bad_tags, bad_size, blob_past_end, std::string("\x01", 1)}) {
        peer.send_to(receive_port, broken);
        peer.send_to(receive_port, good);
    }
    // The malformed ones never reach the queue.
    ASSERT_TRUE(wait_queued(6));
    ASSERT_TRUE(kro_test::wait_until([] { return global_osc->malformed_count() == 5; }, 10));
    global_osc->service();
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 4, 1, 1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(widgets(3).get_value(), 0.4f);
    EXPECT_EQ(global_osc->queued_packets(), 0u);
}

TEST_F(OscQueue, AThrowingMessageDoesNotStopItsBundle)
{
    start_osc();
    // "/kro/midi" with a text where an int belongs throws inside the library.
    const std::string bundle = packet([](osc::OutboundPacketStream &p) {
        p << osc::BeginBundleImmediate << osc::BeginMessage("/kro/midi") << "x" << 1 << 2 << 3 << osc::EndMessage
          << osc::BeginMessage("/kro/t/b") << 0.5f << osc::EndMessage << osc::EndBundle;
    });
    // push_packet() queues on the calling thread, so there is no arrival to wait for before
    // service().
    global_osc->push_packet(bundle.data(), int(bundle.size()), kro_osc_endpoint{loopback, 1});
    global_osc->service();
    EXPECT_EQ(order(), (std::vector<int>{2}));
}

TEST_F(OscQueue, ABlobOfSixThousandBytesArrivesWhole)
{
    message_probe probe;
    name("/kro/t/blob", probe);
    start_osc();
    std::string bytes(6000, '\0');
    // Since 7 is odd, the low byte runs through all 256 values before it repeats. The blob thus
    // holds zeros and bytes above 127, which handling as text would damage.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    udp_peer peer;
    peer.send_to(receive_port, packet([&](osc::OutboundPacketStream &p) {
        p << osc::BeginBundleImmediate << osc::BeginMessage("/kro/t/blob")
          << osc::Blob(bytes.data(), osc::osc_bundle_element_size_t(bytes.size())) << osc::EndMessage
          << osc::EndBundle;
    }));
    ASSERT_TRUE(wait_queued(1));
    global_osc->service();
    ASSERT_EQ(probe.received, 1);
    EXPECT_EQ(probe.blob, bytes);
}

TEST_F(OscQueue, AFullQueueDropsTheOldestOfTheSameAddressAndLogsOnce)
{
    set("/osc/", "receive", false);
    start_osc();
    set("/osc/", "receive", true);
    capture_log log;
    // A flood to one address, then one datagram to another and the last
    // value of the first: the newest of each is what is handled.
    int taken = 0;
    for (int i = 0; i < 1100; ++i) {
        const std::string m = message("/kro/t/a", 0.5f + float(i) / 4000.0f);
        // Each push succeeds, even past the limit of 1024: the last 76 of the 1100 each displace
        // the oldest one queued for the same address.
        taken += global_osc->push_packet(m.data(), int(m.size()), kro_osc_endpoint{loopback, 1});
    }
    EXPECT_EQ(taken, 1100);
    EXPECT_EQ(global_osc->queued_packets(), 1024u);
    const std::string other = message("/kro/t/b", 0.25f);
    EXPECT_FALSE(global_osc->push_packet(other.data(), int(other.size()), kro_osc_endpoint{loopback, 1}))
        << "no datagram of its address to give way";
    const std::string last = message("/kro/t/a", 0.123f);
    EXPECT_TRUE(global_osc->push_packet(last.data(), int(last.size()), kro_osc_endpoint{loopback, 1}));
    EXPECT_EQ(global_osc->queued_packets(), 1024u);
    size_t drops = 0;
    for (const std::string &line : log.lines)
        drops += line.find("OSC queue full") != std::string::npos;
    // The 76 displaced by the flood, the refused "/kro/t/b" and the last push make 78 overflows
    // for one record.
    EXPECT_EQ(drops, 1u);

    global_osc->service();
    EXPECT_EQ(recorder().commands.size(), 1024u);
    EXPECT_FLOAT_EQ(widgets(0).get_value(), 0.123f);

    // A message of one blob of 1.5 MB: the byte cap holds two; the third
    // takes the place of the first.
    const std::string address("/kro/t/a\0\0\0\0,b\0\0", 16);
    // The blob's header takes 20 bytes, 16 for address and tags and 4 for the size, so big is
    // exactly 1.5 MiB. The length n is a multiple of four and needs no padding.
    const uint32_t n = 1536 * 1024 - 20;
    const std::string big = address + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} +
                            std::string(n, 'x');
    taken = 0;
    for (int i = 0; i < 3; ++i)
        taken += global_osc->push_packet(big.data(), int(big.size()), kro_osc_endpoint{loopback, 1});
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(global_osc->queued_packets(), 2u);
    // The size bytes spell 0x00300000, a blob of 3 MiB. Giving up one queued datagram would leave
    // 1.5 MiB plus this one, more than the three of 1.5 MiB that already did not fit together.
    const std::string huge = address + std::string{char(0), char(0x30), char(0), char(0)} + std::string(0x300000, 'x');
    EXPECT_FALSE(global_osc->push_packet(huge.data(), int(huge.size()), kro_osc_endpoint{loopback, 1}))
        << "more than one older datagram would have to go";
    EXPECT_EQ(global_osc->queued_packets(), 2u);
}

TEST_F(OscQueue, TextPostedDuringTheDrainIsHandledInTheSameFrameAfterTheQueue)
{
    message_probe poster;
    name("/kro/t/post", poster);
    // The text is posted while "/kro/t/a" still waits in the queue. Code 1 before code 3 shows
    // that the queue is emptied before posted texts are taken.
    poster.on_receive = [] { global_osc->post_text_message("/kro/t/c 0.25"); };
    start_osc();
    const std::string first = message("/kro/t/post", 1);
    const std::string second = message("/kro/t/a", 0.5f);
    global_osc->push_packet(first.data(), int(first.size()), kro_osc_endpoint{loopback, 1});
    global_osc->push_packet(second.data(), int(second.size()), kro_osc_endpoint{loopback, 1});
    global_osc->service();
    EXPECT_EQ(order(), (std::vector<int>{1, 3}));
    EXPECT_FLOAT_EQ(widgets(2).get_value(), 0.25f);
}

TEST_F(OscQueue, ReceiveOffOpensNoSocketAndTheDestructorEndsAWaitingThread)
{
    set("/osc/", "receive", false);
    start_osc();
    EXPECT_FALSE(global_osc->receiving());
    set("/osc/", "receive", true);
    // The setting is on again by now, yet the port can be bound: turning it on after the start
    // opens no socket.
    udp_peer probe_bind(receive_port);
    EXPECT_TRUE(probe_bind.bound()) << "nothing holds the port";

    stop_osc();
    singleton_ref<kro_config> cfg;
    // A fresh port is needed because probe_bind holds the old one until the test ends.
    cfg->set_int("/osc/receiving/", "port", next_port());
    start_osc();
    ASSERT_TRUE(global_osc->receiving());
    // Gives the receive thread time to reach its wait, so that the stop has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    stop_osc();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(OscQueue, APortInUseIsReportedAndTheProgramRunsOn)
{
    // Has to be bound before start_osc(), which then finds the port taken.
    udp_peer holder(receive_port);
    ASSERT_TRUE(holder.bound());
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    start_osc();
    kro_set_log_sink(previous);
    EXPECT_FALSE(global_osc->receiving());
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_NE(errors.errors[0].find("OSC init error: "), std::string::npos);
    EXPECT_NE(errors.errors[0].find(" (Port already in use?)"), std::string::npos);
}
