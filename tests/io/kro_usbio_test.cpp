// The ShowJockey USB driver over a fake USB layer: devices that the test
// plugs in and pulls out, and an interface that answers the frame command
// with the packets the test gives it and keeps every packet it is sent.
#include "io/kro_usbio.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "io/kro_iodmx.h"
#include "kro_io_fixture.h"

namespace {

// One transfer as the fake saw it. For a read, bytes stays empty; the endpoint and the timeout are
// what the tests look at.
struct t_transfer {
    uint8_t endpoint;
    std::vector<uint8_t> bytes;
    unsigned timeout_ms;
};

// Writes and reads are tied together by a queue: a command written to the OUT endpoint puts its
// answer into replies, and each read from the IN endpoint takes one packet off the front. The lock
// is needed because the test, the driver's monitor thread and the DMX input thread can all come
// here.
class fake_device : public kro_usb_device {
public:
    explicit fake_device(uint32_t location) : location(location)
    {
        t_usb_interface intf;
        // Each endpoint is its address, its transfer type and its packet size. The high bit of the
        // address marks IN, so 0x81 is read from and 0x02 is written to; type 2 is bulk.
        intf.endpoints = {{0x81, 2, 64}, {0x02, 2, 64}};
        layout = {intf};
    }

    uint32_t location_id() override { return location; }
    int configuration_count() override { return configurations; }
    int first_configuration_value() override { return 1; }
    int open() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++opens;
        return usb_ok;
    }
    int close() override { return usb_ok; }
    int set_configuration(int) override { return usb_ok; }
    std::vector<t_usb_interface> interfaces() override { return layout; }
    int claim_interface(int) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Claims are counted while they are held. Listing the device takes the first, so with this
        // switch the refusal comes when the device is opened.
        if (refuse_second_claim && claimed > 0)
            return usb_error_busy;
        ++claimed;
        return usb_ok;
    }
    int release_interface(int) override
    {
        std::lock_guard<std::mutex> guard(lock);
        --claimed;
        return usb_ok;
    }
    int bulk_transfer(uint8_t endpoint, uint8_t *data, int length, int &transferred, unsigned timeout_ms) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Cleared before any return, so that a failed transfer reports that nothing was moved.
        transferred = 0;
        if (unplugged)
            return usb_error_no_device;
        // An address without the high bit is an OUT endpoint. The packet is copied, because the
        // caller's buffer need not outlive the call.
        if (!(endpoint & 0x80)) {
            sent.push_back({endpoint, std::vector<uint8_t>(data, data + length), timeout_ms});
            // The length is tested first, so that a shorter packet is not read past its end. FF FF
            // 01 queues the whole frame, and FF FF 00 queues one packet with the mode as its third
            // byte. Other packets are recorded and get no answer.
            if (length == 3 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 1)
                replies.insert(replies.end(), frame.begin(), frame.end());
            if (length == 3 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0)
                replies.push_back({0xFF, 0xFF, mode});
            return usb_ok;
        }
        // Recorded before the queue is checked, so reads that time out count too. That is what
        // lets a test notice a read too many.
        reads.push_back({endpoint, {}, timeout_ms});
        // Reports the timeout at once instead of waiting for timeout_ms, which keeps the tests
        // fast.
        if (replies.empty())
            return usb_error_timeout;
        std::vector<uint8_t> packet = replies.front();
        replies.pop_front();
        // A packet longer than the buffer is cut, and since it has left the queue, the rest of it
        // is gone.
        transferred = std::min(length, int(packet.size()));
        std::copy(packet.begin(), packet.begin() + transferred, data);
        return usb_ok;
    }

    // Eight 64-byte packets carrying the bytes from channel 1 on, with
    // offsets 0, 62, ...; bad_packet gets the offset 999.
    void set_frame(const std::vector<uint8_t> &channels, int bad_packet = -1)
    {
        std::lock_guard<std::mutex> guard(lock);
        frame.clear();
        for (int p = 0; p < 8; ++p) {
            std::vector<uint8_t> packet(64, 0);
            // The offset goes out low byte first: packet 5 has the offset 310 and starts with 54,
            // 1. The bad value 999 matches none of the real offsets, which end at 434.
            const int offset = p == bad_packet ? 999 : p * 62;
            packet[0] = uint8_t(offset & 255);
            packet[1] = uint8_t(offset >> 8);
            // 8 packets of 62 bytes carry 496 channels, so anything beyond that in the input is
            // left out, and a short input is filled up with zeros.
            for (int i = 0; i < 62 && p * 62 + i < int(channels.size()); ++i)
                packet[2 + i] = channels[std::size_t(p * 62 + i)];
            frame.push_back(packet);
        }
    }
    // Returns a copy made under the lock, so a test can look through it while the driver's threads
    // go on sending.
    std::vector<t_transfer> sent_packets()
    {
        std::lock_guard<std::mutex> guard(lock);
        return sent;
    }
    std::vector<t_transfer> read_requests()
    {
        std::lock_guard<std::mutex> guard(lock);
        return reads;
    }
    int claims()
    {
        std::lock_guard<std::mutex> guard(lock);
        return claimed;
    }
    void pull_out()
    {
        std::lock_guard<std::mutex> guard(lock);
        // From here on each transfer fails with usb_error_no_device, even if answers are still
        // queued.
        unplugged = true;
    }

    uint32_t location;
    int configurations = 1;
    uint8_t mode = 0;
    bool refuse_second_claim = false;
    std::vector<t_usb_interface> layout;

private:
    std::mutex lock;
    int opens = 0, claimed = 0;
    bool unplugged = false;
    std::vector<std::vector<uint8_t>> frame;
    std::deque<std::vector<uint8_t>> replies;
    std::vector<t_transfer> sent, reads;
};

// Arrivals and removals are handed over in handle_events, on the driver's
// monitor thread, as libusb does.
class fake_usb : public kro_usb_context {
public:
    std::vector<std::shared_ptr<kro_usb_device>> devices(uint16_t vid, uint16_t pid) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Answers for this one pair of ids, so a driver that asked for another would find nothing.
        if (vid != 0x0483 || pid != 0x57FE)
            return {};
        return {attached.begin(), attached.end()};
    }
    void watch(uint16_t, uint16_t, arrival arrived, removal left) override
    {
        std::lock_guard<std::mutex> guard(lock);
        on_arrival = std::move(arrived);
        on_removal = std::move(left);
        // Devices already attached are announced as arrivals too. A driver that also scans
        // therefore meets them twice and has to list them once.
        for (const auto &device : attached)
            events.push_back({device, device->location});
        watching = true;
        changed.notify_all();
    }
    void handle_events(int timeout_ms) override
    {
        std::unique_lock<std::mutex> guard(lock);
        // Wakes for an event, for interrupt, or after the timeout. The condition guards against
        // spurious wake-ups and against a signal that came before the wait began.
        changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return !events.empty() || woken; });
        woken = false;
        std::deque<std::pair<std::shared_ptr<fake_device>, uint32_t>> now;
        // Takes the whole batch out of the queue, so an event that arrives during the callbacks is
        // left for the next call.
        now.swap(events);
        // Set before the lock is released. The queue is already empty at this point, and without
        // this flag settle would return while the callbacks are still running.
        busy = true;
        // The callbacks run without the lock: a driver may call back into this object from them,
        // and a std::mutex cannot be locked twice by one thread.
        guard.unlock();
        for (auto &[device, location] : now) {
            // An entry without a device is a removal, for which the location is all that is handed
            // over.
            if (device)
                on_arrival(device);
            else
                on_removal(location);
        }
        guard.lock();
        busy = false;
        changed.notify_all();
    }
    void interrupt() override
    {
        std::lock_guard<std::mutex> guard(lock);
        // A flag and not just a signal, so that an interrupt sent between two calls of
        // handle_events still ends the next wait.
        woken = true;
        changed.notify_all();
    }

    void plug(const std::shared_ptr<fake_device> &device)
    {
        std::lock_guard<std::mutex> guard(lock);
        attached.push_back(device);
        // Before watch has been called no event is queued, because watch itself announces what is
        // attached. Queuing here as well would announce the device twice.
        if (watching)
            events.push_back({device, device->location});
        changed.notify_all();
    }
    void unplug(const std::shared_ptr<fake_device> &device)
    {
        // The device stops answering before the removal is announced, so the driver can meet
        // failing transfers before it learns why.
        device->pull_out();
        std::lock_guard<std::mutex> guard(lock);
        // The device has to be one that was plugged before, since erase needs a position that
        // exists.
        attached.erase(std::find(attached.begin(), attached.end(), device));
        if (watching)
            events.push_back({nullptr, device->location});
        changed.notify_all();
    }
    // Waits until the monitor has handled everything told so far.
    void settle()
    {
        std::unique_lock<std::mutex> guard(lock);
        // Also waits for watch to be called, so it can be used right after the driver is made.
        // After 5 seconds it returns without a word, and the checks that follow in the test have
        // to show what is wrong.
        changed.wait_for(guard, std::chrono::seconds(5), [this] { return watching && events.empty() && !busy; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<fake_device>> attached;
    std::deque<std::pair<std::shared_ptr<fake_device>, uint32_t>> events;
    arrival on_arrival;
    removal on_removal;
    bool watching = false, woken = false, busy = false;
};

// Keeps the ids and not the devices, so the record does not extend the life of a device the driver
// has dropped. The calls may come on the monitor thread, hence the lock.
struct recording_delegate : showJockeyDeviceDelegate {
    void addDeviceNotify(const std::shared_ptr<showJockeyDevice> &device) override
    {
        std::lock_guard<std::mutex> guard(lock);
        added.push_back(device->deviceID);
    }
    void removeDeviceNotify(const std::shared_ptr<showJockeyDevice> &device) override
    {
        std::lock_guard<std::mutex> guard(lock);
        removed.push_back(device->deviceID);
        // Stays true once set, so a single removal that still carried its USB device is remembered
        // to the end of the test.
        removed_had_device = removed_had_device || device->showJockeyDev != nullptr;
    }
    std::mutex lock;
    std::vector<uint32_t> added, removed;
    bool removed_had_device = false;
};

// Starts at 1, so that the first byte differs from an empty packet. The values wrap: index 254
// holds 255, index 255 holds 0, index 256 holds 1.
std::vector<uint8_t> ramp(int n)
{
    std::vector<uint8_t> bytes(std::size_t(n), 0);
    for (int i = 0; i < n; ++i)
        bytes[std::size_t(i)] = uint8_t(i + 1);
    return bytes;
}

class ShowJockey : public io_test {};

}  // namespace

TEST_F(ShowJockey, FrameReadKeepsThePacketsWhoseOffsetsFollowOn)
{
    auto usb = std::make_shared<fake_usb>();
    auto device = std::make_shared<fake_device>(0x14100000);
    usb->plug(device);
    UsbIO driver(usb);
    driver.scanShowJockeyDevices();
    ASSERT_EQ(driver.getShowJockeyDeviceCount(), 1u);
    const std::shared_ptr<showJockeyDevice> jockey = driver.getShowJockeyDevice(0);
    // An index past the end gives a null pointer, not an error.
    EXPECT_EQ(driver.getShowJockeyDevice(1), nullptr);
    EXPECT_EQ(jockey->deviceID, 0x14100000u);
    EXPECT_EQ(jockey->pipeIn, 0x81);
    EXPECT_EQ(jockey->pipeOut, 0x02);
    ASSERT_TRUE(driver.openShowJockeyDevice(jockey));

    struct row {
        int bad_packet;
        unsigned size;
    };
    // A packet is kept if its offset equals the number of bytes gathered so far. With packet 2
    // bad, packets 0 and 1 give 124 bytes; packet 3 then arrives with 186 where 124 is due and is
    // dropped as well. With packet 0 bad nothing fits, and the call still returns usb_ok.
    for (const row r : {row{-1, 496}, row{2, 124}, row{0, 0}}) {
        SCOPED_TRACE(r.bad_packet);
        device->set_frame(ramp(512), r.bad_packet);
        std::vector<uint8_t> buffer(512, 0xAA);
        // Goes in as the room in the buffer and comes back as the number of bytes written.
        unsigned size = 512;
        EXPECT_EQ(driver.getShowJockeyDeviceBuf(jockey, buffer.data(), size), usb_ok);
        EXPECT_EQ(size, r.size);
        std::vector<uint8_t> expected = ramp(int(r.size));
        expected.resize(512, 0xAA);  // the rest keeps what was there
        EXPECT_EQ(buffer, expected);
    }
    // The command goes as one packet; the frame is read packet by packet.
    const t_transfer command = device->sent_packets().back();
    EXPECT_EQ(command.bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0x01}));
    EXPECT_EQ(command.timeout_ms, 3000u);
    const std::vector<t_transfer> reads = device->read_requests();
    // Three frames of eight packets: the packets after a bad one are still read, so they cannot
    // turn up as the start of the next frame.
    ASSERT_EQ(reads.size(), 24u);
    EXPECT_EQ(reads.back().endpoint, 0x81);
    EXPECT_EQ(reads.back().timeout_ms, 1000u);

    device->mode = 7;
    EXPECT_EQ(driver.getShowJockeyDeviceMode(jockey), 7);
}

TEST_F(ShowJockey, WritesDataInOffsetPackets)
{
    auto usb = std::make_shared<fake_usb>();
    auto device = std::make_shared<fake_device>(0x14200000);
    usb->plug(device);
    UsbIO driver(usb);
    driver.scanShowJockeyDevices();
    const std::shared_ptr<showJockeyDevice> jockey = driver.getShowJockeyDevice(0);
    ASSERT_NE(jockey, nullptr);
    // 130 bytes are split into 62, 62 and 6. With the two bytes of offset in front, the packets
    // are 64, 64 and 8 bytes long, and the last one is not padded.
    const std::vector<uint8_t> data = ramp(130);
    EXPECT_EQ(driver.sendShowJockeyDeviceBuf(jockey, data.data(), unsigned(data.size())), usb_ok);
    const std::vector<t_transfer> sent = device->sent_packets();
    ASSERT_EQ(sent.size(), 3u);
    const unsigned sizes[] = {64, 64, 8}, offsets[] = {0, 62, 124};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].bytes.size(), sizes[i]);
        EXPECT_EQ(sent[i].bytes[0] | (sent[i].bytes[1] << 8), int(offsets[i]));
        // The ramp puts offset + 1 at each place, so the first data byte tells where the piece was
        // taken from: 63 in the second packet, 125 in the third.
        EXPECT_EQ(sent[i].bytes[2], offsets[i] + 1);
        EXPECT_EQ(sent[i].endpoint, 0x02);
    }
    // An interface without a device moves nothing.
    auto removed = std::make_shared<showJockeyDevice>();
    EXPECT_EQ(driver.sendShowJockeyDeviceBuf(removed, data.data(), 3), usb_error_no_device);
    unsigned size = 512;
    std::vector<uint8_t> buffer(512, 9);
    EXPECT_EQ(driver.getShowJockeyDeviceBuf(removed, buffer.data(), size), usb_error_no_device);
    // On failure neither the size nor the buffer is touched, so a caller must go by the result and
    // not by the size.
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(512, 9));
}

TEST_F(ShowJockey, ListsOnlyDevicesOfOneConfigurationWithABulkPair)
{
    struct row {
        const char *name;
        int configurations;
        std::vector<t_usb_endpoint> endpoints;
        bool listed;
    };
    // Each row after the first changes one thing about the device that is accepted, so a row that
    // fails points at a single condition.
    const row rows[] = {
        {"one configuration, bulk pair", 1, {{0x81, 2, 64}, {0x02, 2, 64}}, true},
        {"two configurations", 2, {{0x81, 2, 64}, {0x02, 2, 64}}, false},
        {"bulk IN only", 1, {{0x81, 2, 64}, {0x82, 2, 64}}, false},
        {"interrupt OUT", 1, {{0x81, 2, 64}, {0x02, 3, 64}}, false},
        {"packets of size 0", 1, {{0x81, 2, 0}, {0x02, 2, 64}}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        auto usb = std::make_shared<fake_usb>();
        auto device = std::make_shared<fake_device>(0x14300000);
        device->configurations = r.configurations;
        device->layout[0].endpoints = r.endpoints;
        usb->plug(device);
        // Capturing starts before the driver exists and ends after it is destroyed, which takes in
        // messages from the scan as well as from the monitor thread.
        testing::internal::CaptureStderr();
        {
            UsbIO driver(usb);
            driver.scanShowJockeyDevices();
            EXPECT_EQ(driver.getShowJockeyDeviceCount(), r.listed ? 1u : 0u);
            usb->settle();
        }
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        // Compares two truth values: the message has to appear for the device with two
        // configurations and must not appear for the others.
        EXPECT_EQ(diagnostics.find("it has 2 configurations (we want 1)") != std::string::npos,
                  r.configurations == 2);
        // Checked after the driver is gone, so for the accepted device it also shows that the
        // claim is given back on destruction.
        EXPECT_EQ(device->claims(), 0);  // nothing stays claimed
    }
}

TEST_F(ShowJockey, HotPlugListsArrivalsOnceAndRemovesWhatLeaves)
{
    auto usb = std::make_shared<fake_usb>();
    auto present = std::make_shared<fake_device>(0x14400000);
    usb->plug(present);
    // Declared outside the block, so it outlives the driver that calls it.
    recording_delegate delegate;
    {
        UsbIO driver(usb);
        driver.setDelegate(&delegate);
        driver.scanShowJockeyDevices();
        usb->settle();
        // Both the monitor's first round and the scan found it.
        EXPECT_EQ(driver.getShowJockeyDeviceCount(), 1u);
        // Finding the device twice must leave one claim: the second find may not keep another.
        EXPECT_EQ(present->claims(), 1);

        auto later = std::make_shared<fake_device>(0x14500000);
        usb->plug(later);
        usb->settle();
        ASSERT_EQ(driver.getShowJockeyDeviceCount(), 2u);
        EXPECT_EQ(driver.getShowJockeyDevice(1)->deviceID, 0x14500000u);

        usb->unplug(present);
        usb->settle();
        ASSERT_EQ(driver.getShowJockeyDeviceCount(), 1u);
        // The list closes up, so the later device has moved from index 1 to 0. An index is not a
        // lasting name for a device; the deviceID is.
        EXPECT_EQ(driver.getShowJockeyDevice(0)->deviceID, 0x14500000u);
        EXPECT_EQ(present->claims(), 0);
        // The guard is declared after the driver and is therefore released first, which leaves the
        // delegate's lock free while the driver shuts down.
        std::lock_guard<std::mutex> guard(delegate.lock);
        // The list of arrivals is searched for the later device, while the list of removals is
        // compared as a whole: one entry, no repeats.
        EXPECT_NE(std::find(delegate.added.begin(), delegate.added.end(), 0x14500000u), delegate.added.end());
        EXPECT_EQ(delegate.removed, std::vector<uint32_t>{0x14400000u});
        EXPECT_FALSE(delegate.removed_had_device);
    }
}

TEST_F(ShowJockey, DmxDeviceTurnsFramesIntoEventsUntilUnplugged)
{
    auto usb = std::make_shared<fake_usb>();
    auto device = std::make_shared<fake_device>(0x14600000);
    std::vector<uint8_t> channels(512, 0);
    channels[0] = 128;
    channels[495] = 255;  // the last channel a frame carries
    device->set_frame(channels);
    usb->plug(device);
    capture_log log;
    kro_iodmx dmx;
    ASSERT_TRUE(dmx.open_showjockey(usb));
    EXPECT_TRUE(log.contains("Showjockey: 1 devices found"));
    EXPECT_TRUE(dmx.send_showjockey());
    recording_listener listener;
    dmx.add_listener(&listener);

    dmx.receive_showjockey();
    dmx.dispatch();
    // A value is the byte divided by 256: 128 gives 0.5 and 255 gives 0.99609375, so 1.0 is not
    // reached. Channels are numbered from 1, and the ones still at 0 bring no event.
    EXPECT_EQ(listener.events, (std::vector<t_delivered>{{0, 1, 0.5f, io_event_value, io_device_dmx},
                                                         {0, 496, 0.99609375f, io_event_value, io_device_dmx}}));
    listener.events.clear();

    // Published, the device is read by its input thread.
    channels[1] = 64;
    device->set_frame(channels);
    global_iodmx = &dmx;
    // Waits at most 300 times 10 ms, about 3 seconds. The input thread gathers the values, but the
    // listener hears them when this thread calls dispatch.
    for (int i = 0; i < 300 && listener.events.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dmx.dispatch();
    }
    // 64 divided by 256 is 0.25. Channels 1 and 496 are in the frame again with their old values
    // and are not reported a second time.
    EXPECT_EQ(listener.events, (std::vector<t_delivered>{{0, 2, 0.25f, io_event_value, io_device_dmx}}));
    listener.events.clear();

    usb->unplug(device);
    usb->settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several passes of the input thread
    dmx.dispatch();
    // Withdrawn before the local device goes out of scope, because the input thread finds the
    // device through this pointer.
    global_iodmx = nullptr;
    EXPECT_TRUE(listener.events.empty());
    dmx.remove_listener(&listener);
    // The unplugging has already closed the interface, so there is nothing left to close and the
    // result is false.
    EXPECT_FALSE(dmx.close_showjockey());
    EXPECT_FALSE(dmx.showjockey_is_open());
}

TEST_F(ShowJockey, WithoutAnInterfaceTheDmxDeviceStaysClosed)
{
    capture_log log;
    kro_iodmx dmx;
    // A USB layer that works but has nothing attached, as opposed to the null pointer further
    // down; both leave the device closed.
    EXPECT_FALSE(dmx.open_showjockey(std::make_shared<fake_usb>()));
    EXPECT_TRUE(log.contains("Showjockey: 0 devices found"));
    EXPECT_TRUE(log.contains("Could not open any showjockey devices"));
    EXPECT_FALSE(dmx.send_showjockey());
    EXPECT_FALSE(dmx.open_showjockey(nullptr));  // no USB layer at all

    // Listed, but its interface is refused when it is opened.
    auto usb = std::make_shared<fake_usb>();
    auto device = std::make_shared<fake_device>(0x14700000);
    // The claim made for the listing succeeds and the one made for opening is refused, which gives
    // the two messages checked below: one device found, device0 not opened.
    device->refuse_second_claim = true;
    usb->plug(device);
    // The same DMX device is used after two failed attempts, so a failure has to leave it ready to
    // try again.
    EXPECT_FALSE(dmx.open_showjockey(usb));
    EXPECT_TRUE(log.contains("Showjockey: 1 devices found"));
    EXPECT_TRUE(log.contains("Showjockey: cannot open device0"));
    EXPECT_FALSE(dmx.showjockey_is_open());

    // The system's own layer finds none of these interfaces on this machine.
    kro_iodmx real;
    EXPECT_FALSE(real.open_showjockey());
}
