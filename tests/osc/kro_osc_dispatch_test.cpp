// The address dispatcher: message ids, the reserved addresses, the gate,
// widget paths and text messages.
#include "kro_osc_fixture.h"
#include "kro_test_support.h"

using namespace osc_test;

namespace {

// Feeds packets straight into the OSC object's queue and runs its service step in the same call,
// so a test can check the effect as soon as receive returns. The log sink is swapped for a capture
// that keeps errors and plain log records apart, since the two are checked separately.
class OscDispatch : public osc_test_base {
protected:
    void SetUp() override
    {
        osc_test_base::SetUp();
        set("/osc/", "receive", false);  // no socket: messages are queued by hand
        // The setting is off only while the object starts. It has to be on again afterwards,
        // because the gate reads it for each message and would drop the queued packets.
        start_osc();
        set("/osc/", "receive", true);
        a = std::make_unique<probe_widget>();
        name("/kro/t/a", *a);
        previous_sink = kro_set_log_sink(&errors);
    }
    void TearDown() override
    {
        kro_set_log_sink(previous_sink);
        osc_test_base::TearDown();
    }
    // Queues the packet as if sender had sent it, then runs one frame.
    void receive(const std::function<void(osc::OutboundPacketStream &)> &build, long sender = 0x7f000009)
    {
        const std::string data = packet(build);
        global_osc->push_packet(data.data(), int(data.size()), kro_osc_endpoint{sender, 5555});
        global_osc->service();
    }
    // Looks through both lists, so it also accepts a text that was merely logged; use
    // peer_error_with where it matters that the text went to the log records.
    bool error_with(const std::string &text)
    {
        for (const std::string &e : errors.errors)
            if (e.find(text) != std::string::npos)
                return true;
        return peer_error_with(text);
    }
    // Errors of peers are records of the log window only.
    bool peer_error_with(const std::string &text)
    {
        for (const std::string &e : errors.logged)
            if (e.find(text) != std::string::npos)
                return true;
        return false;
    }

    void drop_widgets() override { a.reset(); }

    std::unique_ptr<probe_widget> a;
    kro_test::error_capture errors;
    kro_log_sink *previous_sink = nullptr;
};

}  // namespace

TEST_F(OscDispatch, MessageIdTable)
{
    // An id is the upper-case MSGID at the very start, followed by a number, which may be negative
    // or stand after a space. Anything else, such as letters behind the digits, stays an ordinary
    // text argument.
    struct row {
        const char *first;
        const char *id;  // "" : no id, the cursor stays
    } rows[] = {
        {"MSGID42", "MSGID42"}, {"MSGID-7", "MSGID-7"}, {"MSGID 12", "MSGID 12"}, {"MSGID", ""},
        {"MSGID12ab", ""},      {"msgid12", ""},        {"XMSGID12", ""},
    };
    for (const row &r : rows) {
        const std::string data = packet([&](osc::OutboundPacketStream &p) {
            p << osc::BeginMessage("/kro/t/a") << r.first << 0.5f << osc::EndMessage;
        });
        osc::ReceivedMessage m{osc::ReceivedPacket(data.data(), osc::osc_bundle_element_size_t(data.size()))};
        auto cursor = m.ArgumentsBegin();
        EXPECT_EQ(kro_osc::message_id(m, cursor).utf8_string(), r.id) << r.first;
        // The cursor is passed by reference and moves past the first argument only when that is an
        // id, so the caller goes on with the first real value in both cases.
        EXPECT_EQ(cursor == m.ArgumentsBegin(), *r.id == '\0') << r.first;
    }
}

TEST_F(OscDispatch, WidgetPathsTakeValuesIdsAndBareAddresses)
{
    message_probe probe;
    name("/kro/t/probe", probe);
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << 0.5f << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 0.5f);
    // The widget gets the 0.25 behind the id, not the id itself; the probe below shows that the id
    // is handed over separately.
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << "MSGID77" << 0.25f << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 0.25f);
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/probe") << "MSGID77" << 0.25f << osc::EndMessage; });
    EXPECT_EQ(probe.ids, (std::vector<std::string>{"MSGID77"}));
    // An address without arguments acts like the value 1.
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 1.0f);
    // Huge numbers and a double are numbers: the slider holds them in its range.
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << -1e38f << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 0.0f);
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << 0.75 << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 0.75f);
    // 1e300 does not fit into a float, so it has to be limited as a double to end at the top of
    // the range.
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << 1e300 << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 1.0f);
    // Limiting a value to the range is not an error and leaves no record.
    EXPECT_TRUE(errors.errors.empty() && errors.logged.empty());
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << true << osc::EndMessage; });
    EXPECT_TRUE(peer_error_with("could not handle /kro/t/a: it takes a number, not T or F"));
    // Both lists are emptied so that the checks further down see new records only.
    errors.logged.clear();
    errors.errors.clear();

    // "MSGID" alone is a text: the slider refuses it.
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << "MSGID" << 0.5f << osc::EndMessage; });
    EXPECT_TRUE(peer_error_with("could not handle /kro/t/a: it takes a number, not a text"));
    errors.logged.clear();
    // An id alone is refused in silence.
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << "MSGID5" << osc::EndMessage; });
    EXPECT_TRUE(errors.errors.empty() && errors.logged.empty());
    EXPECT_FLOAT_EQ(a->get_value(), 1.0f);
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/nothing") << 0.5f << osc::EndMessage; });
    EXPECT_TRUE(peer_error_with("could not resolve /kro/t/nothing"));
}

TEST_F(OscDispatch, ReservedAddressTable)
{
    std::vector<std::string> logged, shows;
    osc_shell_hooks.log_to_window = [&](const wxString &t) { logged.push_back(t.utf8_string()); };
    osc_shell_hooks.load_showfile = [&](const wxString &path, const auto &) { shows.push_back(path.utf8_string()); };
    probe_widget tuio_named, sync_named;
    // The widget is given a name that also matches the TUIO address, to show which of the two is
    // tried first.
    name("/kro/x/tuio/2Dcur", tuio_named);

    receive([](auto &p) { p << osc::BeginMessage("/kro/x/tuio/2Dcur") << 0.5f << osc::EndMessage; });
    EXPECT_FLOAT_EQ(tuio_named.get_value(), 0.0f) << "TUIO wins over the widget path";
    // The log address is matched by its beginning, so /kro/logbook is taken too, but only a text
    // is passed on: the number sent to /kro/log adds nothing.
    receive([](auto &p) { p << osc::BeginMessage("/kro/logbook") << "hello" << osc::EndMessage; });
    receive([](auto &p) { p << osc::BeginMessage("/kro/log") << 0.5f << osc::EndMessage; });
    EXPECT_EQ(logged, (std::vector<std::string>{"hello"}));

    // Here a longer address does not count as the reserved one. It goes on to the widget lookup,
    // fails there, and the clock is left alone.
    receive([](auto &p) { p << osc::BeginMessage("/kro/sync/more") << 10 << osc::EndMessage; });
    EXPECT_TRUE(peer_error_with("could not resolve /kro/sync/more"));
    EXPECT_TRUE(clock_sets.empty());

    // Case is ignored in the command at the end of the address but not in the part before it, and
    // a number in place of a path loads nothing. That leaves one load out of three messages.
    receive([](auto &p) { p << osc::BeginMessage("/kro/master/LOAD_SHOWFILE") << "a.kshow" << osc::EndMessage; });
    receive([](auto &p) { p << osc::BeginMessage("/kro/master/load_showfile") << 3 << osc::EndMessage; });
    receive([](auto &p) { p << osc::BeginMessage("/KRO/MASTER/load_showfile") << "b.kshow" << osc::EndMessage; });
    EXPECT_EQ(shows, (std::vector<std::string>{"a.kshow"}));
    EXPECT_TRUE(peer_error_with("could not resolve /KRO/MASTER/load_showfile"));
}

TEST_F(OscDispatch, GateReadsReceiveAndTheSerialSwitchAtEveryMessage)
{
    set("/osc/", "receive", false);
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << 0.5f << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 0.0f);
    // A message stopped at the gate is dropped without a record.
    EXPECT_TRUE(errors.errors.empty());
    set("/osc/rs232/", "receive_osc_rs232", true);
    // The serial switch alone opens the gate, although receive is still off and the packet comes
    // from the same queue as before.
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << 0.5f << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 0.5f);
}

TEST_F(OscDispatch, TextMessagesAndTranslatedNumbers)
{
    probe_widget setter;
    name("/kro/t/setx", setter);
    set("/osc/rs232/", "translate_int", true);
    // Blanks around the text are cut and a tab separates as well as a space. With translation on,
    // the integer 16384 becomes 16384 / 65535, about 0.25, while the 0.5 of the next message stays
    // as it is.
    global_osc->post_text_message("  /kro/t/a\t16384 \r\n");
    global_osc->post_text_message("/kro/t/setx 0.5");
    // post_text_message only queues; both messages take effect in this one service call.
    global_osc->service();
    EXPECT_FLOAT_EQ(a->get_value(), 16384.0f / 65535.0f);
    EXPECT_FLOAT_EQ(setter.get_value(), 0.5f);

    set("/osc/rs232/", "translate_int", false);
    global_osc->post_text_message("/kro/t/a 0.75");
    global_osc->service();
    EXPECT_FLOAT_EQ(a->get_value(), 0.75f);

    // Too long for a packet: reported, nothing queued.
    global_osc->post_text_message("/kro/t/a " + wxString(std::string(9000, 'x')));
    EXPECT_EQ(global_osc->queued_packets(), 0u);
    EXPECT_TRUE(error_with("does not fit into one packet"));
}

TEST_F(OscDispatch, SimulatedEventsFromAnySenderButItselfAndInTheSameFrame)
{
    // The program's own datagram comes back from the socket it left: known
    // by its address and port, it posts nothing.
    udp_peer heard(reply_port);
    const std::string ping = packet([](auto &p) { p << osc::BeginMessage("/ping") << osc::EndMessage; });
    global_osc->sendCore(ping.data(), ping.size(), reply_port, loopback);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    char buffer[64];
    pollfd wait{heard.fd(), POLLIN, 0};
    // The wait is limited to two seconds so that a lost datagram fails the test instead of hanging
    // it in recvfrom.
    ASSERT_EQ(poll(&wait, 1, 2000), 1);
    ASSERT_GT(recvfrom(heard.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length), 0);
    // The socket reports the port in network byte order; the endpoints built below take it in host
    // order.
    const long own_port = ntohs(from.sin_port);
    const std::string simulate = packet(
        [](auto &p) { p << osc::BeginMessage("/kro/io/simulate") << "/kro/t/a 0.25" << osc::EndMessage; });
    global_osc->push_packet(simulate.data(), int(simulate.size()), kro_osc_endpoint{loopback, own_port});
    global_osc->service();
    EXPECT_FLOAT_EQ(a->get_value(), 0.0f);
    // Another program on this machine, on the same address, is a peer.
    global_osc->push_packet(simulate.data(), int(simulate.size()), kro_osc_endpoint{loopback, own_port + 1});
    global_osc->service();
    EXPECT_FLOAT_EQ(a->get_value(), 0.25f);
    // The value goes back to 0, so that the 0.25 below can come only from the new message. receive
    // runs the service once, so the simulated event has to be dispatched within that same call.
    a->set_value(0);
    receive([](auto &p) { p << osc::BeginMessage("/kro/io/simulate") << "/kro/t/a 0.25" << osc::EndMessage; });
    EXPECT_FLOAT_EQ(a->get_value(), 0.25f);
}

TEST_F(OscDispatch, MidiTimeCodeNeedsExactlyFourInts)
{
    // Calls the handler directly, past the queue and the gate, to get its verdict on the argument
    // list.
    auto count = [](const std::function<void(osc::OutboundPacketStream &)> &args) {
        const std::string data = packet([&](osc::OutboundPacketStream &p) {
            p << osc::BeginMessage("/kro/midi");
            args(p);
            p << osc::EndMessage;
        });
        osc::ReceivedMessage m{osc::ReceivedPacket(data.data(), osc::osc_bundle_element_size_t(data.size()))};
        return global_osc->on_midi_timecode(m);
    };
    EXPECT_FALSE(count([](auto &p) { p << 1 << 2 << 3; }));
    EXPECT_FALSE(count([](auto &p) { p << 1 << 2 << 3 << 4 << 5; }));
    // No id is skipped here: MSGID1 counts as an argument of its own, which makes five.
    EXPECT_FALSE(count([](auto &p) { p << "MSGID1" << 1 << 2 << 3 << 4; }));
    EXPECT_TRUE(count([](auto &p) { p << 1 << 2 << 3 << 4; }));
}

// A time code that is none (a text, too few values, fields out of range) is
// logged once, as every wrong message is; a good one is not.
TEST_F(OscDispatch, AMalformedMidiTimeCodeIsLoggedOnce)
{
    // In the last row the second argument holds 14 from bit 8 and 3 from bit 24, the low and high
    // four bits of the seconds: 3 * 16 + 14 = 62. The good message at the end has 10 in the lower
    // place and 0 in the upper, so 10 seconds.
    const std::vector<std::function<void(osc::OutboundPacketStream &)>> malformed = {
        [](auto &p) { p << "x"; },
        [](auto &p) { p << 5; },
        [](auto &p) { p << -1 << -1 << -1 << -1; },
        [](auto &p) { p << "x" << 1 << 2 << 3; },
        [](auto &p) { p << 0 << (14 << 8 | 3 << 24) << 0 << 0; },  // 62 seconds
    };
    for (size_t i = 0; i < malformed.size(); ++i) {
        // Each case gets a fresh capture, so the count belongs to that message alone.
        capture_log log;
        receive([&](auto &p) {
            p << osc::BeginMessage("/kro/midi");
            malformed[i](p);
            p << osc::EndMessage;
        });
        size_t records = 0;
        for (const std::string &line : log.lines)
            records += line.find("malformed time code to /kro/midi") != std::string::npos;
        // Exactly one: the handler and the dispatcher must not both report the same message.
        EXPECT_EQ(records, 1u) << i;
    }
    capture_log log;
    receive([](auto &p) { p << osc::BeginMessage("/kro/midi") << 0 << (10 << 8) << 0 << 0 << osc::EndMessage; });
    // The text behind << is evaluated only when the check fails, so front is not called on an
    // empty list.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(OscDispatch, AfterShutdownBegunNothingIsDispatched)
{
    // The flag is global, so it is cleared right after the message, before the teardown and other
    // tests can meet it.
    app_shutting_down = true;
    receive([](auto &p) { p << osc::BeginMessage("/kro/t/a") << 0.5f << osc::EndMessage; });
    app_shutting_down = false;
    EXPECT_FLOAT_EQ(a->get_value(), 0.0f);
}
