/*
 * Runs the PortAudio stream, mixes emitters into its output channels and keeps a clock that
 * outlasts any single stream. The constructor lists the devices and opens the configured pair, or
 * else the defaults. Emitters then push through feed_channel into one buffer per channel, and the
 * stream callback drains those buffers in process_buffer and updates the levels. The callback
 * walks the channel list without holding lock, so the list is rebuilt or cleared only before a
 * stream starts or after it has closed. The clock has its own mutex.
 */
#include "audio/kro_audiomanager.h"

#include <algorithm>
#include <cstdio>

#include "audio/kro_audiosettings.h"
#include "audio/kro_channelaudiobuffer.h"
#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "platform/kro_clock.h"

// Set by open_stream and left alone by close_stream, so they keep the last stream's values while
// no stream is open.
double current_output_latency = 0;
double current_sample_rate = 0;

namespace {

const char *const out_section = "/audiomanager/out/";
const char *const in_section = "/audiomanager/in/";

// The -1 ends the list for the loop in sample_rate_names.
const double standard_rates[] = {8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                 32000, 44100, 48000, 88200, 96000, -1};

// Into the program log, and onto standard error for whoever started the
// program: once the log window exists the log keeps only errors, and running
// without sound is no error but worth knowing.
void log_audio_state(const char *text)
{
    log_string(text);
    std::fprintf(stderr, "%s\n", text);
}

// Position of a PortAudio device in a list; the list's length when absent.
int position_of(const std::vector<kro_audiodeviceinfo> &list, PaDeviceIndex device)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].index == device)
            return int(i);
    // The length is out of range as a position, so open_stream takes it as no input device, and
    // open_default_devices can tell that no default output was found.
    return int(list.size());
}

}  // namespace

kro_audiomanager::kro_audiomanager() : stopwatch_start_ns(kro_clock_ns())
{
    // Done before the early returns, so the clock runs on the stopwatch even when audio stays off.
    rebase_clock();
    if (app_shutting_down.load())
        return;
    singleton_ref<kro_config> cfg;
    if (!audio_settings::open_audio.get(*cfg))
        return;

    try {
        // A failed start leaves PortAudio without devices: A002 follows.
        portaudio_started = Pa_Initialize() == paNoError;
        // After a failed start the count is a negative error code, and the loop does not run.
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex d = 0; d < count; ++d) {
            const PaDeviceInfo *info = Pa_GetDeviceInfo(d);
            if (!info)
                continue;
            kro_audiodeviceinfo device;
            device.name = info->name ? info->name : "";
            const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
            device.host_api_name = api && api->name ? api->name : "";
            device.max_input_channels = info->maxInputChannels;
            device.max_output_channels = info->maxOutputChannels;
            device.default_low_input_latency = info->defaultLowInputLatency;
            device.default_low_output_latency = info->defaultLowOutputLatency;
            device.default_sample_rate = info->defaultSampleRate;
            // The two lists have their own positions, which differ from PortAudio's index. With a
            // microphone as 0, a speaker as 1 and a headset with both as 2, the headset is at
            // position 1 of each list but keeps index 2. Selections and settings use positions;
            // only the stream parameters use the index.
            device.index = d;
            if (device.max_input_channels > 0)
                input_devices.push_back(device);
            if (device.max_output_channels > 0)
                output_devices.push_back(device);
        }
        if (!output_devices.empty())
            open_configured();
    } catch (...) {
        log_audio_state("A001: crash during opening of audio devices. Please ensure default audio input and output");
    }
    if (!stream)
        log_audio_state("A002: No default audio. Please make sure there is a default audio recording and a default "
                        "audio playback device");
}

kro_audiomanager::~kro_audiomanager()
{
    try {
        // The settings must be stored before close_stream: rate and latency are asked of the open
        // stream, and closing resets the selected positions to -1.
        if (stream)
            store_settings();
    } catch (...) {
        log_string("kro_audiomanager: the audio settings could not be stored");
    }
    close_stream();
    if (portaudio_started)
        Pa_Terminate();
}

void kro_audiomanager::open_configured()
{
    singleton_ref<kro_config> cfg;
    const double rate = double(cfg->get_int(out_section, "samplerate", 0));
    const double latency = cfg->get_double(out_section, "latency", 0);
    // Without a stored device the position is -1, which open_stream refuses, so a first run falls
    // through to the default devices. Their settings are then stored.
    const int output = cfg->get_int(out_section, "device", -1);
    const int input = cfg->get_int(in_section, "device", -1);
    if (open_stream(output, input, rate, latency) != paNoError && open_default_devices() == paNoError)
        store_settings();
}

int kro_audiomanager::open_default_devices()
{
    close_stream();
    // Without a default output (JACK without capture ports leaves the host
    // API without defaults), the first output device stands in.
    int output = position_of(output_devices, Pa_GetDefaultOutputDevice());
    if (output >= int(output_devices.size()))
        output = 0;
    const int input = position_of(input_devices, Pa_GetDefaultInputDevice());
    // An absent default input gives a position past the list, and the stream opens as output only.
    int result = open_stream(output, input, 44100.0, 0.1);
    // A server that runs at another rate refuses 44100 Hz: take its own.
    if (result == paInvalidSampleRate && output < int(output_devices.size())) {
        const double own = output_devices[size_t(output)].default_sample_rate;
        if (own > 0 && own != 44100.0)
            result = open_stream(output, input, own, 0.1);
    }
    return result;
}

void kro_audiomanager::store_settings()
{
    singleton_ref<kro_config> cfg;
    cfg->set_int(out_section, "samplerate", int(sample_rate()));
    // This is the latency the stream reports, not the one that was asked for.
    cfg->set_double(out_section, "latency", stream_latency(0));
    cfg->set_int(out_section, "device", selected_output);
    cfg->set_int(in_section, "device", selected_input);
}

void kro_audiomanager::close_stream()
{
    if (stream) {
        {
            // Takes a last reading while the stream can still tell its time. The block ends before
            // rebase_clock, which locks the same non-recursive mutex.
            std::lock_guard<std::mutex> guard(clock_mutex);
            last_reading_ms = std::max(last_reading_ms, clock_base_ms + clock_source_ms() - clock_origin_ms);
        }
        Pa_StopStream(stream);
        Pa_CloseStream(stream);
        stream = nullptr;
        rebase_clock();
    }
    selected_input = -1;
    selected_output = -1;
    // Taken only after the stream has stopped. The callback takes this lock too, and Pa_StopStream
    // waits for the callback, so holding it across the stop could block both for good.
    kro_criticalregion_guard guard(lock);
    channels.clear();
}

std::string kro_audiomanager::error_text(int code)
{
    const char *text = Pa_GetErrorText(PaError(code));
    return text ? text : "";
}

int kro_audiomanager::open_stream(int output, int input, double rate, double latency)
{
    // The old stream goes first, even if the request then proves invalid. Every failed return
    // therefore leaves no stream, no channels and both selections at -1.
    close_stream();
    if (output < 0 || output >= int(output_devices.size()))
        return paInvalidDevice;

    const kro_audiodeviceinfo &out_device = output_devices[size_t(output)];
    PaStreamParameters out_params{};
    out_params.device = out_device.index;
    out_params.channelCount = out_device.max_output_channels;
    out_params.sampleFormat = paInt16 | paNonInterleaved;
    out_params.suggestedLatency = latency;

    // Without an input device the stream is output only.
    PaStreamParameters in_params{};
    const bool with_input = input >= 0 && input < int(input_devices.size());
    if (with_input) {
        const kro_audiodeviceinfo &in_device = input_devices[size_t(input)];
        in_params.device = in_device.index;
        in_params.channelCount = in_device.max_input_channels;
        in_params.sampleFormat = paInt16 | paNonInterleaved;
        in_params.suggestedLatency = in_device.default_low_input_latency;
    }

    PaStream *opened = nullptr;
    PaError result = Pa_OpenStream(&opened, with_input ? &in_params : nullptr, &out_params, rate, frames_per_buffer,
                                   paNoFlag, &kro_audiomanager::stream_callback, this);
    if (result == paNoError) {
        const PaStreamInfo *info = Pa_GetStreamInfo(opened);
        {
            // Channels and rate must be in place before Pa_StartStream, since the callback may run
            // at once. resize_channels takes the same lock again, so kro_criticalregion has to
            // allow nested entry by one thread.
            kro_criticalregion_guard guard(lock);
            resize_channels(out_device.max_output_channels);
            current_output_latency = info ? info->outputLatency : 0;
            current_sample_rate = info ? info->sampleRate : 0;
        }
        result = Pa_StartStream(opened);
    }
    if (result != paNoError) {
        // opened stays null when Pa_OpenStream itself failed. Otherwise the stream is closed
        // before the channels are cleared, so that no callback is still using them.
        if (opened) {
            Pa_StopStream(opened);
            Pa_CloseStream(opened);
        }
        kro_criticalregion_guard guard(lock);
        channels.clear();
        return result;
    }

    selected_output = output;
    selected_input = with_input ? input : -1;
    // The member is set only once the stream runs; rebase_clock after it then takes the stream's
    // time as its source.
    stream = opened;
    rebase_clock();
    return paNoError;
}

void kro_audiomanager::resize_channels(int n)
{
    kro_criticalregion_guard guard(lock);
    channels.clear();
    for (int i = 0; i < n; ++i)
        channels.push_back(std::make_unique<t_channelaudiobuffer<short>>());
    // The callback resizes levels and gains to the channel count; reserving
    // here keeps it from allocating.
    levels.reserve(size_t(std::max(n, 0)));
    gains.reserve(size_t(std::max(n, 0)));
}

int kro_audiomanager::device_index(int direction) const
{
    return direction == 1 ? selected_input : selected_output;
}

double kro_audiomanager::sample_rate() const
{
    const PaStreamInfo *info = stream ? Pa_GetStreamInfo(stream) : nullptr;
    return info ? info->sampleRate : 0;
}

double kro_audiomanager::stream_latency(int direction) const
{
    const PaStreamInfo *info = stream ? Pa_GetStreamInfo(stream) : nullptr;
    if (!info)
        return 0;
    return direction == 1 ? info->inputLatency : info->outputLatency;
}

int kro_audiomanager::channel_count() const
{
    return int(channels.size());
}

// The two sources count from unrelated zero points, so their values mean something only as
// differences from clock_origin_ms.
double kro_audiomanager::clock_source_ms() const
{
    if (stream)
        return Pa_GetStreamTime(stream) * 1000.0;
    return double(kro_clock_ns() - stopwatch_start_ns) / 1e6;
}

// Joins the new source to the old reading. If the last reading was 5000 ms and the new source
// stands at 8000, then at 8020 the clock shows 5000 + 8020 - 8000 = 5020 ms. Must run after stream
// has changed.
void kro_audiomanager::rebase_clock()
{
    std::lock_guard<std::mutex> guard(clock_mutex);
    clock_base_ms = last_reading_ms;
    clock_origin_ms = clock_source_ms();
}

double kro_audiomanager::current_time_ms()
{
    std::lock_guard<std::mutex> guard(clock_mutex);
    // If the source falls back, the maximum holds the clock at its last reading until the source
    // catches up.
    last_reading_ms = std::max(last_reading_ms, clock_base_ms + clock_source_ms() - clock_origin_ms);
    return last_reading_ms;
}

void kro_audiomanager::set_channel_gains(const std::vector<float> &new_gains)
{
    kro_criticalregion_guard guard(lock);
    // A list of another length is ignored without notice. Before the first callback the gains are
    // still empty, so gains set that early have no effect.
    if (new_gains.size() == gains.size())
        gains = new_gains;
}

std::vector<float> kro_audiomanager::channel_levels()
{
    kro_criticalregion_guard guard(lock);
    return levels;
}

void kro_audiomanager::signoff_emitter(kro_audioemitter *emitter)
{
    kro_criticalregion_guard guard(lock);
    for (auto &channel : channels)
        channel->signoff(emitter);
}

void kro_audiomanager::remove_emitter(kro_audioemitter *emitter)
{
    kro_criticalregion_guard guard(lock);
    for (auto &channel : channels)
        channel->remove(emitter);
}

void kro_audiomanager::feed_channel(kro_audioemitter *emitter, short *samples, unsigned long frames, int channel,
                                    double volume)
{
    kro_criticalregion_guard guard(lock);
    // The gains get their size in the callback, so samples fed before the first callback of the
    // first stream are dropped.
    if (channel < 0 || channel >= int(channels.size()) || channel >= int(gains.size()))
        return;
    // A channel gain of 0.5 and a volume of 0.8 mix the samples at 0.4.
    channels[size_t(channel)]->read(emitter, samples, frames, gains[size_t(channel)] * volume);
}

std::vector<std::string> kro_audiomanager::device_names(int direction) const
{
    std::vector<std::string> names;
    // The order is that of the device list, so an entry's place in the result is the position that
    // open_stream takes and device_index returns.
    for (const kro_audiodeviceinfo &device : direction == 1 ? input_devices : output_devices)
        names.push_back(device.name + "    (" + device.host_api_name + ")");
    return names;
}

std::vector<std::string> kro_audiomanager::sample_rate_names(int direction, int position) const
{
    const auto &list = direction == 1 ? input_devices : output_devices;
    std::vector<std::string> names;
    if (position < 0 || position >= int(list.size()))
        return names;
    // The device is not asked which rates it supports; a rate it refuses shows up as an error from
    // open_stream.
    for (const double *rate = standard_rates; *rate > 0; ++rate) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", *rate);
        names.push_back(text);
    }
    return names;
}

int kro_audiomanager::stream_callback(const void *input, void *output, unsigned long frames,
                                      const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *user)
{
    // Non-interleaved: both are arrays of one buffer per channel.
    return static_cast<kro_audiomanager *>(user)->process_buffer(static_cast<const short *const *>(input),
                                                                 static_cast<short *const *>(output), frames);
}

int kro_audiomanager::process_buffer(const short *const *input, short *const *output, unsigned long frames)
{
    if (app_shutting_down.load())
        return paAbort;
    const size_t n = channels.size();
    // Sizes differ on the first callback and after a change to a device with another channel
    // count; then the levels restart at 0 and the gains at 1. Reopening with the same count keeps
    // both.
    if (levels.size() != n) {
        kro_criticalregion_guard guard(lock);
        levels.assign(n, 0.0f);
        gains.assign(n, 1.0f);
    }
    for (size_t c = 0; c < n; ++c) {
        short *out = output[c];
        channels[c]->write(out, frames);
        float level = 0;
        if (frames > 0) {
            const auto [mn, mx] = std::minmax_element(out, out + frames);
            // The peak-to-peak swing, scaled so that half the 16-bit range already reads 1. A
            // swing from -8192 to 8192 gives 16384 * 2 / 65535, about 0.5. The shorts are
            // subtracted as int, so the full range of 65535 does not overflow.
            level = std::min(1.0f, float(*mx - *mn) * 2.0f / 65535.0f);
        }
        kro_criticalregion_guard guard(lock);
        // Moves a fifth of the way to the new level per buffer, which smooths the display: towards
        // 0.5 from 0 it goes to 0.1, then 0.18.
        levels[c] += (level - levels[c]) / 5.0f;
    }
    // feed_audio gets no length, so a block shorter than frames_per_buffer is not passed on. input
    // is null for an output-only stream.
    if (input && input[0] && frames >= frames_per_buffer) {
        // One hold covers both the test and the call, so code that changes analyser_panel under
        // this lock cannot come between them.
        kro_criticalregion_guard guard(analyser_lock);
        if (analyser_panel)
            analyser_panel->feed_audio(input[0]);
    }
    return paContinue;
}
