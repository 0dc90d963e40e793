#pragma once
// UDP over IPv4 for the OSC object: a receive socket that waits in poll on
// the socket and a stop pipe, connected transmit sockets, host lookups and
// the local address that routes to a peer. Addresses and ports are in host
// order; -1 as an address means any local address.
#include <cstddef>
#include <cstdint>
#include <string>

// Bound when constructed (throws std::runtime_error with the system's text
// when the socket cannot be opened or bound), so that stop() always reaches
// a waiting receive().
class kro_udp_receiver {
public:
    // Datagrams are received whole up to this size; longer ones are cut and
    // refused.
    static constexpr std::size_t max_datagram = 65536;

    // Port 0: a free port chosen by the system, then told by bound_port().
    kro_udp_receiver(long address, int port);
    ~kro_udp_receiver();
    kro_udp_receiver(const kro_udp_receiver &) = delete;
    kro_udp_receiver &operator=(const kro_udp_receiver &) = delete;

    // Waits for the next datagram; its size, or -1 once stop() was called.
    // A datagram longer than capacity is dropped and the wait goes on.
    long receive(char *buffer, std::size_t capacity, long &sender_address, long &sender_port);
    // Any thread; the waiting receive() returns -1, and so does every later one.
    void stop();
    // Sends one datagram from this socket (so from its port) to address and
    // port; any thread, also while another one waits in receive(). False when
    // the system refuses it.
    bool send_to(long to_address, int to_port, const void *data, std::size_t size);
    // The hop limit of the multicast datagrams this socket sends; false when
    // the system refuses it.
    bool set_multicast_ttl(int ttl);

    long bound_address() const { return address; }
    int bound_port() const { return port; }

private:
    int fd = -1;
    int stop_pipe[2] = {-1, -1};
    long address;
    int port;
};

// A socket connected to one endpoint; from bind_address (-1: the address
// the route chooses). Throws std::runtime_error when it cannot be made.
class kro_udp_sender {
public:
    kro_udp_sender(long address, int port, long bind_address);
    ~kro_udp_sender();
    kro_udp_sender(const kro_udp_sender &) = delete;
    kro_udp_sender &operator=(const kro_udp_sender &) = delete;

    // Sends the datagram whole; throws std::runtime_error on failure.
    void send(const void *data, std::size_t size);
    // The local address and port the datagrams leave from (host order);
    // false when the system does not tell.
    bool local_endpoint(long &address, long &port) const;

private:
    int fd = -1;
};

// A dotted address or a host name (the text up to its first blank) to an
// IPv4 address; false when it does not resolve.
bool kro_udp_resolve(const std::string &host, long &address);
// The local address the route to the peer starts from; false when there is
// no route.
bool kro_udp_local_address_towards(long peer, long &local);
// The broadcast address of the local interface that holds address; false
// when no interface holds it. An interface without broadcast (loopback)
// gives its own address.
bool kro_udp_interface_broadcast(long address, long &broadcast);
// "a.b.c.d" of a host-order address.
std::string kro_udp_dotted(long address);
