/*
 * Drives a widget from outside in two ways: condition texts that send a code to a target widget,
 * and OSC messages that set its value. update() evaluates a condition against value and millis,
 * and the receiving probe stores what arrives in commands. The millis clock is static in
 * kro_widget, so tests that move it set it back to 0. For OSC, send_osc encodes a real message and
 * returns what receive_osc answers.
 */
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include "kro_widget_fixture.h"

using WidgetConditions = widget_test;

TEST_F(WidgetConditions, OneShotFiresOnceAndTheNextIsEvaluatedInTheSameFrame)
{
    probe_widget w, receiver;
    kro_wptr<kro_widget> to(&receiver);
    w.add_condition("value>=0.5", to, 7, true);
    w.add_condition("value>0.4", to, 8, true);
    EXPECT_TRUE(widget_registry->in_update_set(&w));
    w.set_value(0.5f);
    // One pass must deliver both codes: 0.5 meets >=0.5 and >0.4, so removing the first one-shot
    // must not make the pass skip the second.
    w.update();
    ASSERT_EQ(receiver.commands.size(), 2u);
    EXPECT_EQ(receiver.commands[0], (std::array<float, 4>{7, 0, 0, 0}));
    EXPECT_EQ(receiver.commands[1], (std::array<float, 4>{8, 0, 0, 0}));
    EXPECT_EQ(w.condition_count(), 0u);
    w.update();
    EXPECT_EQ(receiver.commands.size(), 2u);
}

TEST_F(WidgetConditions, ComparisonTable)
{
    struct {
        const char *text;
        float value;
        double millis;
        bool holds;
    } cases[] = {
        {"value==0.3", 0.300004f, 0, true},
        {"value==0.3", 0.30002f, 0, false},
        {"value>1", 1.0f, 0, false},
        {"value<0.5", 0.4f, 0, true},
        {"value<0.5", 0.5f, 0, false},
        {"value<=0.5", 0.5f, 0, true},
        {"value>=0.5", 0.49f, 0, false},
        {"millis>=10000", 0, 10000, true},
        {"millis>=10000", 0, 9999, false},
        // Splits at the last operator that leaves a right side: (value<millis) < 5.
        {"value<millis<5", 0.1f, 1, true},
        {"VALUE>0", 0.5f, 0, false},  // the parser's names are case-sensitive
        {"value", 1.0f, 0, false},    // no operator: never holds
    };
    capture_log log;
    for (const auto &c : cases) {
        probe_widget w, receiver;
        w.add_condition(c.text, kro_wptr<kro_widget>(&receiver), 1, false);
        w.kro_widget::set_value(c.value);
        kro_widget::condition_millis = c.millis;
        w.update();
        EXPECT_EQ(!receiver.commands.empty(), c.holds) << c.text;
        // The one-shot flag is false here, so the condition stays whether or not it held.
        EXPECT_EQ(w.condition_count(), 1u);
    }
    kro_widget::condition_millis = 0;
}

TEST_F(WidgetConditions, RepeatsEveryFrameWhileItHolds)
{
    probe_widget w, receiver;
    w.add_condition("millis>=10000", kro_wptr<kro_widget>(&receiver), 3, false);
    // 9960 misses the limit and the other three times meet it, hence three commands. The passes
    // reach w because add_condition put it in the update set.
    for (double t : {9960.0, 10000.0, 10040.0, 10080.0}) {
        kro_widget::condition_millis = t;
        widget_registry->frame_pass();
    }
    kro_widget::condition_millis = 0;
    EXPECT_EQ(receiver.commands.size(), 3u);
}

TEST_F(WidgetConditions, ParserErrorsAreReportedAndNeverHold)
{
    probe_widget w, receiver;
    w.add_condition("nosuchvar>1", kro_wptr<kro_widget>(&receiver), 1, true);
    // Installed after add_condition, so the record found below comes from evaluating the text, not
    // from adding it. The one-shot stays because it never held.
    capture_log log;
    w.update();
    EXPECT_TRUE(receiver.commands.empty());
    EXPECT_EQ(w.condition_count(), 1u);
    EXPECT_TRUE(log.contains("error in kro_widget::evaluate_conditional_callback: "));
}

TEST_F(WidgetConditions, NullTargetStillRemovesAOneShot)
{
    probe_widget w;
    w.add_condition("value<1", kro_wptr<kro_widget>(), 1, true);
    w.update();
    EXPECT_EQ(w.condition_count(), 0u);
    // Clearing an already empty list changes nothing, and losing its last condition does not take
    // the widget out of the update set.
    w.clear_conditions();
    EXPECT_EQ(w.condition_count(), 0u);
    EXPECT_TRUE(widget_registry->in_update_set(&w));
}

namespace {
// Builds an OSC message and hands it to the widget.
template <class... A>
bool send_osc(kro_widget &w, const wxString &rest, A... args)
{
    char buffer[256];
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    // With no args the fold below expands to nothing, which gives a message without arguments.
    out << osc::BeginMessage("/kro/test");
    ((out << args), ...);
    out << osc::EndMessage;
    // Packet and message read from buffer in place, so it must outlive receive_osc.
    osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
    osc::ReceivedMessage message(packet);
    return w.receive_osc(message, rest);
}
}  // namespace

TEST_F(WidgetConditions, OscArgumentTable)
{
    probe_widget w(3), receiver;
    w.set_command_target(kro_wptr<kro_widget>(&receiver), 42);

    // Without an argument the value becomes 1 but no command goes out, unlike the float and
    // integer cases below.
    EXPECT_TRUE(send_osc(w, ""));
    EXPECT_FLOAT_EQ(w.get_value(), 1);
    EXPECT_TRUE(receiver.commands.empty());

    EXPECT_TRUE(send_osc(w, "", 0.75f));
    EXPECT_FLOAT_EQ(w.get_value(), 0.75f);
    ASSERT_EQ(receiver.commands.size(), 1u);
    EXPECT_EQ(receiver.commands[0], (std::array<float, 4>{42, 0.75f, 0, 4}));

    EXPECT_TRUE(send_osc(w, "", static_cast<osc::int32>(3)));
    EXPECT_EQ(receiver.commands.back(), (std::array<float, 4>{42, 1, 0, 4}));

    EXPECT_FALSE(send_osc(w, "", "text"));
    EXPECT_EQ(receiver.commands.size(), 2u);

    // A NaN is refused as a text is: the value stays, nobody is told.
    EXPECT_FALSE(send_osc(w, "", std::numeric_limits<float>::quiet_NaN()));
    // The address rest makes the second argument count, so the valid 0.9 in front does not save
    // the message.
    EXPECT_FALSE(send_osc(w, "speed", 0.9f, -std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FLOAT_EQ(w.get_value(), 1);
    EXPECT_EQ(receiver.commands.size(), 2u);

    // With an address rest the second argument counts.
    EXPECT_TRUE(send_osc(w, "speed", 0.9f, 0.2f));
    EXPECT_FLOAT_EQ(w.get_value(), 0.2f);
    EXPECT_FALSE(send_osc(w, "speed", 0.9f));  // there is no second argument
    EXPECT_FLOAT_EQ(w.get_value(), 0.2f);
}
