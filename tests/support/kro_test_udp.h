#pragma once
// Receiving on a UDP socket in tests: the next datagram within a limit.
#include <string>

class kro_udp_receiver;

namespace kro_test {

// The next datagram to arrive within seconds; empty when none came (the
// socket is stopped then, and receives nothing more).
std::string next_datagram(kro_udp_receiver &socket, int seconds);

}  // namespace kro_test
