#pragma once
// USB devices for the USB DMX interfaces, over libusb-1.0: devices matched by
// vendor and product id, their configuration and interface descriptors,
// opening a device and claiming an interface, bulk transfers with a time-out,
// and arrival and removal of matching devices.
//
// The driver above sees only these two interfaces, so that it can be driven
// by a fake in the tests; usb_open_context() gives the libusb one.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Results of the calls below: 0 on success, a negative code else (libusb's
// own codes, so other failures pass through as they are).
enum : int {
    usb_ok = 0,
    usb_error_io = -1,
    usb_error_invalid = -2,
    usb_error_access = -3,
    usb_error_no_device = -4,
    usb_error_busy = -6,
    usb_error_timeout = -7,
    usb_error_other = -99,
};

struct t_usb_endpoint {
    uint8_t address = 0;     // bit 7 set for IN
    uint8_t attributes = 0;  // bits 0..1: the transfer type, 2 bulk
    uint16_t max_packet_size = 0;

    bool is_bulk() const { return (attributes & 3) == 2; }
    bool is_in() const { return (address & 0x80) != 0; }
};

struct t_usb_interface {
    int number = 0;
    int alternate = 0;
    std::vector<t_usb_endpoint> endpoints;
};

// One attached device. Safe to call from several threads.
class kro_usb_device {
public:
    virtual ~kro_usb_device() = default;

    // Bus number in the top byte, then the port path one nibble per hub
    // level, as USB location ids are usually written.
    virtual uint32_t location_id() = 0;
    // Number of configurations, or a negative result.
    virtual int configuration_count() = 0;
    // The configuration value of the first configuration descriptor, or a
    // negative result.
    virtual int first_configuration_value() = 0;
    // Opens the device; usb_error_busy when another program holds it. Opening
    // an open device does nothing and succeeds.
    virtual int open() = 0;
    virtual int close() = 0;
    virtual int set_configuration(int value) = 0;
    // The interfaces of the active configuration, every alternate setting.
    virtual std::vector<t_usb_interface> interfaces() = 0;
    // Claims the interface (the kernel's own driver is detached for it).
    virtual int claim_interface(int number) = 0;
    virtual int release_interface(int number) = 0;
    // One bulk transfer on the endpoint, in its direction; transferred holds
    // the bytes moved, also when the result is an error.
    virtual int bulk_transfer(uint8_t endpoint, uint8_t *data, int length, int &transferred,
                              unsigned timeout_ms) = 0;
};

class kro_usb_context {
public:
    using arrival = std::function<void(std::shared_ptr<kro_usb_device>)>;
    using removal = std::function<void(uint32_t location_id)>;

    virtual ~kro_usb_context() = default;

    // Every attached device with these ids.
    virtual std::vector<std::shared_ptr<kro_usb_device>> devices(uint16_t vid, uint16_t pid) = 0;
    // From now on handle_events() tells each device with these ids that is
    // attached (those already there first) and each one that goes away.
    // One watch per context; a later call replaces it.
    virtual void watch(uint16_t vid, uint16_t pid, arrival arrived, removal left) = 0;
    // Waits up to timeout_ms for USB events and handles them; the arrival and
    // removal calls are made from here, on the calling thread.
    virtual void handle_events(int timeout_ms) = 0;
    // Any thread: a waiting handle_events() returns soon.
    virtual void interrupt() = 0;
};

// The system's libusb context; null when libusb cannot start.
std::shared_ptr<kro_usb_context> usb_open_context();
