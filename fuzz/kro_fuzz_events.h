#pragma once
// For the control device programs: a listener that keeps every event a
// device delivers, and a record sink that counts the records.
#include <string>
#include <vector>

#include "core/kro_error.h"
#include "show/kro_iolistener.h"

struct kro_fuzz_events : kro_iolistener {
    struct event {
        int keyA, keyB;
        float value;
        int type, source;
    };
    bool on_io_event(int keyA, int keyB, float value, int type, int source) override
    {
        seen.push_back({keyA, keyB, value, type, source});
        return true;
    }
    std::vector<event> seen;
};

// Errors, whether shown or only logged.
struct kro_fuzz_record_count : kro_log_sink {
    void write(kro_log_level level, const std::string &) override
    {
        if (level == kro_log_level::error || level == kro_log_level::logged_error)
            ++records;
    }
    void flush() override {}
    int records = 0;
};
