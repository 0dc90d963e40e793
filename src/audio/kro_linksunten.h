#pragma once
// The bottom-left panel: deletion area, status line, audio analyser controls
// (damp controller and one slider per frequency band) and tempo display (beat
// slider and tap button).
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/kro_criticalregion.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_textbutton.h"

class kro_linksunten : public kro_widget {
public:
    kro_linksunten();
    ~kro_linksunten() override;

    int get_type_code() override { return 4; }
    void paint() override;
    // Code 1 with origin 0 is a press of the tap button: the show clock joins
    // the tap times. Everything else is ignored.
    void command(float code, float value, float value2, float origin) override;

    // The tempo in beats per minute; the tempo detection completes this.
    float current_bpm() { return tempo; }

    float tempo = 60;
    int last_beat_time = 0;
    int last_status_time = -100000;  // far back, so that the first status update happens at once
    // Entry 0 the damp controller, then the band sliders; owned by the panel.
    std::vector<kro_slider *> sliders;
    std::unique_ptr<kro_textbutton> status_button;
    std::unique_ptr<kro_slider> beat_slider;
    std::unique_ptr<kro_textbutton> beat_button;
    kro_criticalregion clock_lock;  // guards clock_ticks
    std::vector<float> tap_times;   // show-clock milliseconds
    std::deque<float> clock_ticks;  // milliseconds of the latest MIDI clock messages, at most 24
};

// Whether the editor shows its Live Editor page, where the band row is drawn.
// Installed by the editor's folder; true while it is not installed.
extern std::function<bool()> live_editor_tab_hook;

// The one panel; null until the main canvas creates it.
extern kro_linksunten *global_linksunten;

// Per-band gains of the analyser, one per possible band.
extern float band_gain_table[512];
