// Senders, the reply channel, the livesign, forwarded device events and the
// pool's time sync, heard by a peer on 127.0.0.1.
#include "io/kro_iodmx.h"
#include "media/kro_cachedmediaframe.h"
#include "kro_osc_fixture.h"
#include "kro_test_support.h"

using namespace osc_test;

namespace {

// Listens as a peer to what the OSC object sends, and feeds it messages to see how it answers,
// follows the clock of others or forwards events. SetUp() starts the object with receiving off and
// then turns the setting on, so pushed packets are handled while the receive port stays free for a
// test's own udp_peer. Sent datagrams are read back through heard(); sets of the show clock are
// collected in clock_sets. A datagram left unread is what the next heard() on that peer returns,
// so the order of reads matters.
class OscSend : public osc_test_base {
protected:
    void SetUp() override
    {
        osc_test_base::SetUp();
        set("/osc/", "receive", false);
        start_osc();
        set("/osc/", "receive", true);  // the gate; no socket is opened now
    }
    // The messages of the next datagram the reply peer hears.
    std::vector<std::vector<std::string>> heard(udp_peer &peer, int timeout_ms = 2000)
    {
        const std::string data = peer.receive(timeout_ms);
        if (data.empty())
            return {};
        return messages_of(data);
    }
};

// The callback writes only the arguments; address and end of message are added around it.
std::string message(const char *address, const std::function<void(osc::OutboundPacketStream &)> &args)
{
    return packet([&](osc::OutboundPacketStream &p) {
        p << osc::BeginMessage(address);
        args(p);
        p << osc::EndMessage;
    });
}

}  // namespace

TEST_F(OscSend, LivesignOncePerSecondOfShowClockAndOnlyWithTheReplyChannel)
{
    udp_peer peer(reply_port);
    ASSERT_TRUE(peer.bound());
    show_clock_ms = 1500;
    global_osc->send_livesign();
    EXPECT_EQ(global_osc->last_livesign, 1500) << "advances with the channel off";
    EXPECT_TRUE(peer.receive(200).empty());

    set("/osc/", "sendingreply", true);
    frame_counter = 77;
    render_width = 640;
    render_height = 360;
    // Frame data held by the memory cache: the fourth value.
    const long long held = frame_memory_counter().load();
    frame_memory_counter() += 3 * 4096;
    // The last livesign was at 1500, so 2000 and 2499 are too early and 2500 is due. 2600 is too
    // early again, 1000 lies before the last one and is sent, 3400 is due, and 3500 is only 100 ms
    // later. That makes three datagrams: 2500, 1000 and 3400.
    for (int ms : {2000, 2499, 2500, 2600, 1000, 3400, 3500}) {
        show_clock_ms = ms;
        global_osc->send_livesign();
    }
    // The counter outlives this test, so the borrowed 12288 bytes are given back. The expected
    // value builds on what was held before they were added.
    frame_memory_counter() -= 3 * 4096;
    const auto first = heard(peer);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (std::vector<std::string>{"/kro/reply", "s:livesign", "i:2500", "i:77",
                                                  "i:" + std::to_string(held + 3 * 4096), "f:0.000000",
                                                  "i:" + std::to_string(processor_count()), "i:640", "i:360"}));
    // The backward jump to 1000 starts the rhythm anew at once.
    for (const char *clock : {"i:1000", "i:3400"}) {
        const auto next = heard(peer);
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0][2], clock);
    }
    EXPECT_TRUE(peer.receive(200).empty());

    // "/kro/sync" moves the livesign's clock with the show clock.
    const std::string sync = message("/kro/sync", [](auto &p) { p << 100; });
    // The received message only points into the bytes of sync, which therefore have to live as
    // long as m. Calling on_sync() directly bypasses the queue.
    osc::ReceivedMessage m{osc::ReceivedPacket(sync.data(), osc::osc_bundle_element_size_t(sync.size()))};
    global_osc->on_sync(m, m.ArgumentsBegin(), wxString());
    // Left unread, it would be taken for the livesign expected below.
    heard(peer);  // its reply
    // Exactly one second after the 100 that the sync has set.
    show_clock_ms = 1100;
    global_osc->send_livesign();
    const auto after_sync = heard(peer);
    ASSERT_EQ(after_sync.size(), 1u);
    EXPECT_EQ(after_sync[0][2], "i:1100");
}

TEST_F(OscSend, OneSocketPerEndpointAndAnUnresolvableHostIsLoggedOnceWithoutABox)
{
    udp_peer one(reply_port), two;
    const std::string data = packet([](auto &p) { p << osc::BeginMessage("/x") << osc::EndMessage; });
    const int other_port = next_port();
    // The text in brackets after the address is ignored, so the first two calls share one socket
    // and the third, with another port, needs its own. Three rounds of two calls give the six
    // datagrams that peer one hears.
    for (int i = 0; i < 3; ++i) {
        global_osc->send_to_host("127.0.0.1", reply_port, data.data(), data.size());
        global_osc->send_to_host("127.0.0.1 (the reply peer)", reply_port, data.data(), data.size());
        global_osc->send_to_host("127.0.0.1", other_port, data.data(), data.size());
    }
    EXPECT_EQ(global_osc->socket_count(), 2u);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(one.receive().empty());

    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    // Each host is tried three times but logged once. The first name cannot resolve because
    // "invalid" is a reserved top-level domain, the second because 300 does not fit in a byte.
    for (int i = 0; i < 3; ++i)
        for (const char *host : {"no-such-host.invalid", "300.1.1.1"})
            global_osc->send_to_host(host, reply_port, data.data(), data.size());
    kro_set_log_sink(previous);
    EXPECT_TRUE(errors.errors.empty()) << "no box: " << errors.errors.front();
    ASSERT_EQ(errors.logged.size(), 2u);
    EXPECT_EQ(errors.logged[0], "kro_osc::sendCore failed: cannot resolve host \"no-such-host.invalid\"");
    EXPECT_EQ(errors.logged[1], "kro_osc::sendCore failed: cannot resolve host \"300.1.1.1\"");
    EXPECT_EQ(global_osc->socket_count(), 2u) << "nothing is sent to address 0";
}

TEST_F(OscSend, ForwardedDeviceEventIsOneTextAndSimulatedOnesAreNotForwardedAgain)
{
    // The peer can take the receive port only because the OSC object opened no socket on it.
    udp_peer pool(receive_port);
    kro_osc::distribute_io_event("Midi", "0/7", 0.5f, 2);
    EXPECT_TRUE(pool.receive(200).empty()) << "forwarding is off";
    set("/osc/broadcast/", "distribute_io_events", true);
    // The last argument selects the closing word of the text: 2 gives increment, 1 fix, and the
    // unknown 9 none.
    kro_osc::distribute_io_event("Midi", "0/7", 0.5f, 2);
    kro_osc::distribute_io_event("Midi", "0/8", 1.0f, 1);
    kro_osc::distribute_io_event("Midi", "0/9", 1.0f, 9);
    EXPECT_EQ(heard(pool)[0], (std::vector<std::string>{"/kro/io/simulate", "s:Midi 0/7 0.500000 increment"}));
    EXPECT_EQ(heard(pool)[0][1], "s:Midi 0/8 1.000000 fix");
    EXPECT_EQ(heard(pool)[0][1], "s:Midi 0/9 1.000000 none");
    kro_osc::distribute_io_event("Timer", "system start", 0.0f, 1);
    // A name with a blank is quoted, so that it stays one word when the text is split again.
    EXPECT_EQ(heard(pool)[0][1], "s:Timer \"system start\" 0.000000 fix");

    // What a received event sets posts events of its own: they stay here.
    struct forwarding_probe : probe_widget {
        bool receive_osc(const osc::ReceivedMessage &, const wxString &) override
        {
            kro_osc::distribute_io_event("Midi", "1/1", 1.0f, 1);
            return true;
        }
    } probe;
    name("/kro/t/forward", probe);
    const std::string inner = packet([](auto &p) {
        p << osc::BeginMessage("/kro/io/simulate") << "/kro/t/forward 1" << osc::EndMessage;
    });
    // The simulated event names the probe's address, so service() ends up in receive_osc() above.
    // The silence that follows shows that the event posted there is held back.
    global_osc->push_packet(inner.data(), int(inner.size()), kro_osc_endpoint{0x7f000009, 1});
    global_osc->service();
    EXPECT_TRUE(pool.receive(300).empty());
}

TEST_F(OscSend, EveryEventOfADmxFrameOrABatchIsForwardedInOrder)
{
    udp_peer pool(receive_port);
    set("/osc/broadcast/", "distribute_io_events", true);
    kro_iodmx dmx;
    std::vector<uint8_t> frame(kro_iodmx::universe_size, 0);
    // Bytes count from 0 and channels from 1, so frame[2] is DMX 3 and frame[199] is DMX 200.
    // Values are divided by 256, not 255: 128 gives exactly 0.5 and 64 gives 0.25. The zero bytes
    // post nothing here, or they would be heard in between.
    frame[2] = 128;
    frame[199] = 64;
    dmx.input_frame(frame.data());
    EXPECT_EQ(heard(pool)[0][1], "s:DMX 3 0.500000 fix");
    EXPECT_EQ(heard(pool)[0][1], "s:DMX 200 0.250000 fix");
    // In a batch the key already is the channel number: 9 is forwarded as DMX 9 with no offset.
    const t_keyed_event batch[] = {{0, 9, {1.0f, io_event_value, io_device_dmx}},
                                   {0, 4, {0.0f, io_event_decrement, io_device_dmx}}};
    dmx.post_events(batch, 2);
    EXPECT_EQ(heard(pool)[0][1], "s:DMX 9 1.000000 fix");
    EXPECT_EQ(heard(pool)[0][1], "s:DMX 4 0.000000 decrement");
}

TEST_F(OscSend, RoleTable)
{
    stop_osc();
    singleton_ref<kro_config> cfg;
    set("/osc/", "receive", true);
    cfg->set_int("/osc/receiving/", "address", int(0x7f000002));
    start_osc();
    capture_log log;
    struct row {
        long sender;
        int role;
    } rows[] = {{0x7f000001, 1}, {0x7f000003, -1}, {0x7f000002, 0}, {0x7f000001, 1}};
    for (const row &r : rows)
        EXPECT_EQ(global_osc->peer_role(kro_osc_endpoint{r.sender, 7000}), r.role) << std::hex << r.sender;
    EXPECT_EQ(global_osc->peer_count(), 3u);
    EXPECT_TRUE(log.contains("OSC broadcast: found master: 127.0.0.1:7000"));
    EXPECT_TRUE(log.contains("OSC broadcast: found slave: 127.0.0.3:7000"));
    size_t found = 0;
    for (const std::string &line : log.lines)
        found += line.find("OSC broadcast: found") != std::string::npos;
    EXPECT_EQ(found, 2u) << "once per peer";
}

TEST_F(OscSend, SyncSetsTheClockAndRepliesWithTheIdFirst)
{
    set("/osc/", "sendingreply", true);
    udp_peer peer(reply_port);
    stopwatch = 5000;
    // The reply carries the stopwatch minus the new clock: 5000 - 1500 = 3500. Fractions are cut
    // off, so 1500.9 becomes 1500, and negative numbers or text count as 0. A leading message id
    // is returned ahead of the address, and the number after it is the one used.
    struct row {
        std::function<void(osc::OutboundPacketStream &)> args;
        int clock;
        std::vector<std::string> reply;
    } rows[] = {
        {[](auto &p) { p << 1500.9f; }, 1500, {"/kro/reply", "s:/kro/sync", "t:1", "i:3500"}},
        {[](auto &p) { p << -20; }, 0, {"/kro/reply", "s:/kro/sync", "t:1", "i:5000"}},
        {[](auto &p) { p << "soon"; }, 0, {"/kro/reply", "s:/kro/sync", "t:1", "i:5000"}},
        {[](auto &p) { p << "MSGID9" << 250; }, 250, {"/kro/reply", "s:MSGID9", "s:/kro/sync", "t:1", "i:4750"}},
    };
    for (const row &r : rows) {
        // Emptied for each row, so the comparison also shows that one sync sets the clock exactly
        // once.
        clock_sets.clear();
        const std::string data = message("/kro/sync", r.args);
        global_osc->push_packet(data.data(), int(data.size()), kro_osc_endpoint{0x7f000009, 1});
        global_osc->service();
        EXPECT_EQ(clock_sets, std::vector<int>{r.clock});
        EXPECT_EQ(global_osc->last_livesign, r.clock);
        const auto reply = heard(peer);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0], r.reply);
    }
}

TEST_F(OscSend, TimeSignalLeadsByOneFrameAndOnlyLowerAddressesAreFollowed)
{
    udp_peer pool(receive_port);
    show_clock_ms = 1000;
    // One frame at the default rate of 25 lasts 40 ms, hence 1040. At 30 the integer division
    // gives 33, hence 1033. A rate of 0 is raised to 1, which avoids a division by zero and makes
    // the lead a full second.
    global_osc->send_time_signal();
    EXPECT_EQ(heard(pool)[0], (std::vector<std::string>{"/kro/broadcast", "s:time_signal", "h:1040"}));
    singleton_ref<kro_config> cfg;
    cfg->set_int("/performance/", "framerate", 30);
    global_osc->send_time_signal();
    EXPECT_EQ(heard(pool)[0][2], "h:1033");
    cfg->set_int("/performance/", "framerate", 0);
    global_osc->send_time_signal();
    EXPECT_EQ(heard(pool)[0][2], "h:2000");
    EXPECT_EQ(cfg->get_int("/performance/", "framerate", 25), 1) << "written back clamped";

    // Signals in: 127.0.0.9 is above this machine's 127.0.0.1.
    auto signal = [&](long sender, const std::function<void(osc::OutboundPacketStream &)> &args) {
        clock_sets.clear();
        const std::string data = message("/kro/broadcast", args);
        global_osc->push_packet(data.data(), int(data.size()), kro_osc_endpoint{sender, 7000});
        global_osc->service();
        return clock_sets;
    };
    auto good = [](auto &p) { p << "time_signal" << osc::int64(4242); };
    EXPECT_TRUE(signal(0x7f000009, good).empty()) << "timesync off";
    set("/osc/broadcast/", "timesync", true);
    osc_shell_hooks.sync_holdoff = [] { return 250; };  // following: no own signal
    EXPECT_TRUE(signal(0x7f000009, good).empty()) << "a higher address";
    EXPECT_TRUE(signal(loopback, good).empty()) << "the own signal";
    EXPECT_TRUE(signal(0x7e000001, [](auto &p) { p << "time_signal" << 4242; }).empty()) << "int32";
    EXPECT_TRUE(signal(0x7e000001, [](auto &p) { p << "time_signal" << 4242.0f; }).empty()) << "float";
    EXPECT_TRUE(signal(0x7e000001, [](auto &p) { p << "Time_signal" << osc::int64(4242); }).empty());
    EXPECT_TRUE(signal(0x7e000001, good).empty()) << "a lower address outside the pool";
    set_text("/osc/broadcast/", "pool_peers", "126.0.0.1, 127.0.0.9");
    // At 4000 the signal of 4242 is only 242 ms ahead and is taken whole. From the earlier 1000 it
    // would be 3242 ms ahead and cut to a step of one second.
    show_clock_ms = 4000;
    EXPECT_EQ(signal(0x7e000001, good), std::vector<int>{4242}) << "a lower address of the pool";
    set("/osc/broadcast/", "force_listen_timesync_regardless_ip", true);
    EXPECT_EQ(signal(0x7f000009, good), std::vector<int>{4242});
    // The switch lifts the rule about lower addresses, but a machine still does not follow its own
    // signal.
    EXPECT_TRUE(signal(loopback, good).empty());
}

TEST_F(OscSend, ATimeSignalIsTakenFromThePoolOnlyAndNeverJumpsTheClock)
{
    set("/osc/broadcast/", "timesync", true);
    set_text("/osc/broadcast/", "address", "126.0.0.255");
    osc_shell_hooks.sync_holdoff = [] { return 250; };
    auto signal = [&](long sender, int64_t value) {
        clock_sets.clear();
        const std::string data =
            message("/kro/broadcast", [value](auto &p) { p << "time_signal" << osc::int64(value); });
        global_osc->push_packet(data.data(), int(data.size()), kro_osc_endpoint{sender, 7000});
        global_osc->service();
        return clock_sets;
    };
    // Keeps the text of each record whatever its level, since the refusals are looked up by their
    // wording.
    struct every_record : kro_log_sink {
        std::vector<std::string> lines;
        void write(kro_log_level, const std::string &text) override { lines.push_back(text); }
        void flush() override {}
    } log;
    kro_log_sink *previous = kro_set_log_sink(&log);
    auto records = [&](const std::string &text) {
        size_t n = 0;
        for (const std::string &line : log.lines)
            n += line.find(text) != std::string::npos;
        return n;
    };
    show_clock_ms = 20000;
    // The broadcast subnet is the pool; another address changes nothing and
    // is reported once.
    EXPECT_TRUE(signal(0x7d000001, 900000).empty());
    EXPECT_TRUE(signal(0x7d000001, 900000).empty());
    EXPECT_EQ(records("time signals of 125.0.0.1 refused: not a peer of the pool"), 1u);
    // 40 ms ahead is within one step, so the value is taken as it is.
    EXPECT_EQ(signal(0x7e000001, 20040), std::vector<int>{20040});

    struct row {
        int64_t value;
        std::vector<int> taken;
    } rows[] = {
        {900000, {21000}},  // far ahead: one step of max_clock_step_ms
        {900000, {21000}},
        {19990, {20000}},   // a little behind: held, not set back
        {1000, {}},         // far behind: refused
        {1000, {}},
        {20500, {20500}},
    };
    // The collected sets do not move show_clock_ms, so each row is measured from 20000. That is
    // why 900000 gives 21000 twice instead of climbing to 22000.
    for (const row &r : rows)
        EXPECT_EQ(signal(0x7e000001, r.value), r.taken) << r.value;
    // 900000 - 20000 = 880000 ms ahead. The second signal of the run adds no record, and the same
    // holds for the two refused ones at 1000.
    EXPECT_EQ(records("time signal 900000 of 126.0.0.1 is 880000 ms ahead"), 1u) << "one record for the run";
    EXPECT_EQ(records("time signal 1000 of 126.0.0.1 refused: 19000 ms behind"), 1u);

    // The named pool stands in for the subnet.
    set_text("/osc/broadcast/", "pool_peers", "126.0.0.7");
    EXPECT_TRUE(signal(0x7e000001, 20040).empty());
    EXPECT_EQ(signal(0x7e000007, 20040), std::vector<int>{20040});
    // The sink is a local object and has to be taken out before it is destroyed. Only EXPECT
    // checks stand between the swap and this line, as a failing ASSERT would return with the sink
    // still set.
    kro_set_log_sink(previous);
}

TEST_F(OscSend, OscsendSetsAWidgetAndOscdumpHearsTheLivesign)
{
    if (kro_test::run_shell("command -v oscsend >/dev/null && command -v oscdump >/dev/null") != 0)
        GTEST_SKIP() << "needs liblo-tools";
    stop_osc();
    // The setting has been on since SetUp(), so this second start does open the socket.
    start_osc();  // receiving now
    ASSERT_TRUE(global_osc->receiving());
    probe_widget w;
    name("/kro/t/remote", w);
    // 0.375 has an exact binary form and survives the way through text and float unchanged.
    ASSERT_EQ(kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(receive_port) + " /kro/t/remote f 0.375"), 0);
    ASSERT_TRUE(wait_queued(1));
    global_osc->service();
    EXPECT_FLOAT_EQ(w.get_value(), 0.375f);

    kro_test::temp_dir dir;
    const std::string out = dir.file("dump.txt");
    const std::string pid_file = dir.file("pid");
    // oscdump runs in the background and its process id goes to a file, as it has to be ended by
    // hand later. Line buffering (-L) brings each message to the dump file at once.
    ASSERT_EQ(kro_test::run_shell("(oscdump -L " + std::to_string(reply_port) + " > " + out + " 2>&1 & echo $! > " +
                                  pid_file + ")"),
              0);
    set("/osc/", "sendingreply", true);
    std::string dumped;
    // oscdump may not be listening yet when the first livesign goes out, so sending is repeated up
    // to 50 times, 100 ms apart. The show clock moves on by a full second each time, because
    // otherwise no further livesign would be due.
    for (int i = 0; i < 50 && dumped.find("livesign") == std::string::npos; ++i) {
        show_clock_ms = 1000 * (i + 1);
        global_osc->send_livesign();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dumped = kro_test::read_file(out);
    }
    // Ends the background process before the result is checked. No ASSERT may come between its
    // start and this line, or a failure would leave it running.
    kro_test::run_shell("kill $(cat " + pid_file + ")");
    // The tags describe the eight arguments of a livesign: the word, three integers, a float and
    // three more integers.
    EXPECT_NE(dumped.find("/kro/reply siiifiii \"livesign\""), std::string::npos) << dumped;
}
