// DMX input from the USB interfaces of the libusb family: what the driver
// reads from a device is the input. The first bytes are the device's
// descriptors and answers to opening:
//   byte 0: bits 0-1 the configuration count (1, 1, 0, 2), bit 2 the device
//           busy, bit 3 its configuration refused, bit 4 odd interfaces'
//           claims refused;
//   byte 1: the interface count (0 to 3), then per interface its number
//           (signed), alternate setting (0 or 1), endpoint count (0 to 3)
//           and per endpoint address, attributes and 16-bit packet size.
// The rest is what the device sends on its IN endpoint, a transfer after
// another: a byte whose top two bits set make the transfer fail (bit 0: a
// time-out, else an I/O error), a length of ten bits (the byte's two low
// bits and the next byte), then that many bytes. Once the input is used up
// every read times out.
//
// The DMX device reads frames from the first interface that opens, as its
// input thread does, and delivers each. A frame holds the data of the
// packets the device sent, in order, each with the offset that follows on
// (0, 62, 124, ...): never more than eight packets' worth, never a byte
// beyond what the read reports, and each delivered event is a channel of the
// universe with the value of that channel's byte.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "io/kro_iodmx.h"
#include "io/kro_usbio.h"
#include "kro_fuzz_dmx.h"
#include "kro_fuzz_model.h"
#include "platform/kro_usb.h"

namespace {

// The input, read front to back.
struct input_reader {
    const uint8_t *at;
    size_t left;
    unsigned byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *at++;
    }
};

class fuzz_device : public kro_usb_device {
public:
    explicit fuzz_device(input_reader bytes) : input(bytes)
    {
        const unsigned flags = input.byte();
        static const int counts[] = {1, 1, 0, 2};
        configurations = counts[flags & 3];
        busy = flags & 4;
        refuse_configuration = flags & 8;
        refuse_odd_claims = flags & 16;
        for (unsigned n = input.byte() % 4; n > 0; --n) {
            t_usb_interface intf;
            intf.number = int8_t(input.byte());
            intf.alternate = int(input.byte() % 2);
            for (unsigned e = input.byte() % 4; e > 0; --e) {
                t_usb_endpoint endpoint;
                endpoint.address = uint8_t(input.byte());
                endpoint.attributes = uint8_t(input.byte());
                endpoint.max_packet_size = uint16_t(input.byte() | input.byte() << 8);
                intf.endpoints.push_back(endpoint);
            }
            layout.push_back(intf);
        }
    }

    uint32_t location_id() override { return 0x14100000; }
    int configuration_count() override { return configurations; }
    int first_configuration_value() override { return 1; }
    int open() override { return busy ? usb_error_busy : usb_ok; }
    int close() override { return usb_ok; }
    int set_configuration(int) override { return refuse_configuration ? usb_error_io : usb_ok; }
    std::vector<t_usb_interface> interfaces() override { return layout; }
    int claim_interface(int number) override { return refuse_odd_claims && number % 2 ? usb_error_busy : usb_ok; }
    int release_interface(int) override { return usb_ok; }
    int bulk_transfer(uint8_t endpoint, uint8_t *data, int length, int &transferred, unsigned) override
    {
        transferred = 0;
        if (!(endpoint & 0x80)) {
            transferred = length;
            return usb_ok;
        }
        if (input.left == 0)
            return usb_error_timeout;
        const unsigned head = input.byte();
        const size_t wanted = (head & 3) << 8 | input.byte();
        const size_t n = std::min({wanted, size_t(std::max(length, 0)), input.left});
        std::memcpy(data, input.at, n);
        sent.insert(sent.end(), input.at, input.at + n);
        input.at += n;
        input.left -= n;
        transferred = int(n);
        if ((head & 0xc0) == 0xc0)
            return head & 1 ? usb_error_timeout : usb_error_io;
        return usb_ok;
    }

    // What the device has sent on its IN endpoint since the last clear.
    std::vector<uint8_t> sent;
    // What is left of the input.
    input_reader input;

private:
    std::vector<t_usb_interface> layout;
    int configurations = 1;
    bool busy = false, refuse_configuration = false, refuse_odd_claims = false;
};

// One device, the input's, found by a scan; no arrivals or removals.
class fuzz_usb : public kro_usb_context {
public:
    std::vector<std::shared_ptr<kro_usb_device>> devices(uint16_t vid, uint16_t pid) override
    {
        if (vid != UsbIO::default_vid || pid != UsbIO::default_pid)
            return {};
        return {device};
    }
    void watch(uint16_t, uint16_t, arrival, removal) override {}
    void handle_events(int timeout_ms) override
    {
        std::unique_lock<std::mutex> guard(lock);
        woken.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return interrupted; });
        interrupted = false;
    }
    void interrupt() override
    {
        std::lock_guard<std::mutex> guard(lock);
        interrupted = true;
        woken.notify_all();
    }

    std::shared_ptr<fuzz_device> device;

private:
    std::mutex lock;
    std::condition_variable woken;
    bool interrupted = false;
};

// The frame's bytes against the packets the device sent for it.
void check_frame(const std::vector<uint8_t> &before, const std::vector<uint8_t> &frame, unsigned size,
                 const std::vector<uint8_t> &sent)
{
    if (size > 8 * UsbIO::packet_data)
        std::abort();  // more than eight packets' data in a read of 512 bytes
    for (size_t i = size; i < frame.size(); ++i)
        if (frame[i] != before[i])
            std::abort();  // a byte written beyond what the read reports
    for (unsigned i = 0; i < size; ++i) {
        const size_t packet = i / UsbIO::packet_data * UsbIO::packet_size;
        if (packet + 2 + i % UsbIO::packet_data >= sent.size())
            std::abort();  // a byte the device never sent
        if ((sent[packet] | sent[packet + 1] << 8) != int(i / UsbIO::packet_data * UsbIO::packet_data))
            std::abort();  // a packet whose offset does not follow on
        if (frame[i] != sent[packet + 2 + i % UsbIO::packet_data])
            std::abort();  // not the byte the packet carries
    }
}

}  // namespace

KRO_FUZZ_MODEL_PROGRAM("kro_fuzz_usbio")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static kro_iodmx dmx;
    static kro_fuzz_dmx_check check;
    static auto usb = std::make_shared<fuzz_usb>();
    // One driver for every input: a scan lists the input's device afresh.
    static UsbIO &driver = []() -> UsbIO & {
        dmx.add_listener(&check);
        auto *made = new UsbIO(usb);
        made->set_command_wait_ms(0);
        return *made;
    }();
    auto device = std::make_shared<fuzz_device>(input_reader{data, size});
    usb->device = device;
    driver.scanShowJockeyDevices();
    std::shared_ptr<showJockeyDevice> first;
    for (unsigned i = 0; i < driver.getShowJockeyDeviceCount() && !first; ++i) {
        std::shared_ptr<showJockeyDevice> listed = driver.getShowJockeyDevice(uint8_t(i));
        if (listed && driver.openShowJockeyDevice(listed))
            first = listed;
    }
    if (!first)
        return 0;
    // A failed read leaves the frame as it was, as the device keeps it.
    std::vector<uint8_t> frame(kro_iodmx::universe_size, 0);
    for (int reads = 0; reads < 8 && device->input.left > 0; ++reads) {
        const std::vector<uint8_t> before = frame;
        device->sent.clear();
        unsigned got = kro_iodmx::universe_size;
        driver.getShowJockeyDeviceBuf(first, frame.data(), got);
        check_frame(before, frame, got, device->sent);
        check.deliver(dmx, frame);
    }
    return 0;
}
