#pragma once
// The DMX control device: one 512-channel output universe that scripts,
// cels and fixtures write, a queue of whole frames that the DMX grabbers send
// as Art-Net, and the input from an Art-Net node, merged into the output
// universe by "dmx_merge_mode" of "/io/dmx/" and turned into one event per
// changed channel (keyA 0, keyB the channel 1..512, value byte / 256).
//
// Input comes from one USB interface at most (a ShowJockey interface when
// "preferSHOWJOCKEY" is on and one opens, else an Enttec DMX USB Pro when
// "connectonstart" is on), read by the DMX input thread.
//
// GUI thread: construction, set_channel, send, dispatch, queue_artnet.
// Input threads: input_frame. The device lock guards the three universes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/kro_config.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "io/kro_artnetnode.h"
#include "io/kro_iobase.h"
#include "io/kro_iokinds.h"
#include "io/kro_usbio.h"
#include "platform/kro_criticalregion.h"
#include "platform/kro_ftdi.h"

// How input is merged into the output universe.
enum class dmx_merge : int {
    none = 0,     // and any other value
    copy = 1,
    zero_clears = 2,
    lower_wins = 3,
    higher_wins = 4,
};

class kro_iodmx : public kro_iobase {
public:
    static constexpr int universe_size = 512;

    struct t_artnet_dmx_queue_entry {
        int universe = 0;
        int length = 0;
        uint8_t *data = nullptr;  // a block of the memory pool, owned by the queue
    };

    // Opens the Art-Net node when "open_artnet" of "/io/dmx/artnet/" is on.
    kro_iodmx();
    ~kro_iodmx() override;

    bool send(int keyA, int keyB, float value) override;
    void dispatch() override;
    std::string device_name() override { return "DMX"; }
    std::string event_to_text(int keyA, int keyB) override;
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;

    // Stores byte at index (0..511) of universe 0; reported and false else.
    bool set_channel(int universe, unsigned index, int byte);
    // Copies length bytes of data for the next flush; the caller keeps data.
    bool queue_artnet(int universe, int length, const uint8_t *data);
    // One received 512-byte frame, from any input thread.
    void input_frame(const uint8_t *frame);

    // Reads the node settings of "/io/dmx/artnet/" and starts the node; the
    // failure is reported.
    bool open_artnet();
    // Starts a node of that setup in place of any running one.
    bool open_artnet(const kro_artnetnode::t_setup &setup);
    bool close_artnet();
    // Sends every queued frame in 512-byte universes and empties the queue.
    bool flush_artnet();

    // Opens the first device of the driver as an Enttec DMX USB Pro and
    // starts the input thread; false (logged) without a device.
    bool open_enttec(const kro_ftdi_library *ftdi);
    // Sends the output universe when it changed since the last send.
    bool send_enttec();
    // One input message, on the input thread.
    void receive_enttec();
    // Stops the input thread, asks the interface to report changes only and
    // closes it.
    bool close_enttec();
    bool enttec_is_open() const { return enttec_open; }

    // Opens every attached ShowJockey interface and starts the input thread;
    // false (logged) when none opens. The driver and its monitor end with
    // close_showjockey.
    bool open_showjockey();
    bool open_showjockey(std::shared_ptr<kro_usb_context> usb);
    // One frame from the first opened interface, on the input thread.
    void receive_showjockey();
    // The output universe does not go to these interfaces.
    bool send_showjockey() { return showjockey_open; }
    // Stops the input thread and releases the interfaces and the driver.
    bool close_showjockey();
    bool showjockey_is_open() const { return showjockey_open; }

    // The Digital Enlightenment interface has no driver.
    bool open_dedmx() { return false; }
    bool close_dedmx() { return true; }

    // Copies of the universes, taken under the lock.
    void copy_out_universe(uint8_t *to);
    bool output_changed() const { return out_dirty; }
    kro_artnetnode *artnet() { return artnet_node.get(); }

private:
    // "dmx_merge_mode" of "/io/dmx/", read for every frame.
    dmx_merge merge_mode();
    void start_input_thread();
    void stop_input_thread();
    void input_loop();
    // Waits for the time or a stop; false once asked to stop.
    bool input_wait(int ms);

    // Held while the device lives: the queue keeps blocks of the pool, which
    // must go back to the pool they came from.
    singleton_ref<kro_heapmanager> pool;
    std::deque<t_artnet_dmx_queue_entry> artnet_queue;
    // Art-Net frames dropped since the last record (one a second at most).
    long artnet_dropped = 0;
    double last_artnet_drop_record_ms = -1e9;
    std::atomic<bool> showjockey_open{false};
    std::unique_ptr<UsbIO> usb_driver;
    std::vector<std::shared_ptr<showJockeyDevice>> showjockey_devices;
    std::vector<uint8_t> showjockey_buffer;  // 512 bytes per opened interface
    std::unique_ptr<kro_artnetnode> artnet_node;
    uint8_t enttec_buffer[600] = {};
    std::atomic<bool> enttec_open{false};
    bool out_dirty = false;
    const kro_ftdi_library *ftdi = nullptr;
    FT_HANDLE ftdi_handle = nullptr;
    kro_criticalregion enttec_io_lock;
    std::thread input_thread;
    std::mutex input_stop_lock;
    std::condition_variable input_stop_signal;
    bool input_stop = false;
    singleton_ref<kro_config> config;
    // The store's int generation in the high half, the mode read under it
    // in the low half: while the generation holds, the read would give the
    // same mode.
    std::atomic<uint64_t> merge_cache{0};
    // out_universe, in_raw and in_last are guarded by the device lock
    // (events_lock), so that the events a frame posts take it again cheaply.
    uint8_t out_universe[universe_size] = {};
    uint8_t in_raw[universe_size] = {};
    uint8_t in_last[universe_size] = {};
};

extern kro_iodmx *global_iodmx;
// The kind's row in the device table.
extern const kro_iokind kro_iodmx_kind;

// The process's driver "libftd2xx.so", loaded at the first call; null when
// it is missing or lacks an entry point ("Cannot load ftdi library" is
// reported when the file does not load).
const kro_ftdi_library *ftdi_load();
