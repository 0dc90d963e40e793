#pragma once
// The driver of the ShowJockey USB DMX interfaces (vendor 0x0483, product
// 0x57FE). UsbIO finds, opens and watches the attached interfaces and
// exchanges DMX data with them; showJockeyDevice is one opened interface.
//
// The interface speaks on a bulk IN and a bulk OUT endpoint:
//   commands, 3 bytes out: FF FF 01 asks for one frame of DMX input,
//                          FF FF 00 for the mode (third byte of a 3-byte reply);
//   DMX data, both ways, in packets of at most 64 bytes: the 16-bit
//   little-endian offset of the packet's first data byte in the universe,
//   then up to 62 data bytes (offsets 0, 62, 124, ...).
// A frame read asks for 512 bytes, eight packets, so at most 496 channels.
//
// Threads: the caller's (scan, open, transfers), the monitor thread (devices
// arriving and leaving) and the DMX input thread (frame reads). The list of
// interfaces has a lock; an interface is listed once although the monitor's
// first pass and a scan both find it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kro_criticalregion.h"
#include "platform/kro_usb.h"

// One opened interface of an attached device. Destruction releases the
// interface and, when nothing else holds the device, closes it.
class showJockeyDevice {
public:
    showJockeyDevice() = default;
    ~showJockeyDevice();
    showJockeyDevice(const showJockeyDevice &) = delete;
    showJockeyDevice &operator=(const showJockeyDevice &) = delete;

    std::shared_ptr<kro_usb_device> showJockeyDev;
    int showJockeyIntf = -1;  // the claimed interface number; -1 for none
    uint8_t pipeIn = 0;       // endpoint addresses
    uint8_t pipeOut = 0;
    uint32_t deviceID = 0;  // the location id of the device
    uint16_t maxPacketSizeIn = 0;
    uint16_t maxPacketSizeOut = 0;
};

class showJockeyDeviceDelegate {
public:
    virtual ~showJockeyDeviceDelegate() = default;
    // On the monitor thread: an interface was attached and opened.
    virtual void addDeviceNotify(const std::shared_ptr<showJockeyDevice> &device) = 0;
    // On the monitor thread: an interface went away; the argument carries
    // only its deviceID.
    virtual void removeDeviceNotify(const std::shared_ptr<showJockeyDevice> &device) = 0;
};

class UsbIO {
public:
    static constexpr uint32_t default_vid = 0x0483, default_pid = 0x57FE;
    static constexpr unsigned command_wait_ms = 3;
    static constexpr unsigned packet_timeout_ms = 1000;  // each packet of a longer transfer
    static constexpr unsigned single_timeout_ms = 3000;  // a transfer of one packet at most
    static constexpr unsigned packet_size = 64, packet_data = 62;

    // Starts the monitor thread on the context.
    explicit UsbIO(std::shared_ptr<kro_usb_context> usb);
    // Stops the monitor thread; listed interfaces that nothing else holds are
    // released.
    ~UsbIO();
    UsbIO(const UsbIO &) = delete;
    UsbIO &operator=(const UsbIO &) = delete;

    std::string getDllVersion() const { return "DLL ver 1.0"; }
    // The pause between a command and the read of its reply
    // (command_wait_ms); a fake interface answers at once.
    void set_command_wait_ms(unsigned ms) { command_wait = ms; }
    // The ids of later scans and of the monitor from its next round.
    void setShowJockeyDeviceInfo(uint32_t pid, uint32_t vid);
    // Empties the list and lists every attached interface that opens; 0.
    int scanShowJockeyDevices();
    unsigned getShowJockeyDeviceCount();
    // Null when index is not below the count.
    std::shared_ptr<showJockeyDevice> getShowJockeyDevice(uint8_t index);
    bool openShowJockeyDevice(const std::shared_ptr<showJockeyDevice> &device);
    bool closeShowJockeyDevice(const std::shared_ptr<showJockeyDevice> &device);
    // The third byte of the mode reply, 0 when none came.
    uint8_t getShowJockeyDeviceMode(const std::shared_ptr<showJockeyDevice> &device);
    // Reads one frame: the data bytes of the packets whose offsets follow on
    // from 0 go to buffer, their count to size (at most size). A failed
    // command leaves buffer and size as they are. The transfer's result.
    int getShowJockeyDeviceBuf(const std::shared_ptr<showJockeyDevice> &device, uint8_t *buffer, unsigned &size);
    // Writes data in offset packets; the last write's result.
    int sendShowJockeyDeviceBuf(const std::shared_ptr<showJockeyDevice> &device, const uint8_t *data,
                                unsigned size);

    std::vector<std::shared_ptr<showJockeyDevice>> showJockeyDevices();
    void setShowJockeyDevices(std::vector<std::shared_ptr<showJockeyDevice>> devices);
    showJockeyDeviceDelegate *delegate() const { return delegate_object; }
    // Not held; must outlive the driver or be reset first.
    void setDelegate(showJockeyDeviceDelegate *object) { delegate_object = object; }

private:
    void RunMonitorService();
    void setupNotification();
    int iterateDevices(const std::vector<std::shared_ptr<kro_usb_device>> &devices, bool notify);
    int openUSBDevice(kro_usb_device *device);
    int closeUSBDevice(kro_usb_device *device);
    int useUSBDevice(const std::shared_ptr<kro_usb_device> &device, int configuration);
    int iterateInterfaces(const std::shared_ptr<kro_usb_device> &device);
    int openUSBInterface(kro_usb_device *device, int number);
    int closeUSBInterface(const showJockeyDevice &device);
    bool addToDeviceList(const std::shared_ptr<kro_usb_device> &device, const t_usb_interface &intf);
    std::shared_ptr<showJockeyDevice> isUSBDeviceExistInDeviceList(uint32_t location);
    bool removeFromDeviceList(const std::shared_ptr<showJockeyDevice> &device);
    void device_left(uint32_t location);

    int bulkOutSync(const std::shared_ptr<showJockeyDevice> &device, const uint8_t *data, unsigned size);
    int bulkOutAsync(const std::shared_ptr<showJockeyDevice> &device, const uint8_t *data, unsigned size,
                     unsigned &written);
    int bulkInSync(const std::shared_ptr<showJockeyDevice> &device, uint8_t *buffer, unsigned &size);
    int bulkInAsync(const std::shared_ptr<showJockeyDevice> &device, uint8_t *buffer, unsigned size,
                    unsigned &read);

    std::shared_ptr<kro_usb_context> usb;
    kro_criticalregion devices_lock;  // showjockey_devices and the opening of new ones
    std::vector<std::shared_ptr<showJockeyDevice>> showjockey_devices;
    showJockeyDeviceDelegate *delegate_object = nullptr;
    std::atomic<uint32_t> PID{default_pid};
    std::atomic<uint32_t> VID{default_vid};
    std::atomic<bool> ids_changed{false};
    std::atomic<bool> monitor_stop{false};
    std::atomic<unsigned> command_wait{command_wait_ms};
    std::thread monitorThread;
};
