#pragma once
// What the UDP and TCP layers share: an IPv4 socket address of a host-order
// address and port (-1: any local address), and the system's text of the
// last failure.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

inline sockaddr_in kro_inet_address(long address, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = address == -1 ? htonl(INADDR_ANY) : htonl(static_cast<uint32_t>(address));
    return a;
}

// "what: <the system's text for errno>".
inline std::runtime_error kro_system_error(const char *what)
{
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
