// Emitters on a two-channel mix at 44100 Hz without a device: the block
// converted to the device's rate, channel j sent to output k + j, and an
// emitter that goes away leaving every channel.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/kro_audioemitter.h"
#include "audio/kro_audiomanager.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"

namespace {

class AudioEmitter : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg->set_bool("/audiomanager/out/", "open_audio", false);
        manager = Singleton<kro_audiomanager>::acquire();
        current_sample_rate = 44100;
        current_output_latency = 0;
        manager->resize_channels(2);
        drain();  // the first callback sizes the gains
    }
    void TearDown() override
    {
        Singleton<kro_audiomanager>::release();
        cfg->remove_section("/audiomanager/");
        current_sample_rate = 0;
    }
    // Mixes until both channels fall silent: how many samples of each were
    // not 0, and each channel's largest sample.
    struct heard {
        long samples[2] = {};
        short value[2] = {};
    };
    heard drain()
    {
        heard result;
        for (int silent = 0; silent < 2;)
            silent = mix_once(result) ? 0 : silent + 1;
        return result;
    }
    // One callback; whether anything was heard.
    bool mix_once(heard &result)
    {
        std::vector<short> out[2] = {std::vector<short>(1024), std::vector<short>(1024)};
        short *planes[2] = {out[0].data(), out[1].data()};
        manager->process_buffer(nullptr, planes, 1024);
        bool any = false;
        for (int c = 0; c < 2; ++c)
            for (short s : out[c])
                if (s != 0) {
                    ++result.samples[c];
                    result.value[c] = std::max(result.value[c], s);
                    any = true;
                }
        return any;
    }
    // frames frames of c channels, channel j holding 1000 * (j + 1).
    static std::vector<short> steady(int c, size_t frames)
    {
        std::vector<short> block(frames * size_t(c));
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = short(1000 * (i % size_t(c) + 1));
        return block;
    }

    singleton_ref<kro_config> cfg;
    kro_audiomanager *manager = nullptr;
};

}  // namespace

TEST_F(AudioEmitter, BlocksArriveAtTheDeviceRate)
{
    struct row {
        int rate;
        size_t frames;
        long expected;
    };
    // The second row's output (60000 frames) is larger than the sample
    // buffer and goes in pieces.
    for (const row &r : {row{44100, 30000, 30000}, row{48000, 48000, 44100}, row{22050, 30000, 60000}}) {
        SCOPED_TRACE(r.rate);
        kro_audioemitter emitter;
        emitter.setup(r.rate, 2);
        EXPECT_EQ(emitter.resampler != nullptr, r.rate != 44100);
        const std::vector<short> block = steady(2, r.frames);
        emitter.push_samples(2, 0, unsigned(block.size() * 2), block.data(), 1.0f);
        const heard h = drain();
        EXPECT_NEAR(h.samples[0], r.expected, 64);
        EXPECT_NEAR(h.samples[1], r.expected, 64);
    }
}

TEST_F(AudioEmitter, SourceChannelJGoesToOutputFirstPlusJ)
{
    struct row {
        int channels, rate, first;
        short left, right;  // the values heard, 0 for silence
    };
    const row rows[] = {
        {2, 44100, 0, 1000, 2000},   // no resampler
        {2, 44100, 1, 0, 1000},      // the second source channel has no output
        {6, 48000, 0, 1000, 2000},   // six mono resamplers: only 0 and 1 heard
        {6, 48000, 1, 0, 1000},
        {2, 48000, 2, 0, 0},         // first channel past the device
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << " " << r.rate << " " << r.first);
        kro_audioemitter emitter;
        emitter.setup(r.rate, r.channels);
        EXPECT_EQ(emitter.six_channels, r.channels == 6);
        const std::vector<short> block = steady(r.channels, 8192);
        emitter.push_samples(r.channels, r.first, unsigned(block.size() * 2), block.data(), 1.0f);
        const heard h = drain();
        EXPECT_EQ(h.samples[0] > 0, r.left != 0);
        EXPECT_EQ(h.samples[1] > 0, r.right != 0);
        if (r.left) {
            EXPECT_NEAR(h.value[0], r.left, 20);
        }
        if (r.right) {
            EXPECT_NEAR(h.value[1], r.right, 20);
        }
    }
}

TEST_F(AudioEmitter, ASourceTheResamplerRefusesPlaysNothing)
{
    kro_audioemitter emitter;
    emitter.setup(0, 2);
    EXPECT_TRUE(emitter.cannot_resample);
    const std::vector<short> block = steady(2, 4096);
    emitter.push_samples(2, 0, unsigned(block.size() * 2), block.data(), 1.0f);
    EXPECT_EQ(drain().samples[0], 0);
}

TEST_F(AudioEmitter, AnEmitterThatGoesAwayLeavesEveryChannelAtOnce)
{
    auto emitter = std::make_unique<kro_audioemitter>();
    emitter->setup(44100, 2);
    const std::vector<short> block = steady(2, 8192);
    emitter->push_samples(2, 0, unsigned(block.size() * 2), block.data(), 1.0f);
    emitter.reset();  // without signing off
    const heard h = drain();
    EXPECT_EQ(h.samples[0], 0);
    EXPECT_EQ(h.samples[1], 0);
}

TEST_F(AudioEmitter, SigningOffFadesOutAndALaterPushStartsAgain)
{
    kro_audioemitter emitter;
    emitter.setup(44100, 2);
    const std::vector<short> block = steady(2, 8192);
    emitter.push_samples(2, 0, unsigned(block.size() * 2), block.data(), 1.0f);
    heard playing;
    mix_once(playing);
    emitter.signoff();
    const heard faded = drain();
    EXPECT_GT(faded.samples[0], 1000);
    EXPECT_LE(faded.samples[0], 1024);  // one block's fade
    emitter.push_samples(2, 0, unsigned(block.size() * 2), block.data(), 1.0f);
    EXPECT_NEAR(drain().samples[0], 8192, 2);
}
