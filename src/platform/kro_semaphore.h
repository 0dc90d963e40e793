#pragma once
// A counting semaphore with a ceiling: posts beyond the maximum count are
// lost, so a wake-up posted many times is taken once.
#include <chrono>
#include <condition_variable>
#include <mutex>

class kro_semaphore {
public:
    kro_semaphore(int initial, int maximum) : count(initial), maximum(maximum) {}

    void post()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (count < maximum)
                ++count;
        }
        changed.notify_one();
    }
    // True when a count was taken within the time.
    bool wait_ms(int milliseconds)
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                              [this] { return count > 0; }))
            return false;
        --count;
        return true;
    }
    bool try_wait() { return wait_ms(0); }

private:
    std::mutex lock;
    std::condition_variable changed;
    int count;
    const int maximum;
};
