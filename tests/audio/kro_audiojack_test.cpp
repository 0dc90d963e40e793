// The audio manager against a real JACK server (jackd's dummy driver, started
// and stopped by each test under a name of its own): the first run's
// fall-back to the server's rate, the loop from output to input, tempo
// detection of sox click tracks played in by jack-play, and a server without
// capture ports.
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/kro_audioemitter.h"
#include "audio/kro_audiomanager.h"
#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "kro_test_jack.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"

namespace {

// The first input port of the manager's stream, as PortAudio names it.
const char *const stream_input = "PortAudio:in_0";

// Nothing is started in SetUp: a test calls start() for the server and the manager, then
// make_panel() if it needs analysis, because each test picks its own capture ports and moment of
// opening.
class AudioJack : public widget_test {
protected:
    void SetUp() override
    {
        // A skip returns before the widget fixture is set up, yet GoogleTest still runs TearDown,
        // which is why that one checks widget_registry before calling the base.
        if (!kro_test::jack_tools_present())
            GTEST_SKIP() << "needs jackd, jack-tools and sox (scripts/install-deps)";
        widget_test::SetUp();
        // With no stored settings the manager goes through its first-run choices, and a value
        // found in the section afterwards was written during the test.
        cfg->remove_section("/audiomanager/");
        cfg->remove_section("/generators/");
    }
    void TearDown() override
    {
        // The order matters: the callback lets go of the panel before the panel is destroyed, and
        // the manager is released while its server still runs.
        set_analyser_panel(nullptr);
        panel.reset();
        manager.reset();
        server.reset();
        cfg->remove_section("/audiomanager/");
        cfg->remove_section("/generators/");
        show_clock_ms = 0;
        if (widget_registry)
            widget_test::TearDown();
    }
    void start(int capture_ports = 2)
    {
        server = std::make_unique<kro_test::jack_server>(48000, capture_ports);
        ASSERT_TRUE(server->ready()) << "jackd did not start";
        // The manager is held through a pointer so that it is acquired after the server is ready,
        // and not when the fixture is constructed.
        manager = std::make_unique<singleton_ref<kro_audiomanager>>();
    }
    kro_audiomanager &audio() { return **manager; }
    // A panel the callback feeds, its tempo detector made at the stream's rate.
    void make_panel()
    {
        panel = std::make_unique<kro_linksunten>();
        set_analyser_panel(panel.get());
        show_clock_ms = 10000;
        // This call is what brings the detector into being, as the assertion below checks; the
        // clock is set first so that the call sees a fixed time.
        panel->update_bpm_status();
        ASSERT_NE(bpm_detector, nullptr);
    }
    // Waits for the condition, applying the analysed blocks as frames do.
    bool wait_for(int seconds, const std::function<bool()> &condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // The callback runs on another thread, so the sliders and the tempo change for the
            // condition only when the blocks are applied here.
            if (panel)
                panel->apply_band_values();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    float band_sum()
    {
        float sum = 0;
        // Counting starts at 1, so the first slider is left out of the sum.
        for (size_t k = 1; k < panel->sliders.size(); ++k)
            sum += panel->sliders[k]->get_value();
        return sum;
    }

    singleton_ref<kro_config> cfg;
    kro_test::temp_dir folder{"kro_jack"};
    std::unique_ptr<kro_test::jack_server> server;
    std::unique_ptr<singleton_ref<kro_audiomanager>> manager;
    std::unique_ptr<kro_linksunten> panel;
};

}  // namespace

TEST_F(AudioJack, TheFirstRunFallsBackToTheServersRateAndStoresWhatOpened)
{
    // The log is captured before start(), so messages from opening the stream are in it.
    capture_log log;
    start();
    EXPECT_FALSE(log.contains("A002")) << "no stream opened";
    ASSERT_FALSE(audio().device_names(0).empty());
    EXPECT_EQ(audio().device_names(0)[0], "system    (JACK Audio Connection Kit)");
    EXPECT_EQ(audio().device_index(0), 0);
    EXPECT_EQ(audio().device_index(1), 0);
    EXPECT_EQ(audio().sample_rate(), 48000);
    EXPECT_EQ(audio().channel_count(), 2);
    // The default of -1 cannot pass for a stored value, so these three checks fail if the manager
    // opened the stream without writing its settings.
    EXPECT_EQ(cfg->get_int("/audiomanager/out/", "samplerate", -1), 48000);
    EXPECT_EQ(cfg->get_int("/audiomanager/out/", "device", -1), 0);
    EXPECT_EQ(cfg->get_int("/audiomanager/in/", "device", -1), 0);

    const std::vector<std::string> rates = audio().sample_rate_names(0, 0);
    ASSERT_EQ(rates.size(), 12u);
    EXPECT_EQ(rates.front(), "8000");
    EXPECT_EQ(rates[2], "11025");
    EXPECT_EQ(rates[5], "22050");
    EXPECT_EQ(rates.back(), "96000");
    // The number of devices is one past the last valid index and must give an empty list.
    EXPECT_TRUE(audio().sample_rate_names(0, int(audio().device_names(0).size())).empty());

    // A failed reopen closes the stream; the lists stay for repairing it.
    EXPECT_EQ(audio().open_stream(0, 0, 44100, 0.1), paInvalidSampleRate);
    EXPECT_EQ(audio().channel_count(), 0);
    EXPECT_FALSE(audio().device_names(0).empty());
    // Going back to the server's own rate succeeds straight after the refusal, so a failed open
    // does not block later ones.
    EXPECT_EQ(audio().open_stream(0, 0, 48000, 0.05), paNoError);
    EXPECT_GT(audio().stream_latency(0), 0);
}

TEST_F(AudioJack, AToneFromTheOutputComesBackOnTheInput)
{
    start();
    make_panel();
    ASSERT_TRUE(kro_test::wait_for_jack_port("PortAudio:out_0", 10));
    // The cable is made inside JACK, from the stream's first output to its first input. The port
    // has to exist first, hence the wait above.
    ASSERT_EQ(kro_test::run_shell("jack_connect PortAudio:out_0 PortAudio:in_0"), 0);
    // The bands must fall below 0.5 in silence first; otherwise a sum above 2.0 later could be
    // left from the start and not come from the tone.
    ASSERT_TRUE(wait_for(5, [&] { return band_sum() < 0.5f; })) << "the silent input does not fall";

    kro_audioemitter emitter;
    emitter.setup(48000, 2);
    std::vector<short> tone(4800 * 2);
    // Dividing i by 2 gives the frame number, so left and right hold the same value. At 440 Hz the
    // 0.1 s block holds 44 whole periods, so pushing it again and again joins without a jump.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = short(16000 * std::sin(2 * M_PI * 440 * double(i / 2) / 48000));
    bool level_rose = false, heard = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end && !(level_rose && heard)) {
        emitter.push_samples(2, 0, unsigned(tone.size() * 2), tone.data(), 1.0f);  // 0.1 s
        // Sleeping 90 ms for each 100 ms pushed keeps the producer slightly ahead of the stream.
        std::this_thread::sleep_for(std::chrono::milliseconds(90));
        panel->apply_band_values();
        // Both results latch, since the output level and the input bands need not pass their
        // limits in the same round.
        level_rose = level_rose || (audio().channel_levels().size() == 2 && audio().channel_levels()[0] > 0.5f);
        heard = heard || band_sum() > 2.0f;
    }
    EXPECT_TRUE(level_rose);
    EXPECT_TRUE(heard) << "the bands did not rise";
    emitter.signoff();
}

TEST_F(AudioJack, ClickTracksGiveTheirTempoInAutomaticMode)
{
    start();
    // The panel is made anew for each tempo, so the second track is not judged by the panel that
    // followed the first.
    for (int bpm : {120, 90}) {
        SCOPED_TRACE(bpm);
        make_panel();
        const std::string track = kro_test::make_click_track(folder.path(), bpm, 48000, 40);
        kro_test::jack_player player(track, stream_input);
        ASSERT_TRUE(player.connected());
        EXPECT_TRUE(wait_for(15, [&] { return std::fabs(panel->current_bpm() - bpm) <= 1; }))
            << "detected " << panel->current_bpm();
        // The clock moves ten seconds on from the time set in make_panel() before the label is
        // refreshed and read.
        show_clock_ms = 20000;
        panel->update_bpm_status();
        const wxString label = panel->status_button->get_text();
        double shown = 0;
        // The prefix is 12 characters long, so Mid(12) starts at the number and BeforeFirst cuts
        // it at the next space: "[ Auto BPM: 120.0 ]" would give 120.0.
        ASSERT_TRUE(label.StartsWith("[ Auto BPM: ") && label.Mid(12).BeforeFirst(' ').ToCDouble(&shown))
            << label;
        EXPECT_NEAR(shown, bpm, 1);
        player.stop();
        // The callback is detached before the panel goes, as in TearDown, because the stream keeps
        // running into the next pass.
        set_analyser_panel(nullptr);
        panel.reset();
    }
}

TEST_F(AudioJack, AServerWithoutCapturePortsOpensOutputOnlyAndTheClockNeverStepsBack)
{
    capture_log log;
    start(0);
    EXPECT_FALSE(log.contains("A002"));
    EXPECT_EQ(audio().channel_count(), 2);
    // An index of -1 stands for no input device, and the same value is passed to open_stream below
    // to ask for output only.
    EXPECT_EQ(audio().device_index(1), -1);
    EXPECT_EQ(audio().stream_latency(1), 0);

    double last = audio().current_time_ms();
    // Each call compares with the latest reading and then replaces it, so a step back at a change
    // of stream is caught even if the clock has since passed older readings.
    const auto never_back = [&] {
        const double now = audio().current_time_ms();
        EXPECT_GE(now, last);
        last = now;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    never_back();
    // The sleep lasted 300 ms; the lower limit of 200 leaves room for a stream that is slow to
    // start counting.
    EXPECT_GT(last, 200);
    EXPECT_EQ(audio().open_stream(0, -1, 48000, 0.1), paNoError);
    never_back();
    EXPECT_EQ(audio().open_stream(5, -1, 48000, 0.1), paInvalidDevice);  // the stopwatch takes over
    never_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    never_back();
    // Here the time source changes back from the stopwatch to a stream, and the new stream must
    // carry on from the time already shown.
    EXPECT_EQ(audio().open_stream(0, -1, 48000, 0.1), paNoError);
    never_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    never_back();
}
