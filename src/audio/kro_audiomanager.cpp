#include "audio/kro_audiomanager.h"

#include "platform/kro_clock.h"

kro_audiomanager::kro_audiomanager() : started_ns(kro_clock_ns()) {}

kro_audiomanager::~kro_audiomanager() = default;

double kro_audiomanager::current_time_ms() const
{
    return double(kro_clock_ns() - started_ns) / 1e6 - offset_ms;
}
