#pragma once
// A medium of the tests: any kind number, frames set by the test.
#include "media/kro_cached_media.h"

class kro_test_medium : public kro_cached_media {
public:
    explicit kro_test_medium(int kind_value = kro_kind_quicktime) { kind_number = kind_value; }
    int kind() override { return kind_number; }
    bool open(const std::string &) override { return true; }
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *, int) override { return texture; }
    int64_t source_time(long) override { return stamp; }
    int64_t stamp = 0;
};

#include <chrono>
#include <thread>

#include "media/kro_globalmediacache.h"

namespace kro_test {

// Runs the registry's upkeep until its background opens are done (as the
// frame loop would), at most about 20 s; false when some are still running.
inline bool finish_background_opens(kro_globalmediacache &registry)
{
    for (int i = 0; i < 10000 && registry.background_open_count() > 0; ++i) {
        registry.housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return registry.background_open_count() == 0;
}

}  // namespace kro_test
