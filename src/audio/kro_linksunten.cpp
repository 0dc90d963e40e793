/*
 * Builds, paints and tears down the panel, and defines the globals it shares with the audio
 * callback. With the analyser switched off the slider list stays empty, which the analysing half
 * takes as its sign to do nothing. Each paint first moves the queued band levels into the sliders,
 * then draws the status line, the drop area and, on the Live Editor page, the tempo and band
 * controls. It ends with the tempo status, so a text set there appears with the next paint.
 */
#include "audio/kro_linksunten.h"

#include <algorithm>
#include <cmath>

#include <soundtouch/BPMDetect.h>
#include <wx/intl.h>

#include "audio/kro_audiomanager.h"
#include "audio/kro_audiosettings.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_frameratewatch.h"
#include "core/kro_glstate.h"
#include "core/kro_mustexist.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "widgets/kro_widgetregistry.h"

kro_linksunten *analyser_panel = nullptr;
kro_criticalregion analyser_lock;
soundtouch::BPMDetect *bpm_detector = nullptr;
std::function<bool()> live_editor_tab_hook;
int band_width_table[512];
float band_gain_table[512];

void set_analyser_panel(kro_linksunten *panel)
{
    // The callback reads the pointer under this lock, so a change waits until the callback has let
    // go of it.
    kro_criticalregion_guard guard(analyser_lock);
    analyser_panel = panel;
}

namespace {

const char *const section = "/generators/";

bool live_editor_tab_active()
{
    return !live_editor_tab_hook || live_editor_tab_hook();
}

// The beat slider and the tap button, and the band row, sit inside the
// panel with this much room above and below.
const float row_margin = 0.2f;
const float band_width = 0.15f;

}  // namespace

kro_linksunten::kro_linksunten()
    : status_button(new kro_textbutton), beat_slider(new kro_slider), beat_button(new kro_textbutton)
{
    set_tooltip("deletion area - drop items here to delete");
    // The analyser multiplies each band by its gain and then adjusts it, so the gains need a
    // neutral start.
    for (float &gain : band_gain_table)
        gain = 1.0f;

    singleton_ref<kro_config> cfg;
    if (generator_settings::open_audio_analyzer.get(*cfg)) {
        auto *damp = new kro_slider;
        // The damp controller must come first: apply_band_values and the destructor read it as the
        // front entry, and band k is found at index k.
        sliders.push_back(damp);
        damp->set_tooltip(wxGetTranslation("audiodampcontroller"));
        damp->set_name("/kro/audiochannel/dampcontroller");
        damp->set_value(static_cast<float>(cfg->get_double(section, "dampvalue", 0.5)));
        // The audio callback reads this copy, as it must not touch a widget.
        damp_value = damp->get_value();
        // At most 511 bands: the band tables hold one entry more.
        const int bands = std::clamp(generator_settings::audio_controls.get(*cfg), 0, 511);
        for (int i = 0; i < bands; ++i) {
            auto *band = new kro_slider;
            sliders.push_back(band);
            band->set_tooltip(wxString::Format("audio channel %u / shift-drag to create link", unsigned(i)));
            // Names count from 0 while the band tables count from 1, so band 1 is
            // /kro/audiochannel0.
            band->set_name(wxString::Format("/kro/audiochannel%u", unsigned(i)));
        }
        band_count = bands;
        for (int k = 1; k <= bands; ++k)
            band_values[k] = sliders[size_t(k)]->get_value();
        // Room for 64 blocks between two frames.
        size_t queue_bytes = 2;
        // Doubling from 2 keeps the size a power of two, as the ring demands. With 16 bands the 64
        // blocks take exactly 4096 bytes; 20 bands need 5120 and get 8192.
        while (queue_bytes < 64 * sizeof(float) * size_t(std::max(bands, 1)))
            queue_bytes <<= 1;
        band_queue.initialize(queue_bytes);
    }

    beat_slider->set_name("/kro/beatslider");
    beat_button->set_name("/kro/beatbutton");
    beat_button->set_tooltip(wxGetTranslation("beat tap button.(counts mouseup AND mousedown)"));
    beat_button->set_command_target(kro_wptr<kro_widget>(this), 1);
}

kro_linksunten::~kro_linksunten()
{
    {
        // After this no callback reaches the panel.
        kro_criticalregion_guard guard(analyser_lock);
        if (analyser_panel == this)
            analyser_panel = nullptr;
        // analyse_block feeds the detector under the same lock, so it cannot be deleted in the
        // middle of a block.
        delete bpm_detector;
        bpm_detector = nullptr;
    }
    // The damp value is read from its slider, so this must come before the sliders are deleted.
    // With the analyser off there is none, and the setting stays as it is.
    if (!sliders.empty()) {
        try {
            singleton_ref<kro_config> cfg;
            cfg->set_double(section, "dampvalue", sliders.front()->get_value());
        } catch (...) {
            // A destructor never throws; the damp value keeps its old setting.
        }
    }
    while (!sliders.empty()) {
        delete sliders.back();
        sliders.pop_back();
    }
}

void kro_linksunten::command(float code, float, float, float origin)
{
    // current_bpm averages the gaps between these times once there are six: taps spanning 2500 ms
    // have five gaps of 500 ms, which is 120 beats per minute.
    if (code == 1 && origin == 0)
        tap_times.push_back(double(show_clock_ms.load()));
}

// Joins the parts in the order text, rate warning, error count. The warning gets a separator only
// after a non-empty text; the error count brings its own in either case.
wxString kro_linksunten::status_line_text(const wxString &text, long errors, const wxString &rate_warning)
{
    wxString line = text;
    if (!rate_warning.empty())
        line += (line.empty() ? "" : "  | ") + rate_warning;
    if (errors <= 0)
        return line;
    return line + wxString::Format(errors == 1 ? "  | %ld error in the log window" : "  | %ld errors in the log window",
                                   errors);
}

void kro_linksunten::set_status(const wxString &text)
{
    // The text is kept without its additions, because paint builds the line anew each time and
    // would otherwise append them again and again.
    status_base = text;
    status_button->set_text(status_line_text(status_base, kro_log_error_count()));
}

void kro_linksunten::paint()
{
    // Runs before any drawing so that the sliders show the latest levels, and also when the band
    // row is hidden, so that the queue does not fill up.
    apply_band_values();
    const float W = get_width(), H = get_height();
    const float dark = 0.15f - 25.0f / 255.0f;
    gl_matrix_mode_modelview();  // the frame pass leaves the projection current
    // z = 0 lies on the far plane, where the cleared depth hides it.
    gl_push_matrix();
    gl_translate(0, 0, 0.001);
    gl_set_color(dark, dark, dark, 1);
    t_rect(bbox.x1, bbox.y1, bbox.x2, bbox.y2).fill();

    // The rate is rounded down to steps of 0.05, so 59.98 shows as 59.95. It replaces status_base
    // and therefore stays after the mouse has left, until set_status brings another text.
    if (gl_mouse_position().x <= 49)
        status_base = wxString::Format(".kro %3.2ffps", std::floor(gui_frame_rate() * 20.0) / 20.0);
    // The output's measured rate stands on the line once measured; a low one
    // turns the line to the warning colour.
    const bool rate_low = output_frame_rate.low();
    status_button->set_text(status_line_text(status_base, kro_log_error_count(),
                                             output_frame_rate.measured() > 0 ? wxString(output_frame_rate.text())
                                                                              : wxString()));

    gl_push_matrix();
    gl_translate(bbox.x1, bbox.y1, 0.01);
    status_button->set_bbox(0, 0, W - 3.0f, 0.25f);
    if (rate_low)
        gl_set_color(status_warning_colour);
    status_button->paint();
    gl_pop_matrix();

    // The panel's own record makes it the drop target of deletions.
    gl_translate(0, 0, 0.02);
    gl_set_color(col_clear);
    kro_widget::paint();
    gl_translate(0, 0, -0.02);

    if (live_editor_tab_active()) {
        gl_push_matrix();
        gl_translate(bbox.x1, bbox.y1, 0.03);
        const float h = H - row_margin;
        beat_slider->set_bbox(0, 0, 0.5f, h);
        beat_button->set_bbox(0, 0, 0.25f, h);
        // The controls are laid out from the right edge leftwards: each moves the origin left by
        // its own width and a gap of 0.1 before it is painted.
        gl_translate(W - 0.1f, 0.1f, 0);

        singleton_ref<kro_config> cfg;
        if (generator_settings::show_time_loop.get(*cfg)) {
            if (generator_settings::beat_detection_type.get(*cfg) == 1) {
                beat_button->set_text(wxString::Format("%lu", static_cast<unsigned long>(tap_times.size())));
                // Grey while there are too few taps for current_bpm to work out a tempo, red from
                // the sixth on.
                if (tap_times.size() < 6)
                    gl_set_color(0.8f, 0.8f, 0.8f, 0.8f);
                else
                    gl_set_color(0.8f, 0, 0, 0.8f);
                gl_translate(-(beat_button->get_width() + 0.1f), 0, 0);
                beat_button->paint();
            }
            const int now = show_clock_ms.load();
            const float bpm = current_bpm();
            // The slider shows the position within a beat. At 120 beats per minute 16 ms add 2 *
            // 0.016 = 0.032, so 0.98 becomes 1.012, and dropping the whole beat leaves 0.012.
            const float p = beat_slider->get_value() + bpm / 60.0f * float(now - last_beat_time) * 0.001f;
            // Advances even while the slider is held, so that the beat goes on from the user's
            // position on release instead of jumping by the time held.
            last_beat_time = now;
            beat_slider->set_tooltip(wxString::Format("bpm %.02f", bpm));
            kro_widget *beat = beat_slider.get();
            const bool held = kro_must(widget_registry, "widget registry").pressed.points_at(beat);
            if (!held)
                beat_slider->set_value(p - std::floor(p));
            gl_translate(-(0.5f + 0.1f), 0, 0);
            gl_set_color(col_grey35);
            beat_slider->paint();
        }

        // The whole row is reserved at once and then filled from left to right: 17 sliders take 17
        // * 0.15 + 0.1 = 2.65.
        gl_translate(-(float(sliders.size()) * band_width + 0.1f), 0, 0);
        for (kro_slider *slider : sliders) {
            slider->set_bbox(0, 0, band_width, h);
            gl_set_color(col_grey35);
            slider->paint();
            gl_translate(band_width, 0, 0);
        }
        gl_pop_matrix();
    }
    gl_pop_matrix();

    // Only a manager that exists: painting never opens the sound device.
    if (Singleton<kro_audiomanager>::peek()) {
        singleton_ref<kro_audiomanager> audio;
        // Called with every paint; update_bpm_status itself limits the work to once in five
        // seconds.
        if (audio->channel_count() > 0)
            update_bpm_status();
    }
}
