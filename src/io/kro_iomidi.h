#pragma once
// The Midi control device. It opens the ports named in "active_midi_devices",
// reads their messages on a thread of its own (1 ms rounds) and posts each as
// an event (keyA the channel, keyB the note or controller number, the value
// 0..1). Time code moves the show clock and feeds the playlist, timing clock
// feeds the beat detector; control changes go out to every open output.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "io/kro_iobase.h"
#include "io/kro_iokinds.h"
#include "platform/kro_midiports.h"

// Rate bits of the time code's hours byte.
enum mtc_rate_code : uint8_t {
    mtc_rate_24 = 0,
    mtc_rate_25 = 1,
    mtc_rate_30_drop = 2,
    mtc_rate_30 = 3,
};

// What the device needs of the shell, which installs it at start-up.
struct kro_midi_hooks {
    // Adds to the main canvas's show clock (any thread); unset: nothing.
    std::function<void(int ms)> add_to_show_clock;
};
extern kro_midi_hooks midi_hooks;

class kro_iomidi : public kro_iobase {
public:
    struct t_quarter_frame {
        uint32_t message, timestamp;
    };

    explicit kro_iomidi(std::unique_ptr<kro_midiports> ports = make_system_midiports());
    ~kro_iomidi() override;

    // Sends control change keyB on channel keyA, value 0..1, to every output.
    bool send(int keyA, int keyB, float value) override;
    std::string device_name() override { return "Midi"; }
    // Channel and number: "1/7"; "--/--" for no keys.
    std::string event_to_text(int keyA, int keyB) override;
    // Exactly two whole decimal numbers, else -33/-33.
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;

    // One round of the input thread: drains every input and posts the
    // round's events together.
    void read_inputs();
    // One received message, on the input thread; its event is posted at once.
    void handle_message(uint32_t message, uint32_t timestamp);
    // The ports of this device's library, as iomidi_list_devices gives them.
    std::vector<std::string> list_devices();
    bool thread_running() const { return input_thread.joinable(); }

    // Time code.
    void mtc_quarter_frame(uint32_t message, uint32_t timestamp);
    void mtc_apply_time(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours_with_rate);
    // Time code received over OSC: each value packs the two quarter frames
    // of one field. GUI thread.
    void on_osc_timecode(int w0, int w1, int w2, int w3);
    mtc_rate_code get_mtc_rate() const { return mtc_rate_code(time_code_rate.load()); }
    static const char *get_mtc_rate_name(mtc_rate_code rate);
    static double get_mtc_frame_duration(mtc_rate_code rate);

private:
    // Reads the message; its event joins round_events.
    void take_message(uint32_t message, uint32_t timestamp);
    void post_round_events();
    void entry();
    void mtc_assemble();
    void mtc_add_to_show_clock(int ms);
    void mtc_request_playlist_start();
    void clock_tick(uint32_t timestamp);

    std::unique_ptr<kro_midiports> ports;
    bool translate_note_on_off = false;
    std::vector<kro_midiports::stream> inputs, outputs;
    std::atomic<uint8_t> time_code_rate{0};
    std::vector<t_quarter_frame> quarter_frames;  // input thread only
    std::vector<t_keyed_event> round_events;      // input thread only
    bool sync_to_time_code = true;
    bool time_code_to_playlist = true;
    bool initialised = false;
    std::atomic<bool> stop_requested{false};
    std::thread input_thread;
};

// Every port the library knows, in device order; outputs end in " (output)".
std::vector<std::string> iomidi_list_devices(kro_midiports &ports);
std::vector<std::string> iomidi_list_devices();

extern kro_iomidi *global_iomidi;
// The kind's row in the device table.
extern const kro_iokind kro_iomidi_kind;
