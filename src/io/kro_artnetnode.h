#pragma once
// One Art-Net node with a single DMX output port. It answers polls with a
// poll reply that names the node and its port, hands the DMX packets sent
// to its port's universe to a handler, and sends DMX packets to any universe
// at the interface's broadcast address.
//
// The receiver thread is the only one that reads the socket; send_dmx may be
// called from any other thread at the same time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/kro_udp.h"

class kro_artnetnode {
public:
    static constexpr int artnet_port = 6454;
    static constexpr std::size_t short_name_size = 18;  // the fields of the poll reply
    static constexpr std::size_t long_name_size = 64;
    static constexpr std::size_t poll_reply_size = 239;
    static constexpr std::size_t dmx_header_size = 18;

    struct t_setup {
        long interface_address = 0;  // the address the replies name
        long broadcast_address = 0;  // where polls are answered and DMX goes
        int listen_port = artnet_port;
        int send_port = artnet_port;
        long bind_address = -1;  // -1: every local address
        std::string short_name, long_name;
        int subnet = 0, port = 0;  // the output port listens to subnet * 16 + port
    };
    // Called on the receiver thread with the data of one DMX packet for the
    // port's universe (1 to 512 bytes).
    using dmx_handler = std::function<void(const uint8_t *data, int length)>;

    kro_artnetnode(const t_setup &setup, dmx_handler handler);
    // Stops the receiver thread before anything goes.
    ~kro_artnetnode();
    kro_artnetnode(const kro_artnetnode &) = delete;
    kro_artnetnode &operator=(const kro_artnetnode &) = delete;

    // Binds the socket and starts the receiver thread; false with the
    // system's text in error() when the socket cannot be bound.
    bool start();
    bool running() const { return receiver != nullptr; }
    const std::string &error() const { return last_error; }

    // One DMX packet of length bytes (at most 512; an odd length is padded
    // with a 0) to the universe (0 to 255); false when it could not be sent or
    // the node is not running.
    bool send_dmx(int universe, const uint8_t *data, int length);

    // The packets the node builds and reads, for its receiver and tests.
    std::string poll_reply() const;
    static std::string dmx_packet(int universe, const uint8_t *data, int length, uint8_t sequence);
    // The same into to (room for dmx_header_size + 512 bytes); its size.
    static std::size_t write_dmx_packet(uint8_t *to, int universe, const uint8_t *data, int length, uint8_t sequence);
    // Handles one datagram as the receiver thread does; the node's own
    // broadcasts, which come back to it, are dropped.
    void handle_datagram(const uint8_t *data, std::size_t size, long from_address, long from_port);
    // The port the socket listens on (the chosen one for listen_port 0).
    int bound_port() const { return receiver ? receiver->bound_port() : 0; }
    int universe() const { return ((setup.subnet & 15) << 4) | (setup.port & 15); }

private:
    void receive_loop();

    t_setup setup;
    dmx_handler handler;
    std::unique_ptr<kro_udp_receiver> receiver;
    std::thread thread;
    std::string last_error;
    uint8_t sequence = 0;  // of the packets send_dmx sends (one sending thread)
};

// Fills the setup's addresses from the text of a local interface address;
// false when it is no address of this machine.
bool artnet_interface_setup(const std::string &address, kro_artnetnode::t_setup &setup);
