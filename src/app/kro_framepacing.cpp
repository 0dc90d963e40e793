/*
 * Counts one tick per call in the caller's pacer and reports whether a frame falls due on it and
 * is to be posted.
 */
#include "app/kro_framepacing.h"

#include <cmath>

kro_frame_step frame_pacing_step(kro_frame_pacer &pacer, int framerate, int mode, bool in_progress)
{
    kro_frame_step step;
    pacer.tick_count += 1;
    if (framerate < 1)
        framerate = 1;
    const double period = 1000.0 / double(framerate);
    const int64_t elapsed = pacer.tick_count - pacer.last_frame_tick;
    const int32_t threshold = int32_t(std::floor(period) + pacer.tick_carry);
    if (elapsed < threshold)
        return step;

    step.due = true;
    step.elapsed = elapsed;
    step.late = elapsed > threshold;
    pacer.last_frame_tick = pacer.tick_count;
    // The whole tick comes off only after a threshold has used it: at 60 fps the carry runs 0,
    // 0.67, 1.33 and the thresholds 16, 16, 17.
    if (pacer.tick_carry >= 1.0)
        pacer.tick_carry -= 1.0;
    pacer.tick_carry += std::fmod(period, 1.0);
    step.post = mode != 0 || !in_progress;
    return step;
}
