// A section's tempo, play position, strip columns and colours, its commands
// and tempo link; the navigator's drags.
#include "playlist/kro_timelinesection.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_sequencer_fixture.h"
#include "playlist/kro_timeline_navigator.h"

namespace {

using Section = sequencer_test;

using rgb = std::array<uint8_t, 3>;
// The strip is stored row by row with three bytes a pixel and 512 pixels a row: column 5 of row 64
// starts at (64 * 512 + 5) * 3 = 98319.
rgb pixel_of(const kro_timelinesection &s, int column, int y)
{
    const size_t i = (size_t(y) * kro_timelinesection::spectrum_width + size_t(column)) * 3;
    const std::vector<uint8_t> &p = s.spectrum_pixels();
    return {p[i], p[i + 1], p[i + 2]};
}

// One advance of step ms at pitch pitch from position from.
void play(kro_timelinesection &s, double from, double step, double pitch = 1)
{
    // The order matters: reset() zeroes the position and makes the next advance only take the
    // clock, so the start position is set after that first advance. The second advance then makes
    // one step of exactly step ms.
    s.pitch_slider.set_scaled_value(pitch, true);
    s.reset();
    s.advance(1000);
    s.position = from;
    s.advance(1000 + step);
}

}  // namespace

TEST_F(Section, LengthIsSixteenBeatsAtItsTempo)
{
    kro_timelinesection s;
    // Sixteen beats last 16 * 60000 / bpm ms: at 128 bpm 16 * 468.75 = 7500.
    for (auto [bpm, ms] : {std::pair{120.0, 8000.0}, {30.0, 32000.0}, {240.0, 4000.0}, {128.0, 7500.0}}) {
        s.bpm_slider.set_scaled_value(bpm, true);
        EXPECT_NEAR(s.length_ms(), ms, 0.01) << bpm;
    }
}

TEST_F(Section, PlayAdvancesWrapsAndRunsBackwards)
{
    kro_timelinesection s;
    play(s, 0, 1000);
    EXPECT_NEAR(s.position, 1000, 1e-6);
    s.compose_spectrum();
    // The strip's 512 columns cover the whole length: 1000 / 8000 * 512 = 64.
    EXPECT_EQ(s.write_column, 64);

    play(s, 7990, 40);
    // 7990 + 40 = 8030 passes the end at 8000 and goes on at 30.
    EXPECT_NEAR(s.position, 30, 0.01);

    // A fresh section, so that its write column starts from 0. Running backwards, 100 - 400 = -300
    // is left below zero by this step and not wrapped to the end.
    kro_timelinesection back;
    play(back, 100, 400, -1);
    EXPECT_NEAR(back.position, -300, 1e-3);
    back.compose_spectrum();  // 25.6 columns towards lower numbers, from 0
    // 400 / 8000 * 512 = 25.6 columns, of which only the 25 whole ones are drawn. Going below
    // column 0 continues at 511, the first column drawn here.
    EXPECT_EQ(back.write_column, 512 - 25);
    EXPECT_EQ(pixel_of(back, 511, 60), (rgb{51, 51, 51}));
}

TEST_F(Section, FirstAdvanceTakesTheClockAndResetKeepsTheColumn)
{
    kro_timelinesection s;
    s.advance(5000);
    EXPECT_EQ(s.step, 0);
    s.advance(5040);
    EXPECT_EQ(s.step, 40);
    s.set_position(4000);
    EXPECT_EQ(s.write_column, 256);
    s.reset();
    EXPECT_TRUE(s.first_update);
    EXPECT_EQ(s.position, 0);
    EXPECT_EQ(s.scaled_step, 0);
    // The strip goes on from where it was drawing: reset() clears the position and the step but
    // not the column, unlike set_position(), which moves it to 4000 / 8000 * 512 = 256.
    EXPECT_EQ(s.write_column, 256);
}

TEST_F(Section, BreakHoldsAndReleasesToNormalSpeedAndTheStripJumpsToAQuarter)
{
    kro_timelinesection s;
    // Starting from 0.5 shows that the release goes to normal speed, not back to the pitch held
    // before the break.
    s.pitch_slider.set_scaled_value(0.5, true);
    s.command(1, 0, 0, 0);
    EXPECT_NEAR(s.pitch_slider.get_scaled_value(), 0, 1e-6);
    s.command(1, 0, 0, 1);
    EXPECT_NEAR(s.pitch_slider.get_scaled_value(), 1, 1e-6);

    s.command(0, 0, 0, 0);  // a press on the strip does nothing
    EXPECT_EQ(s.position, 0);
    // The last argument is 0 for a press and 1 for a release. The jump goes to 8000 / 4 = 2000 ms
    // and takes the write column along, to 128.
    s.command(0, 0, 0, 1);
    EXPECT_NEAR(s.position, 2000, 0.01);
    EXPECT_EQ(s.write_column, 128);
}

TEST_F(Section, TempoFollowsTheBeatWithinSixtyToOneEightyWhileLinked)
{
    cfg->set_bool("/generators/", "openaudioanalyzer", false);
    cfg->set_int("/generators/", "beatdetectiontype", 3);  // the panel's own tempo
    auto panel = std::make_unique<kro_linksunten>();
    set_analyser_panel(panel.get());
    kro_timelinesection &s = *timeline().sections[0];

    panel->tempo = 128;
    sequencer->update();  // the page is not drawn at all
    EXPECT_NEAR(s.length_ms(), 7500, 0.01);
    // A tempo outside 60 to 180 is ignored, not clamped: the length stays that of 128 bpm.
    panel->tempo = 200;
    sequencer->update();
    EXPECT_NEAR(s.length_ms(), 7500, 0.01);
    cfg->set_bool("/generators/", "beatdetection_connect_to_sequencer", false);
    // 90 lies within the range and would give 10667 ms, so only the switched-off link can keep the
    // length at 7500.
    panel->tempo = 90;
    sequencer->update();
    EXPECT_NEAR(s.length_ms(), 7500, 0.01);

    // The panel is taken out of use before it is destroyed at the end of the test.
    set_analyser_panel(nullptr);
    cfg->set_int("/generators/", "beatdetectiontype", 0);
    cfg->set_bool("/generators/", "openaudioanalyzer", true);
}

TEST_F(Section, StripColumnsShowTheBandThirdsAndTheWriteHead)
{
    cfg->set_bool("/generators/", "openaudioanalyzer", true);
    cfg->set_int("/generators/", "audiocontrols", 16);
    auto panel = std::make_unique<kro_linksunten>();
    ASSERT_EQ(panel->sliders.size(), 17u);  // the damp controller, then bands 0 to 15
    set_analyser_panel(panel.get());
    // Bands 1 to 5 are drawn in red as a narrow mark at their level, 0.5 * 128 = row 64, so row 30
    // stays grey. Bands 6 to 10 and 11 to 15 fill the column from below, so both rows show their
    // colour.
    struct band_case {
        int band;
        rgb at_64, at_30;
    } cases[] = {
        {0, {51, 51, 51}, {51, 51, 51}},  // band 0 is left out
        {1, {255, 0, 0}, {51, 51, 51}},      {5, {255, 0, 0}, {51, 51, 51}},
        {6, {105, 105, 140}, {105, 105, 140}}, {10, {105, 105, 140}, {105, 105, 140}},
        {11, {165, 165, 200}, {165, 165, 200}}, {15, {165, 165, 200}, {165, 165, 200}},
    };
    for (const band_case &c : cases) {
        // Slider 0 is the damp controller, so band n is slider n + 1. Just one band is up at a
        // time, at 0.5.
        for (size_t i = 1; i < panel->sliders.size(); ++i)
            panel->sliders[i]->set_value(size_t(c.band) + 1 == i ? 0.5f : 0.0f);
        kro_timelinesection s;
        s.write_column = 4;
        s.scaled_step = 8000.0 / 512;  // one column
        s.compose_spectrum();
        ASSERT_EQ(s.write_column, 5);
        EXPECT_EQ(pixel_of(s, 5, 64), c.at_64) << c.band;
        EXPECT_EQ(pixel_of(s, 5, 30), c.at_30) << c.band;
        // Black, white, black, white ahead of the column.
        EXPECT_EQ(pixel_of(s, 6, 100), (rgb{0, 0, 0}));
        EXPECT_EQ(pixel_of(s, 7, 100), (rgb{255, 255, 255}));
        EXPECT_EQ(pixel_of(s, 9, 100), (rgb{255, 255, 255}));
    }
    set_analyser_panel(nullptr);
}

TEST_F(Section, WithoutBandsEveryColumnIsRedAtTheBottom)
{
    kro_timelinesection s;
    s.write_column = 40;
    s.scaled_step = 8000.0 / 512 * 3;
    s.compose_spectrum();
    // Each column also draws its head over the four columns ahead, but the following ones paint
    // over it, so 42 and 43 show their own colours.
    for (int column : {41, 42, 43})
        for (int y = 0; y < 128; ++y)
            EXPECT_EQ(pixel_of(s, column, y), y <= 3 ? (rgb{255, 0, 0}) : (rgb{51, 51, 51})) << column << " " << y;
    // Bars and beats are marked whatever the bands.
    EXPECT_EQ(kro_timelinesection::spectrum_colour(128, 2, 0, 0, 0), (rgb{255, 255, 255}));
    // Sixteen beats on 512 columns put a beat every 32 columns, in black, and a bar of four beats
    // every 128, in white. Row 2 would otherwise be red.
    EXPECT_EQ(kro_timelinesection::spectrum_colour(32, 2, 0, 0, 0), (rgb{0, 0, 0}));
}

TEST_F(Section, TheHeadOfTheLastColumnsStaysBeforeTheEnd)
{
    // Columns 505 to 509: 508 and 509 carry no head, so 510 and 511 keep
    // the third and fourth marker of column 507.
    kro_timelinesection s;
    s.write_column = 504;
    // The extra 0.001 keeps rounding from leaving the sum just short of five whole columns.
    s.scaled_step = 8000.0 / 512 * 5 + 0.001;
    s.compose_spectrum();
    ASSERT_EQ(s.write_column, 509);
    EXPECT_EQ(pixel_of(s, 509, 50), (rgb{51, 51, 51}));
    EXPECT_EQ(pixel_of(s, 510, 50), (rgb{0, 0, 0}));
    EXPECT_EQ(pixel_of(s, 511, 50), (rgb{255, 255, 255}));
    // Backwards the head runs towards lower columns.
    s.scaled_step = -(8000.0 / 512 * 3 + 0.001);
    // The small rest of the forward run would shorten the backward step, so it is cleared to get
    // exactly three columns.
    s.column_remainder = 0;
    s.compose_spectrum();
    ASSERT_EQ(s.write_column, 506);
    EXPECT_EQ(pixel_of(s, 505, 50), (rgb{0, 0, 0}));
    EXPECT_EQ(pixel_of(s, 504, 50), (rgb{255, 255, 255}));
}

TEST_F(Section, PausedStripKeepsTheLastRateAndStopStillsIt)
{
    kro_timelinesection s;
    // 1000 ms make 64 columns. The second compose repeats them to reach 128, and after reset() the
    // step is 0, so the third draws nothing new.
    play(s, 0, 1000);
    s.compose_spectrum();
    s.compose_spectrum();  // no advance between: the last step again
    EXPECT_EQ(s.write_column, 128);
    s.reset();
    s.compose_spectrum();
    EXPECT_EQ(s.write_column, 128);
}

namespace {

// The navigator 1000 pixels wide from x = 100.
t_widget_mouse_event at(int code, int x)
{
    // With these bounds a pixel x stands for the fraction (x - 100) / 1000 of the navigator's
    // width.
    t_widget_mouse_event e = event_of(code);
    e.x = x;
    e.x1 = 100;
    e.x2 = 1100;
    return e;
}

}  // namespace

TEST_F(Section, NavigatorDragsTheNearerEdgeTheLeftFirst)
{
    kro_timeline_navigator n;
    n.window_start = 0.5;
    // The edges lie at pixels 600 and 610, so the press is 5 pixels from both, and the tie goes to
    // the left edge, drag mode 0.
    n.window_size = 0.01;  // both edges within 10 pixels of x = 605
    auto e = at(mouse_press, 605);
    n.handle_mouse(e);
    EXPECT_EQ(n.drag_mode, 0);
    // A drag counts from where the press was: 100 pixels to the left take 0.1 off the start. The
    // right edge stays at 0.51, so the size grows to 0.11.
    e = at(mouse_drag, 505);
    n.handle_mouse(e);
    EXPECT_NEAR(n.window_start, 0.4, 1e-6);
    EXPECT_NEAR(n.window_size, 0.11, 1e-6);

    // The right edge dragged onto the left leaves a window of size 0.
    n.window_start = 0.25;
    n.window_size = 0.5;
    e = at(mouse_press, 100 + 750);
    n.handle_mouse(e);
    EXPECT_EQ(n.drag_mode, 2);
    e = at(mouse_drag, 100 + 250);
    n.handle_mouse(e);
    EXPECT_NEAR(n.window_size, 0, 1e-6);
    e = at(mouse_drag, 100 + 200);  // past the left edge: nothing changes
    n.handle_mouse(e);
    EXPECT_NEAR(n.window_size, 0, 1e-6);

    e = at(mouse_double_click, 0);
    n.handle_mouse(e);
    EXPECT_EQ(n.window_start, 0);
    EXPECT_EQ(n.window_size, 1);
    EXPECT_EQ(n.drag_mode, -1);
}

TEST_F(Section, NavigatorWholeWindowDragClampsTheStart)
{
    kro_timeline_navigator n;
    n.window_start = 0.2;
    n.window_size = 0.5;
    auto e = at(mouse_press, 100 + 450);
    n.handle_mouse(e);
    EXPECT_EQ(n.drag_mode, 1);
    // The start would become 0.2 - 0.4 = -0.2 and is held at 0. The size is kept, so the window is
    // moved and not cut.
    e = at(mouse_drag, 100 + 450 - 400);
    n.handle_mouse(e);
    EXPECT_EQ(n.window_start, 0);
    EXPECT_NEAR(n.window_size, 0.5, 1e-6);
    e = at(mouse_press, 100 + 50);  // outside the window and its edges
    n.handle_mouse(e);
    // After the clamped drag the window covers pixels 100 to 600, so x = 150 is inside it and 50
    // pixels from its left edge: the whole window is taken again. Only the press at 1090 misses
    // it.
    EXPECT_EQ(n.drag_mode, 1);
    e = at(mouse_press, 1090);
    n.handle_mouse(e);
    EXPECT_EQ(n.drag_mode, -1);
}
