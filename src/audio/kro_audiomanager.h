#pragma once
// The audio manager: the sound device, the per-channel mix of what media
// play, the channel levels and gains, and the audio clock. Reached through
// one Singleton reference per use; its stream callback hands the first input
// channel to the analyser panel.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <portaudio.h>

#include "core/kro_singleton.h"
#include "platform/kro_criticalregion.h"

class kro_audioemitter;

// One device of a device list, copied out of PortAudio's record.
struct kro_audiodeviceinfo {
    std::string name;
    std::string host_api_name;
    int max_input_channels = 0;
    int max_output_channels = 0;
    double default_low_input_latency = 0;
    double default_low_output_latency = 0;
    double default_sample_rate = 0;
    int index = -1;  // PortAudio's device index
};

// Output latency (seconds) and sample rate (Hz) of the stream that opened
// last; the channel buffers size and prebuffer new rings with them.
extern double current_output_latency;
extern double current_sample_rate;

class kro_audiomanager {
public:
    template <class T>
    class t_channelaudiobuffer;

    // Frames per buffer of the stream.
    static constexpr unsigned long frames_per_buffer = 1024;

    kro_audiomanager();
    ~kro_audiomanager();
    kro_audiomanager(const kro_audiomanager &) = delete;
    kro_audiomanager &operator=(const kro_audiomanager &) = delete;

    // Closes any open stream and opens the output device at position output
    // of the output list with all its channels and, when input is a position
    // of the input list, that input device with all of its. Returns 0 or a
    // PortAudio error code.
    int open_stream(int output, int input, double rate, double latency);
    // The audio library's text for a code open_stream returned.
    static std::string error_text(int code);
    // Direction 1 is input, any other value output; -1 while closed.
    int device_index(int direction) const;
    double sample_rate() const;
    double stream_latency(int direction) const;
    // The audio clock in milliseconds: the stream's time while a stream runs,
    // else a stopwatch. Switching between them (opening, reopening, a failed
    // open) continues from the last reading: the clock never steps back.
    double current_time_ms();
    int channel_count() const;

    // Replaced only by a list of as many entries as there are gains.
    void set_channel_gains(const std::vector<float> &new_gains);
    std::vector<float> channel_levels();

    // Fades the emitter out of every channel at the next block.
    void signoff_emitter(kro_audioemitter *emitter);
    // Drops the emitter's entries at once; for an emitter that goes away.
    void remove_emitter(kro_audioemitter *emitter);
    // Mixes frames samples into the channel with the channel's gain times
    // volume; channels the device does not have are ignored.
    void feed_channel(kro_audioemitter *emitter, short *samples, unsigned long frames, int channel, double volume);

    // "name    (host API)" for every device of the direction's list.
    std::vector<std::string> device_names(int direction) const;
    // The twelve standard rates for a device of the direction's list.
    std::vector<std::string> sample_rate_names(int direction, int position) const;

    static int stream_callback(const void *input, void *output, unsigned long frames,
                               const PaStreamCallbackTimeInfo *time, PaStreamCallbackFlags flags, void *user);
    // The callback's work on one buffer: one block per output channel, the
    // first input channel's block (null without input). Returns paContinue,
    // or paAbort when the application shuts down.
    int process_buffer(const short *const *input, short *const *output, unsigned long frames);
    // Discards the channel buffers and makes n empty ones; only while no
    // callback runs.
    void resize_channels(int n);

private:
    void open_configured();
    int open_default_devices();
    void store_settings();
    void close_stream();
    // The clock continues from its last reading on the current source.
    void rebase_clock();
    double clock_source_ms() const;

    PaStream *stream = nullptr;
    std::vector<kro_audiodeviceinfo> input_devices;
    std::vector<kro_audiodeviceinfo> output_devices;
    int selected_input = -1;
    int selected_output = -1;
    std::vector<float> levels;
    std::vector<float> gains;
    kro_criticalregion lock;  // levels, gains and the channel list
    std::vector<std::unique_ptr<t_channelaudiobuffer<short>>> channels;
    bool portaudio_started = false;

    std::mutex clock_mutex;
    int64_t stopwatch_start_ns = 0;
    double clock_base_ms = 0;    // the reading when the current source took over
    double clock_origin_ms = 0;  // the source's own time then
    double last_reading_ms = 0;
};
