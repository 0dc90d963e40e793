#pragma once
// The producer side of the audio mixer: the base of every object that plays
// sound. The owner describes its source once with setup, then pushes blocks
// of interleaved 16-bit samples with a first output channel and a volume;
// the emitter converts them to the device's rate and feeds one channel of the
// audio manager per source channel. Signing off fades it out of every channel.
#include <atomic>
#include <memory>
#include <vector>

struct SwrContext;

class kro_audioemitter {
public:
    // Capacity of the sample buffer that takes each converted block.
    static constexpr unsigned sample_buffer_bytes = 192000;

    kro_audioemitter();
    // Leaves every channel buffer at once, signed off or not.
    ~kro_audioemitter();
    kro_audioemitter(const kro_audioemitter &) = delete;
    kro_audioemitter &operator=(const kro_audioemitter &) = delete;

    // Makes the resamplers for a source of this rate and channel count when
    // the device's rate differs. Does nothing while no device is open.
    void setup(int source_rate, int channels);
    // length is in bytes. Channel j of the block goes to output channel
    // first_channel + j.
    void push_samples(int channels, int first_channel, unsigned length, const short *samples, float volume);
    // The path of six-channel sources: one mono resampler per channel.
    void push_samples_six(int channels, int first_channel, unsigned length, const short *samples, float volume);
    void signoff();

    // The owner feeds the mixer only while this is 2.
    int synctype = 2;
    int channels = 0;
    int source_rate = 0;
    // Written by the owner, read by the stream callback as the ramp target.
    std::atomic<double> volume{1.0};
    SwrContext *resampler = nullptr;
    bool cannot_resample = false;
    std::unique_ptr<short[]> sample_buffer;  // sample_buffer_bytes
    SwrContext *six_resamplers[6] = {};
    bool six_channels = false;

private:
    void release_resamplers();
    // Deinterleaves frames frames of c channels and feeds them.
    void feed_planes(const short *interleaved, int c, int first_channel, unsigned long frames, double v);

    std::vector<short> planes;  // reused planar block
};
