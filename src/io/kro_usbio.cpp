/*
 * Keeps a list of claimed USB interfaces that have a bulk endpoint in each direction, and moves
 * data over them. A monitor thread, started by the constructor, watches for one vendor and product
 * id and adds or removes entries; scanShowJockeyDevices rebuilds the same list on the caller's
 * thread. devices_lock guards the list and is taken again by nested calls on one thread, so it has
 * to be re-entrant. Entries are shared pointers, so one that was handed out outlives its removal
 * from the list. Transfers do not take the lock.
 */
#include "io/kro_usbio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

void wait_ms(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

showJockeyDevice::~showJockeyDevice()
{
    if (!showJockeyDev)
        return;
    if (showJockeyIntf >= 0)
        showJockeyDev->release_interface(showJockeyIntf);
    // Interfaces of one device share its handle, so only the last holder closes it; an earlier
    // close would cut off the others.
    if (showJockeyDev.use_count() == 1)
        showJockeyDev->close();
}

UsbIO::UsbIO(std::shared_ptr<kro_usb_context> context) : usb(std::move(context))
{
    monitorThread = std::thread([this] { RunMonitorService(); });
}

UsbIO::~UsbIO()
{
    // The flag goes up before the interrupt, so that the woken thread sees it. The thread works on
    // this object through its captured pointer and must be joined before the members go.
    monitor_stop = true;
    usb->interrupt();
    if (monitorThread.joinable())
        monitorThread.join();
    kro_criticalregion_guard guard(devices_lock);
    showjockey_devices.clear();
}

void UsbIO::setShowJockeyDeviceInfo(uint32_t pid, uint32_t vid)
{
    PID = pid;
    VID = vid;
    // Raised after both ids are stored, so that the monitor picks up the new pair when it renews
    // its watch. The product id comes first in this method, but the vendor id in the usb calls.
    ids_changed = true;
    usb->interrupt();
}

int UsbIO::scanShowJockeyDevices()
{
    // Held from the clearing to the last opening, so that no other thread sees a half-built list.
    // A scan does not notify the delegate, and it returns 0 whatever it found.
    kro_criticalregion_guard guard(devices_lock);
    showjockey_devices.clear();
    return iterateDevices(usb->devices(uint16_t(VID.load()), uint16_t(PID.load())), false);
}

unsigned UsbIO::getShowJockeyDeviceCount()
{
    kro_criticalregion_guard guard(devices_lock);
    return unsigned(showjockey_devices.size());
}

std::shared_ptr<showJockeyDevice> UsbIO::getShowJockeyDevice(uint8_t index)
{
    kro_criticalregion_guard guard(devices_lock);
    if (index >= showjockey_devices.size())
        return nullptr;
    return showjockey_devices[index];
}

bool UsbIO::openShowJockeyDevice(const std::shared_ptr<showJockeyDevice> &device)
{
    if (!device)
        return false;
    return openUSBDevice(device->showJockeyDev.get()) >= 0 &&
           openUSBInterface(device->showJockeyDev.get(), device->showJockeyIntf) >= 0;
}

bool UsbIO::closeShowJockeyDevice(const std::shared_ptr<showJockeyDevice> &device)
{
    if (!device)
        return false;
    // The interface first: closing the device gives up its claims.
    const bool intf = closeUSBInterface(*device) >= 0;
    // The device is closed even when releasing the interface failed, which is why intf is tested
    // last.
    return closeUSBDevice(device->showJockeyDev.get()) >= 0 && intf;
}

uint8_t UsbIO::getShowJockeyDeviceMode(const std::shared_ptr<showJockeyDevice> &device)
{
    const uint8_t command[3] = {0xFF, 0xFF, 0x00};
    bulkOutSync(device, command, sizeof command);
    wait_ms(command_wait);
    uint8_t reply[3] = {};
    unsigned size = sizeof reply;
    bulkInSync(device, reply, size);
    // bulkInSync sets size to the bytes received. Without a device it leaves the 3, and the zeroed
    // reply then still gives 0.
    return size >= 3 ? reply[2] : 0;
}

// size goes in as the number of raw bytes to read and comes out as the number of data bytes,
// without the packet offsets. When the command cannot be sent, buffer and size stay as they were;
// a read error is returned along with the data that bulkInSync kept.
int UsbIO::getShowJockeyDeviceBuf(const std::shared_ptr<showJockeyDevice> &device, uint8_t *buffer,
                                  unsigned &size)
{
    const uint8_t command[3] = {0xFF, 0xFF, 0x01};
    const int sent = bulkOutSync(device, command, sizeof command);
    if (sent != usb_ok)
        return sent;
    wait_ms(command_wait);
    std::vector<uint8_t> scratch(size);
    unsigned n = size;
    const int result = bulkInSync(device, scratch.data(), n);
    // The packets follow each other at 64 bytes; the walk stops at the first
    // one whose offset does not follow on.
    unsigned at = 0, appended = 0, expected = 0;
    // A rest of two bytes or fewer holds no data. Of 128 raw bytes the first packet has offset 0
    // and the second 62, low byte first, which leaves 124 data bytes in buffer.
    while (n - at > 2) {
        const unsigned offset = scratch[at] | (unsigned(scratch[at + 1]) << 8);
        if (offset != expected)
            break;
        const unsigned span = std::min(packet_size, n - at);
        std::memcpy(buffer + appended, scratch.data() + at + 2, span - 2);
        appended += span - 2;
        at += span;
        expected += packet_data;
    }
    size = appended;
    return result;
}

int UsbIO::sendShowJockeyDeviceBuf(const std::shared_ptr<showJockeyDevice> &device, const uint8_t *data,
                                   unsigned size)
{
    uint8_t packet[packet_size];
    unsigned offset = 0;
    int result = usb_ok;
    // 100 bytes go out as 62 at offset 0 and 38 at offset 62, each part behind its two offset
    // bytes. A size of 0 sends nothing and returns usb_ok.
    while (size > 0) {
        std::memset(packet, 0, sizeof packet);
        packet[0] = uint8_t(offset & 255);
        packet[1] = uint8_t(offset >> 8);
        const unsigned n = std::min(packet_data, size);
        std::memcpy(packet + 2, data, n);
        result = bulkOutSync(device, packet, n + 2);
        if (result != usb_ok)
            break;
        data += n;
        size -= n;
        offset += n;
    }
    return result;
}

std::vector<std::shared_ptr<showJockeyDevice>> UsbIO::showJockeyDevices()
{
    // The copy is a snapshot: the caller can walk it without the lock while the monitor changes
    // the list.
    kro_criticalregion_guard guard(devices_lock);
    return showjockey_devices;
}

void UsbIO::setShowJockeyDevices(std::vector<std::shared_ptr<showJockeyDevice>> devices)
{
    kro_criticalregion_guard guard(devices_lock);
    showjockey_devices = std::move(devices);
}

// --- the monitor thread

void UsbIO::RunMonitorService()
{
    setupNotification();
}

void UsbIO::setupNotification()
{
    while (!monitor_stop) {
        // Cleared before the ids are read: a change that comes in between sets it again and renews
        // the watch, while clearing it later would lose that change.
        ids_changed = false;
        // The first round of the watch tells the interfaces already attached.
        usb->watch(
            uint16_t(VID.load()), uint16_t(PID.load()),
            [this](std::shared_ptr<kro_usb_device> device) { iterateDevices({std::move(device)}, true); },
            [this](uint32_t location) { device_left(location); });
        while (!monitor_stop && !ids_changed)
            usb->handle_events(200);
    }
}

void UsbIO::device_left(uint32_t location)
{
    std::shared_ptr<showJockeyDevice> fresh;
    {
        kro_criticalregion_guard guard(devices_lock);
        // Every interface of the device goes.
        while (std::shared_ptr<showJockeyDevice> listed = isUSBDeviceExistInDeviceList(location)) {
            removeFromDeviceList(listed);
            // The notice carries a new object with just the location, so that it holds no handle
            // of a device that is gone. Several interfaces give one notice, an unlisted location
            // none.
            if (!fresh) {
                fresh = std::make_shared<showJockeyDevice>();
                fresh->deviceID = location;
            }
        }
    }
    // Called outside the lock, so that a delegate waiting for another thread that needs the list
    // does not block both.
    if (fresh && delegate_object)
        delegate_object->removeDeviceNotify(fresh);
}

// --- opening and listing

int UsbIO::iterateDevices(const std::vector<std::shared_ptr<kro_usb_device>> &devices, bool notify)
{
    for (const std::shared_ptr<kro_usb_device> &device : devices) {
        std::shared_ptr<showJockeyDevice> listed;
        {
            // Held over the whole opening, so that the monitor and a scan
            // never open the same interface twice.
            kro_criticalregion_guard guard(devices_lock);
            const uint32_t location = device->location_id();
            if (isUSBDeviceExistInDeviceList(location))
                continue;
            const int configuration = openUSBDevice(device.get());
            if (configuration < 0 || useUSBDevice(device, configuration) != 0)
                continue;
            // Finds the device's first listed interface, or nothing when none could be claimed
            // with both endpoints. A device with several interfaces is therefore announced once.
            listed = isUSBDeviceExistInDeviceList(location);
        }
        if (notify && listed && delegate_object)
            delegate_object->addDeviceNotify(listed);
    }
    return 0;
}

// Returns the configuration value to select, -1 for an unsuitable or failing device and -2 for a
// busy one. The callers here only test for a negative value.
int UsbIO::openUSBDevice(kro_usb_device *device)
{
    if (!device)
        return -1;
    const int count = device->configuration_count();
    if (count != 1) {
        std::fprintf(stderr, "This does not look like the right device, it has %d configurations (we want 1)\n",
                     count);
        return -1;
    }
    const int configuration = device->first_configuration_value();
    if (configuration < 0)
        return -1;
    const int opened = device->open();
    if (opened == usb_error_busy)
        return -2;
    if (opened != usb_ok) {
        device->close();
        return -1;
    }
    return configuration;
}

int UsbIO::closeUSBDevice(kro_usb_device *device)
{
    if (!device)
        return 0;
    return device->close() == usb_ok ? 0 : -1;
}

int UsbIO::useUSBDevice(const std::shared_ptr<kro_usb_device> &device, int configuration)
{
    const int r = device->set_configuration(configuration);
    if (r != usb_ok)
        return r;
    return iterateInterfaces(device);
}

int UsbIO::iterateInterfaces(const std::shared_ptr<kro_usb_device> &device)
{
    for (const t_usb_interface &intf : device->interfaces()) {
        // Endpoints of another alternate setting are not usable without
        // switching to it.
        if (intf.alternate != 0)
            continue;
        // An interface that cannot be claimed is passed over and the rest are still tried, so the
        // result is 0 even when nothing was listed.
        if (openUSBInterface(device.get(), intf.number) < 0)
            continue;
        addToDeviceList(device, intf);
    }
    return 0;
}

int UsbIO::openUSBInterface(kro_usb_device *device, int number)
{
    if (!device || number < 0)
        return -1;
    return device->claim_interface(number) == usb_ok ? 0 : -1;
}

int UsbIO::closeUSBInterface(const showJockeyDevice &device)
{
    if (!device.showJockeyDev || device.showJockeyIntf < 0)
        return -1;
    return device.showJockeyDev->release_interface(device.showJockeyIntf) == usb_ok ? 0 : -1;
}

bool UsbIO::addToDeviceList(const std::shared_ptr<kro_usb_device> &device, const t_usb_interface &intf)
{
    // Of several bulk endpoints in one direction the last is kept. The pointers reach into
    // intf.endpoints, which outlives this call.
    const t_usb_endpoint *in = nullptr, *out = nullptr;
    for (const t_usb_endpoint &endpoint : intf.endpoints) {
        // A packet size of 0 could move nothing.
        if (!endpoint.is_bulk() || endpoint.max_packet_size == 0)
            continue;
        (endpoint.is_in() ? in : out) = &endpoint;
    }
    if (!in || !out) {
        // iterateInterfaces has already claimed the interface. With a direction missing no entry
        // is made whose destructor could release it, so the claim is given back here.
        device->release_interface(intf.number);
        return true;
    }
    auto listed = std::make_shared<showJockeyDevice>();
    listed->showJockeyDev = device;
    listed->showJockeyIntf = intf.number;
    listed->pipeIn = in->address;
    listed->pipeOut = out->address;
    listed->maxPacketSizeIn = in->max_packet_size;
    listed->maxPacketSizeOut = out->max_packet_size;
    listed->deviceID = device->location_id();
    kro_criticalregion_guard guard(devices_lock);
    if (std::find(showjockey_devices.begin(), showjockey_devices.end(), listed) == showjockey_devices.end())
        showjockey_devices.push_back(listed);
    return true;
}

std::shared_ptr<showJockeyDevice> UsbIO::isUSBDeviceExistInDeviceList(uint32_t location)
{
    kro_criticalregion_guard guard(devices_lock);
    for (const std::shared_ptr<showJockeyDevice> &listed : showjockey_devices)
        if (listed->deviceID == location)
            return listed;
    return nullptr;
}

bool UsbIO::removeFromDeviceList(const std::shared_ptr<showJockeyDevice> &device)
{
    kro_criticalregion_guard guard(devices_lock);
    const auto at = std::find(showjockey_devices.begin(), showjockey_devices.end(), device);
    if (at != showjockey_devices.end())
        showjockey_devices.erase(at);
    return true;
}

// --- transfers

int UsbIO::bulkOutSync(const std::shared_ptr<showJockeyDevice> &device, const uint8_t *data, unsigned size)
{
    if (!device || !device->showJockeyDev || device->showJockeyIntf < 0)
        return usb_error_no_device;
    // Data up to one packet, or none, go out as a single transfer with its own timeout. Longer
    // data go packet by packet: 100 bytes at a packet size of 64 become 64 and 36. The loop relies
    // on a packet size above 0, as addToDeviceList demands; with 0 it would not end.
    if (size <= device->maxPacketSizeOut) {
        unsigned written = 0;
        return bulkOutAsync(device, data, size, written);
    }
    while (size > 0) {
        const unsigned n = std::min<unsigned>(device->maxPacketSizeOut, size);
        int moved = 0;
        const int r = device->showJockeyDev->bulk_transfer(device->pipeOut, const_cast<uint8_t *>(data), int(n),
                                                           moved, packet_timeout_ms);
        if (r != usb_ok)
            return r;
        data += n;
        size -= n;
    }
    return usb_ok;
}

int UsbIO::bulkOutAsync(const std::shared_ptr<showJockeyDevice> &device, const uint8_t *data, unsigned size,
                        unsigned &written)
{
    written = 0;
    int moved = 0;
    // The transfer is over when this call returns, in spite of the method's name, so moved can be
    // read at once. device is not checked here; bulkOutSync has done it.
    const int r = device->showJockeyDev->bulk_transfer(device->pipeOut, const_cast<uint8_t *>(data), int(size),
                                                       moved, single_timeout_ms);
    if (r == usb_ok)
        written = unsigned(moved);
    return r;
}

int UsbIO::bulkInSync(const std::shared_ptr<showJockeyDevice> &device, uint8_t *buffer, unsigned &size)
{
    if (!device || !device->showJockeyDev || device->showJockeyIntf < 0)
        return usb_error_no_device;
    // This short form reports 0 bytes after an error, while the loop below keeps what it received
    // before one.
    if (size <= device->maxPacketSizeIn) {
        unsigned read = 0;
        const int r = bulkInAsync(device, buffer, size, read);
        size = read;
        return r;
    }
    // Each packet is read whole into a packet buffer, so that a device
    // sending more than asked for never writes past the caller's buffer.
    std::vector<uint8_t> packet(device->maxPacketSizeIn);
    unsigned done = 0;
    int r = usb_ok;
    while (done < size) {
        int moved = 0;
        r = device->showJockeyDev->bulk_transfer(device->pipeIn, packet.data(), int(packet.size()), moved,
                                                 packet_timeout_ms);
        // Cuts the packet to the room left: with 100 bytes wanted and packets of 64, the second
        // gives 36 and its other 28 are dropped.
        const unsigned n = std::min<unsigned>(unsigned(std::max(moved, 0)), size - done);
        std::memcpy(buffer + done, packet.data(), n);
        done += n;
        // A zero-length packet ends the transfer as well.
        if (r != usb_ok || moved <= 0)
            break;
    }
    size = done;
    return r;
}

int UsbIO::bulkInAsync(const std::shared_ptr<showJockeyDevice> &device, uint8_t *buffer, unsigned size,
                       unsigned &read)
{
    read = 0;
    int moved = 0;
    const int r = device->showJockeyDev->bulk_transfer(device->pipeIn, buffer, int(size), moved, single_timeout_ms);
    // The count is held between 0 and size, so that it can serve as the length of the valid data
    // in buffer.
    if (r == usb_ok)
        read = std::min(unsigned(std::max(moved, 0)), size);
    return r;
}
