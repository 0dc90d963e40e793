#include "widgets/kro_widgetfader.h"

#include "core/kro_framestate.h"

void widget_fader_init(widget_fader *fader)
{
    *fader = widget_fader{};
}

void widget_fader_destroy(widget_fader *) {}

void widget_fader_start(widget_fader *fader, double start_ms, double from, double to, double duration_ms,
                        double amount, int type)
{
    fader->last_amount = fader->amount;
    fader->last_duration_ms = fader->duration_ms;
    fader->start_ms = start_ms;
    fader->from = from;
    fader->to = to;
    fader->amount = amount;
    fader->duration_ms = duration_ms > 0 ? duration_ms : 0;
    fader->end_ms = start_ms + fader->duration_ms;
    fader->target = to;
    fader->type = type;
}

double widget_fader_value_at(widget_fader *fader, double now_ms)
{
    if (fader->type == 0)
        return fader->target;
    if (now_ms >= fader->end_ms || fader->duration_ms <= 0) {
        fader->type = 0;
        return fader->target;
    }
    const double t = (now_ms - fader->start_ms) / fader->duration_ms;
    if (t <= 0)
        return fader->from;
    return fader->from + (fader->to - fader->from) * t;
}

double widget_fader_value(widget_fader *fader)
{
    return widget_fader_value_at(fader, show_clock_double.load());
}
