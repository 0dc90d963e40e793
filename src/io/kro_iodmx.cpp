/*
 * Receives DMX frames from an Art-Net receiver and from a thread that reads USB interfaces, and
 * sends the output universe and queued Art-Net frames out once per frame. An incoming frame goes
 * through input_frame, which merges it into out_universe and posts the channels that differ from
 * the last reported input as pending events. Outgoing values reach out_universe through
 * set_channel, and dispatch sends them after the events are delivered. The GUI thread and the
 * input threads share the universes, so these are read and written under events_lock. Opening
 * stores the handles before the open flag is set, and closing ends the thread before they are
 * freed.
 */
#include "io/kro_iodmx.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_heapmanager.h"
#include "io/kro_artnetnode.h"
#include "io/kro_enttec.h"
#include "io/kro_iosettings.h"
#include "osc/kro_osc.h"
#include "platform/kro_clock.h"

// The input thread can start inside the constructor, before this pointer is stored, so input_loop
// polls it and reads no interface while it is null.
kro_iodmx *global_iodmx = nullptr;

// The device's row: code and names; how it is made, removed and found;
// its places in the shutdown order, the show file and the device choice.
const kro_iokind kro_iodmx_kind{io_device_dmx, "dmx", "dmx", "DMX",
                                io_kind_create<kro_iodmx, global_iodmx>,
                                io_kind_destroy<kro_iodmx, global_iodmx>,
                                io_kind_instance<kro_iodmx, global_iodmx>,
                                1, 0, 0};

namespace {

// A frame is taken in one pass, a vector at a time: copied into the raw
// input, merged into the output and compared with the last reported input.
// Processors with AVX2 take it 32 bytes at a time, others 16.
using bytes16 = uint8_t __attribute__((vector_size(16)));
using bytes32 = uint8_t __attribute__((vector_size(32)));

// Takes the 512 bytes; bit b of the result is set when block b of 64 bytes
// differs from last.
constexpr int block_size = 64;

// Does the work of one frame for a given vector width and merge mode. last is read but not updated
// here; input_frame does that for the channels it reports. Inlining is forced so that the 32-byte
// form is compiled with the AVX2 instructions its caller allows.
template <class bytes, dmx_merge mode>
__attribute__((always_inline)) inline unsigned take_frame_in(const uint8_t *frame, uint8_t *raw, uint8_t *out,
                                                             const uint8_t *last)
{
    // Both widths divide a block evenly: four vectors of 16 bytes or two of 32.
    constexpr int width = int(sizeof(bytes));
    unsigned changed = 0;
    for (int block = 0; block < kro_iodmx::universe_size / block_size; ++block) {
        bytes differs = {};
        for (int i = block * block_size; i < (block + 1) * block_size; i += width) {
            bytes in, was, reported;
            // The buffers need no alignment, because vectors are loaded and stored through memcpy.
            std::memcpy(&in, frame + i, width);
            std::memcpy(raw + i, &in, width);
            if constexpr (mode != dmx_merge::none) {
                std::memcpy(&was, out + i, width);
                const bytes zero = {};
                bytes now;
                // The comparisons and choices work byte by byte. With input 0, 10, 200 over an
                // output of 50, 50, 50, copy gives 0, 10, 200, zero_clears 0, 50, 50, lower_wins
                // 0, 10, 50 and higher_wins 50, 50, 200.
                if constexpr (mode == dmx_merge::copy)
                    now = in;
                else if constexpr (mode == dmx_merge::zero_clears)
                    now = in == zero ? zero : was;
                else if constexpr (mode == dmx_merge::lower_wins)
                    now = in < was ? in : was;
                else
                    now = in > was ? in : was;
                std::memcpy(out + i, &now, width);
            }
            std::memcpy(&reported, last + i, width);
            // The exclusive or is nonzero exactly where a byte differs, and collecting it with or
            // keeps a difference from an earlier vector of the block.
            differs |= in ^ reported;
        }
        uint64_t words[width / 8];
        std::memcpy(words, &differs, sizeof words);
        uint64_t any = 0;
        for (uint64_t word : words)
            any |= word;
        // The universe has eight blocks, so the mask uses bits 0 to 7; a change in byte 130 sets
        // bit 2, for bytes 128 to 191.
        if (any != 0)
            changed |= 1u << block;
    }
    return changed;
}

template <dmx_merge mode>
unsigned take_frame(const uint8_t *frame, uint8_t *raw, uint8_t *out, const uint8_t *last)
{
    return take_frame_in<bytes16, mode>(frame, raw, out, last);
}

// May be called only on a processor with AVX2, which taker_for checks. The target attribute limits
// these instructions to this function, so the rest of the program still runs on older processors.
template <dmx_merge mode>
__attribute__((target("avx2"))) unsigned take_frame_avx2(const uint8_t *frame, uint8_t *raw, uint8_t *out,
                                                         const uint8_t *last)
{
    return take_frame_in<bytes32, mode>(frame, raw, out, last);
}

// Dividing by 256 is exact in a float and keeps the value below 1: 128 becomes 0.5 and 255 becomes
// 0.99609375.
t_event channel_event(uint8_t byte) { return t_event{float(byte) / 256.0f, io_event_value, io_device_dmx}; }

using frame_taker = unsigned (*)(const uint8_t *, uint8_t *, uint8_t *, const uint8_t *);

frame_taker taker_for(dmx_merge mode)
{
    // A property of the processor, the same for every device.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    switch (mode) {
    case dmx_merge::copy:
        return avx2 ? take_frame_avx2<dmx_merge::copy> : take_frame<dmx_merge::copy>;
    case dmx_merge::zero_clears:
        return avx2 ? take_frame_avx2<dmx_merge::zero_clears> : take_frame<dmx_merge::zero_clears>;
    case dmx_merge::lower_wins:
        return avx2 ? take_frame_avx2<dmx_merge::lower_wins> : take_frame<dmx_merge::lower_wins>;
    case dmx_merge::higher_wins:
        return avx2 ? take_frame_avx2<dmx_merge::higher_wins> : take_frame<dmx_merge::higher_wins>;
    // merge_mode casts the stored number without checking it, so a number that matches no case
    // also ends here and leaves the output unmerged.
    default:
        return avx2 ? take_frame_avx2<dmx_merge::none> : take_frame<dmx_merge::none>;
    }
}

}  // namespace

kro_iodmx::kro_iodmx() : kro_iobase(kro_iodmx_kind.name, kro_iodmx_kind.code)
{
    // The generation the cache starts with is one that cannot hold yet.
    merge_cache = uint64_t(config->int_generation() - 1) << 32;
    singleton_ref<kro_config> cfg;
    if (artnet_settings::open_artnet.get(*cfg))
        open_artnet();
    // An opened ShowJockey interface ends the search, so the interfaces below are not tried; a
    // failed open falls through to them. Art-Net is independent of this choice.
    if (dmx_settings::prefer_showjockey.get(*cfg) && open_showjockey()) {
        log_message("Opened showjockey device");
        return;
    }
    if (dmx_settings::prefer_dedmx.get(*cfg))
        open_dedmx();
    if (dmx_settings::connect_on_start.get(*cfg))
        open_enttec(ftdi_load());
}

// The Art-Net receiver and the input thread call into this object, so both must have ended before
// its members are destroyed.
kro_iodmx::~kro_iodmx()
{
    close_showjockey();
    close_dedmx();
    close_artnet();
    close_enttec();
}

const kro_ftdi_library *ftdi_load()
{
    // The driver is process-wide and stays loaded.
    static kro_ftdi_library library;
    static bool tried = false;
    static kro_criticalregion lock;
    kro_criticalregion_guard guard(lock);
    // The attempt is remembered even when it fails, so later calls neither load again nor repeat
    // the error.
    if (!tried) {
        tried = true;
        if (!library.load("libftd2xx.so") && !library.loaded_file())
            report_error("Cannot load ftdi library");
    }
    // Null tells open_enttec that there is no usable driver, and it then returns false.
    return library.ready() ? &library : nullptr;
}

// index counts from 0 to 511. The value becomes visible to the interfaces at the next dispatch,
// not at once.
bool kro_iodmx::set_channel(int universe, unsigned index, int byte)
{
    if (universe != 0) {
        report_error("Send DMX: first index must be zero");
        return false;
    }
    // A negative key passed through send arrives as a huge unsigned number and is refused here
    // too.
    if (index >= universe_size) {
        report_error("Send DMX: second index out of range [ 1..512 ]");
        return false;
    }
    // Input threads merge into the same array, so the byte and the flag change under the lock.
    kro_criticalregion_guard guard(events_lock);
    // Just the low eight bits are kept: 255 stays 255, while 256 would store 0.
    out_universe[index] = uint8_t(byte & 255);
    out_dirty = true;
    return true;
}

bool kro_iodmx::send(int keyA, int keyB, float value)
{
    // Written so that a value that is not a number passes and stores 0.
    if (value < 0 || value > 1) {
        report_error("Send DMX: value out of range [ 0..1 ]");
        return false;
    }
    // Rounds down, so 0.5 gives 127 and only 1 gives 255. A value that is not a number is caught
    // first because converting it to int is undefined.
    const int byte = std::isnan(value) ? 0 : int(std::floor(value * 255));
    return set_channel(keyA, unsigned(keyB), byte);
}

void kro_iodmx::dispatch()
{
    // The events come first, so that a channel set by a handler during delivery leaves with this
    // frame's output and not the next one's.
    kro_iobase::dispatch();
    send_enttec();
    send_showjockey();
    flush_artnet();
}

std::string kro_iodmx::event_to_text(int, int keyB)
{
    if (keyB == io_no_key)
        return "---";
    return std::to_string(keyB);
}

void kro_iodmx::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    // Both keys are reset first, so text that cannot be read yields the none pair and not the
    // caller's old keys. "17" gives 0 and 17; "17a" and "" give none.
    keyA = keyB = io_no_key;
    // strtol would skip leading blanks itself, so " 17" has to be refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The whole text must be consumed. The int limits are checked separately because long can be
    // wider than int, and the cast below would then change the number.
    if (*end != '\0' || errno == ERANGE || n < -2147483647L - 1 || n > 2147483647L)
        return;
    keyA = 0;
    keyB = int(n);
}

// Copies data, so the caller keeps its own buffer. The queue owns the copy until flush_artnet or
// close_artnet releases it. The queue is not locked, so this belongs on the thread that runs
// dispatch.
bool kro_iodmx::queue_artnet(int universe, int length, const uint8_t *data)
{
    t_artnet_dmx_queue_entry entry;
    entry.universe = universe;
    entry.length = length;
    if (length > 0) {
        entry.data = static_cast<uint8_t *>(pool->allocate(length));
        if (!entry.data) {
            // No memory: the frame is dropped, and the operator told.
            ++artnet_dropped;
            const double now = kro_clock_ms();
            // At most one notice a second is written. Drops in between are counted, and the sum
            // goes out with the first drop that comes 1000 ms or more after the last notice.
            if (now - last_artnet_drop_record_ms >= 1000) {
                log_notice("Art-Net: %ld DMX frame(s) dropped: no memory for the input queue", artnet_dropped);
                last_artnet_drop_record_ms = now;
                artnet_dropped = 0;
            }
            // A dropped frame still returns true, so the result does not tell the caller that data
            // was lost.
            return true;
        }
        std::memcpy(entry.data, data, std::size_t(length));
    }
    artnet_queue.push_back(entry);
    return true;
}

dmx_merge kro_iodmx::merge_mode()
{
    // Taken before the read, so that a change made during it shows at the
    // next frame at the latest.
    const unsigned generation = config->int_generation();
    // One atomic word holds the generation in its upper half and the mode in its lower half;
    // generation 7 with mode 2 is 0x0000000700000002. A thread can therefore never pair a new
    // generation with an old mode.
    const uint64_t cached = merge_cache.load(std::memory_order_acquire);
    // While the configuration is unchanged, a frame costs two counter reads and no lookup of the
    // setting.
    if (uint32_t(cached >> 32) == generation)
        return static_cast<dmx_merge>(int32_t(uint32_t(cached)));
    const int mode = config->get_int("/io/dmx/", "dmx_merge_mode", 0);
    merge_cache.store(uint64_t(generation) << 32 | uint32_t(mode), std::memory_order_release);
    return static_cast<dmx_merge>(mode);
}

// Takes a full frame of 512 bytes from whichever thread received it. The changes are found and
// stored as pending under the lock, then forwarded outside it, as forward_events requires.
void kro_iodmx::input_frame(const uint8_t *frame)
{
    // The mode is fetched before the lock is taken, so a configuration lookup does not hold up the
    // other users of events_lock.
    const frame_taker take = taker_for(merge_mode());
    // The changed channels and their bytes: posted, then sent over OSC once
    // the lock is left.
    uint16_t forwarded[universe_size];
    // The bytes are kept apart from in_raw because another input thread may overwrite that as soon
    // as the lock is left. A channel is listed at most once per frame, so 512 places are enough.
    uint8_t forwarded_byte[universe_size];
    int forwarded_count = 0;
    {
        // Posted under the lock, so that two input threads cannot leave an
        // older value pending than the one compared last.
        kro_criticalregion_guard guard(events_lock);
        const unsigned changed = take(frame, in_raw, out_universe, in_last);
        // in_last stays untouched during start-up, so a channel that still differs afterwards is
        // reported by the first frame that follows.
        if (app_starting_up)
            return;
        // Straight to the changed blocks, then to the changed bytes of each
        // word, in ascending order; the events are posted after the scan.
        for (unsigned blocks = changed; blocks != 0; blocks &= blocks - 1) {
            const int block = __builtin_ctz(blocks);
            for (int word = block * block_size; word < (block + 1) * block_size; word += 8) {
                uint64_t now, last;
                std::memcpy(&now, in_raw + word, 8);
                std::memcpy(&last, in_last + word, 8);
                // Byte k of memory is bits 8k to 8k+7 of the word on a little-endian processor. If
                // only byte 130 differs, the block is 2, the word starts at 128, the lowest set
                // bit lies in 16 to 23, byte is 2 and i is 130.
                for (uint64_t differs = now ^ last; differs != 0;) {
                    const int byte = __builtin_ctzll(differs) / 8;
                    // Clears all eight bits at once, so a byte with several changed bits is
                    // reported once.
                    differs &= ~(uint64_t(255) << (8 * byte));
                    const int i = word + byte;
                    in_last[i] = in_raw[i];
                    // Posted keys count from 1, so byte 130 is posted as the pair 0 and 131.
                    forwarded[forwarded_count] = uint16_t(i + 1);
                    forwarded_byte[forwarded_count++] = in_raw[i];
                }
            }
        }
        for (int k = 0; k < forwarded_count; ++k)
            store_pending(0, forwarded[k], channel_event(forwarded_byte[k]));
        // Without an OSC object nothing would take the events, so the loop below is skipped.
        if (global_osc == nullptr)
            forwarded_count = 0;
    }
    for (int i = 0; i < forwarded_count; ++i) {
        const t_keyed_event posted{0, forwarded[i], channel_event(forwarded_byte[i])};
        forward_events(&posted, 1);
    }
}

bool kro_iodmx::open_artnet()
{
    singleton_ref<kro_config> cfg;
    const std::string section = "/io/dmx/artnet/";
    const std::string ip = artnet_settings::network_interface.get(*cfg);
    cfg->get_int(section, "verbose", 0);
    kro_artnetnode::t_setup setup;
    setup.short_name = artnet_settings::short_name.get(*cfg);
    setup.long_name = artnet_settings::long_name.get(*cfg);
    setup.subnet = artnet_settings::subnet.get(*cfg);
    setup.port = artnet_settings::port.get(*cfg);
    if (!artnet_interface_setup(ip, setup)) {
        report_error("Unable to open artnet interface: (ArtNet) " + ip + " is no address of a local interface");
        return false;
    }
    if (!open_artnet(setup))
        return false;
    log_string(("Started artnet on " + ip).c_str());
    return true;
}

bool kro_iodmx::open_artnet(const kro_artnetnode::t_setup &setup)
{
    // The old node goes first, so a failed start leaves Art-Net closed and not running with the
    // former setup.
    close_artnet();
    auto node = std::make_unique<kro_artnetnode>(setup, [this](const uint8_t *data, int length) {
        // A shorter frame is filled up with zeros and a longer one cut at 512 bytes; after 24
        // received bytes, channels 25 to 512 count as 0. The callback holds this, so the node must
        // not outlive the device.
        uint8_t frame[universe_size] = {};
        std::memcpy(frame, data, std::size_t(std::min(length, universe_size)));
        input_frame(frame);
    });
    if (!node->start()) {
        report_error("Unable to start artnet");
        return false;
    }
    artnet_node = std::move(node);
    return true;
}

// Frames still queued are released without being sent. Calling it with nothing open does no harm,
// which open_artnet relies on.
bool kro_iodmx::close_artnet()
{
    artnet_node.reset();  // stops its receiver thread
    for (t_artnet_dmx_queue_entry &entry : artnet_queue)
        pool->release(entry.data);
    artnet_queue.clear();
    return true;
}

bool kro_iodmx::flush_artnet()
{
    if (artnet_queue.empty())
        return true;
    while (!artnet_queue.empty()) {
        const t_artnet_dmx_queue_entry entry = artnet_queue.front();
        artnet_queue.pop_front();
        // Without a node, or for an entry without bytes, nothing is sent, but the entry is still
        // removed and its memory released.
        if (artnet_node && entry.length > 0) {
            int universe = entry.universe & 255;
            // Longer data runs on into the following universes, wrapping after 255: 1030 bytes for
            // universe 255 go out as 512 to 255, 512 to 0 and 6 to 1.
            for (int at = 0; at < entry.length; at += universe_size) {
                const int n = std::min(universe_size, entry.length - at);
                artnet_node->send_dmx(universe, entry.data + at, n);
                universe = (universe + 1) & 255;
            }
        }
        pool->release(entry.data);
    }
    return true;
}

// to must have room for 512 bytes. The lock keeps a merge by an input thread from showing up half
// done in the copy.
void kro_iodmx::copy_out_universe(uint8_t *to)
{
    kro_criticalregion_guard guard(events_lock);
    std::memcpy(to, out_universe, universe_size);
}

// --- the Enttec DMX USB Pro and the input thread

bool kro_iodmx::open_enttec(const kro_ftdi_library *driver)
{
    if (!driver || enttec_open)
        return false;
    log_string("Enttec Pro Search - FTDI Driver Lookup - If there are probems, please disable VCOM Drivers");
    FT_DWORD devices = 0;
    if (driver->FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK || devices == 0) {
        log_string("Looking for Devices  - 0 Found");
        return false;
    }
    log_message("Looking for Devices  - %d Found", int(devices));
    FT_HANDLE handle = nullptr;
    if (!enttec_open_device({*driver, enttec_io_lock}, 0, handle))
        return false;
    // The input thread may already be running for a ShowJockey interface and uses these as soon as
    // enttec_open is set, so they are stored first.
    ftdi = driver;
    ftdi_handle = handle;
    enttec_open = true;
    start_input_thread();
    log_string("Opened enttec device");
    return true;
}

bool kro_iodmx::send_enttec()
{
    if (!enttec_open || !out_dirty)
        return false;
    uint8_t packet[universe_size + 1];
    {
        kro_criticalregion_guard guard(events_lock);
        // Cleared under the same lock as the copy, so a channel set afterwards raises the flag
        // again and goes out with the next dispatch.
        out_dirty = false;
        packet[0] = 0;  // the start code
        std::memcpy(packet + 1, out_universe, universe_size);
    }
    // Sent from the local packet after events_lock is left, so a slow USB transfer does not block
    // incoming frames.
    enttec_send_packet({*ftdi, enttec_io_lock}, ftdi_handle, enttec_label_send_dmx, packet, sizeof packet);
    return true;
}

void kro_iodmx::receive_enttec()
{
    if (!enttec_open)
        return;
    // Zeroing first means that channels missing from a short answer count as 0 and not as their
    // previous value.
    std::memset(enttec_buffer, 0, sizeof enttec_buffer);
    int count = 0;
    if (enttec_receive_dmx({*ftdi, enttec_io_lock}, ftdi_handle, enttec_label_receive_dmx, enttec_buffer, count) &&
        count > 0)
        input_frame(enttec_buffer);
}

bool kro_iodmx::close_enttec()
{
    // The flag stops new reads and the join waits for a running one; only then may the handle be
    // used for the last packet and closed.
    enttec_open = false;
    stop_input_thread();
    if (ftdi_handle) {
        const uint8_t on_change = 1;
        enttec_send_packet({*ftdi, enttec_io_lock}, ftdi_handle, enttec_label_receive_on_change, &on_change, 1);
        ftdi->FT_Close(ftdi_handle);
        // Makes a second call, such as the destructor's, skip the closing.
        ftdi_handle = nullptr;
    }
    return true;
}

// --- the ShowJockey USB interfaces

bool kro_iodmx::open_showjockey()
{
    return open_showjockey(usb_open_context());
}

bool kro_iodmx::open_showjockey(std::shared_ptr<kro_usb_context> usb)
{
    if (showjockey_open)
        return false;
    if (!usb) {
        log_string("Could not open any showjockey devices");
        return false;
    }
    auto driver = std::make_unique<UsbIO>(std::move(usb));
    driver->scanShowJockeyDevices();
    const unsigned count = driver->getShowJockeyDeviceCount();
    log_message("Showjockey: %u devices found", count);
    std::vector<std::shared_ptr<showJockeyDevice>> opened;
    // The device index is passed as one byte, so the loop stops at 256 devices.
    for (unsigned i = 0; i < count && i < 256; ++i) {
        std::shared_ptr<showJockeyDevice> device = driver->getShowJockeyDevice(uint8_t(i));
        if (device && driver->openShowJockeyDevice(device))
            opened.push_back(device);
        else
            log_message("Showjockey: cannot open device%u", i);
    }
    if (opened.empty()) {
        log_string("Could not open any showjockey devices");
        return false;
    }
    // One slot of 512 bytes for each opened device, starting at zero; two devices take 1024 bytes,
    // with the first device's slot at the front.
    showjockey_buffer.assign(opened.size() * universe_size, 0);
    showjockey_devices = std::move(opened);
    usb_driver = std::move(driver);
    // Set last, since a running input thread reads the devices, driver and buffer once it sees
    // this flag.
    showjockey_open = true;
    start_input_thread();
    return true;
}

void kro_iodmx::receive_showjockey()
{
    if (!showjockey_open)
        return;
    // A failed read leaves the slot as it was, which posts nothing.
    unsigned size = universe_size;
    usb_driver->getShowJockeyDeviceBuf(showjockey_devices.front(), showjockey_buffer.data(), size);
    input_frame(showjockey_buffer.data());
}

bool kro_iodmx::close_showjockey()
{
    showjockey_open = false;
    // The thread must have ended before the devices, the driver and the buffer it reads from are
    // released.
    stop_input_thread();
    showjockey_devices.clear();
    usb_driver.reset();
    showjockey_buffer.clear();
    return false;
}

void kro_iodmx::start_input_thread()
{
    // One thread serves both kinds of USB interface, so the second open finds it running and
    // leaves it alone.
    if (input_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(input_stop_lock);
        // A thread started after an earlier stop would otherwise quit at its first wait.
        input_stop = false;
    }
    input_thread = std::thread([this] { input_loop(); });
}

// Must not be called with events_lock held: the thread may be waiting for that lock in
// input_frame, and the join would never return. The input thread cannot call it on itself either.
void kro_iodmx::stop_input_thread()
{
    if (!input_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(input_stop_lock);
        // Changed under the mutex, so the thread cannot miss the signal between testing the flag
        // and going to sleep.
        input_stop = true;
    }
    input_stop_signal.notify_all();
    input_thread.join();
}

bool kro_iodmx::input_wait(int ms)
{
    std::unique_lock<std::mutex> guard(input_stop_lock);
    // True when the whole time has passed, false as soon as a stop is asked for. Testing
    // input_stop also covers spurious wake-ups and a stop requested before the wait began.
    return !input_stop_signal.wait_for(guard, std::chrono::milliseconds(ms), [this] { return input_stop; });
}

void kro_iodmx::input_loop()
{
    if (!input_wait(1000))
        return;
    // No input is handled before the start-up sequence has stored the device.
    for (;;) {
        if (global_iodmx) {
            receive_enttec();
            receive_showjockey();
            // The pause comes on top of the time the reads take, so there are at most about 50
            // rounds a second, and a stop cuts it short.
            if (!input_wait(20))
                return;
        } else if (!input_wait(10)) {
            return;
        }
    }
}
