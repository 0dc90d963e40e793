// The bottom-left panel's controls as it builds them from the configuration,
// the taps its tap button records, and the damp value it keeps.
#include <array>

#include <gtest/gtest.h>

#include "kro_widget_fixture.h"
#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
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
    for (const row &r : {row{true, 4, 5}, row{true, 0, 1}, row{true, 2000, 512}, row{false, 16, 0}}) {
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
    EXPECT_FLOAT_EQ(panel.tap_times[0], 1234);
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
