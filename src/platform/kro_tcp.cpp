/*
 * Runs TCP over IPv4 with waits that another thread can cut short. The sockets are non-blocking:
 * connect, send, recv and accept are tried first, and only when the system would have to wait does
 * wait_for() sleep in poll on the socket together with the read end of a kro_tcp_stop pipe. The
 * outcome of that wait decides whether the call goes on or ends with a stop, a time-out or an
 * error. A stop stays pending for later waits until clear() empties the pipe. Host names are
 * looked up by kro_udp_resolve().
 */
#include "platform/kro_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/kro_inet.h"
#include "platform/kro_udp.h"

namespace {

// An error or hang-up on the socket counts as ready too; the caller's next system call then
// reports it.
enum class waited { ready, stopped, timed_out, failed };

// Waits for events on fd, or the stop, at most timeout_ms (-1: no limit);
// a signal does not shorten or lengthen the wait.
waited wait_for(int fd, short events, int timeout_ms, const kro_tcp_stop &stop)
{
    using clock = std::chrono::steady_clock;
    // The end is fixed once, so a repeated poll gets only what is left: with 500 ms given and a
    // signal after 200 ms, the next poll waits 300 ms.
    const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int left = -1;
        if (timeout_ms >= 0) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            left = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
        pollfd wait[2] = {{stop.wait_handle(), POLLIN, 0}, {fd, events, 0}};
        const int n = poll(wait, 2, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return waited::failed;
        }
        // The stop is looked at before the socket, so it wins when both are ready.
        if (wait[0].revents)
            return waited::stopped;
        if (wait[1].revents)
            return waited::ready;
        // A poll that ran out goes round once more, and the limit counts as passed only after a
        // poll of 0 ms found nothing. A limit of 0 thus still checks both handles once.
        if (n == 0 && left == 0)
            return waited::timed_out;
    }
}

void set_nonblocking(int fd)
{
    // Adds the flag to those already set instead of replacing them.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

kro_tcp_stop::kro_tcp_stop()
{
    // Non-blocking at both ends: stop() must not hang on a full pipe, and clear() needs an empty
    // one to end its loop.
    if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw kro_system_error("pipe");
}

kro_tcp_stop::~kro_tcp_stop()
{
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

void kro_tcp_stop::stop()
{
    const char byte = 1;
    // The pipe keeps the byte to the end; a full pipe was stopped already.
    [[maybe_unused]] const ssize_t n = write(pipe_ends[1], &byte, 1);
}

bool kro_tcp_stop::stopped() const
{
    pollfd p{pipe_ends[0], POLLIN, 0};
    // Looks without waiting and takes no byte out, so the stop stays pending.
    return poll(&p, 1, 0) > 0;
}

void kro_tcp_stop::clear()
{
    char bytes[64];
    // Several calls of stop() leave several bytes, so this reads until the pipe is empty. A stop()
    // given meanwhile can be taken back with them.
    while (read(pipe_ends[0], bytes, sizeof bytes) > 0) {
    }
}

kro_tcp_stream::kro_tcp_stream(int handle) : fd(handle)
{
    // A handle taken over may still be blocking; recv() would then sleep where the stop cannot
    // wake it.
    if (fd >= 0)
        set_nonblocking(fd);
}

kro_tcp_stream::~kro_tcp_stream()
{
    if (fd >= 0)
        close(fd);
}

kro_tcp_stream::kro_tcp_stream(kro_tcp_stream &&other) noexcept : fd(other.fd), last_error(std::move(other.last_error))
{
    // Only one object may own the handle; otherwise both destructors would close it.
    other.fd = -1;
}

kro_tcp_stream &kro_tcp_stream::operator=(kro_tcp_stream &&other) noexcept
{
    // Moving a stream onto itself would close its handle and then lose it.
    if (this != &other) {
        if (fd >= 0)
            close(fd);
        fd = other.fd;
        other.fd = -1;
        last_error = std::move(other.last_error);
    }
    return *this;
}

kro_tcp_stream kro_tcp_stream::connect_to(const std::string &host, int port, int timeout_ms, const kro_tcp_stop &stop)
{
    long address = 0;
    if (!kro_udp_resolve(host, address))
        throw std::runtime_error("Unknown host " + host);
    const int raw = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (raw < 0)
        throw kro_system_error("socket");
    // From here on the stream owns the socket, so the throws below close it.
    kro_tcp_stream stream(raw);
    const sockaddr_in to = kro_inet_address(address, port);
    if (connect(raw, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        // A non-blocking connect normally answers EINPROGRESS: the attempt goes on, and the socket
        // becomes writable once it has ended, well or badly.
        if (errno != EINPROGRESS)
            throw std::runtime_error(std::strerror(errno));
        switch (wait_for(raw, POLLOUT, timeout_ms, stop)) {
        case waited::stopped:
            throw std::runtime_error("Stopped");
        case waited::timed_out:
            throw std::runtime_error(std::strerror(ETIMEDOUT));
        case waited::failed:
            throw kro_system_error("poll");
        case waited::ready:
            break;
        }
        // Writable does not mean connected: SO_ERROR holds how the attempt ended, 0 for success.
        int result = 0;
        socklen_t size = sizeof result;
        if (getsockopt(raw, SOL_SOCKET, SO_ERROR, &result, &size) != 0)
            throw kro_system_error("getsockopt");
        if (result != 0)
            throw std::runtime_error(std::strerror(result));
    }
    // Small writes leave at once instead of being gathered. The result is ignored, as the
    // connection works without the option.
    const int on = 1;
    setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return stream;
}

// Moves on by the count the socket took: if it takes 600 of 1000 bytes, the next send offers the
// last 400. The limit starts anew at each wait, so it bounds a standstill and not the whole
// transfer. After false, part of the data may already have gone out.
bool kro_tcp_stream::write_all(const void *data, std::size_t size, int timeout_ms, const kro_tcp_stop &stop)
{
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = send(fd, at, size, MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            last_error = std::strerror(errno);
            return false;
        }
        switch (wait_for(fd, POLLOUT, timeout_ms, stop)) {
        case waited::ready:
            break;
        case waited::stopped:
            last_error = "Stopped";
            return false;
        case waited::timed_out:
            last_error = std::strerror(ETIMEDOUT);
            return false;
        case waited::failed:
            last_error = std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Tries recv() before waiting, so bytes already there are returned even after a stop. The system's
// 0 for an ended stream is passed on as closed. A time-out leaves error() as it was.
long kro_tcp_stream::read_some(void *buffer, std::size_t capacity, int timeout_ms, const kro_tcp_stop &stop)
{
    for (;;) {
        const ssize_t n = recv(fd, buffer, capacity, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            last_error = std::strerror(errno);
            return failed;
        }
        switch (wait_for(fd, POLLIN, timeout_ms, stop)) {
        case waited::ready:
            break;
        case waited::stopped:
            last_error = "Stopped";
            return failed;
        case waited::timed_out:
            return timed_out;
        case waited::failed:
            last_error = std::strerror(errno);
            return failed;
        }
    }
}

bool kro_tcp_stream::peer_endpoint(long &address, int &port) const
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // On failure the caller's address and port stay untouched.
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return false;
    address = static_cast<long>(ntohl(peer.sin_addr.s_addr));
    port = ntohs(peer.sin_port);
    return true;
}

kro_tcp_listener::kro_tcp_listener(long address, int port_, int backlog) : port(port_)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw kro_system_error("socket");
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = kro_inet_address(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        // The text is taken before close(), which may change errno. The destructor does not run
        // when a constructor throws, hence the close by hand.
        const std::runtime_error e(std::strerror(errno));
        close(fd);
        throw e;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (port == 0 && getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size) == 0)
        port = ntohs(bound.sin_port);
}

kro_tcp_listener::~kro_tcp_listener()
{
    close(fd);
}

// Hands out a connection already queued without waiting, even after a stop. The caller cannot tell
// a stop, a time-out and a failure apart by the empty result.
std::optional<kro_tcp_stream> kro_tcp_listener::accept_next(int timeout_ms, const kro_tcp_stop &stop)
{
    for (;;) {
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0)
            return kro_tcp_stream(client);
        // ECONNABORTED concerns one client that gave up while queued, so the listener goes on to
        // the next.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return std::nullopt;
        if (wait_for(fd, POLLIN, timeout_ms, stop) != waited::ready)
            return std::nullopt;
    }
}
