// The MIDI device against a port table of the test's own: named inputs and
// outputs, scripted messages, read errors and every written word.
#include "io/kro_iomidi.h"

#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "audio/kro_linksunten.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"
#include "playlist/kro_playlist.h"

namespace {

// Runs the MIDI device against ports that exist only in memory. A test describes the ports and
// settings, calls start(), and queues messages with script(); the device's thread takes them
// through poll() and read(), and delivered() waits until the queues are empty, dispatches and
// returns the events. Opened and closed ports, filters and written words are recorded in the
// fake_midi that test and port table share, so they can still be checked after the device is gone.
// Time code and clock messages show their effect in the playlist, the show clock hook and the
// analyser panel instead.
struct fake_port {
    std::string name;
    bool input = false, output = false;
    bool fails_to_open = false;
    bool no_info = false;
};

// Shared by the test and the table the device owns.
struct fake_midi {
    // Guards pending, which the test fills while the device's thread empties it.
    std::mutex lock;
    std::vector<fake_port> ports;
    int init_result = 0;
    // Scripted input of each opened input (by device number): a message
    // with its time stamp, or a read error when error is set.
    struct scripted {
        uint32_t message, timestamp;
        bool error = false;
    };
    // Keyed by device number. Looking up a number without a queue creates an empty one, so even
    // poll() changes the map and needs the lock.
    std::map<int, std::deque<scripted>> pending;
    std::vector<int> opened_inputs, opened_outputs, closed;
    std::map<int, int32_t> filters;
    std::vector<int> input_buffer_sizes;
    // Device number and word of every write.
    std::vector<std::pair<int, uint32_t>> written;
    // What every write returns. The word is recorded in either case, so a failing write is still
    // visible in written.
    int write_result = 0;
    bool terminated = false;

    void script(int device, uint32_t message, uint32_t timestamp = 0, bool error = false)
    {
        std::lock_guard<std::mutex> hold(lock);
        pending[device].push_back({message, timestamp, error});
    }
    // True once all queues are empty. The message taken last may still be in the reader's hands,
    // which is why delivered() waits a little longer.
    bool drained()
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto &p : pending)
            if (!p.second.empty())
                return false;
        return true;
    }
};

class fake_ports : public kro_midiports {
public:
    explicit fake_ports(std::shared_ptr<fake_midi> state) : m(std::move(state)) {}
    int initialize() override { return m->init_result; }
    int count() override { return int(m->ports.size()); }
    bool info(int device, kro_midi_port_info &port) override
    {
        const fake_port &p = m->ports.at(size_t(device));
        // Stands for a port that the library counts but cannot describe; port is left untouched.
        if (p.no_info)
            return false;
        port = {p.name, p.input, p.output};
        return true;
    }
    int open_input(int device, int buffer_size, stream &opened) override
    {
        // A port that fails to open is left out of the opened list, and the caller's stream is not
        // set.
        if (m->ports[size_t(device)].fails_to_open)
            return -10000;
        m->opened_inputs.push_back(device);
        m->input_buffer_sizes.push_back(buffer_size);
        opened = id(device);
        return 0;
    }
    int open_output(int device, int, int, stream &opened) override
    {
        if (m->ports[size_t(device)].fails_to_open)
            return -10000;
        m->opened_outputs.push_back(device);
        opened = id(device);
        return 0;
    }
    int set_filter(stream port, int32_t filter) override
    {
        m->filters[device(port)] = filter;
        return 0;
    }
    int poll(stream port) override
    {
        std::lock_guard<std::mutex> hold(m->lock);
        // A scripted error counts as waiting input too, otherwise read() would not be called to
        // report it.
        return m->pending[device(port)].empty() ? 0 : 1;
    }
    // Hands over one entry a call: 1 for a message, 0 for an empty queue, -9999 for a scripted
    // error. The error entry is removed as well, so the next call goes on with what follows it.
    int read(stream port, uint32_t &message, uint32_t &timestamp) override
    {
        std::lock_guard<std::mutex> hold(m->lock);
        auto &queue = m->pending[device(port)];
        if (queue.empty())
            return 0;
        const fake_midi::scripted next = queue.front();
        queue.pop_front();
        if (next.error)
            return -9999;
        message = next.message;
        timestamp = next.timestamp;
        return 1;
    }
    int write_short(stream port, uint32_t, uint32_t message) override
    {
        m->written.emplace_back(device(port), message);
        return m->write_result;
    }
    int close(stream port) override
    {
        m->closed.push_back(device(port));
        return 0;
    }
    int terminate() override
    {
        m->terminated = true;
        return 0;
    }

private:
    // A stream is the device number plus one in the form of a pointer, so that device 0 does not
    // become a null stream; device() takes the one off again. Input and output of one port
    // therefore share the same value.
    static stream id(int device) { return reinterpret_cast<stream>(intptr_t(device + 1)); }
    static int device(stream port) { return int(reinterpret_cast<intptr_t>(port)) - 1; }
    std::shared_ptr<fake_midi> m;
};

struct log_capture : kro_log_sink {
    // The device's thread may log while the test reads the lines.
    std::mutex mutex;
    std::vector<std::string> lines, errors;
    void write(kro_log_level level, const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        (level == kro_log_level::error ? errors : lines).push_back(text);
    }
    void flush() override {}
};

// Packs a short message with the status in the lowest byte: word(0xB0, 7, 127) is 0x7F07B0.
uint32_t word(int status, int data1 = 0, int data2 = 0) { return uint32_t(status | data1 << 8 | data2 << 16); }

class IoMidi : public io_test {
protected:
    void SetUp() override
    {
        io_test::SetUp();
        cfg->remove_section("/io/midi/");
        cfg->remove_section("/io/midi/devices/");
        // An output is listed by its name with " (output)" added. The settings and ports made here
        // are defaults: a test may change them until it calls start().
        cfg->set_string_array("/io/midi/devices/", "active_midi_devices", {"Pads", "Faders (output)"});
        fake = std::make_shared<fake_midi>();
        fake->ports = {{"Pads", true, false}, {"Faders", false, true}, {"Other", true, false}};
        previous_sink = kro_set_log_sink(&log);
        saved_hooks = midi_hooks;
        // Collects the milliseconds instead of moving the real show clock.
        midi_hooks.add_to_show_clock = [this](int ms) { clock_steps.push_back(ms); };
        playlist = std::make_unique<kro_playlist>();
        global_playlist = playlist.get();
    }
    void TearDown() override
    {
        // The device goes first, because its thread and destructor may still use the hooks, the
        // log sink and the playlist taken away below.
        midi.reset();
        global_playlist = nullptr;
        playlist.reset();
        midi_hooks = saved_hooks;
        kro_set_log_sink(previous_sink);
        io_test::TearDown();
    }
    void start()
    {
        midi = std::make_unique<kro_iomidi>(std::make_unique<fake_ports>(fake));
        midi->add_listener(&listener);
    }
    // The events that the scripted input posted, once the thread read it all.
    std::vector<t_delivered> delivered()
    {
        // Waits in steps of 1 ms, at most 2000 of them, so a reader that has stopped fails the
        // test instead of hanging it.
        for (int i = 0; i < 2000 && !fake->drained(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(fake->drained());
        // The message read last is handled within the same round.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        listener.events.clear();
        midi->dispatch();
        return listener.events;
    }
    std::vector<t_delivered> post(std::initializer_list<uint32_t> words)
    {
        // Everything goes to device 0, which is "Pads" in the default ports.
        for (uint32_t w : words)
            fake->script(0, w);
        return delivered();
    }
    std::vector<std::string> errors()
    {
        // Returns a copy made under the lock, so the caller can compare it while logging goes on.
        std::lock_guard<std::mutex> guard(log.mutex);
        return log.errors;
    }

    std::shared_ptr<fake_midi> fake;
    std::unique_ptr<kro_iomidi> midi;
    recording_listener listener;
    log_capture log;
    kro_log_sink *previous_sink = nullptr;
    kro_midi_hooks saved_hooks;
    std::vector<int> clock_steps;
    std::unique_ptr<kro_playlist> playlist;
};

}  // namespace

TEST_F(IoMidi, ControlChangesAndNotesPostTheirScaledValue)
{
    start();
    ASSERT_TRUE(midi->thread_running());
    // A data byte is scaled by 0.00787401, a little under 1/127, so 127 gives 0.99999928 and not
    // quite 1.
    EXPECT_EQ(post({word(0xB0, 7, 127)}), (std::vector<t_delivered>{{0, 7, 0.99999928f, 1, 3}}));
    EXPECT_EQ(post({word(0xB0, 7, 0)}), (std::vector<t_delivered>{{0, 7, 0.0f, 1, 3}}));
    EXPECT_EQ(post({word(0xB0, 7, 64)}), (std::vector<t_delivered>{{0, 7, 0.50393665f, 1, 3}}));
    EXPECT_EQ(post({word(0x99, 60, 100)}), (std::vector<t_delivered>{{9, 60, 100 * 0.00787401f, 1, 3}}));
    // A note off posts its release velocity, not 0; translate_note_on_off changes that.
    EXPECT_EQ(post({word(0x89, 60, 30)}), (std::vector<t_delivered>{{9, 60, 30 * 0.00787401f, 1, 3}}));
    // Increment and decrement carry the number in their second byte.
    EXPECT_EQ(post({word(0xB0, 96, 5)}), (std::vector<t_delivered>{{0, 5, 0.0f, 2, 3}}));
    EXPECT_EQ(post({word(0x92, 97, 40)}), (std::vector<t_delivered>{{2, 40, 0.0f, 3, 3}}));
    // A program change has no second data byte: the program becomes keyB and the value is 0.
    EXPECT_EQ(post({word(0xC3, 12)}), (std::vector<t_delivered>{{3, 12, 0.0f, 1, 3}}));
    // For pitch bend the first data byte becomes keyB and only the second one makes the value.
    EXPECT_EQ(post({word(0xE1, 5, 64)}), (std::vector<t_delivered>{{1, 5, 64 * 0.00787401f, 1, 3}}));
    // System messages carry no channel, so the low half of the status serves as keyA: 0xFB gives
    // 11 and 0xFC gives 12.
    EXPECT_EQ(post({word(0xFB), word(0xFC)}),
              (std::vector<t_delivered>{{11, 0, 0.0f, 1, 3}, {12, 0, 0.0f, 1, 3}}));
    // A note and a controller of one number and channel share the pair; the
    // latest value wins until the frame.
    EXPECT_EQ(post({word(0x90, 20, 127), word(0xB0, 20, 0)}), (std::vector<t_delivered>{{0, 20, 0.0f, 1, 3}}));
    // The later pieces of a System Exclusive message post nothing.
    EXPECT_TRUE(post({0x03020100u, 0x00F70706u}).empty());
    EXPECT_EQ(fake->filters[0], 0xE600);
}

TEST_F(IoMidi, AMessageWithADataByteOfTheTopBitPostsNothing)
{
    start();
    // What a faulty port handed over (fuzz/corpus/kro_fuzz_midi/data_byte_top_bit.bin): no
    // number past 127, no value past 1; the next good message still posts.
    EXPECT_TRUE(post({word(0xFF, 0xFF, 0xFF), word(0xB0, 7, 200), word(0x91, 200, 10), word(0xE2, 0x80, 0)}).empty());
    EXPECT_EQ(post({word(0xB0, 7, 127)}), (std::vector<t_delivered>{{0, 7, 0.99999928f, 1, 3}}));
}

TEST_F(IoMidi, ALongRoundStillLeavesTheLastValueOfEachPair)
{
    start();
    {
        // All queued before the thread looks: one round reads more messages
        // than one post of a round takes.
        std::lock_guard<std::mutex> hold(fake->lock);
        fake->pending[0].push_back({word(0xB5, 8, 64), 0});  // the only one of its pair
        for (int i = 0; i < 2500; ++i)
            fake->pending[0].push_back({word(0xB0 | (i % 3), 7, (i * 5) % 128), 0});
        fake->pending[0].push_back({word(0xB1, 7, 127), 0});
    }
    // The last message on channel 0 is i = 2499 with 12495 % 128 = 79, on channel 2 it is i = 2498
    // with 74, and on channel 1 the extra 127 comes after the loop. The pair 5/8, queued first,
    // must not be pushed out by the 2500 messages behind it.
    EXPECT_EQ(delivered(), (std::vector<t_delivered>{{0, 7, ((2499 * 5) % 128) * 0.00787401f, 1, 3},
                                                   {1, 7, 0.99999928f, 1, 3},
                                                   {2, 7, ((2498 * 5) % 128) * 0.00787401f, 1, 3},
                                                   {5, 8, 64 * 0.00787401f, 1, 3}}));
}

TEST_F(IoMidi, TranslatedNotesAreOnAndOff)
{
    cfg->set_bool("/io/midi/", "translate_note_on_off", true);
    start();
    // With translation on, the kind of message alone decides: velocity 0 still gives 1, and a note
    // off with velocity 99 gives 0.
    EXPECT_EQ(post({word(0x90, 60, 0)}), (std::vector<t_delivered>{{0, 60, 1.0f, 1, 3}}));
    EXPECT_EQ(post({word(0x80, 60, 99)}), (std::vector<t_delivered>{{0, 60, 0.0f, 1, 3}}));
}

TEST_F(IoMidi, PortsAreChosenByExactNameAndReadErrorsAreReported)
{
    fake->ports = {{"Pads", true, true},
                   {"pads", true, false},
                   {"Broken", true, true, true},
                   {"X", false, false, false, true},
                   {"Faders", true, true}};
    cfg->set_string_array("/io/midi/devices/", "active_midi_devices", {"Pads", "Broken", "Faders (output)"});
    cfg->set_int("/io/midi/devices/", "inputbuffersize", 1000000);
    start();
    // Ports 0 and 4 can do both directions, and one matching entry opens both, with or without the
    // " (output)" ending. "pads" differs in case and stays closed.
    EXPECT_EQ(fake->opened_inputs, (std::vector<int>{0, 4}));
    EXPECT_EQ(fake->opened_outputs, (std::vector<int>{0, 4}));
    EXPECT_EQ(fake->input_buffer_sizes, (std::vector<int>{65536, 65536}));
    // The limited size is also written back to the settings.
    EXPECT_EQ(cfg->get_int("/io/midi/devices/", "inputbuffersize", 0), 65536);
    // Each output opened greets the outputs opened so far with CC 85 = 63.
    const uint32_t hello = word(0xB0, 85, 63);
    // Port 0 is greeted when it opens and again when port 4 opens, hence three writes.
    EXPECT_EQ(fake->written, (std::vector<std::pair<int, uint32_t>>{{0, hello}, {0, hello}, {4, hello}}));
    {
        // Held only within this block: errors() below locks the same mutex, which is not
        // recursive, and the device's thread needs it to log.
        std::lock_guard<std::mutex> guard(log.mutex);
        const auto has = [&](const std::string &line) {
            return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
        };
        EXPECT_TRUE(has("kro_iomidi::kro_iomidi: not selected: pads"));
        EXPECT_TRUE(has("kro_iomidi::kro_iomidi: cannot open midi out device Broken"));
        EXPECT_TRUE(has("kro_iomidi::kro_iomidi: cannot open midi input device Broken"));
        EXPECT_TRUE(has("kro_iomidi::kro_iomidi warning: device with no info"));
    }
    // Read errors are reported and reading goes on, on every input.
    fake->script(0, 0, 0, true);
    fake->script(4, word(0xB1, 3, 127));
    EXPECT_EQ(delivered(), (std::vector<t_delivered>{{1, 3, 0.99999928f, 1, 3}}));
    EXPECT_EQ(errors(), (std::vector<std::string>{"io warning: midi error ( overflow? )"}));

    midi.reset();
    // Inputs and outputs are closed in two passes, each in reverse order of opening. Both
    // directions of a port share one number here, so 4, 0 appears twice.
    EXPECT_EQ(fake->closed, (std::vector<int>{4, 0, 4, 0}));
    EXPECT_TRUE(fake->terminated);
}

TEST_F(IoMidi, WithoutInputsThereIsNoThreadButSendingWorks)
{
    cfg->set_string_array("/io/midi/devices/", "active_midi_devices", {"Faders (output)"});
    start();
    EXPECT_FALSE(midi->thread_running());
    // Drops the greeting written when the output was opened.
    fake->written.clear();
    EXPECT_TRUE(midi->send(0, 7, 1.0f));
    EXPECT_TRUE(midi->send(2, 10, 0.5f));
    EXPECT_TRUE(midi->send(0, 7, 0.999f));
    // The value is multiplied by 127 and cut, not rounded: 0.5 gives 63 (0x3F) and 0.999 gives 126
    // (0x7E). The number is the middle byte and the channel the low half of the status.
    EXPECT_EQ(fake->written, (std::vector<std::pair<int, uint32_t>>{
                                 {1, 0x7F07B0u}, {1, 0x3F0AB2u}, {1, 0x7E07B0u}}));
    // Numbers out of range are clamped: a control change always, never
    // another kind of message (channel -1 would be 0xFF, System Reset).
    fake->written.clear();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(midi->send(-1, 7, 0.5f));
    EXPECT_TRUE(midi->send(16, 300, 2.0f));
    EXPECT_TRUE(midi->send(3, -5, -1.0f));
    EXPECT_TRUE(midi->send(0, 7, nan));
    // io_send_midi is a free function and finds the device through this pointer, which is cleared
    // again before the device is destroyed.
    global_iomidi = midi.get();
    EXPECT_TRUE(io_send_midi(-1e300, 1e300, -1, 0.5));
    global_iomidi = nullptr;
    // Channel -1 becomes 0 and 16 becomes 15 (0xBF), number 300 becomes 127 and -5 becomes 0,
    // value 2.0 becomes 127, and both -1.0 and NaN become 0. The huge doubles are limited in the
    // same way and end as channel 0, number 127.
    EXPECT_EQ(fake->written, (std::vector<std::pair<int, uint32_t>>{
                                 {1, 0x3F07B0u}, {1, 0x7F7FBFu}, {1, 0x0000B3u}, {1, 0x0007B0u}, {1, 0x3F7FB0u}}));
    fake->write_result = -9998;
    EXPECT_FALSE(midi->send(0, 7, 1.0f));
    EXPECT_EQ(errors(), (std::vector<std::string>{"Send MIDI: Portaudio Error Code -9998"}));
}

TEST_F(IoMidi, FailedLibraryOrNoOutputsMeansSendsFail)
{
    // When the library fails to start, no port is opened; the device still exists, and each send
    // is refused with an error.
    fake->init_result = -1;
    start();
    EXPECT_FALSE(midi->thread_running());
    EXPECT_TRUE(fake->opened_inputs.empty());
    EXPECT_FALSE(midi->send(0, 7, 1.0f));
    EXPECT_EQ(errors(), (std::vector<std::string>{"Send MIDI: No Midi Out Device"}));
    EXPECT_TRUE(fake->written.empty());
}

TEST_F(IoMidi, PortListNamesOutputs)
{
    fake->ports = {{"Pads", true, false}, {"Faders", false, true}, {"", true, false}, {"X", true, false, false, true}};
    fake_ports ports(fake);
    // Each port keeps its place in the list: one without a name and one without info both appear
    // as an empty string.
    EXPECT_EQ(iomidi_list_devices(ports), (std::vector<std::string>{"Pads", "Faders (output)", "", ""}));
}

TEST_F(IoMidi, EventTexts)
{
    start();
    // Empty parts between slashes are skipped, but exactly two whole numbers must remain. Anything
    // else gives -33/-33, the pair that prints as "--/--"; "3/6x" is refused, not cut to 3/6.
    const struct {
        const char *text;
        int keyA, keyB;
    } cases[] = {{"3/64", 3, 64}, {"0/60", 0, 60}, {"//3//64/", 3, 64}, {"3/64/1", -33, -33},
                 {"3", -33, -33}, {"a/64", -33, -33}, {"3/6x", -33, -33}, {"--/--", -33, -33}};
    for (const auto &c : cases) {
        // Starting from 0 shows that a refused text really writes -33 to both.
        int a = 0, b = 0;
        midi->text_to_event(c.text, a, b);
        EXPECT_EQ(std::make_pair(a, b), std::make_pair(c.keyA, c.keyB)) << c.text;
    }
    EXPECT_EQ(midi->event_to_text(0, 60), "0/60");
    EXPECT_EQ(midi->event_to_text(-33, -33), "--/--");
}

// --- time code and clock

namespace {

// Eight quarter frames of the time, in the order of the piece numbers given.
std::vector<uint32_t> quarter_frames(int h_with_rate, int m, int s, int f, std::vector<int> order)
{
    // Each number is split into two halves of four bits, low half first: frames are pieces 0 and
    // 1, seconds 2 and 3, minutes 4 and 5, hours 6 and 7. The hour byte also holds the rate above
    // its lower five bits: 0x21 is hour 1 with rate code 1 (25 fps), 0x61 is hour 1 with code 3
    // (30 fps).
    const int values[8] = {f & 15, f >> 4, s & 15, s >> 4, m & 15, m >> 4, h_with_rate & 15, h_with_rate >> 4};
    std::vector<uint32_t> out;
    for (int piece : order)
        out.push_back(word(0xF1, piece << 4 | values[piece]));
    return out;
}

}  // namespace

TEST_F(IoMidi, QuarterFramesAssembleFromAnyStartAndStepTheShowClock)
{
    start();
    for (uint32_t w : quarter_frames(0x21, 2, 3, 4, {0, 1, 2, 3, 4, 5, 6, 7}))
        fake->script(0, w);
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(playlist->timecode_text(), "01:02:03:04");
    EXPECT_EQ(midi->get_mtc_rate(), mtc_rate_25);
    // A quarter frame at 25 fps lasts 1000 / 25 / 4 = 10 ms, and each piece moves the clock by
    // itself, whether or not a full time results.
    EXPECT_EQ(clock_steps, std::vector<int>(8, 10));

    // Cleared so that the text of the first group cannot pass for the result of the second.
    playlist->set_timecode_text("");
    for (uint32_t w : quarter_frames(0x21, 2, 3, 5, {4, 5, 6, 7, 0, 1, 2, 3}))
        fake->script(0, w);
    delivered();
    EXPECT_EQ(playlist->timecode_text(), "01:02:03:05");

    // Piece 3 twice and no piece 5: dropped, the clock still moves.
    playlist->set_timecode_text("");
    clock_steps.clear();
    for (uint32_t w : quarter_frames(0x21, 2, 3, 4, {0, 1, 2, 3, 3, 4, 6, 7}))
        fake->script(0, w);
    delivered();
    EXPECT_EQ(playlist->timecode_text(), "");
    EXPECT_EQ(clock_steps, std::vector<int>(8, 10));

    // 30 fps: 8 ms steps once the rate is known.
    clock_steps.clear();
    for (uint32_t w : quarter_frames(0x60 | 1, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7}))
        fake->script(0, w);
    delivered();
    EXPECT_EQ(midi->get_mtc_rate(), mtc_rate_30);
    EXPECT_EQ(playlist->timecode_text(), "01:00:00:00");
    // 1000 / 30 / 4 is 8.33, cut to 8. The upper rate bits arrive with piece 7, the last one here,
    // so only the last step is checked.
    EXPECT_EQ(clock_steps.back(), 8);
    EXPECT_EQ(kro_iomidi::get_mtc_rate_name(mtc_rate_30_drop), std::string("30 fps (Drop-Frame)"));
    EXPECT_DOUBLE_EQ(kro_iomidi::get_mtc_frame_duration(mtc_rate_30_drop), 1000 / 29.97);
}

TEST_F(IoMidi, AReadErrorDropsTheCollectedQuarterFrames)
{
    start();
    const std::vector<uint32_t> pieces = quarter_frames(0x21, 2, 3, 4, {0, 1, 2, 3, 4, 5, 6, 7});
    for (size_t i = 0; i < 4; ++i)
        fake->script(0, pieces[i]);
    // Messages may be missing at the error, so pieces from before and after it could belong to
    // different times. The four collected pieces are dropped, and the four that follow do not make
    // a full time.
    fake->script(0, 0, 0, true);
    for (size_t i = 4; i < 8; ++i)
        fake->script(0, pieces[i]);
    delivered();
    EXPECT_EQ(playlist->timecode_text(), "");
}

TEST_F(IoMidi, FlagsSwitchTheClockAndThePlaylistOff)
{
    cfg->set_bool("/io/midi/", "timesynctomtc", false);
    cfg->set_bool("/io/midi/", "sendtimecodetoplaylist", false);
    start();
    for (uint32_t w : quarter_frames(0x61, 2, 3, 4, {0, 1, 2, 3, 4, 5, 6, 7}))
        fake->script(0, w);
    // Only the playlist flag holds back this message, which would otherwise request a restart.
    fake->script(0, 0x017F7FF0u);
    delivered();
    EXPECT_TRUE(clock_steps.empty());
    EXPECT_EQ(playlist->timecode_text(), "");
    EXPECT_FALSE(playlist->take_go_to_start_request());
    // The rate is still learned from the quarter frames: the flags stop only the effects on clock
    // and playlist.
    EXPECT_EQ(midi->get_mtc_rate(), mtc_rate_30);
}

TEST_F(IoMidi, TimeCodeSystemExclusiveRestartsThePlaylist)
{
    start();
    // The word holds the first four bytes, lowest first: 0x017F7FF0 is F0 7F 7F 01. The second
    // byte may be 7E or 7F, but the fourth has to be 01.
    const struct {
        uint32_t first_four;
        bool restarts;
    } cases[] = {{0x017F7FF0u, true}, {0x017F7EF0u, true}, {0x027F7FF0u, false}};
    for (const auto &c : cases) {
        fake->script(0, c.first_four);
        EXPECT_TRUE(delivered().empty());
        // Taking the request also clears it, otherwise the last case would still see the one
        // before.
        EXPECT_EQ(playlist->take_go_to_start_request(), c.restarts) << std::hex << c.first_four;
    }
}

TEST_F(IoMidi, OscTimeCodeSetsTextAndRate)
{
    start();
    // Each value: the low nibble in bits 8-11, the high one from bit 24.
    midi->on_osc_timecode(4 << 8, 3 << 8, 2 << 8, int((1u << 8) | (3u << 25) | (1u << 24)));
    EXPECT_EQ(midi->get_mtc_rate(), mtc_rate_30);
    EXPECT_EQ(playlist->timecode_text(), "17:02:03:04");
    // Unlike quarter frames, a full time from OSC does not step the show clock.
    EXPECT_TRUE(clock_steps.empty());
}

TEST_F(IoMidi, ClockTicksKeepTheNewest24)
{
    kro_linksunten *saved = analyser_panel;
    kro_linksunten panel;
    set_analyser_panel(&panel);
    start();
    for (int i = 0; i < 30; ++i)
        fake->script(0, word(0xF8), uint32_t(1000 + 20 * i));
    EXPECT_TRUE(delivered().empty());
    // The device has to go before the panel, a local that its thread writes to, and before the
    // ticks are read.
    midi.reset();
    {
        kro_criticalregion_guard guard(panel.clock_lock);
        ASSERT_EQ(panel.clock_ticks.size(), 24u);
        // Of ticks 0 to 29 the first six are dropped: 1120 is the time of tick 6 and 1580 that of
        // tick 29. The times are the messages' own stamps, not the moment of reading.
        EXPECT_EQ(panel.clock_ticks.front(), 1000 + 20 * 6);
        EXPECT_EQ(panel.clock_ticks.back(), 1000 + 20 * 29);
    }
    set_analyser_panel(saved);
}

TEST_F(IoMidi, ScriptsSendControlChangesAndReadTheLastInput)
{
    start();
    // Set while the script runs, so that its kro functions find this device.
    global_iomidi = midi.get();
    midi->merge_map(map_of({{0, 9, "[no receiver]",
                             "function on_trigger(x) { kro.send_midi(1, 7, 1.0);\n"
                             "  kro.send_midi(2, 10, kro.midi(0, 7) > 0.5 ? 1 : 0); }"}}));
    fake->written.clear();
    // Controller 7 leaves 100 * 0.00787401, about 0.79, as its last value, and controller 9
    // triggers the script. That is above 0.5, so the second send carries 1, written as 127.
    post({word(0xB0, 7, 100), word(0xB0, 9, 127)});
    global_iomidi = nullptr;
    // send_midi counts channels from 1, so channel 1 is status 0xB0 and channel 2 is 0xB1, whereas
    // kro.midi(0, 7) counts from 0 as the events do.
    EXPECT_EQ(fake->written, (std::vector<std::pair<int, uint32_t>>{{1, word(0xB0, 7, 127)}, {1, word(0xB1, 10, 127)}}));
}
