#pragma once
// TCP over IPv4 for the grabbers that talk to peers: a stop signal every
// wait watches, connected streams whose reads and writes wait in poll on
// the socket and the stop, a connect that gives up after a limit, and a
// listening socket. Addresses and ports are in host order; -1 as an address
// means any local address. No call blocks longer than the limit it is given.
#include <cstddef>
#include <optional>
#include <string>

// A pipe whose read end becomes readable once stop() was called, so that a
// thread waiting in poll wakes at once. Any thread may call stop().
class kro_tcp_stop {
public:
    kro_tcp_stop();  // throws std::runtime_error when the pipe cannot be made
    ~kro_tcp_stop();
    kro_tcp_stop(const kro_tcp_stop &) = delete;
    kro_tcp_stop &operator=(const kro_tcp_stop &) = delete;

    void stop();
    bool stopped() const;
    // Takes every stop() back, so that one object can also serve as a
    // doorbell that wakes a waiting thread again and again.
    void clear();
    // For a poll of one's own: POLLIN on it means stopped.
    int wait_handle() const { return pipe_ends[0]; }

private:
    int pipe_ends[2] = {-1, -1};
};

// One connected stream socket, closed with the object; movable.
class kro_tcp_stream {
public:
    // What read_some() gives besides a count of bytes.
    static constexpr long closed = 0;      // the peer ended the stream
    static constexpr long failed = -1;     // an error (see error()) or the stop
    static constexpr long timed_out = -2;  // nothing arrived within the limit

    kro_tcp_stream() = default;
    explicit kro_tcp_stream(int handle);  // takes a connected socket over
    ~kro_tcp_stream();
    kro_tcp_stream(kro_tcp_stream &&other) noexcept;
    kro_tcp_stream &operator=(kro_tcp_stream &&other) noexcept;
    kro_tcp_stream(const kro_tcp_stream &) = delete;
    kro_tcp_stream &operator=(const kro_tcp_stream &) = delete;

    // Connects to host (dotted or a name) and port within timeout_ms;
    // throws std::runtime_error with the reason ("Connection refused",
    // "Connection timed out", "Stopped", "Unknown host ...").
    static kro_tcp_stream connect_to(const std::string &host, int port, int timeout_ms, const kro_tcp_stop &stop);

    // Writes every byte; false when the peer is gone, the stop was given or
    // timeout_ms passed without the socket taking any more.
    bool write_all(const void *data, std::size_t size, int timeout_ms, const kro_tcp_stop &stop);
    // Waits up to timeout_ms (-1: no limit) for bytes, then reads what has
    // arrived, at most capacity: the count, or closed, failed or timed_out.
    long read_some(void *buffer, std::size_t capacity, int timeout_ms, const kro_tcp_stop &stop);

    bool is_open() const { return fd >= 0; }
    int handle() const { return fd; }
    // The peer's address and port (host order); false when not known.
    bool peer_endpoint(long &address, int &port) const;
    // The system's text of the last failure of write_all() or read_some().
    const std::string &error() const { return last_error; }

private:
    int fd = -1;
    std::string last_error;
};

// A listening socket, bound when constructed (throws std::runtime_error with
// the system's text, for instance "Address already in use").
class kro_tcp_listener {
public:
    // Port 0: a free port chosen by the system, told by bound_port().
    kro_tcp_listener(long address, int port, int backlog = 16);
    ~kro_tcp_listener();
    kro_tcp_listener(const kro_tcp_listener &) = delete;
    kro_tcp_listener &operator=(const kro_tcp_listener &) = delete;

    // Waits up to timeout_ms (-1: no limit) for the next connection; none
    // on the stop, the limit or a failure.
    std::optional<kro_tcp_stream> accept_next(int timeout_ms, const kro_tcp_stop &stop);

    int bound_port() const { return port; }
    int handle() const { return fd; }

private:
    int fd = -1;
    int port;
};
