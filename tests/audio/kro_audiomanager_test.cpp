// The audio manager without a sound device: no PortAudio call when audio is
// off, the clock, and the callback's mix, levels and gains on channel
// buffers made directly.
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/kro_audioemitter.h"
#include "audio/kro_audiomanager.h"
#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"

namespace {

// A manager with audio switched off, whose channel buffers the test makes.
class AudioManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The switch has to be off before the manager is acquired, since the tests expect that its
        // construction leaves PortAudio alone.
        cfg->set_bool("/audiomanager/out/", "open_audio", false);
        manager = Singleton<kro_audiomanager>::acquire();
        // No stream opens to set the rate and latency, so the fixture sets these globals itself.
        // At 48000 Hz, emitters set up with the same rate need no conversion.
        current_sample_rate = 48000;
        current_output_latency = 0;
    }
    void TearDown() override
    {
        Singleton<kro_audiomanager>::release();
        cfg->remove_section("/audiomanager/");
        current_sample_rate = 0;
    }
    // Channel buffers, and the first callback that sizes levels and gains.
    void make_channels(int n)
    {
        manager->resize_channels(n);
        callback();
    }
    // One callback; the output blocks of every channel.
    std::vector<std::vector<short>> callback(const short *input = nullptr)
    {
        // The blocks start at 77 and not at 0, so a channel the callback fails to write cannot
        // pass for silence.
        std::vector<std::vector<short>> out(size_t(manager->channel_count()), std::vector<short>(1024, 77));
        std::vector<short *> planes;
        for (auto &block : out)
            planes.push_back(block.data());
        const short *inputs[1] = {input};
        // Input is a single channel; without it the callback gets a null pointer for the whole
        // input, as on a stream with output only.
        EXPECT_EQ(manager->process_buffer(input ? inputs : nullptr, planes.data(), 1024), paContinue);
        return out;
    }

    singleton_ref<kro_config> cfg;
    kro_audiomanager *manager = nullptr;
};

}  // namespace

TEST_F(AudioManager, AudioSwitchedOffMakesNoPortAudioCallAndCountsFromConstruction)
{
    // PortAudio gives this error until Pa_Initialize has been called, which shows that the manager
    // did not call it.
    EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized);
    EXPECT_TRUE(manager->device_names(0).empty());
    EXPECT_TRUE(manager->sample_rate_names(0, 0).empty());
    EXPECT_EQ(manager->channel_count(), 0);
    EXPECT_EQ(manager->open_stream(0, 0, 48000, 0.1), paInvalidDevice);
    const double first = manager->current_time_ms();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The limit is 1 ms under the sleep, to allow for rounding in the clock.
    EXPECT_GE(manager->current_time_ms() - first, 19);
}

TEST_F(AudioManager, LevelsAreThePeakToPeakSpanOfEachMixedBlock)
{
    struct row {
        short low, high;
        float level;
    };
    // A level is twice the span over 65535, up to 1. The last row spans 16383 and gives about
    // 0.49999; the middle one spans 32768, which would come out just above 1 and is expected as
    // exactly 1.
    for (const row &r : {row{0, 0, 0}, row{-16384, 16384, 1}, row{-8192, 8191, 16383 * 2 / 65535.0f}}) {
        SCOPED_TRACE(r.high);
        make_channels(1);
        kro_audioemitter emitter;
        emitter.setup(48000, 1);
        std::vector<short> block(1024, 0);
        block[100] = r.low;
        block[900] = r.high;
        // The level moves a fifth of the way per block: sixty blocks settle it.
        for (int i = 0; i < 61; ++i) {
            // The 2048 is in bytes, one block of 1024 samples. After sixty steps of a fifth, 0.8
            // to the power 60 or about 0.0000015 of the distance is left, well inside the
            // tolerance.
            emitter.push_samples(1, 0, 2048, block.data(), 1.0f);
            callback();
        }
        ASSERT_EQ(manager->channel_levels().size(), 1u);
        EXPECT_NEAR(manager->channel_levels()[0], r.level, 1e-5);
    }
}

TEST_F(AudioManager, GainsScaleTheMixAndANewChannelCountResetsThem)
{
    make_channels(2);
    manager->set_channel_gains({0.5f, 0.25f, 1.0f});  // wrong length: ignored
    manager->set_channel_gains({0.5f, 0.25f});
    kro_audioemitter emitter;
    emitter.setup(48000, 2);
    // 2048 frames fill two callbacks: the first ramps the emitter up from silence, so the values
    // are read from the second.
    const std::vector<short> stereo(2048 * 2, 1000);
    emitter.push_samples(2, 0, unsigned(stereo.size() * 2), stereo.data(), 1.0f);
    callback();
    const auto steady = callback();
    EXPECT_EQ(steady[0][10], 500);
    EXPECT_EQ(steady[1][10], 250);

    make_channels(3);
    EXPECT_EQ(manager->channel_levels().size(), 3u);
    // With first channel 1 the two source channels go to outputs 1 and 2, and output 0 must be
    // written as silence. The 1000 on output 1 shows that its old gain of 0.25 is gone.
    emitter.push_samples(2, 1, unsigned(stereo.size() * 2), stereo.data(), 1.0f);
    callback();
    const auto reset = callback();
    EXPECT_EQ(reset[0][10], 0);
    EXPECT_EQ(reset[1][10], 1000);
    EXPECT_EQ(reset[2][10], 1000);
}

TEST_F(AudioManager, TheCallbackStopsFeedingThePanelBeforeItIsDestroyed)
{
    widget_registry = new kro_widgetregistry();
    const std::vector<short> input(1024, 3000);
    std::atomic<bool> done{false};
    // Callbacks run without pause on this thread while the main one makes and deletes panels, so a
    // deletion can fall in the middle of a callback.
    std::thread callbacks([&] {
        while (!done)
            callback(input.data());
    });
    for (int i = 0; i < 20; ++i) {
        auto *panel = new kro_linksunten;
        set_analyser_panel(panel);
        // The pause gives the callbacks time to feed this panel before it goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The test does not detach the panel itself: the destructor has to clear analyser_panel.
        delete panel;
        EXPECT_EQ(analyser_panel, nullptr);
    }
    done = true;
    // The thread is joined before the registry is deleted, so no callback is running by then.
    callbacks.join();
    delete widget_registry;
    widget_registry = nullptr;
    cfg->remove_section("/generators/");
}
