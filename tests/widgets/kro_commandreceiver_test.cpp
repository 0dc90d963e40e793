/*
 * Checks a command receiver that holds values back until none has come for its delay, then sends
 * its target one command with the last of them. Time is driven by hand: a test sets show_clock_ms,
 * hands in values through set_value or as OSC messages, and calls frame(), whose update() lets the
 * receiver act on the clock. The target is a widget that records its commands, so their number and
 * arguments can be compared. The clock is shared state, so the fixture saves it and puts it back.
 */
#include "widgets/kro_commandreceiver.h"

#include <memory>
#include <vector>

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include "core/kro_framestate.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_widgetregistry.h"

namespace {

struct command_log : kro_widget {
    struct entry {
        float code, value, value2, origin;
    };
    std::vector<entry> seen;
    int get_type_code() override { return 1000; }
    void command(float code, float value, float value2, float origin) override
    {
        seen.push_back({code, value, value2, origin});
    }
};

class DelayedReceiver : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        saved_clock = show_clock_ms.load();
        log.reset(new command_log);
        // The log is made first because the receiver's target points to it; 3 is the code the
        // commands will carry.
        receiver.reset(new kro_commandreceiver_delayed(500));
        receiver->set_command_target(kro_wptr<kro_widget>(log.get()), 3);
    }
    void TearDown() override
    {
        receiver.reset();
        log.reset();
        show_clock_ms = saved_clock;
        widget_test::TearDown();
    }
    // One frame at show clock t.
    void frame(int t)
    {
        show_clock_ms = t;
        receiver->update();
    }
    // The C++ type of each argument decides its OSC type, hence the int32_t and float at the
    // calls. With no arguments the message is empty.
    template <class... A>
    bool send_osc(A... args)
    {
        char buffer[256];
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginMessage("/kro/editor/add");
        ((out << args), ...);
        out << osc::EndMessage;
        osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
        osc::ReceivedMessage message(packet);
        return receiver->receive_osc(message, wxString());
    }

    std::unique_ptr<command_log> log;
    std::unique_ptr<kro_commandreceiver_delayed> receiver;
    int saved_clock = 0;
};

TEST_F(DelayedReceiver, QuietTimeLeadsToOneCommandWithTheLastRawValue)
{
    EXPECT_TRUE(widget_registry->in_update_set(receiver.get()));
    const float values[] = {3, 5, 7};
    for (int k = 0; k < 3; ++k) {
        show_clock_ms = 1000 + 100 * k;
        // Each value starts the wait afresh. The last one comes at 1200, so nothing may be sent
        // until the clock is past 1700.
        receiver->set_value(values[k]);
        frame(1000 + 100 * k);
    }
    EXPECT_TRUE(log->seen.empty());
    EXPECT_FLOAT_EQ(receiver->get_value(), 0.0f);  // nothing taken yet
    // The frame at 1720 is the first past 1700; those at 1760 and 1800 show that the command is
    // not repeated.
    for (int t = 1240; t <= 1800; t += 40)
        frame(t);
    ASSERT_EQ(log->seen.size(), 1u);
    EXPECT_FLOAT_EQ(log->seen[0].code, 3);
    EXPECT_FLOAT_EQ(log->seen[0].value, 7);
    EXPECT_FLOAT_EQ(log->seen[0].origin, 4);
    EXPECT_FLOAT_EQ(receiver->get_value(), 1.0f);  // clamped
}

TEST_F(DelayedReceiver, FiresOnTheFirstFrameBeyondTheDelay)
{
    show_clock_ms = 1000;
    receiver->set_value(0.5f);
    int fired_at = -1;
    for (int k = 0; k <= 20 && fired_at < 0; ++k) {
        frame(1000 + 40 * k);
        if (!log->seen.empty())
            fired_at = 1000 + 40 * k;
    }
    // The frame at 1480 is 480 ms after the value, the one at 1520 is 520 ms after it.
    EXPECT_EQ(fired_at, 1520);

    // Exactly the delay is not enough; a clock that went back keeps waiting.
    show_clock_ms = 3000;
    receiver->set_value(0.25f);
    frame(3500);
    frame(2000);
    EXPECT_TRUE(receiver->is_pending());
    frame(3501);
    EXPECT_FALSE(receiver->is_pending());
    EXPECT_EQ(log->seen.size(), 2u);
}

TEST_F(DelayedReceiver, RemoteInput)
{
    show_clock_ms = 100;
    EXPECT_TRUE(send_osc());
    EXPECT_FALSE(send_osc("text"));
    EXPECT_TRUE(send_osc(int32_t(2)));
    EXPECT_FALSE(send_osc("text"));
    // The refused text has not displaced the waiting 2, which goes out now, 600 ms after it came.
    frame(700);
    ASSERT_EQ(log->seen.size(), 1u);
    EXPECT_FLOAT_EQ(log->seen[0].value, 2.0f);
    EXPECT_TRUE(send_osc(0.25f));
    frame(1300);
    ASSERT_EQ(log->seen.size(), 2u);
    EXPECT_FLOAT_EQ(log->seen[1].value, 0.25f);

    // Without a target only the value is taken.
    receiver->set_command_target(kro_wptr<kro_widget>(), 0);
    receiver->set_value(0.6f);
    frame(2000);
    EXPECT_FLOAT_EQ(receiver->get_value(), 0.6f);
    EXPECT_EQ(log->seen.size(), 2u);
}

}  // namespace
