/*
 * Sends and receives IPv4 datagrams and answers questions about addresses and routes. A receiving
 * thread sleeps in poll on its socket and a stop pipe, so that another thread can end the wait by
 * writing a byte. The sender connects its socket once and then sends without naming the peer. The
 * free functions look up host names, write addresses as text and ask the system for the local
 * address of a route or the broadcast address of an interface. Addresses the system returns are
 * turned to host order before they reach the caller.
 */
#include "platform/kro_udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/kro_inet.h"

namespace {

int udp_socket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw kro_system_error("socket");
    return fd;
}

}  // namespace

// Takes the socket, the stop pipe and the bound port in this order. The destructor does not run
// when a constructor throws, so each failure closes by hand what was opened before it.
kro_udp_receiver::kro_udp_receiver(long address_, int port_) : address(address_), port(port_)
{
    fd = udp_socket();
    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The error is built before close(), which may change errno.
        const std::runtime_error e = kro_system_error("pipe");
        close(fd);
        throw e;
    }
    // Without this option the system refuses a send_to() aimed at a broadcast address.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in a = kro_inet_address(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        const std::runtime_error e = kro_system_error("bind");
        close(fd);
        close(stop_pipe[0]);
        close(stop_pipe[1]);
        throw e;
    }
    // Port 0 asks the system for a free one: keep the one it chose.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (port == 0 && getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size) == 0)
        port = ntohs(bound.sin_port);
}

kro_udp_receiver::~kro_udp_receiver()
{
    close(fd);
    close(stop_pipe[0]);
    close(stop_pipe[1]);
}

// Returns the size of the datagram, which is 0 for an empty one, so only a negative result means
// the stop. The sender's address and port are written only when a datagram is delivered.
long kro_udp_receiver::receive(char *buffer, std::size_t capacity, long &sender_address, long &sender_port)
{
    for (;;) {
        pollfd wait[2] = {{stop_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(wait, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw kro_system_error("poll");
        }
        // The stop comes before any waiting datagram. Its byte is never read out of the pipe,
        // which is why later calls return -1 as well.
        if (wait[0].revents)
            return -1;
        if (!(wait[1].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        // MSG_TRUNC makes the result the true length of the datagram and not the part that fitted:
        // 3000 bytes arriving for a capacity of 1500 give 3000, and the check below drops them.
        const ssize_t n = recvfrom(fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &from_size);
        if (n < 0) {
            // None of these says that the socket is unusable, so the wait starts over.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED)
                continue;
            throw kro_system_error("recvfrom");
        }
        if (static_cast<std::size_t>(n) > capacity)
            continue;
        sender_address = static_cast<long>(ntohl(from.sin_addr.s_addr));
        sender_port = ntohs(from.sin_port);
        return static_cast<long>(n);
    }
}

void kro_udp_receiver::stop()
{
    const char byte = 1;
    // The pipe holds the byte until the end; a full pipe was stopped already.
    [[maybe_unused]] const ssize_t n = write(stop_pipe[1], &byte, 1);
}

// Success means that the system took the whole datagram, not that it arrived. Only an interrupted
// call is repeated.
bool kro_udp_receiver::send_to(long to_address, int to_port, const void *data, std::size_t size)
{
    const sockaddr_in to = kro_inet_address(to_address, to_port);
    for (;;) {
        const ssize_t n = sendto(fd, data, size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n == static_cast<ssize_t>(size))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool kro_udp_receiver::set_multicast_ttl(int ttl)
{
    // The value is cut to one byte, so ttl has to lie between 0 and 255.
    const unsigned char hops = static_cast<unsigned char>(ttl);
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) == 0;
}

kro_udp_sender::kro_udp_sender(long address, int port, long bind_address)
{
    fd = udp_socket();
    // Set before connect(), which the system refuses for a broadcast address without it.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (bind_address != -1) {
        // Port 0 fixes only the address and leaves the choice of the port to the system.
        const sockaddr_in local = kro_inet_address(bind_address, 0);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            const std::runtime_error e = kro_system_error("bind");
            close(fd);
            throw e;
        }
    }
    // On a UDP socket connect() sends nothing. It stores the peer for send() and settles the local
    // address that local_endpoint() reads.
    const sockaddr_in to = kro_inet_address(address, port);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        const std::runtime_error e = kro_system_error("connect");
        close(fd);
        throw e;
    }
}

kro_udp_sender::~kro_udp_sender() { close(fd); }

bool kro_udp_sender::local_endpoint(long &address, long &port) const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 || local.sin_family != AF_INET)
        return false;
    address = long(ntohl(local.sin_addr.s_addr));
    port = long(ntohs(local.sin_port));
    return true;
}

// A pending refusal is cleared once it has been reported, so the next round can send the same
// datagram.
void kro_udp_sender::send(const void *data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::send(fd, data, size, 0);
        if (n == static_cast<ssize_t>(size))
            return;
        // A peer that was not listening answers the previous datagram with
        // a refusal; that says nothing about this one.
        if (n < 0 && (errno == EINTR || errno == ECONNREFUSED))
            continue;
        throw kro_system_error("send");
    }
}

bool kro_udp_resolve(const std::string &host, long &address)
{
    // Without a blank find_first_of() gives npos and the whole text is kept; "localhost 7000"
    // becomes "localhost". Text that starts with a blank becomes empty and is refused.
    const std::string name = host.substr(0, host.find_first_of(" \t"));
    if (name.empty())
        return false;
    in_addr dotted{};
    // A dotted address is converted here and needs no lookup.
    if (inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
        address = static_cast<long>(ntohl(dotted.s_addr));
        return true;
    }
    addrinfo hints{};
    // Asking for IPv4 only is what allows the cast to sockaddr_in below. Of several addresses
    // found, the first is taken.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    address = static_cast<long>(ntohl(reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(found);
    return true;
}

bool kro_udp_local_address_towards(long peer, long &local)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in to = kro_inet_address(peer, 9);
    sockaddr_in mine{};
    socklen_t size = sizeof mine;
    // No datagram is sent: connect() makes the system pick the route, and getsockname() then reads
    // the source address that came with it. The order matters, as the unbound socket has no
    // address before connect().
    const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &size) == 0;
    close(fd);
    if (ok)
        local = static_cast<long>(ntohl(mine.sin_addr.s_addr));
    return ok;
}

std::string kro_udp_dotted(long address)
{
    const uint32_t a = static_cast<uint32_t>(address);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

bool kro_udp_interface_broadcast(long address, long &broadcast)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
        // An entry can come without an address, so the pointer is tested before the family.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const long mine = static_cast<long>(ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr));
        if (mine != address)
            continue;
        found = true;
        // The interface's own address stands unless a broadcast address replaces it. The flag is
        // tested first because the same field can hold the peer's address on a point-to-point
        // link.
        broadcast = address;
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            broadcast = static_cast<long>(ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_broadaddr)->sin_addr.s_addr));
    }
    // The loop ends through found and not by a return, so the list is freed on each path.
    freeifaddrs(list);
    return found;
}
