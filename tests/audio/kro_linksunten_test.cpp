// The bottom-left panel's controls as it builds them from the configuration,
// the taps its tap button records, the damp value it keeps, its spectrum
// bands and its tempo sources.
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <soundtouch/BPMDetect.h>

#include "kro_widget_fixture.h"
#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_frameratewatch.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "widgets/kro_widgetregistry.h"

namespace {

// The widget tests' canvas: 100 pixels per UI unit.
class Linksunten : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        cfg->remove_section("/generators/");
    }
    void TearDown() override
    {
        widget_test::TearDown();  // the registry deletes its panels, which write their settings
        cfg->remove_section("/generators/");
    }
    singleton_ref<kro_config> cfg;
};

}  // namespace

TEST_F(Linksunten, BuildsTheDampControllerAndTheBandSlidersWithTheirNames)
{
    cfg->set_double("/generators/", "dampvalue", 0.25);
    kro_linksunten panel;
    EXPECT_EQ(panel.get_type_code(), 4);
    EXPECT_EQ(panel.get_tooltip(), wxString("deletion area - drop items here to delete"));
    ASSERT_EQ(panel.sliders.size(), 17u);  // the damp controller and 16 bands
    EXPECT_EQ(widget_registry->find_by_name("/kro/audiochannel/dampcontroller").get(), panel.sliders[0]);
    EXPECT_EQ(panel.sliders[0]->get_tooltip(), wxString("audiodampcontroller"));
    EXPECT_FLOAT_EQ(panel.sliders[0]->get_value(), 0.25f);
    for (unsigned i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(widget_registry->find_by_name(wxString::Format("/kro/audiochannel%u", i)).get(),
                  panel.sliders[i + 1]);
        EXPECT_EQ(panel.sliders[i + 1]->get_tooltip(),
                  wxString::Format("audio channel %u / shift-drag to create link", i));
    }
    EXPECT_EQ(widget_registry->find_by_name("/kro/beatslider").get(), panel.beat_slider.get());
    EXPECT_EQ(widget_registry->find_by_name("/kro/beatbutton").get(),
              static_cast<kro_widget *>(panel.beat_button.get()));
    EXPECT_EQ(panel.beat_button->get_tooltip(), wxString("beat tap button.(counts mouseup AND mousedown)"));
    EXPECT_FLOAT_EQ(panel.tempo, 60);
    EXPECT_EQ(panel.last_status_time, -100000);
    EXPECT_FLOAT_EQ(band_gain_table[0], 1.0f);
    EXPECT_FLOAT_EQ(band_gain_table[511], 1.0f);
}

TEST_F(Linksunten, BandCountFollowsTheSettingsAndTheAnalyserCanBeOff)
{
    struct row {
        bool analyser;
        int bands;
        size_t sliders;
    };
    const row rows[] = {{true, 4, 5}, {true, 0, 1}, {true, -3, 1}, {true, 2000, 512}, {false, 16, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.analyser << " " << r.bands);
        cfg->set_bool("/generators/", "openaudioanalyzer", r.analyser);
        cfg->set_int("/generators/", "audiocontrols", r.bands);
        kro_linksunten panel;
        EXPECT_EQ(panel.sliders.size(), r.sliders);
        EXPECT_EQ(widget_registry->find_by_name("/kro/audiochannel/dampcontroller").get_or_null() != nullptr, r.analyser);
    }
}

TEST_F(Linksunten, WritesTheDampValueBackWhenDestroyed)
{
    {
        kro_linksunten panel;
        panel.sliders[0]->set_value(0.75f);
    }
    EXPECT_DOUBLE_EQ(cfg->get_double("/generators/", "dampvalue", -1), 0.75);
}

TEST_F(Linksunten, APressOfTheTapButtonRecordsTheShowClockAndNothingElseDoes)
{
    kro_linksunten panel;
    show_clock_ms = 1234;
    panel.command(1, 0, 0, 1);  // release
    panel.command(2, 0, 0, 0);  // another code
    panel.command(1, 0, 0, 5);  // pressed elsewhere
    EXPECT_TRUE(panel.tap_times.empty());

    // A press on the button, delivered by the registry as the canvas does.
    panel.beat_button->set_bbox(1, 1, 2, 2);
    const double modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    panel.beat_button->record_for_picking(modelview, false, t_widget_box{});
    widget_dispatch_mouse(0, mouse_press, 150, canvas_height - 150);
    show_clock_ms = 2000;
    widget_dispatch_mouse(0, mouse_release, 150, canvas_height - 150);
    ASSERT_EQ(panel.tap_times.size(), 1u);
    EXPECT_DOUBLE_EQ(panel.tap_times[0], 1234);
    show_clock_ms = 0;
}

namespace {

std::vector<short> silence(1024, 0);

// Loud noise over the whole spectrum, its mean (bin 0) included.
std::vector<short> noise()
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(-20000, 30000);
    std::vector<short> block(1024);
    for (short &s : block)
        s = short(value(random));
    return block;
}

// A sine completing `cycles` periods per block: all its energy in that bin.
std::vector<short> sine(int cycles, double amplitude)
{
    std::vector<short> block(1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = short(amplitude * std::sin(2 * M_PI * cycles * double(i) / 1024));
    return block;
}

// Band slider values after each block, as the GUI thread applies them.
std::vector<float> analyse(kro_linksunten &panel, const std::vector<short> &block)
{
    panel.analyse_block(block.data());
    panel.apply_band_values();
    std::vector<float> values;
    for (size_t k = 1; k < panel.sliders.size(); ++k)
        values.push_back(panel.sliders[k]->get_value());
    return values;
}

}  // namespace

TEST_F(Linksunten, BandWidthsGrowWithTheSquareOfTheBandNumber)
{
    struct row {
        int bands;
        std::vector<int> widths;
    };
    const row rows[] = {
        {16, {1, 3, 7, 11, 18, 25, 34, 44, 56, 69, 83, 99, 116, 135, 155, 176}},
        {1, {1024}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.bands);
        cfg->set_int("/generators/", "audiocontrols", r.bands);
        kro_linksunten panel;
        panel.analyse_block(silence.data());
        int total = 0;
        for (int k = 1; k <= r.bands; ++k) {
            EXPECT_EQ(band_width_table[k], r.widths[size_t(k - 1)]) << k;
            total += band_width_table[k];
        }
        EXPECT_EQ(total, r.bands == 16 ? 1032 : 1024);
    }
}

TEST_F(Linksunten, BandsRiseAndFallByTheDampingAndSilenceRaisesTheGains)
{
    kro_linksunten panel;  // damping 0.5: rise 0.25, fall 0.05 a block, from the sliders' 0.5
    for (float v : analyse(panel, noise()))
        EXPECT_FLOAT_EQ(v, 0.75f);
    EXPECT_FLOAT_EQ(band_gain_table[7], 1.01f);
    for (float v : analyse(panel, silence))
        EXPECT_FLOAT_EQ(v, 0.70f);
    EXPECT_FLOAT_EQ(analyse(panel, silence)[15], 0.65f);
    EXPECT_FLOAT_EQ(band_gain_table[1], 1.03f);
    EXPECT_FLOAT_EQ(band_gain_table[16], 1.03f);
    EXPECT_FLOAT_EQ(band_gain_table[17], 1.0f);  // not a band
}

TEST_F(Linksunten, ALoudSineLowersItsBandsGainUntilTheBandSettlesAtOrBelowPointEight)
{
    kro_linksunten panel;
    panel.analyse_block(silence.data());  // the band widths
    int band = 0;
    for (int k = 1, first_bin = 0; k <= 16; first_bin += band_width_table[k], ++k)
        if (200 >= first_bin && 200 < first_bin + band_width_table[k])
            band = k;
    ASSERT_GT(band, 0);
    // Loud enough for 1.3 in its band at gain 1.
    const std::vector<short> tone = sine(200, 3900);
    float peak_gain_drop = 0, gain_before = band_gain_table[band], quiet_before = band_gain_table[1];
    std::vector<float> late;
    for (int i = 0; i < 200; ++i) {
        const float gain = band_gain_table[band];
        const float value = analyse(panel, tone)[size_t(band - 1)];
        if (value > 0.8f) {
            EXPECT_FLOAT_EQ(band_gain_table[band], std::max(0.0f, gain - 0.1f)) << i;
        }
        peak_gain_drop = std::max(peak_gain_drop, gain_before - band_gain_table[band]);
        if (i >= 150)
            late.push_back(value);
    }
    EXPECT_GT(peak_gain_drop, 0.5f);
    // Settled: the gain steps of 0.01 overshoot 0.8 by a little at most.
    for (float v : late) {
        EXPECT_LE(v, 0.82f);
        EXPECT_GT(v, 0.6f);
    }
    EXPECT_NEAR(band_gain_table[1], quiet_before + 2.0f, 1e-3);  // a quiet band: 0.01 a block
}

namespace {

// Records the value of the slider that commands it, at each command.
class value_recorder : public probe_widget {
public:
    explicit value_recorder(kro_slider *slider) : slider(slider) {}
    void command(float, float, float, float) override { values.push_back(slider->get_value()); }
    kro_slider *slider;
    std::vector<float> values;
};

}  // namespace

TEST_F(Linksunten, EveryAnalysedBlockReachesTheSlidersInOrderOnTheGuiThread)
{
    kro_linksunten panel;
    value_recorder target(panel.sliders[3]);
    panel.sliders[3]->set_command_target(kro_wptr<kro_widget>(&target), 9);
    panel.analyse_block(noise().data());
    panel.analyse_block(noise().data());
    EXPECT_FLOAT_EQ(panel.sliders[3]->get_value(), 0.5f);  // the audio thread touches no widget
    panel.apply_band_values();
    EXPECT_EQ(target.values, (std::vector<float>{0.75f, 1.0f}));

    // The damping follows the damp controller from the next frame on.
    panel.sliders[0]->set_value(1.0f);
    panel.apply_band_values();
    EXPECT_FLOAT_EQ(analyse(panel, silence)[2], 0.9f);
}

TEST_F(Linksunten, TheAnalyserSwitchedOffAnalysesNothing)
{
    cfg->set_bool("/generators/", "openaudioanalyzer", false);
    kro_linksunten panel;
    panel.analyse_block(noise().data());
    panel.apply_band_values();
    EXPECT_FLOAT_EQ(band_gain_table[1], 1.0f);
}

TEST_F(Linksunten, TempoFromTapsFromMidiClockAndWithoutADetector)
{
    kro_linksunten panel;
    EXPECT_FLOAT_EQ(panel.current_bpm(), 0);  // automatic, no detector

    cfg->set_int("/generators/", "beatdetectiontype", 1);
    panel.tempo = 60;
    for (int i = 0; i < 5; ++i)
        panel.tap_times.push_back(1000.0 + 500 * i);
    show_clock_ms = 3000;
    EXPECT_FLOAT_EQ(panel.current_bpm(), 60);  // five taps: unchanged
    panel.tap_times.push_back(3500);
    EXPECT_FLOAT_EQ(panel.current_bpm(), 120);
    show_clock_ms = 3500 + 10001;
    EXPECT_FLOAT_EQ(panel.current_bpm(), 120);
    EXPECT_TRUE(panel.tap_times.empty());
    EXPECT_FLOAT_EQ(panel.current_bpm(), 120);

    cfg->set_int("/generators/", "beatdetectiontype", 2);
    for (int i = 0; i < 23; ++i)
        panel.add_clock_tick(1e7 + i * 20.8333);
    EXPECT_FLOAT_EQ(panel.current_bpm(), 0);
    panel.add_clock_tick(1e7 + 23 * 20.8333);
    EXPECT_FLOAT_EQ(panel.current_bpm(), 120);
    for (int i = 0; i < 30; ++i)
        panel.add_clock_tick(2e7 + i * 25.0);  // 100 beats a minute, the oldest dropped
    EXPECT_EQ(panel.clock_ticks.size(), 24u);
    EXPECT_FLOAT_EQ(panel.current_bpm(), 100);
    show_clock_ms = 0;
}

namespace {

// The canvas state of the widget tests, with the depth test on.
class GlLinksunten : public gl_widget_test<Linksunten> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        gl_set_capability(GL_DEPTH_TEST, true);
    }
};

}  // namespace

TEST_F(GlLinksunten, PaintsTheBandRowRightToLeftFromTheBeatSlider)
{
    auto *panel = new kro_linksunten;  // the registry deletes its overlays
    panel->set_bbox(0, 0, 8.5f, 0.5f);
    panel->add_to_overlay();
    widget_frame_update();

    // 100 pixels a unit: the beat slider ends 0.2 units left of the panel's
    // right edge, the band row 0.1 units left of the beat slider.
    EXPECT_NEAR(panel->beat_slider->window_rect.x2, 830, 0.5);
    EXPECT_NEAR(panel->beat_slider->window_rect.x1, 780, 0.5);
    ASSERT_EQ(panel->sliders.size(), 17u);
    for (size_t i = 0; i < panel->sliders.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(panel->sliders[i]->window_rect.x1, 515 + 15 * i, 0.5);
        EXPECT_NEAR(panel->sliders[i]->window_rect.y1, 10, 0.5);
        EXPECT_NEAR(panel->sliders[i]->window_rect.y2, 40, 0.5);
    }

    // A drag on a band slider reaches it, not the panel below it.
    widget_dispatch_mouse(0, mouse_press, 530 + 7, canvas_height - 20);
    widget_dispatch_mouse(-1, mouse_drag, 530 + 7, canvas_height - 30);
    widget_dispatch_mouse(0, mouse_release, 530 + 7, canvas_height - 30);
    EXPECT_NEAR(panel->sliders[1]->get_value(), 2.0 / 3, 0.002);

    const std::array<int, 3> inside = pixel(300, 45);  // above the status line
    EXPECT_NEAR(inside[0], (0.15 - 25.0 / 255) * 255, 2);
    const std::array<int, 3> bar = pixel(522, 15);  // damp controller's bar at 0.5
    EXPECT_GT(bar[0], 200);
}

// Once the output's rate is measured, the status line carries it after its
// own text (here the GUI rate: the test's pointer lies at the left edge).
TEST_F(GlLinksunten, TheStatusLineShowsTheOutputsFrameRate)
{
    auto *panel = new kro_linksunten;  // the registry deletes its overlays
    panel->set_bbox(0, 0, 8.5f, 0.5f);
    panel->add_to_overlay();
    for (int64_t ms = 0; ms <= 4000; ms += 40)
        output_frame_rate.frame(1000000 + ms, 25, frames_suspension_count.load());
    widget_frame_update();
    const std::string text = panel->status_button->get_text().utf8_string();
    const std::string rate = "  | output 25.0 fps of 25 fps";
    ASSERT_GE(text.size(), rate.size()) << text;
    EXPECT_EQ(text.substr(text.size() - rate.size()), rate) << text;
    output_frame_rate.pause();
}

TEST(LinksuntenStatus, TheStatusLineCountsTheErrorsOfTheRun)
{
    EXPECT_EQ(kro_linksunten::status_line_text(".kro 25.00fps", 0), ".kro 25.00fps");
    EXPECT_EQ(kro_linksunten::status_line_text(".kro 25.00fps", 1), ".kro 25.00fps  | 1 error in the log window");
    EXPECT_EQ(kro_linksunten::status_line_text("[ Opacity ]", 3), "[ Opacity ]  | 3 errors in the log window");
    EXPECT_EQ(kro_linksunten::status_line_text("[ Opacity ]", 2, "output 3.0 fps of 25 fps"),
              "[ Opacity ]  | output 3.0 fps of 25 fps  | 2 errors in the log window");
    EXPECT_EQ(kro_linksunten::status_line_text("", 0, "output 3.0 fps of 25 fps"), "output 3.0 fps of 25 fps");
}

// A click track at 120 beats a minute, each click 20 ms of a 1 kHz tone: the
// detector hears its beat whatever sample the clicks start on (a detector
// that averages the raw signal over a millisecond cancels the tone).
TEST_F(Linksunten, TheDetectorFindsTheBeatOfAToneClickTrackAtEveryStartPhase)
{
    constexpr int rate = 48000, beat = rate / 2, click = rate / 50, seconds = 12;
    constexpr unsigned block = kro_linksunten::block_samples;
    kro_linksunten panel;
    std::vector<int> missed;
    for (int phase = 0; phase < 48; ++phase) {
        {
            kro_criticalregion_guard guard(analyser_lock);
            delete bpm_detector;
            bpm_detector = new soundtouch::BPMDetect(1, rate);
        }
        std::vector<short> track(size_t(rate) * seconds, 0);
        for (size_t start = size_t(phase); start + click < track.size(); start += beat)
            for (int i = 0; i < click; ++i)
                track[start + size_t(i)] = short(26000 * std::sin(2 * M_PI * 1000.0 * i / rate));
        for (size_t at = 0; at + block <= track.size(); at += block)
            panel.analyse_block(&track[at]);
        // Read while the audio side holds its lock: the tempo is published,
        // the reader never waits for it.
        std::promise<void> held, done;
        std::thread audio([&] {
            kro_criticalregion_guard guard(analyser_lock);
            held.set_value();
            done.get_future().wait_for(std::chrono::seconds(30));
        });
        held.get_future().wait();
        auto bpm = std::async(std::launch::async, [&] { return panel.current_bpm(); });
        const bool answered = bpm.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        done.set_value();
        audio.join();
        ASSERT_TRUE(answered) << "the tempo waited for the analyser's lock";
        if (std::fabs(bpm.get() - 120) > 2)
            missed.push_back(phase);
    }
    {
        kro_criticalregion_guard guard(analyser_lock);
        delete bpm_detector;
        bpm_detector = nullptr;
    }
    EXPECT_TRUE(missed.empty()) << missed.size() << " of 48 start phases missed, the first " << missed.front();
}
