// The analysing half of the bottom-left panel: spectrum bands of the audio
// input and the tempo from detection, tapping or MIDI clock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <soundtouch/BPMDetect.h>

#include "audio/kro_audiomanager.h"
#include "audio/kro_audiosettings.h"
#include "audio/kro_fft.h"
#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"

namespace {

const char *const section = "/generators/";

constexpr unsigned n = kro_linksunten::block_samples;

// Scratch blocks of the analyser; only the audio callback uses them.
double samples_in[n];
double spectrum_re[n];
double spectrum_im[n];
float magnitudes[n];
float detector_in[n];
float band_block[512];

// 60000 x 23 / 24: 23 intervals between 24 clock ticks, 24 ticks a beat.
constexpr double clock_tick_factor = 57500.0;

}  // namespace

void kro_linksunten::feed_audio(const short *samples)
{
    analyse_block(samples);
}

void kro_linksunten::analyse_block(const short *samples)
{
    if (app_shutting_down.load())
        return;
    const int S = sliders.empty() ? 0 : band_count + 1;
    if (S == 0)
        return;

    for (unsigned i = 0; i < n; ++i)
        samples_in[i] = samples[i];
    fft_double(n, false, samples_in, nullptr, spectrum_re, spectrum_im);
    for (unsigned i = 0; i < n; ++i) {
        const float re = float(spectrum_re[i]), im = float(spectrum_im[i]);
        magnitudes[i] = float(std::sqrt(double(re) * re + double(im) * im));
    }

    // Band k is k squared units wide, the units scaled so that all bands
    // together cover the 1024 bins (rounding up overruns the end a little).
    if (S > 1) {
        unsigned total = 0;
        for (int k = 1; k < S; ++k)
            total += unsigned(k * k);
        const float scale = float(n) / float(total);
        for (int k = 1; k < S; ++k)
            band_width_table[k] = std::max(1, int(std::ceil(float(k * k) * scale)));
    }

    const float e = damp_value.load(std::memory_order_relaxed) * 0.1f;
    const float r = 5 * e;
    unsigned cursor = 0;
    for (int k = 1; k < S; ++k) {
        float h = 0;
        for (int b = 0; b < band_width_table[k]; ++b) {
            h += magnitudes[cursor];
            if (cursor < n - 1)
                ++cursor;  // an overrun re-reads the last bin
        }
        h = h / 100000.0f * band_gain_table[k];
        if (h > 0)
            h = std::log10(h);
        const float m = band_values[k];
        const float t = h > m + r ? m + r : std::max(m - e, h);
        band_gain_table[k] = std::max(0.0f, band_gain_table[k] + (t > 0.8f ? -0.1f : 0.01f));
        // A slider keeps its value within 0 ... 1.
        band_values[k] = std::clamp(t, 0.0f, 1.0f);
        band_block[k - 1] = band_values[k];
    }
    // Whole blocks only; when the GUI thread lags this far behind, the
    // newest block is dropped.
    const size_t bytes = size_t(band_count) * sizeof(float);
    if (bytes > 0 && band_queue.write_available() >= bytes)
        band_queue.write(band_block, bytes);

    kro_criticalregion_guard guard(analyser_lock);
    // The detector averages its input over blocks of about a millisecond
    // before it looks for beats, which cancels a tone of 1 kHz and more: it
    // is given the signal's envelope (its magnitude), whose average is the
    // loudness the beats are in.
    if (bpm_detector) {
        for (unsigned i = 0; i < n; ++i)
            detector_in[i] = std::fabs(float(samples[i])) / 32768.0f;
        bpm_detector->inputSamples(detector_in, int(n));
        // Published for the panel's paint, which never waits on this lock.
        detected_bpm.store(bpm_detector->getBpm(), std::memory_order_relaxed);
    }
}

void kro_linksunten::apply_band_values()
{
    if (sliders.empty())
        return;
    damp_value = sliders.front()->get_value();
    const size_t bytes = size_t(band_count) * sizeof(float);
    if (bytes == 0)
        return;
    float values[511];
    while (band_queue.read_available() >= bytes) {
        band_queue.read(values, bytes);
        for (int k = 1; k <= band_count; ++k)
            sliders[size_t(k)]->set_value(values[k - 1]);
    }
}

float kro_linksunten::current_bpm()
{
    singleton_ref<kro_config> cfg;
    switch (generator_settings::beat_detection_type.get(*cfg)) {
    case 0:
        tempo = detected_bpm.load(std::memory_order_relaxed);
        return tempo;
    case 1: {
        if (tap_times.size() < 6)
            return tempo;
        const double interval = (tap_times.back() - tap_times.front()) / double(tap_times.size() - 1);
        if (interval > 0)
            tempo = float(60000.0 / interval);
        if (double(show_clock_ms.load()) - tap_times.back() > 10000.0)
            tap_times.clear();
        return tempo;
    }
    case 2: {
        kro_criticalregion_guard guard(clock_lock);
        if (clock_ticks.size() < max_clock_ticks)
            return 0;
        const double span = clock_ticks[max_clock_ticks - 1] - clock_ticks[0];
        if (span > 0)
            tempo = float(std::floor(clock_tick_factor / span + 0.5));
        return tempo;
    }
    default:
        return tempo;
    }
}

void kro_linksunten::update_bpm_status()
{
    const int now = show_clock_ms.load();
    if (now - last_status_time <= 5000)
        return;
    kro_criticalregion_guard guard(analyser_lock);
    set_status(wxString::Format("[ Auto BPM: %.2f ]", current_bpm()));
    if (!bpm_detector) {
        singleton_ref<kro_audiomanager> audio;
        const int rate = int(audio->sample_rate());
        if (rate > 0)
            bpm_detector = new soundtouch::BPMDetect(1, rate);
    }
    last_status_time = now;
}

void kro_linksunten::add_clock_tick(double ms)
{
    kro_criticalregion_guard guard(clock_lock);
    clock_ticks.push_back(ms);
    while (clock_ticks.size() > max_clock_ticks)
        clock_ticks.pop_front();
}
