// Touches and time code from a real OSC sender reach the TUIO and MIDI
// devices through the OSC object.
#include "io/kro_iomidi.h"
#include "io/kro_iotuio.h"

#include "kro_osc_fixture.h"
#include "kro_test_support.h"
#include "playlist/kro_playlist.h"
#include "show/kro_iolistener.h"

using namespace osc_test;

namespace {

// One event as a listener receives it. Equality compares the value exactly, so the tests send
// floats such as 0.5 and 0.25, which binary stores without rounding.
struct touch {
    int keyA, keyB;
    float value;
    int type, source;
    bool operator==(const touch &o) const
    {
        return keyA == o.keyA && keyB == o.keyB && value == o.value && type == o.type && source == o.source;
    }
};

// Keeps the events in the order of delivery, so that a test can compare the whole sequence and not
// just its content.
struct touch_listener : kro_iolistener {
    bool on_io_event(int keyA, int keyB, float value, int type, int source) override
    {
        touches.push_back({keyA, keyB, value, type, source});
        return true;
    }
    std::vector<touch> touches;
};

// Owns the device and the listener and lends the device to the OSC object through global_iotuio.
// Each test talks to the device through send(), or calls it directly where the network would only
// add time.
class OscDevices : public osc_test_base {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp here with tuio still null. GoogleTest runs TearDown all the same, so
        // that has to cope with a device that was never built.
        osc_test_base::SetUp();
        if (kro_test::run_shell("command -v oscsend >/dev/null") != 0)
            GTEST_SKIP() << "needs liblo-tools";
        singleton_ref<kro_config> cfg;
        cfg->remove_section("/tuio/");
        // Written before the device is built. Five taps with five values each make the 25 names
        // counted further down, and make tap index 5 the first one out of range.
        cfg->set_int("/io/tuio", "max_tap_count", 5);
        tuio = std::make_unique<kro_iotuio>();
        // A second passes between two messages: each report is its own record.
        tuio->clock_ms = [this] { return now_ms += 1000; };
        tuio->add_listener(&listener);
        // Only a borrowed pointer, ownership stays with the unique_ptr. It is set before OSC
        // starts, so no message can be handled without a device.
        global_iotuio = tuio.get();
        start_osc();
    }
    void TearDown() override
    {
        // The reverse of SetUp: OSC stops first, then the global is cleared, and only then is the
        // device destroyed, so nothing can reach it through a stale pointer.
        stop_osc();
        global_iotuio = nullptr;
        tuio.reset();
        osc_test_base::TearDown();
    }
    // Sends each message with oscsend ("/tuio/2Dcur sii alive 12 7"), lets
    // the OSC object take them, and returns what the device then delivers
    // and reported.
    std::vector<touch> send(std::initializer_list<std::string> messages, std::vector<std::string> *errors = nullptr)
    {
        singleton_ref<kro_config> cfg;
        // Put back for every batch, so that an error from an earlier send() in the same test does
        // not linger in the config.
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_string("/stability/", "lasterror", "noerror");
        // Each oscsend is a process of its own. Waiting until the count of queued messages has
        // gone up by one before starting the next keeps their order, which matters because a "set"
        // is only understood after its "alive".
        size_t queued = 0;
        for (const std::string &m : messages) {
            EXPECT_EQ(kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(receive_port) + " " + m), 0) << m;
            EXPECT_TRUE(wait_queued(++queued)) << m;
        }
        kro_test::error_capture capture;
        // The capture lives on the stack, so the previous sink must be back before this function
        // returns. Only service() runs in between: what dispatch() logs later does not show up in
        // errors.
        kro_log_sink *previous = kro_set_log_sink(&capture);
        global_osc->service();
        kro_set_log_sink(previous);
        // A touch surface is a peer: its errors are records of the log
        // window, never the operator's.
        EXPECT_TRUE(capture.errors.empty());
        if (errors)
            *errors = capture.logged;
        // Emptied just before dispatch(), so the result holds this batch alone. The list is
        // returned as a copy and stays in the listener for tests that look at it afterwards.
        listener.touches.clear();
        tuio->dispatch();
        return listener.touches;
    }
    std::unique_ptr<kro_iotuio> tuio;
    touch_listener listener;
    // The clock adds before it returns: the first reading is 1000, the second 2000. Two readings
    // are thus always a full second apart, and no report is held back.
    double now_ms = 0;
};

}  // namespace

// keyA is the place of the session in the "alive" list, not its id: with 12 and 7 listed, session
// 7 is tap 1. keyB counts the five floats after the id from 0 to 4. The "fseq" message adds
// neither an event nor an error.
TEST_F(OscDevices, AliveThenSetPostsEveryValueOfTheTap)
{
    std::vector<std::string> errors;
    EXPECT_EQ(send({"/tuio/2Dcur sii alive 12 7", "/tuio/2Dcur sifffff set 7 0.5 0.25 0 0 0",
                    "/tuio/2Dcur si fseq 42"},
                   &errors),
              (std::vector<touch>{{1, 0, 0.5f, 1, 7},
                                  {1, 1, 0.25f, 1, 7},
                                  {1, 2, 0.0f, 1, 7},
                                  {1, 3, 0.0f, 1, 7},
                                  {1, 4, 0.0f, 1, 7}}));
    EXPECT_TRUE(errors.empty());
    // Another profile has no events.
    EXPECT_TRUE(send({"/tuio/2Dobj sifffff set 7 0.5 0.25 0 0 0"}, &errors).empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(OscDevices, MalformedMessagesAreReported)
{
    // The session list outlives a send(): every case below relies on 7 still being known from this
    // one message.
    send({"/tuio/2Dcur sii alive 12 7"});
    // A short set still posts the values it has, here two of five, and then reports the gap. An
    // integer in the place of the first float ends the set at once, so the valid 0.25 after it is
    // not posted either. Each case must leave exactly one record.
    const struct {
        const char *message;
        std::vector<touch> posted;
        const char *error;
    } cases[] = {
        {"/tuio/2Dcur siff set 7 0.5 0.25", {{1, 0, 0.5f, 1, 7}, {1, 1, 0.25f, 1, 7}},
         "TUIO IO: set command missing values"},
        {"/tuio/2Dcur siiffff set 7 1 0.25 0 0 0", {}, "TUIO IO: set command value is not a float"},
        {"/tuio/2Dcur sifffff set 9 0.5 0.25 0 0 0", {}, "TUIO IO: Session ID (temporary object ID) unknown"},
        {"/tuio/2Dcur s set", {}, "TUIO IO: set command has no index"},
        {"/tuio/2Dcur sf set 7.5", {}, "TUIO IO: set index is not a number"},
        {"/tuio/2Dcur", {}, "TUIO IO: no command found"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> errors;
        EXPECT_EQ(send({c.message}, &errors), c.posted) << c.message;
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.message;
    }
    // An empty "alive" forgets every session.
    std::vector<std::string> errors;
    // Session 7 was known until now, so the error can only come from the "alive" without ids
    // having cleared the list.
    EXPECT_TRUE(send({"/tuio/2Dcur s alive", "/tuio/2Dcur sifffff set 7 0.5 0.25 0 0 0"}, &errors).empty());
    EXPECT_EQ(errors, std::vector<std::string>{"TUIO IO: Session ID (temporary object ID) unknown"});
}

TEST_F(OscDevices, AFloodOfBadSetsIsSummedUpOnceASecond)
{
    // Time stands still unless the test moves it. The fixture's clock jumps a second with every
    // reading and would let each report through.
    double now = 5000;
    tuio->clock_ms = [&now] { return now; };
    kro_test::error_capture capture;
    kro_log_sink *previous = kro_set_log_sink(&capture);
    // Built in memory and handed straight to the device, since thousands of oscsend processes
    // would take far too long. No "alive" has named session 9, so every copy is an error.
    const std::string bad = osc_test::packet([](osc::OutboundPacketStream &p) {
        p << osc::BeginMessage("/tuio/2Dcur") << "set" << 9 << 0.5f << 0.25f << 0.0f << 0.0f << 0.0f
          << osc::EndMessage;
    });
    // The received message points into the bytes of bad and copies nothing, so bad must live as
    // long as m.
    const osc::ReceivedMessage m{osc::ReceivedPacket(bad.data(), osc::osc_bundle_element_size_t(bad.size()))};
    const std::string unknown = "TUIO IO: Session ID (temporary object ID) unknown";
    for (int i = 0; i < 5000; ++i)
        tuio->on_osc_message(m, -1, -1);
    tuio->dispatch();
    EXPECT_EQ(capture.logged, std::vector<std::string>{unknown}) << "the first at once, the rest held";
    // At 5999 the second that began at 5000 is not over yet, so these 100 join the 4999 already
    // held.
    now += 999;
    for (int i = 0; i < 100; ++i)
        tuio->on_osc_message(m, -1, -1);
    tuio->dispatch();
    EXPECT_EQ(capture.logged.size(), 1u);
    now += 1;
    tuio->dispatch();  // the frame reports what the second held, without a new message
    tuio->dispatch();
    kro_set_log_sink(previous);
    // 5100 bad messages in all: one reported at once and 5099 held. The second record names one of
    // those itself and counts the other 5098. The last dispatch() finds nothing held and adds no
    // record.
    EXPECT_EQ(capture.logged, (std::vector<std::string>{unknown, unknown + " (and 5098 more malformed messages)"}));
    EXPECT_TRUE(capture.errors.empty());
}

// Session 6 has index 5 in a table of five taps, so its set is dropped without an error. Session 5
// has index 4, the last valid one, and supplies all five events.
TEST_F(OscDevices, ATapBeyondTheTableDrivesNothing)
{
    std::vector<std::string> errors;
    EXPECT_EQ(send({"/tuio/2Dcur siiiiii alive 1 2 3 4 5 6", "/tuio/2Dcur sifffff set 6 0.5 0.25 0 0 0",
                    "/tuio/2Dcur sifffff set 5 0.5 0.25 0 0 0"},
                   &errors)
                  .size(),
              5u);
    EXPECT_EQ(listener.touches.front().keyA, 4);
    EXPECT_TRUE(errors.empty());
}

TEST_F(OscDevices, EventNamesAndSuggestions)
{
    // The last letter picks the value in the order x, y, X, Y, m, so case matters: "Tap03_Y" is
    // the pair 3, 3. The pair -33, -33 means no event, as for tap 5 or a prefix in the wrong case.
    const struct {
        const char *text;
        int keyA, keyB;
    } cases[] = {{"2Dcur_Tap03_Y", 3, 3}, {"2Dcur_Tap00_x", 0, 0}, {"2Dcur_Tap04_m", 4, 4},
                 {"2Dcur_Tap05_x", -33, -33}, {"2dcur_Tap00_x", -33, -33}, {"", -33, -33}};
    for (const auto &c : cases) {
        // Starting at 0, a valid key, shows that a failed lookup overwrites both outputs and does
        // not leave them as they were.
        int a = 0, b = 0;
        tuio->text_to_event(c.text, a, b);
        EXPECT_EQ(std::make_pair(a, b), std::make_pair(c.keyA, c.keyB)) << c.text;
        if (c.keyA != -33) {
            EXPECT_EQ(tuio->event_to_text(c.keyA, c.keyB), c.text);
        }
    }
    EXPECT_EQ(tuio->event_to_text(-33, -33), "");
    EXPECT_EQ(tuio->event_to_text(5, 0), "");
    EXPECT_EQ(tuio->event_suggestions().size(), 25u);

    singleton_ref<kro_config> cfg;
    cfg->set_int("/io/tuio", "max_tap_count", 2);
    // A second device built with a count of 2 gives ten names. The value is the outer loop and the
    // tap the inner one.
    kro_iotuio two;
    EXPECT_EQ(two.event_suggestions(),
              (std::vector<std::string>{"2Dcur_Tap00_x", "2Dcur_Tap01_x", "2Dcur_Tap00_y", "2Dcur_Tap01_y",
                                        "2Dcur_Tap00_X", "2Dcur_Tap01_X", "2Dcur_Tap00_Y", "2Dcur_Tap01_Y",
                                        "2Dcur_Tap00_m", "2Dcur_Tap01_m"}));
}

TEST_F(OscDevices, TheTapCountIsClampedAndWrittenBack)
{
    singleton_ref<kro_config> cfg;
    // The count is held between 0 and 100, and the corrected number replaces the stored one:
    // 1000000 becomes 100 and gives 500 names, -5 becomes 0 and gives none.
    for (const auto &[stored, used] : {std::pair<int, int>{1000000, 100}, {-5, 0}, {100, 100}}) {
        cfg->set_int("/io/tuio", "max_tap_count", stored);
        kro_iotuio bounded;
        EXPECT_EQ(bounded.event_suggestions().size(), size_t(used) * 5) << stored;
        EXPECT_EQ(cfg->get_int("/io/tuio", "max_tap_count", -1), used) << stored;
    }
    cfg->set_int("/io/tuio", "max_tap_count", 5);
}

// The four integers come as frames, seconds, minutes, hours, each with its number in the second
// byte: 5 frames are sent as 1280. The hours value also carries the rate, so 2 hours with both
// rate bits set is 512 + 100663296 = 100663808.
TEST_F(OscDevices, MidiTimeCodeMessagesSetTheRateAndTheText)
{
    kro_playlist playlist;
    global_playlist = &playlist;
    global_iomidi = new kro_iomidi;
    // 02:03:04:05 at 30 fps: the rate in bits 25 and 26 of the hours value.
    send({"/kro/midi iiii " + std::to_string(5 << 8) + " " + std::to_string(4 << 8) + " " + std::to_string(3 << 8) +
          " " + std::to_string((2 << 8) | (3 << 25))});
    EXPECT_EQ(global_iomidi->get_mtc_rate(), mtc_rate_30);
    EXPECT_EQ(playlist.timecode_text(), "02:03:04:05");
    // Three values are no time code.
    send({"/kro/midi iii 1 2 3"});
    EXPECT_EQ(playlist.timecode_text(), "02:03:04:05");
    // The global is cleared before the delete, so nothing can find the device through it while its
    // destructor runs. The playlist is a local, so its global must be cleared before the test ends
    // too.
    kro_iomidi *gone = global_iomidi;
    global_iomidi = nullptr;
    delete gone;
    global_playlist = nullptr;
}
