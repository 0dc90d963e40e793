/*
 * Handles a failed kro_must lookup: the name is logged on its first miss, then the strict flag
 * decides between abort and an exception.
 */
#include "core/kro_mustexist.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "core/kro_error.h"

namespace {

#ifdef NDEBUG
std::atomic<bool> strict{false};
#else
std::atomic<bool> strict{true};
#endif

}  // namespace

kro_missing_object::kro_missing_object(const char *name)
    : std::logic_error(std::string("shared object missing: ") + name)
{
}

void kro_set_strict_objects(bool on) { strict = on; }

bool kro_strict_objects() { return strict; }

void kro_object_missing(const char *name)
{
    static std::mutex lock;
    static std::set<std::string> logged;
    const kro_missing_object missing(name);
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        first = logged.insert(name).second;
    }
    // Logged after the guard is released, so a miss raised inside log_error does not block on a
    // mutex this thread already holds.
    if (first)
        log_error(missing.what());
    if (strict) {
        std::fprintf(stderr, "%s\n", missing.what());
        std::abort();
    }
    throw missing;
}
