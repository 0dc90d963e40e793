// The Art-Net node's reading of a datagram from the network, as its
// receiver thread hands it over: the DMX handler sees only a packet for the
// node's own universe, 1 to 512 bytes that lie inside the datagram where the
// header says; a poll or anything else reaches no handler. A DMX packet the
// node itself writes from what the handler saw reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/kro_artnetnode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks the node's universe; the rest is the datagram.
    if (size < 1)
        return 0;
    kro_artnetnode::t_setup setup;
    setup.subnet = data[0] >> 4;
    setup.port = data[0] & 15;
    const uint8_t *datagram = data + 1;
    const std::size_t length = size - 1;

    const uint8_t *seen = nullptr;
    int seen_length = 0, calls = 0;
    kro_artnetnode node(setup, [&](const uint8_t *dmx, int n) {
        seen = dmx;
        seen_length = n;
        ++calls;
    });
    node.handle_datagram(datagram, length, 0x7f000002, 6454);
    if (calls == 0)
        return 0;
    if (calls != 1 || seen_length < 1 || seen_length > 512)
        std::abort();
    if (seen != datagram + kro_artnetnode::dmx_header_size ||
        kro_artnetnode::dmx_header_size + std::size_t(seen_length) > length)
        std::abort();  // data from outside the datagram, or not where the header says
    if (length < 18 || std::memcmp(datagram, "Art-Net", 8) != 0 || datagram[8] != 0x00 || datagram[9] != 0x50)
        std::abort();  // not a DMX packet
    if ((datagram[14] | ((datagram[15] & 0x7f) << 8)) != node.universe())
        std::abort();  // another universe's packet

    const std::string again = kro_artnetnode::dmx_packet(node.universe(), seen, seen_length, 1);
    const uint8_t *again_data = reinterpret_cast<const uint8_t *>(again.data());
    const std::string copy(reinterpret_cast<const char *>(seen), std::size_t(seen_length));
    calls = 0;
    node.handle_datagram(again_data, again.size(), 0x7f000002, 6454);
    if (calls != 1 || seen_length < int(copy.size()) || std::memcmp(seen, copy.data(), copy.size()) != 0)
        std::abort();  // the node's own packet does not read back
    return 0;
}
