/*
 * Plays and draws one looping span of 16 beats: advance turns the clock into a pitched step and a
 * position, and paint_in_window draws the controls and the strip. The two meet in scaled_step,
 * which compose_spectrum turns into columns written into pixels, and touched names the columns
 * that upload_spectrum still has to send to the texture. compose_spectrum reads scaled_step
 * without clearing it, so the strip keeps pace with the position while each advance is followed by
 * one drawing. The analyser panel is read under analyser_lock.
 */
#include "playlist/kro_timelinesection.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <wx/intl.h>

#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_settingkeys.h"
#include "core/kro_singleton.h"
#include "media/kro_globalmediacache.h"

namespace {

// The section follows the beat detector's tempo while this is on.
constexpr kro_bool_setting connect_to_sequencer{"/generators/", "beatdetection_connect_to_sequencer", true};

// The strip maps one length onto its columns: 32 per beat, 128 per bar.
constexpr int beat_columns = 32;
constexpr int bar_columns = 128;

// C++ gives % the sign of its left operand, so a step back from column 0 needs the second round:
// -1 % 512 is -1, and adding 512 gives 511. Columns already in range come back unchanged.
int wrap_column(int c)
{
    const int w = kro_timelinesection::spectrum_width;
    return ((c % w) + w) % w;
}

}  // namespace

kro_timelinesection::kro_timelinesection()
    : pixels(size_t(spectrum_width) * spectrum_height * 3, 0), touched(spectrum_width, false)
{
    spectrum_strip.set_bbox(0, 0, 32, 2);
    bpm_slider.set_range(30, 240);
    bpm_slider.set_scaled_value(120, true);
    bpm_slider.set_default_value(0.429f);
    bpm_slider.set_tooltip(wxGetTranslation("BPM"));
    bpm_slider.set_caption(wxGetTranslation("BPM"));
    bpm_slider.set_x2(12);
    pitch_slider.set_range(-2, 2);
    pitch_slider.set_scaled_value(1, true);
    pitch_slider.set_default_value(0.75f);
    pitch_slider.set_tooltip(wxGetTranslation("Pitch"));
    pitch_slider.set_caption(wxGetTranslation("Pitch"));
    pitch_slider.set_x2(12);
    break_button.set_text(wxGetTranslation("Break"));
    break_button.set_tooltip(wxGetTranslation("Break"));
    break_button.set_x2(8);
    break_button.set_command_target(kro_wptr<kro_widget>(this), 1);
    spectrum_strip.set_command_target(kro_wptr<kro_widget>(this), 0);
    write_column = 0;
    column_remainder = 0;
    reset();
}

kro_timelinesection::~kro_timelinesection()
{
    if (texture)
        kro_globalmediacache::release_texture(texture);
}

void kro_timelinesection::reset()
{
    first_update = true;
    clock_reference = 0;
    elapsed = 0;
    step = 0;
    position = 0;
    scaled_step = 0;
}

// At 120 BPM this is 2 beats a second and 16000 / 2 = 8000 ms. It is worked out anew on each call,
// so a change of tempo moves the loop point at once.
double kro_timelinesection::length_ms()
{
    const float beats_per_second = bpm_slider.get_scaled_value() / 60.0f;
    return 16000.0 / double(beats_per_second);
}

// The step is what the clock has gained beyond reference and elapsed: with reference 1000 and
// elapsed 40, a now of 1060 gives step 20 and elapsed 60. The first call after reset takes now as
// the reference and so makes a step of 0.
void kro_timelinesection::advance(double now)
{
    if (first_update) {
        clock_reference = now;
        first_update = false;
    }
    step = now - clock_reference - elapsed;
    elapsed += step;
    // elapsed has already taken the unscaled step, so time spent at pitch 0 is used up and
    // releasing Break causes no jump. At pitch 2 a step of 20 ms moves the position by 40.
    scaled_step = double(pitch_slider.get_scaled_value()) * step;
    position = std::fmod(position + scaled_step, length_ms());
}

void kro_timelinesection::set_position(double p)
{
    position = p;
    // The share of the length times 512: at 8000 ms, a position of 2000 is 512 / 4 = column 128.
    // For p = 0 the inner division gives infinity and the outer one 0.
    const double c = double(spectrum_width) / (length_ms() / p);
    // A position of 0 (or one that makes no column) starts the strip over.
    write_column = std::isfinite(c) ? wrap_column(int(std::fmod(c, double(spectrum_width)))) : 0;
}

void kro_timelinesection::command(float code, float, float, float origin)
{
    const int c = int(code), o = int(origin);
    if (c == 1 && o == 0)
        pitch_slider.set_scaled_value(0, true);
    else if (c == 1 && o == 1)
        pitch_slider.set_scaled_value(1, true);
    else if (c == 0 && o == 1)
        set_position(length_ms() / 4);
}

void kro_timelinesection::follow_beat()
{
    singleton_ref<kro_config> cfg;
    if (!connect_to_sequencer.get(*cfg))
        return;
    float bpm = 0;
    {
        kro_criticalregion_guard guard(analyser_lock);
        if (!analyser_panel)
            return;
        bpm = analyser_panel->current_bpm();
    }
    if (bpm >= 60 && bpm <= 180)
        bpm_slider.set_scaled_value(bpm, true);
}

// The first match wins, so bar and beat lines cover the levels, and the red low line covers the
// mid and high fills. With lo 64, mid 40 and hi 90, rows 0 to 40 take the darker fill, 41 to 60
// and 68 to 90 the lighter one, 61 to 67 are red and the rows above 90 grey.
std::array<uint8_t, 3> kro_timelinesection::spectrum_colour(int column, int y, float lo, float mid, float hi)
{
    if (column % bar_columns == 0)
        return {255, 255, 255};
    if (column % beat_columns == 0)
        return {0, 0, 0};
    const float d = lo - float(y);
    if (d > -4 && d < 4)
        return {255, 0, 0};
    if (float(y) <= mid)
        return {105, 105, 140};
    if (float(y) <= hi)
        return {165, 165, 200};
    return {51, 51, 51};
}

void kro_timelinesection::write_column_pixels(int column, int dir, bool head, const uint8_t *band_colours)
{
    static const uint8_t marker[2][3] = {{0, 0, 0}, {255, 255, 255}};
    const uint8_t *line = band_colours;
    if (column % bar_columns == 0)
        line = marker[1];
    else if (column % beat_columns == 0)
        line = marker[0];
    // A stride of 0 copies the same three marker bytes into every row; band colours move on by 3
    // bytes a row.
    const size_t stride = line == band_colours ? 3 : 0;
    uint8_t *out = &pixels[size_t(column) * 3];
    for (int y = 0; y < spectrum_height; ++y, out += spectrum_width * 3)
        std::copy(line + size_t(y) * stride, line + size_t(y) * stride + 3, out);
    touched[size_t(column)] = true;
    if (!head || column > spectrum_width - 5)
        return;
    // The write head: black, white, black, white ahead of the column.
    for (int k = 1; k <= 4; ++k) {
        const int m = column + k * dir;
        if (m < 0 || m >= spectrum_width)
            continue;
        uint8_t *at = &pixels[size_t(m) * 3];
        for (int y = 0; y < spectrum_height; ++y, at += spectrum_width * 3)
            std::copy(marker[(k - 1) % 2], marker[(k - 1) % 2] + 3, at);
        touched[size_t(m)] = true;
    }
}

void kro_timelinesection::compose_spectrum()
{
    // Band 0 is left out; the rest split into thirds: low, mid and high.
    float lo = 0, mid = 0, hi = 0;
    {
        kro_criticalregion_guard guard(analyser_lock);
        const size_t n = analyser_panel && !analyser_panel->sliders.empty() ? analyser_panel->sliders.size() - 1 : 0;
        // With n at 31, i from 1 to 10 feeds lo, 11 to 20 mid and 21 to 30 hi. Without a panel, or
        // with two sliders or fewer, the loop does not run and the levels stay 0.
        for (size_t i = 1; n > 1 && i < n; ++i) {
            const float v = analyser_panel->sliders[i + 1]->get_value();
            if (double(i) < double(n) / 3)
                lo = std::max(lo, v);
            else if (double(i) < 2.0 * double(n) / 3)
                mid = std::max(mid, v);
            else
                hi = std::max(hi, v);
        }
    }
    lo *= spectrum_height;
    mid *= spectrum_height;
    hi *= spectrum_height;

    const float length = float(length_ms());
    // At 8000 ms one ms is 0.064 columns, so steps of 20 ms make 1.28 each: one column is written
    // and 0.28 carried, then 1.56 leaves 0.56. The fmod drops whole lengths, so a pause of 8100 ms
    // writes 6 columns, not 518.
    const float a = std::fmod(float(spectrum_width) / length * float(scaled_step), float(spectrum_width)) + column_remainder;
    if (!std::isfinite(a)) {
        // A NaN carried over from here would spoil each later sum, so the remainder starts again
        // at 0.
        column_remainder = 0;
        return;
    }
    const int n = std::abs(int(std::trunc(a)));
    column_remainder = a - std::trunc(a);
    const int dir = scaled_step > 0 ? 1 : -1;
    // Every row's colour of a column that is neither bar nor beat.
    uint8_t band_colours[spectrum_height * 3];
    for (int y = 0; y < spectrum_height; ++y) {
        const std::array<uint8_t, 3> c = spectrum_colour(1, y, lo, mid, hi);
        std::copy(c.begin(), c.end(), band_colours + y * 3);
    }
    for (int i = 0; i < n; ++i) {
        write_column = wrap_column(write_column + dir);
        // A head further back than four columns is written over by the
        // columns after it: only the last four heads can show.
        write_column_pixels(write_column, dir, i >= n - 4, band_colours);
    }
}

void kro_timelinesection::upload_spectrum()
{
    if (std::find(touched.begin(), touched.end(), true) == touched.end())
        return;
    // The unpack settings belong to the whole GL context, so they are read first and put back at
    // the end; later uploads elsewhere would otherwise read their pixels with this strip's layout.
    GLint row_length = 0, skip_pixels = 0, skip_rows = 0, alignment = 4;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, spectrum_width);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The written columns form one arc of the strip: one run, or two where
    // it crosses the wrap.
    for (int first = 0; first < spectrum_width;) {
        if (!touched[size_t(first)]) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < spectrum_width && touched[size_t(last + 1)])
            ++last;
        // The pointer stays at the start of pixels; the skip moves the read to column first, and
        // the row length of 512 steps through the rows of the whole picture although the run is
        // narrower.
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, first);
        glTexSubImage2D(GL_TEXTURE_2D, 0, first, 0, last - first + 1, spectrum_height, GL_RGB, GL_UNSIGNED_BYTE,
                        pixels.data());
        first = last + 1;
    }
    std::fill(touched.begin(), touched.end(), false);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void kro_timelinesection::update_strip()
{
    compose_spectrum();
    if (!texture) {
        texture = kro_globalmediacache::acquire_texture(spectrum_width, spectrum_height, kro_texture_lifetime::kept,
                                                        kro_texture_kind::uncompressed, GL_RGBA);
        // A new texture shows the whole picture kept so far.
        std::fill(touched.begin(), touched.end(), true);
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    upload_spectrum();
}

void kro_timelinesection::paint_in_window(double start, double size)
{
    (void)start;
    // A window below one column is drawn as one column wide.
    size = std::max(size, 1.0 / spectrum_width);
    gl_set_color(0.6f, 0.6f, 0.6f, 1);
    update_strip();

    gl_push_matrix();
    gl_translate(0, 0, 0.01);
    gl_push_matrix();
    bpm_slider.paint();
    gl_translate(bpm_slider.get_width(), 0, 0);
    pitch_slider.paint();
    gl_translate(pitch_slider.get_width(), 0, 0);
    gl_set_color(0.2f, 0.2f, 0.2f, 1);
    break_button.paint_with_frame();
    gl_pop_matrix();

    gl_translate(0, 0, 0.01);
    gl_translate(0, -spectrum_strip.get_height(), 0);
    gl_set_color(0.2f, 0.2f, 0.2f, 1);
    gl_scale(1.0 / size, 1, 1);
    spectrum_strip.paint_textured(texture, 1, 1);
    spectrum_strip.draw_frame();
    gl_pop_matrix();
}
