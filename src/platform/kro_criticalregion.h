#pragma once
// Re-entrant critical region. Usable from static initialisers: the
// constructor is constexpr, so a region at namespace scope is initialised
// before any code runs, and the mutex itself is built on first use. The
// order in which translation units are initialised therefore does not matter.
#include <atomic>
#include <mutex>
#include <new>

class kro_criticalregion {
public:
    constexpr kro_criticalregion() noexcept {}
    ~kro_criticalregion()
    {
        if (ready.load(std::memory_order_acquire))
            native()->~recursive_mutex();
    }
    kro_criticalregion(const kro_criticalregion &) = delete;
    kro_criticalregion &operator=(const kro_criticalregion &) = delete;

    void enter() { mutex().lock(); }
    bool try_enter() { return mutex().try_lock(); }
    void leave() { native()->unlock(); }

private:
    std::recursive_mutex &mutex()
    {
        if (!ready.load(std::memory_order_acquire))
            build();
        return *native();
    }
    std::recursive_mutex *native() { return std::launder(reinterpret_cast<std::recursive_mutex *>(storage)); }
    void build()
    {
        std::call_once(once, [this] {
            new (storage) std::recursive_mutex();
            ready.store(true, std::memory_order_release);
        });
    }

    std::once_flag once;
    std::atomic<bool> ready{false};
    alignas(std::recursive_mutex) unsigned char storage[sizeof(std::recursive_mutex)] = {};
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
