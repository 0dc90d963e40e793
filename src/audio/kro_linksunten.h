#pragma once
// The bottom-left panel: deletion area, status line, audio analyser controls
// (damp controller and one slider per frequency band) and tempo display (beat
// slider and tap button). Its analysing half turns each 1024-sample block of
// the first audio input into band levels and feeds the tempo detector.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "audio/kro_byteringbuffer.h"
#include "platform/kro_criticalregion.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_textbutton.h"

namespace soundtouch {
class BPMDetect;
}

class kro_linksunten : public kro_widget {
public:
    // Samples per analysed block.
    static constexpr unsigned block_samples = 1024;
    // MIDI clock ticks kept: 24 make one beat.
    static constexpr size_t max_clock_ticks = 24;

    kro_linksunten();
    ~kro_linksunten() override;

    int get_type_code() override { return 4; }
    void paint() override;
    // Code 1 with origin 0 is a press of the tap button: the show clock joins
    // the tap times. Everything else is ignored.
    void command(float code, float value, float value2, float origin) override;

    // Audio callback thread: one block of block_samples samples of the first
    // input channel.
    void feed_audio(const short *samples);
    // Band levels of one block, handed to the GUI thread, and the tempo
    // detector fed. Touches no widget.
    void analyse_block(const short *samples);
    // GUI thread: the band values of every block analysed since the last
    // call reach the band sliders, in order; the damp controller's value
    // goes the other way.
    void apply_band_values();

    // The tempo in beats per minute from the source "beatdetectiontype"
    // names; also kept in tempo.
    float current_bpm();
    // GUI thread, while a sound device is open: the tempo on the status line
    // every five seconds, and the tempo detector made at the device's rate.
    void update_bpm_status();
    // The status line's text; the output's measured frame rate (painted in
    // the warning colour when low) and the count of error records of the run
    // follow it.
    void set_status(const wxString &text);
    static wxString status_line_text(const wxString &text, long errors, const wxString &rate_warning = wxString());
    // The status line's background while the output runs far below its rate.
    static constexpr t_rgba status_warning_colour{0.85f, 0.45f, 0.0f, 1.0f};
    // From the MIDI input: one clock message's time stamp.
    void add_clock_tick(double ms);

    float tempo = 60;
    // The detector's tempo after the last block it was fed, 0 before (and
    // without a detector); written by the audio callback.
    std::atomic<float> detected_bpm{0};
    int last_beat_time = 0;
    int last_status_time = -100000;  // far back, so that the first status update happens at once
    // Entry 0 the damp controller, then the band sliders; owned by the panel.
    std::vector<kro_slider *> sliders;
    std::unique_ptr<kro_textbutton> status_button;
    wxString status_base;
    std::unique_ptr<kro_slider> beat_slider;
    std::unique_ptr<kro_textbutton> beat_button;
    kro_criticalregion clock_lock;   // guards clock_ticks
    std::vector<double> tap_times;   // show-clock milliseconds
    std::deque<double> clock_ticks;  // milliseconds of the latest MIDI clock messages

private:
    // Set on the GUI thread, read by the analyser.
    std::atomic<float> damp_value{0.5f};
    int band_count = 0;  // sliders minus the damp controller, fixed at construction
    // The analyser's own copy of each band's value (entry k for band k).
    float band_values[512] = {};
    // One entry of band_count floats per analysed block.
    kro_byteringbuffer band_queue;
};

// Whether the editor shows its Live Editor page, where the band row is drawn.
// Installed by the editor's folder; true while it is not installed.
extern std::function<bool()> live_editor_tab_hook;

// The one panel; null until the main canvas creates it. The audio callback
// reads it under analyser_lock, so it changes only through set_analyser_panel.
extern kro_linksunten *analyser_panel;
void set_analyser_panel(kro_linksunten *panel);
// Guards analyser_panel and bpm_detector. Re-entrant.
extern kro_criticalregion analyser_lock;
// The tempo detector, made by the first status update with an open device.
extern soundtouch::BPMDetect *bpm_detector;

// Width in spectrum bins of band k (1 ... 511) and its automatic gain.
extern int band_width_table[512];
extern float band_gain_table[512];
