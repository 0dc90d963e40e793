/*
 * Speaks Art-Net over one UDP socket. A background thread reads datagrams, answers polls with a
 * broadcast reply and hands DMX data for the node's own universe to the handler, while another
 * thread may broadcast DMX through the same socket. start() has to succeed before send_dmx does
 * anything, since both directions share the receiver object. The packet builders touch no socket.
 * Byte order changes from field to field: opcode and port go low byte first, protocol version and
 * data length high byte first.
 */
#include "io/kro_artnetnode.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

const char artnet_id[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
constexpr int op_poll = 0x2000;
constexpr int op_poll_reply = 0x2100;
constexpr int op_dmx = 0x5000;
constexpr int protocol_version = 14;
constexpr std::size_t poll_size = 14;  // up to and with the protocol version

// Cuts a name that does not fit: the 18-byte short name field takes 17 characters. The packet must
// already be zeroed, because the rest of the field is not cleared here.
void put_name(std::string &packet, std::size_t at, std::size_t field, const std::string &name)
{
    // The last byte of the field stays 0.
    const std::size_t n = std::min(name.size(), field - 1);
    std::memcpy(&packet[at], name.data(), n);
}

// Highest byte first: 0x0A000001 becomes 10, 0, 0, 1.
void put_address(std::string &packet, std::size_t at, long address)
{
    for (int i = 0; i < 4; ++i)
        packet[at + i] = char((address >> (24 - 8 * i)) & 255);
}

}  // namespace

kro_artnetnode::kro_artnetnode(const t_setup &setup_, dmx_handler handler_)
    : setup(setup_), handler(std::move(handler_))
{
}

kro_artnetnode::~kro_artnetnode()
{
    // The join waits for receive_loop to return, so the receiver is stopped first. Joining is
    // required too: the thread uses the members, and destroying a joinable std::thread terminates
    // the program.
    if (receiver)
        receiver->stop();
    if (thread.joinable())
        thread.join();
}

bool kro_artnetnode::start()
{
    // A second call keeps the socket and thread it finds; assigning over a joinable std::thread
    // would terminate the program.
    if (receiver)
        return true;
    try {
        // If this throws, receiver stays null, so running() is still false and start() can be
        // tried again.
        receiver = std::make_unique<kro_udp_receiver>(setup.bind_address, setup.listen_port);
    } catch (const std::runtime_error &e) {
        last_error = e.what();
        return false;
    }
    // Started last, because receive_loop uses receiver without checking it.
    thread = std::thread([this] { receive_loop(); });
    return true;
}

void kro_artnetnode::receive_loop()
{
    // One buffer serves every datagram, so the pointer a handler gets is good only during its
    // call.
    std::string buffer(kro_udp_receiver::max_datagram, '\0');
    for (;;) {
        long from = 0, from_port = 0;
        long n;
        try {
            n = receiver->receive(&buffer[0], buffer.size(), from, from_port);
        } catch (const std::runtime_error &) {
            return;
        }
        if (n < 0)
            return;
        handle_datagram(reinterpret_cast<const uint8_t *>(buffer.data()), std::size_t(n), from, from_port);
    }
}

void kro_artnetnode::handle_datagram(const uint8_t *data, std::size_t size, long from_address, long from_port)
{
    // Address and port must both match, so a program on this machine that sends from another port
    // is still heard.
    if (from_address == setup.interface_address && receiver && from_port == receiver->bound_port())
        return;
    // Ten bytes cover the id and the opcode read next.
    if (size < 10 || std::memcmp(data, artnet_id, sizeof artnet_id) != 0)
        return;
    const int opcode = data[8] | (data[9] << 8);
    if (opcode == op_poll) {
        if (size < poll_size || (data[10] << 8 | data[11]) < protocol_version)
            return;
        const std::string reply = poll_reply();
        if (receiver)
            receiver->send_to(setup.broadcast_address, setup.send_port, reply.data(), reply.size());
        return;
    }
    if (opcode != op_dmx || size < dmx_header_size || (data[10] << 8 | data[11]) < protocol_version)
        return;
    // The packet has a 15-bit universe, but universe() stays within 0 to 255 (subnet 1, port 2
    // gives 18), so a packet with any of the upper bits set never matches.
    const int universe_of_packet = data[14] | ((data[15] & 0x7F) << 8);
    const int length = (data[16] << 8) | data[17];
    // The claimed length is also held against the bytes received: 20 bytes claiming 3 of data are
    // dropped, as 18 + 3 > 20.
    if (universe_of_packet != universe() || length < 1 || length > 512 || dmx_header_size + length > size)
        return;
    if (handler)
        handler(data + dmx_header_size, length);
}

std::string kro_artnetnode::poll_reply() const
{
    // Fields not set below go out as 0, and the zeros also end the names.
    std::string p(poll_reply_size, '\0');
    std::memcpy(&p[0], artnet_id, sizeof artnet_id);
    p[8] = char(op_poll_reply & 255);
    p[9] = char(op_poll_reply >> 8);
    put_address(p, 10, setup.interface_address);
    p[14] = char(artnet_port & 255);  // the port goes low byte first
    p[15] = char(artnet_port >> 8);
    p[19] = char(setup.subnet & 15);  // sub-switch; net-switch 0
    p[23] = char(0xD0);               // status: addresses set by front panel, indicators normal
    put_name(p, 26, short_name_size, setup.short_name);
    put_name(p, 44, long_name_size, setup.long_name);
    put_name(p, 108, 64, "#0001 [0000] Node ready");
    p[173] = 1;           // one port
    p[174] = char(0x80);  // it outputs DMX taken from the network
    p[182] = char(0x80);  // and is transmitting
    p[190] = char(setup.port & 15);
    put_address(p, 207, setup.interface_address);
    p[211] = 1;
    return p;
}

// The length must be 0 to 512. With 3 data bytes the wire length is 4 and the result 22. Only the
// low byte of the universe is written; byte 15 stays 0.
std::size_t kro_artnetnode::write_dmx_packet(uint8_t *to, int universe, const uint8_t *data, int length,
                                             uint8_t sequence)
{
    // Receivers take only even lengths: an odd one goes out with a 0 after it.
    const int wire_length = length + (length & 1);
    std::memset(to, 0, dmx_header_size);
    std::memcpy(to, artnet_id, sizeof artnet_id);
    to[8] = uint8_t(op_dmx & 255);
    to[9] = uint8_t(op_dmx >> 8);
    to[11] = uint8_t(protocol_version);
    to[12] = sequence;
    to[14] = uint8_t(universe & 255);
    to[16] = uint8_t(wire_length >> 8);
    to[17] = uint8_t(wire_length & 255);
    if (length > 0)
        std::memcpy(to + dmx_header_size, data, std::size_t(length));
    if (wire_length != length)
        to[dmx_header_size + length] = 0;
    return dmx_header_size + std::size_t(wire_length);
}

std::string kro_artnetnode::dmx_packet(int universe, const uint8_t *data, int length, uint8_t sequence)
{
    uint8_t packet[dmx_header_size + 512];
    const std::size_t size = write_dmx_packet(packet, universe, data, std::min(std::max(length, 0), 512), sequence);
    return std::string(reinterpret_cast<const char *>(packet), size);
}

bool kro_artnetnode::send_dmx(int universe_number, const uint8_t *data, int length)
{
    // Bad arguments are refused here, where dmx_packet clamps the length, and the sequence does
    // not advance for them.
    if (!receiver || length < 1 || length > 512 || universe_number < 0 || universe_number > 255)
        return false;
    // The sequence skips 0, which means "not sequenced".
    sequence = uint8_t(sequence == 255 ? 1 : sequence + 1);
    uint8_t packet[dmx_header_size + 512];
    const std::size_t size = write_dmx_packet(packet, universe_number, data, length, sequence);
    return receiver->send_to(setup.broadcast_address, setup.send_port, packet, size);
}

bool artnet_interface_setup(const std::string &address, kro_artnetnode::t_setup &setup)
{
    // Both lookups go into locals, so a failure leaves the setup as it was.
    long local = 0, broadcast = 0;
    if (!kro_udp_resolve(address, local) || !kro_udp_interface_broadcast(local, broadcast))
        return false;
    setup.interface_address = local;
    setup.broadcast_address = broadcast;
    return true;
}
