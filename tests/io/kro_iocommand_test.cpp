// Event command texts: parsing, device lookup, and the form that forwarding writes.
#include "io/kro_iobase.h"

#include "io/kro_iomidi.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"

namespace {

// A fresh MIDI device and listener serve each test. The tests read results from the listener
// rather than from the device, so they cover the whole path from command text to delivered event.
class IoCommand : public io_test {
protected:
    void SetUp() override
    {
        io_test::SetUp();
        midi = std::make_unique<kro_iomidi>();
        midi->add_listener(&listener);
    }
    void TearDown() override
    {
        // The device goes first, while the listener it points to is still alive. Left to member
        // destruction, listener would die before midi, because it is declared later.
        midi.reset();
        io_test::TearDown();
    }
    // What the command list posted to the MIDI device, and what it reported.
    std::vector<t_delivered> run(const std::string &text, std::vector<std::string> &errors)
    {
        // Both stored values return to a fixed start, so a row does not inherit error state from
        // the row before it.
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_string("/stability/", "lasterror", "noerror");
        kro_test::error_capture capture;
        kro_log_sink *previous = kro_set_log_sink(&capture);
        // Commands only queue their events, and dispatch() below delivers them, so the listener is
        // cleared in between. The capture sink is in place for this call alone.
        io_simulate_commands(text);
        kro_set_log_sink(previous);
        errors = capture.errors;
        listener.events.clear();
        midi->dispatch();
        return listener.events;
    }
    std::unique_ptr<kro_iomidi> midi;
    recording_listener listener;
};

}  // namespace

// An expected event reads keyA, keyB, value, type, device. A missing value counts as 0, but text
// that is not wholly a number, or overflows like 1e999, is an error. An empty command between two
// commas reports too few arguments and the next command still runs, while blanks after the last
// comma are ignored.
TEST_F(IoCommand, CommandListsPostTheirEvents)
{
    const std::string no_value = "simulate event: cannot read value";
    const std::string too_short = "simulate event: not enough arguments";
    struct {
        const char *text;
        std::vector<t_delivered> posted;
        std::vector<std::string> errors;
    } cases[] = {
        {"midi 1/7 0.5", {{1, 7, 0.5f, 1, 3}}, {}},
        {"Midi 1/7 0.500000 increment", {{1, 7, 0.5f, 2, 3}}, {}},
        {"MIDI 1/7 1 DECREMENT extra words", {{1, 7, 1, 3, 3}}, {}},
        {"midi 1/7 0.25 fix", {{1, 7, 0.25f, 1, 3}}, {}},
        {"midi\t1/7", {{1, 7, 0, 1, 3}}, {}},
        {"midi 1/7 Increment", {}, {no_value}},
        {"midi 1/7 0.5x", {}, {no_value}},
        {"midi 1/7 1e999", {}, {no_value}},
        {"lights 1 Increment", {}, {no_value}},  // the value is read before the device
        {"midi 1/7 0.5, midi 2/3 1", {{1, 7, 0.5f, 1, 3}, {2, 3, 1, 1, 3}}, {}},
        {"midi 1/7 0.5,,midi 2/3 1", {{1, 7, 0.5f, 1, 3}, {2, 3, 1, 1, 3}}, {too_short}},
        {"midi 1/7 0.5,", {{1, 7, 0.5f, 1, 3}}, {}},
        {"midi 1/7 0.5, ", {{1, 7, 0.5f, 1, 3}}, {}},
        {"midi 1/7 0.5 ,\t ", {{1, 7, 0.5f, 1, 3}}, {}},
        {"", {}, {}},
        {"lights 1 1", {}, {"simulate event: cannot read receiver lights"}},
        {"midi 1/x 1", {}, {"simulate event: cannot read event, copy/paste from I/O panel"}},
        {"midi --/-- 1", {}, {"simulate event: cannot read event, copy/paste from I/O panel"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> errors;
        EXPECT_EQ(run(c.text, errors), c.posted) << c.text;
        EXPECT_EQ(errors, c.errors) << c.text;
    }
}

// Quotes keep a name with a blank together as one argument, so "system start" leads back to keys
// 0/1.
TEST_F(IoCommand, ForwardedEventsReadBackEvenWithBlanksInTheirName)
{
    test_device device;
    recording_listener heard;
    device.add_listener(&heard);
    struct {
        int keyA, keyB;
        float value;
        int type;
        const char *command;
    } cases[] = {
        {0, 1, 1, 1, "TestDev \"system start\" 1.000000 fix"},
        {1, 7, 0.5f, 2, "TestDev 1/7 0.500000 increment"},
        {2, 9, 0.25f, 3, "TestDev 2/9 0.250000 decrement"},
        {2, 9, 0.25f, 7, "TestDev 2/9 0.250000 none"},
    };
    for (const auto &c : cases) {
        const std::string command =
            io_event_command(device.device_name(), device.event_to_text(c.keyA, c.keyB), c.value, c.type);
        EXPECT_EQ(command, c.command);
        heard.events.clear();
        io_simulate_commands(command);
        device.dispatch();
        // Type 7 is written as none, which reads back as a plain value, type 1. The other types
        // survive the round trip.
        const int type = c.type == 7 ? 1 : c.type;
        EXPECT_EQ(heard.events, (std::vector<t_delivered>{{c.keyA, c.keyB, c.value, type, 9}})) << command;
    }
    // heard is destroyed before device, so the device has to drop its pointer here.
    device.remove_listener(&heard);
}
