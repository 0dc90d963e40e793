/*
 * Turns pushed blocks of interleaved 16-bit samples into one run per channel at the device's rate
 * and hands the runs to the audio manager. setup comes first, while a device is open: it compares
 * the source's rate with current_sample_rate and makes resamplers only when they differ.
 * push_samples then feeds the block directly or through resample_in_pieces, and passes six-channel
 * sources on to push_samples_six. Both paths share planes and sample_buffer without a lock, so
 * pushes on one emitter must not overlap.
 */
#include "audio/kro_audioemitter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/kro_audiomanager.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"

namespace {

// Counts single samples, not frames: 192000 bytes are 96000 shorts, which hold 48000 stereo
// frames.
constexpr unsigned buffer_samples = kro_audioemitter::sample_buffer_bytes / sizeof(short);

// A 16-bit resampler for interleaved channels; null when FFmpeg refuses it.
SwrContext *make_resampler(int channels, int out_rate, int in_rate)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext *context = nullptr;
    if (swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_S16, out_rate, &layout, AV_SAMPLE_FMT_S16, in_rate, 0,
                            nullptr) < 0) {
        av_channel_layout_uninit(&layout);
        return nullptr;
    }
    av_channel_layout_uninit(&layout);
    // The options take effect in swr_init, so they have to be set before it.
    av_opt_set_int(context, "filter_size", 16, 0);
    av_opt_set_int(context, "phase_shift", 10, 0);
    av_opt_set_int(context, "linear_interp", 0, 0);
    av_opt_set_double(context, "cutoff", 0.8, 0);
    // swr_free also nulls the pointer, so a failed start returns null like a failed allocation.
    if (swr_init(context) < 0)
        swr_free(&context);
    return context;
}

// Converts frames interleaved frames of c channels in pieces whose output
// fits the buffer, and hands each converted piece to done.
template <class F>
void resample_in_pieces(SwrContext *context, int c, const short *in, unsigned long frames, short *buffer, F done)
{
    const int capacity = int(buffer_samples / unsigned(c));
    unsigned long offset = 0;
    while (offset < frames) {
        // The piece is halved until the library's upper estimate of its output fits. Stereo from
        // 22050 to 44100 Hz with 40000 frames left: about 80000 frames exceed the capacity of
        // 48000, so 20000 go in and about 40000 come out; the next round takes the other 20000.
        int piece = int(std::min<unsigned long>(frames - offset, unsigned(capacity)));
        while (piece > 1 && swr_get_out_samples(context, piece) > capacity)
            piece /= 2;
        const auto *source = reinterpret_cast<const uint8_t *>(in + offset * unsigned(c));
        auto *target = reinterpret_cast<uint8_t *>(buffer);
        const int n = swr_convert(context, &target, capacity, &source, piece);
        if (n < 0)
            return;
        // The next piece overwrites the same buffer, so done must be finished with the samples
        // when it returns.
        done(static_cast<unsigned long>(n));
        offset += unsigned(piece);
    }
}

}  // namespace

kro_audioemitter::kro_audioemitter()
{
    singleton_ref<kro_config> cfg;
    synctype = cfg->get_int("/audiomanager/audioemitter/", "synctype", 2);
}

kro_audioemitter::~kro_audioemitter()
{
    // The mix reads the volume through the emitter's address: no entry may
    // outlive it.
    if (Singleton<kro_audiomanager>::peek()) {
        singleton_ref<kro_audiomanager> manager;
        manager->remove_emitter(this);
    }
    release_resamplers();
}

void kro_audioemitter::release_resamplers()
{
    swr_free(&resampler);
    for (SwrContext *&context : six_resamplers)
        swr_free(&context);
    sample_buffer.reset();
    cannot_resample = false;
    six_channels = false;
}

void kro_audioemitter::setup(int rate, int source_channels)
{
    source_rate = rate;
    channels = source_channels;
    singleton_ref<kro_audiomanager> manager;
    if (manager->channel_count() == 0)
        return;
    // Existing resamplers are bound to the old rates and channel count, so they go before new ones
    // are made. This also clears cannot_resample from an earlier failure.
    release_resamplers();
    // The rate of the stream that opened last, which is the open one.
    const int out_rate = int(current_sample_rate);
    six_channels = channels == 6;
    if (source_rate != out_rate) {
        if (six_channels) {
            for (SwrContext *&context : six_resamplers)
                context = make_resampler(1, out_rate, source_rate);
        } else {
            resampler = make_resampler(channels, out_rate, source_rate);
            // From here on push_samples drops every block of this source until another setup
            // succeeds.
            if (!resampler) {
                cannot_resample = true;
                return;
            }
        }
    }
    sample_buffer.reset(new short[buffer_samples]());
    synctype = 2;
}

void kro_audioemitter::feed_planes(const short *interleaved, int c, int first_channel, unsigned long frames,
                                   double v)
{
    // Sample f of channel j lands at j * frames + f. Two channels with three frames turn L0 R0 L1
    // R1 L2 R2 into L0 L1 L2 R0 R1 R2, so channel 1 starts at index 3.
    planes.resize(size_t(c) * frames);
    for (unsigned long f = 0; f < frames; ++f)
        for (int j = 0; j < c; ++j)
            planes[size_t(j) * frames + f] = interleaved[f * unsigned(c) + unsigned(j)];
    singleton_ref<kro_audiomanager> manager;
    for (int j = 0; j < c; ++j)
        manager->feed_channel(this, planes.data() + size_t(j) * frames, frames, first_channel + j, v);
}

void kro_audioemitter::push_samples(int c, int first_channel, unsigned length, const short *samples, float v)
{
    singleton_ref<kro_audiomanager> manager;
    if (manager->channel_count() == 0)
        return;
    if (six_channels) {
        push_samples_six(c, first_channel, length, samples, v);
        return;
    }
    if (cannot_resample || c <= 0 || !samples)
        return;
    volume = v;
    // Two bytes per sample: 4096 bytes of stereo are 1024 frames. Bytes beyond the last whole
    // frame are dropped.
    const unsigned long frames = length / (unsigned(c) * 2);
    if (!resampler) {
        feed_planes(samples, c, first_channel, frames, v);
        return;
    }
    // The resampler reads as many channels as it was made for.
    if (c != channels || !sample_buffer)
        return;
    resample_in_pieces(resampler, c, samples, frames, sample_buffer.get(), [&](unsigned long n) {
        feed_planes(sample_buffer.get(), c, first_channel, n, v);
    });
}

void kro_audioemitter::push_samples_six(int c, int first_channel, unsigned length, const short *samples, float v)
{
    if (c <= 0 || !samples)
        return;
    volume = v;
    const unsigned long frames = length / (unsigned(c) * 2);
    planes.resize(size_t(c) * frames);
    for (unsigned long f = 0; f < frames; ++f)
        for (int j = 0; j < c; ++j)
            planes[size_t(j) * frames + f] = samples[f * unsigned(c) + unsigned(j)];
    singleton_ref<kro_audiomanager> manager;
    for (int j = 0; j < c; ++j) {
        short *plane = planes.data() + size_t(j) * frames;
        // Each channel keeps its own context because a resampler carries filter history from block
        // to block, which must not mix between channels. With equal rates setup made no contexts,
        // and the plane is fed unchanged.
        SwrContext *context = j < 6 ? six_resamplers[j] : nullptr;
        if (!context || !sample_buffer) {
            manager->feed_channel(this, plane, frames, first_channel + j, v);
            continue;
        }
        resample_in_pieces(context, 1, plane, frames, sample_buffer.get(), [&](unsigned long n) {
            manager->feed_channel(this, sample_buffer.get(), n, first_channel + j, v);
        });
    }
}

void kro_audioemitter::signoff()
{
    singleton_ref<kro_audiomanager> manager;
    manager->signoff_emitter(this);
}
