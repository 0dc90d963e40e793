/*
 * Puts a time limit on a receive: a helper thread stops the socket when the limit passes first;
 * otherwise the receiving thread wakes the helper and joins it.
 */
#include "kro_test_udp.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/kro_udp.h"

namespace kro_test {

std::string next_datagram(kro_udp_receiver &socket, int seconds)
{
    std::mutex lock;
    std::condition_variable woken;
    bool done = false;
    std::thread timer([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!woken.wait_for(hold, std::chrono::seconds(seconds), [&] { return done; }))
            socket.stop();
    });
    std::string buffer(kro_udp_receiver::max_datagram, '\0');
    long from = 0, port = 0;
    const long n = socket.receive(&buffer[0], buffer.size(), from, port);
    {
        // Set under the lock, so the timer cannot miss it between testing done and going to sleep.
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    woken.notify_all();
    timer.join();
    return n > 0 ? buffer.substr(0, std::size_t(n)) : std::string();
}

}  // namespace kro_test
