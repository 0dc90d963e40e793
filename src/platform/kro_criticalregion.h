#pragma once
// Re-entrant critical region. Usable from static initialisers: the
// constructor is constexpr, so a region at namespace scope is initialised
// before any code runs, and the mutex itself is built on first use. The
// order in which translation units are initialised therefore does not matter.
#include <atomic>
#include <mutex>
#include <new>
#include <thread>

class kro_criticalregion {
public:
    constexpr kro_criticalregion() noexcept {}
    ~kro_criticalregion()
    {
        if (state.load(std::memory_order_acquire) == built)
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
        if (state.load(std::memory_order_acquire) != built)
            build();
        return *native();
    }
    std::recursive_mutex *native() { return std::launder(reinterpret_cast<std::recursive_mutex *>(storage)); }
    // The first caller builds the mutex; one that comes meanwhile waits for
    // it. Without a once flag: its slow path costs a system call per region,
    // and every widget owns a region.
    void build()
    {
        unsigned char expected = unbuilt;
        if (state.compare_exchange_strong(expected, building, std::memory_order_acq_rel)) {
            new (storage) std::recursive_mutex();
            state.store(built, std::memory_order_release);
            return;
        }
        while (state.load(std::memory_order_acquire) != built)
            std::this_thread::yield();
    }

    enum : unsigned char { unbuilt = 0, building = 1, built = 2 };
    std::atomic<unsigned char> state{unbuilt};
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
