#include "widgets/kro_widgetfader.h"

#include <cmath>
#include <cstdlib>

#include "core/kro_config.h"
#include "core/kro_framestate.h"

namespace {
double lerp(double a, double b, double q)
{
    return a + (b - a) * q;
}
double frac(double x)
{
    return x - std::floor(x);
}
double clamp01(double x)
{
    return x > 1 ? 1 : (x < 0 ? 0 : x);
}
// Rises over even whole parts, falls over odd ones.
double tri(double x)
{
    return std::fmod(std::trunc(x), 2.0) == 0 ? frac(x) : 1 - frac(x);
}
double random01()
{
    return static_cast<double>(std::rand()) / RAND_MAX;
}
// A gamma of 0 or less would send the curves to infinity (or NaN): it is
// clamped, and the clamped value written back.
double system_gamma()
{
    constexpr double least_gamma = 0.01;
    singleton_ref<kro_config> cfg;
    const double gamma = cfg->get_double("/performance/constants/", "system_gamma", 1.0);
    if (gamma >= least_gamma)
        return gamma;
    cfg->set_double("/performance/constants/", "system_gamma", least_gamma);
    return least_gamma;
}
}  // namespace

void widget_fader_init(widget_fader *fader)
{
    *fader = widget_fader{};
}

void widget_fader_destroy(widget_fader *) {}

void widget_fader_start(widget_fader *fader, double start_ms, double from, double to, double duration_ms,
                        double amount, int type)
{
    // A negative or NaN duration is taken as none: the fade ends at once.
    if (!(duration_ms > 0))
        duration_ms = 0;
    fader->start_ms = start_ms;
    fader->from = from;
    fader->to = to;
    fader->amount = amount;
    fader->duration_ms = duration_ms;
    // A new amount or duration (NaN compares unequal) begins a new series of
    // starts at the current value; so does the first start.
    if (fader->restart_count == 0 || !(duration_ms == fader->last_duration_ms) ||
        !(amount == fader->last_amount)) {
        fader->restart_count = 0;
        fader->base = from;
        fader->last_amount = amount;
        fader->last_duration_ms = duration_ms;
    }
    fader->restart_count += 1;
    fader->type = type;
    fader->end_ms = start_ms + duration_ms;
    switch (type) {
    case 0: fader->target = from; break;
    case 1: fader->target = to; break;
    case 2: fader->target = 1 - to; break;
    case 3:
    case 4:
    case 5:
    case 9: fader->target = amount; break;
    case 6: fader->target = clamp01(from + amount); break;
    case 7: fader->target = frac(from + amount); break;
    case 8: fader->target = tri(fader->restart_count * amount + fader->base); break;
    case 10: fader->target = to; break;
    default: break;  // unknown types keep the previous target
    }
}

double widget_fader_value_at(widget_fader *fader, double now_ms)
{
    if (std::floor(now_ms) >= fader->end_ms || fader->duration_ms <= 0) {
        fader->type = 0;
        return fader->target;
    }
    // Before the start the fade stands at its beginning.
    double p = (now_ms - fader->start_ms) / fader->duration_ms;
    if (!(p > 0))
        p = 0;
    const double s = p * fader->amount;
    double value = 0;
    switch (fader->type) {
    case 1:
    case 2: value = fader->from; break;
    case 3: value = lerp(fader->from, fader->target, p); break;
    case 4: value = lerp(fader->from, fader->target, std::pow(p, 1 / system_gamma())); break;
    case 5: value = lerp(fader->from, fader->target, std::pow(p, system_gamma())); break;
    case 6: value = clamp01(fader->from + s); break;
    case 7: value = frac(fader->from + s); break;
    case 8: value = tri(fader->base + (fader->restart_count - 1.0) * fader->amount + s); break;
    case 9: value = lerp(fader->from, fader->target, p) + 0.1 * random01(); break;
    case 10: value = random01(); break;
    default: value = 0; break;  // idle or unknown
    }
    return clamp01(value);
}

double widget_fader_value(widget_fader *fader)
{
    return widget_fader_value_at(fader, static_cast<double>(show_clock_ms.load()));
}
