#pragma once
// One span of a timeline: 16 beats at its BPM, advanced by the show clock
// times its pitch and looping at its length. "Break" holds it while pressed;
// the strip below its sliders shows the analyser's band levels written at
// the play position (512 columns over one length), and a click on the strip
// jumps to the first quarter. The tempo can follow the beat detector.
//
// The strip's columns are composed in memory and uploaded as whole runs of
// columns, so a long step (after a pause) costs one upload, not one call per
// texel. GUI thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "widgets/kro_slider_ext.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

class kro_timelinesection : public kro_widget {
public:
    static constexpr int spectrum_width = 512;
    static constexpr int spectrum_height = 128;

    kro_timelinesection();
    ~kro_timelinesection() override;

    int get_type_code() override { return 47; }
    // Drawn by its timeline through paint_in_window.
    void paint() override {}
    // Code 1 ("Break"): press sets the pitch to 0, release to 1. Code 0 (the
    // strip) on release: the position becomes a quarter of the length.
    void command(float code, float value, float value2, float origin) override;

    // One frame of play at the show clock now (ms).
    void advance(double now);
    // 16 beats at the BPM slider's tempo, in ms.
    double length_ms();
    // Sets the position (ms) and the strip's write column with it.
    void set_position(double p);
    // Back to the start: position, clock reference, steps 0 and the first
    // advance taking the clock; the strip's column stays.
    void reset();
    // With "beatdetection_connect_to_sequencer" on, a detected tempo from 60
    // to 180 BPM becomes the BPM slider's value.
    void follow_beat();
    // Sliders, Break button and strip at the current matrix; start and size
    // are the timeline navigator's window.
    void paint_in_window(double start, double size);
    float get_height() override { return bpm_slider.get_height() + spectrum_strip.get_height(); }

    // The columns the strip advances by this drawing, written into the
    // picture in memory; the band levels come from the analyser panel.
    void compose_spectrum();
    // compose_spectrum, then the written columns into the strip's texture
    // (taken at the first call, when the GL context is there).
    void update_strip();
    // The colour of strip pixel (column, y) for the band levels (rows).
    static std::array<uint8_t, 3> spectrum_colour(int column, int y, float lo, float mid, float hi);
    // The strip's picture in memory, RGB rows of spectrum_width pixels.
    const std::vector<uint8_t> &spectrum_pixels() const { return pixels; }
    unsigned spectrum_texture() const { return texture; }

    double position = 0;
    double scaled_step = 0;
    double step = 0;
    double elapsed = 0;
    double clock_reference = 0;
    bool first_update = true;
    int write_column = 0;
    float column_remainder = 0;

    kro_texturedbutton spectrum_strip;
    kro_textbutton break_button;
    kro_slider_ext bpm_slider;
    kro_slider_ext pitch_slider;

private:
    // band_colours: 3 bytes for each row, bottom first; head: also the
    // write-head marker ahead of the column.
    void write_column_pixels(int column, int dir, bool head, const uint8_t *band_colours);
    void upload_spectrum();

    unsigned texture = 0;  // taken at the first drawing
    std::vector<uint8_t> pixels;
    std::vector<bool> touched;  // columns written since the last upload
};
