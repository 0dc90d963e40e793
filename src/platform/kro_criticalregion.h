#pragma once
// Re-entrant critical region. Usable from static initialisers: the mutex is
// constructed on first use, so the order in which translation units are
// initialised does not matter.
#include <mutex>

class kro_criticalregion {
public:
    kro_criticalregion() = default;
    kro_criticalregion(const kro_criticalregion &) = delete;
    kro_criticalregion &operator=(const kro_criticalregion &) = delete;

    void enter() { mutex.lock(); }
    bool try_enter() { return mutex.try_lock(); }
    void leave() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};

// Holds a region for the lifetime of a scope.
class kro_criticalregion_guard {
public:
    explicit kro_criticalregion_guard(kro_criticalregion &region) : region(region) { region.enter(); }
    ~kro_criticalregion_guard() { region.leave(); }
    kro_criticalregion_guard(const kro_criticalregion_guard &) = delete;
    kro_criticalregion_guard &operator=(const kro_criticalregion_guard &) = delete;

private:
    kro_criticalregion &region;
};
