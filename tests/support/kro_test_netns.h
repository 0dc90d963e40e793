#pragma once
// Network namespaces for tests against a real Art-Net peer: two namespaces
// joined by a veth pair, and the OLA daemon's configuration with only its
// Art-Net plug-in. Making namespaces needs root.
#include <string>

namespace kro_test {

// Namespaces a and b with one end of a veth pair each, the end's address
// (/24 with broadcast) and loopback up. False when any step failed.
bool make_veth_namespaces(const std::string &a, const std::string &address_a, const std::string &b,
                          const std::string &address_b);
void delete_namespaces(const std::string &a, const std::string &b);

// The daemon's configuration folder: every plug-in off but Art-Net, bound to
// the address, on the subnet (net 0, four output ports, no loopback).
void write_ola_artnet_config(const std::string &folder, const std::string &address, int subnet);

}  // namespace kro_test
