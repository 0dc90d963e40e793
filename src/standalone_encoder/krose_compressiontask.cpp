/*
 * Maps the integer indices a job stores to display texts and frame timing, checking each index
 * against its table's count before reading.
 */
#include "standalone_encoder/krose_compressiontask.h"

namespace {

const char *const quality_texts[krose_quality_count] = {"Fast", "Quality", "High Quality",
                                                        "Ultra Quality", "Lossless"};
const char *const status_texts[krose_status_count] = {"Waiting",  "Running", "Trans To Wait",
                                                      "Disabled", "Ready",   "Error"};
const char *const fps_texts[krose_fps_count] = {"25", "30", "50", "60", "75", "100"};
// Parallel to fps_texts: index 3 is "60" there and 60 here, so change both together.
const int fps_rates[krose_fps_count] = {25, 30, 50, 60, 75, 100};

}  // namespace

const char *krose_quality_text(int quality)
{
    return quality >= 0 && quality < krose_quality_count ? quality_texts[quality] : "";
}

const char *krose_status_text(int status)
{
    return status >= 0 && status < krose_status_count ? status_texts[status] : "";
}

const char *krose_fps_text(int fps) { return fps >= 0 && fps < krose_fps_count ? fps_texts[fps] : ""; }

int krose_fps_rate(int fps) { return fps >= 0 && fps < krose_fps_count ? fps_rates[fps] : 25; }

// The divisor is never zero, as a bad index falls back to 25; index 3 gives 1000 / 60 = 16.
int krose_fps_millis_per_frame(int fps) { return 1000 / krose_fps_rate(fps); }
