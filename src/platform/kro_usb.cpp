/*
 * Puts libusb devices and a libusb context behind the two abstract interfaces of the header.
 * usb_open_context() makes the context, and its devices() and event handling create the device
 * objects, each with a libusb reference of its own, so that it outlives the list or event it came
 * from. Arrivals and removals are gathered in pending by the hot-plug callback and told from
 * handle_events(), or found there by a scan when no callback could be registered. After watch(),
 * handle_events() must therefore be called again and again. Claiming, configuring and transfers
 * need open() first; the descriptors can be read without it.
 */
#include "platform/kro_usb.h"

#include <libusb.h>

#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {

// Bus 3, root port 1, then hub port 4 gives 0x03140000: the first port sits in bits 20 to 23 and
// each deeper level four bits lower.
uint32_t location_of(libusb_device *device)
{
    uint8_t ports[7] = {};
    // A negative depth, on an error, skips the loop and leaves the bus number alone in the id.
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    uint32_t id = uint32_t(libusb_get_bus_number(device)) << 24;
    // Six nibbles fill the 24 bits under the bus number; a seventh port would shift by a negative
    // count.
    for (int i = 0; i < depth && i < 6; ++i)
        id |= uint32_t(ports[i] & 15) << (20 - 4 * i);
    return id;
}

// lock guards handle, not device: open() and close() change handle and take it exclusively, the
// calls that use handle take it shared. device is set once and keeps its reference until the
// destructor, so the descriptor calls need no lock.
class libusb_usb_device : public kro_usb_device {
public:
    explicit libusb_usb_device(libusb_device *device) : device(libusb_ref_device(device)) {}
    ~libusb_usb_device() override
    {
        close();
        libusb_unref_device(device);
    }

    uint32_t location_id() override { return location_of(device); }

    int configuration_count() override
    {
        libusb_device_descriptor d{};
        const int r = libusb_get_device_descriptor(device, &d);
        return r < 0 ? r : d.bNumConfigurations;
    }

    int first_configuration_value() override
    {
        libusb_config_descriptor *config = nullptr;
        // Index 0 is the place in the descriptor list; the value found there is what
        // set_configuration() takes.
        const int r = libusb_get_config_descriptor(device, 0, &config);
        if (r < 0)
            return r;
        const int value = config->bConfigurationValue;
        libusb_free_config_descriptor(config);
        return value;
    }

    int open() override
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        if (handle)
            return usb_ok;
        const int r = libusb_open(device, &handle);
        if (r < 0) {
            handle = nullptr;
            return r;
        }
        // The result is not looked at: where libusb cannot detach kernel drivers, the device still
        // counts as open.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        return usb_ok;
    }

    int close() override
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        if (handle)
            libusb_close(handle);
        handle = nullptr;
        return usb_ok;
    }

    int set_configuration(int value) override
    {
        std::shared_lock<std::shared_mutex> guard(lock);
        if (!handle)
            return usb_error_no_device;
        int active = 0;
        // Setting the active configuration again would reset the device.
        if (libusb_get_configuration(handle, &active) == 0 && active == value)
            return usb_ok;
        return libusb_set_configuration(handle, value);
    }

    std::vector<t_usb_interface> interfaces() override
    {
        std::vector<t_usb_interface> found;
        libusb_config_descriptor *config = nullptr;
        // Asks through device, so it works before open() too. A failure, such as on an
        // unconfigured device, gives an empty list.
        if (libusb_get_active_config_descriptor(device, &config) < 0)
            return found;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface &in = config->interface[i];
            for (int a = 0; a < in.num_altsetting; ++a) {
                const libusb_interface_descriptor &alt = in.altsetting[a];
                t_usb_interface out;
                out.number = alt.bInterfaceNumber;
                out.alternate = alt.bAlternateSetting;
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor &ep = alt.endpoint[e];
                    out.endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
                }
                found.push_back(std::move(out));
            }
        }
        libusb_free_config_descriptor(config);
        return found;
    }

    int claim_interface(int number) override
    {
        std::shared_lock<std::shared_mutex> guard(lock);
        return handle ? libusb_claim_interface(handle, number) : usb_error_no_device;
    }

    int release_interface(int number) override
    {
        std::shared_lock<std::shared_mutex> guard(lock);
        return handle ? libusb_release_interface(handle, number) : usb_error_no_device;
    }

    // A timeout_ms of 0 means no limit to libusb, and close() then waits as long as the transfer
    // does.
    int bulk_transfer(uint8_t endpoint, uint8_t *data, int length, int &transferred, unsigned timeout_ms) override
    {
        transferred = 0;
        // Shared, so that transfers of two threads run at once while a close
        // waits for them.
        std::shared_lock<std::shared_mutex> guard(lock);
        if (!handle)
            return usb_error_no_device;
        return libusb_bulk_transfer(handle, endpoint, data, length, &transferred, timeout_ms);
    }

private:
    libusb_device *device;
    libusb_device_handle *handle = nullptr;
    std::shared_mutex lock;
};

class libusb_usb_context : public kro_usb_context {
public:
    explicit libusb_usb_context(libusb_context *context) : context(context) {}
    ~libusb_usb_context() override
    {
        // Deregistered first, so that no callback adds to pending while it is emptied;
        // libusb_exit() comes last because the steps before it need the context.
        if (registered)
            libusb_hotplug_deregister_callback(context, callback);
        for (auto &event : pending)
            libusb_unref_device(event.first);
        libusb_exit(context);
    }

    std::vector<std::shared_ptr<kro_usb_device>> devices(uint16_t vid, uint16_t pid) override
    {
        std::vector<std::shared_ptr<kro_usb_device>> found;
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vid && d.idProduct == pid)
                found.push_back(std::make_shared<libusb_usb_device>(list[i]));
        }
        // The 1 drops the list's own references; the matches live on through the one their objects
        // took.
        if (list)
            libusb_free_device_list(list, 1);
        return found;
    }

    void watch(uint16_t vid, uint16_t pid, arrival arrived, removal left) override
    {
        if (registered)
            libusb_hotplug_deregister_callback(context, callback);
        registered = false;
        watch_vid = vid;
        watch_pid = pid;
        on_arrival = std::move(arrived);
        on_removal = std::move(left);
        // Emptied so that a scan reports devices already attached as arrivals.
        known.clear();
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
            // LIBUSB_HOTPLUG_ENUMERATE calls hotplug() for the attached devices during
            // registration; they wait in pending for the next handle_events().
            registered = libusb_hotplug_register_callback(context, events, LIBUSB_HOTPLUG_ENUMERATE, vid, pid,
                                                          LIBUSB_HOTPLUG_MATCH_ANY, &libusb_usb_context::hotplug,
                                                          this, &callback) == LIBUSB_SUCCESS;
        }
        // Also covers a registration that failed. The zero time below lets the first scan run at
        // once.
        rescan = !registered;
        next_rescan = {};
    }

    void handle_events(int timeout_ms) override
    {
        if (rescan)
            rescan_devices();
        // Split into seconds and microseconds: 1500 gives 1 and 500000.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        libusb_handle_events_timeout_completed(context, &tv, nullptr);
        // The arrivals are handled here and not in libusb's callback, where
        // no transfer may be made.
        std::vector<std::pair<libusb_device *, bool>> events;
        {
            // Held for the swap alone: an arrival call that makes transfers can have libusb run
            // hotplug(), which takes pending_lock itself.
            std::lock_guard<std::mutex> guard(pending_lock);
            events.swap(pending);
        }
        for (auto &[device, arrived] : events) {
            if (arrived && on_arrival)
                on_arrival(std::make_shared<libusb_usb_device>(device));
            else if (!arrived && on_removal)
                on_removal(location_of(device));
            // Gives back the reference hotplug() took; the object of an arrived device has its own
            // by now.
            libusb_unref_device(device);
        }
    }

    void interrupt() override { libusb_interrupt_event_handler(context); }

private:
    static int LIBUSB_CALL hotplug(libusb_context *, libusb_device *device, libusb_hotplug_event event, void *self)
    {
        auto *me = static_cast<libusb_usb_context *>(self);
        std::lock_guard<std::mutex> guard(me->pending_lock);
        // The reference keeps the pointer valid until handle_events() gets to it.
        me->pending.emplace_back(libusb_ref_device(device), event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        // 0 keeps the callback registered; 1 would remove it after this event.
        return 0;
    }

    // Without hot-plug support in libusb, the bus is looked at once a second.
    void rescan_devices()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_rescan)
            return;
        next_rescan = now + std::chrono::seconds(1);
        std::map<uint32_t, bool> seen;
        // Devices are compared by location id: with A and B known and B and C seen, C is told as
        // an arrival, then A as a removal.
        for (const std::shared_ptr<kro_usb_device> &device : devices(watch_vid, watch_pid)) {
            const uint32_t id = device->location_id();
            seen[id] = true;
            if (!known.count(id) && on_arrival)
                on_arrival(device);
        }
        for (const auto &[id, unused] : known)
            if (!seen.count(id) && on_removal)
                on_removal(id);
        known.swap(seen);
    }

    libusb_context *context;
    libusb_hotplug_callback_handle callback = 0;
    bool registered = false;
    bool rescan = false;
    uint16_t watch_vid = 0, watch_pid = 0;
    arrival on_arrival;
    removal on_removal;
    // Location ids of the last scan; only the keys count.
    std::map<uint32_t, bool> known;
    std::chrono::steady_clock::time_point next_rescan{};
    std::mutex pending_lock;
    std::vector<std::pair<libusb_device *, bool>> pending;
};

}  // namespace

std::shared_ptr<kro_usb_context> usb_open_context()
{
    libusb_context *context = nullptr;
    if (libusb_init(&context) < 0)
        return nullptr;
    // From here on the object owns the context and ends it in its destructor.
    return std::make_shared<libusb_usb_context>(context);
}
