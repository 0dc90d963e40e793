#pragma once
// The audio manager: audio input, the audio clock and beat detection. Reached
// through one Singleton reference per user.
#include <cstdint>

#include "core/kro_singleton.h"

class kro_audiomanager {
public:
    kro_audiomanager();
    ~kro_audiomanager();
    kro_audiomanager(const kro_audiomanager &) = delete;
    kro_audiomanager &operator=(const kro_audiomanager &) = delete;

    // The audio clock in milliseconds. Without an open stream it is a
    // stopwatch running since the manager was created, minus the offset.
    double current_time_ms() const;

private:
    int64_t started_ns;
    double offset_ms = 0.0;
};
