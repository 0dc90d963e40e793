#pragma once
// The medium of a live video input (kind 6), opened by the device's name. A
// grab thread waits on the device with a bounded poll, takes the newest
// finished frame (skipping what queued up beyond "max_frame_queue"),
// converts it to A, R, G, B bytes and hands it to a ring stream texture,
// from which the clip's upload takes the newest picture; the conversion
// effect "sys_jitter" shows those bytes upright in their colours. The
// thread starts paused; attached clips and a playing speed resume it.
//
// "Kroventis_01" is the program's own virtual output offered as a device:
// it captures nothing and shows the output stage's virtual-output texture.
//
// Settings in "/media/live/": "input_standard", "max_frame_queue".
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/arrstr.h>

#include "media/kro_mediakinds.h"
#include "media/kro_pooledmedia.h"

class kro_ringstreamtexture;
class kro_videocapture;

class kro_livecapture : public kro_pooledmedia {
public:
    kro_livecapture();
    ~kro_livecapture() override;

    int kind() override { return kro_kind_livecapture; }
    bool open(const std::string &device) override;
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    void users_changed(int count) override;
    void housekeeping() override {}
    // Above 0.5 plays (1), else stops (0).
    void set_speed(kro_media_user *user, double &factor) override;
    std::string conversion_shader_name() override;
    void mouse_event(float, float, int) override {}

    // Adds the names of the available devices; false when no device can be
    // listed at all.
    static bool list_devices(wxArrayString &names);
    // One poll of the device on the grab thread: fetches the newest
    // finished frame into the picture; got tells whether one came. The
    // result is 0, or -errno of the call that failed.
    int poll_frame(bool &got);

    // The poll interval for a device's data rate (milliseconds per frame,
    // frames a second as 16.16): half a frame, from 10 to 100 ms.
    static int poll_interval_for(int ms_per_frame, int fps_fixed);
    // The standard of "input_standard": "pal" 1, "secam" 2, "ntsc" 3, else 0.
    static int standard_for(const std::string &text);

    // The output stage's virtual-output texture, for "Kroventis_01";
    // installed by the shell (0 until then).
    static std::function<unsigned()> virtual_output_texture;

    bool is_bridge() const { return bridge; }
    bool thread_running() const { return grabber.joinable() && !thread_ended.load(); }
    bool paused() const { return pause_requested.load(); }
    int poll_interval() const { return interval_ms; }
    int frames_pushed() const { return frame_counter_value.load(); }
    // Stops the grab thread and waits for it (the destructor does too).
    void stop();

private:
    // The grab thread's loop.
    void kro_livecapture_thread();
    // "live input: <device>: <call>: <reason>".
    void report(const std::string &call, const std::string &reason);

    std::string device_name;
    bool bridge = false;
    std::unique_ptr<kro_videocapture> capture;
    std::unique_ptr<kro_ringstreamtexture> ring;
    std::atomic<kro_ringstreamtexture *> ring_ready{nullptr};  // the ring, once the grab thread may write
    std::vector<uint8_t> picture;  // A, R, G, B of the newest frame
    int interval_ms = 10;
    int max_queue = 5;
    std::thread grabber;
    std::atomic<bool> pause_requested{true};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> thread_ended{false};
    std::atomic<int> frame_counter_value{0};
};

// The live row of the media kinds (opened by device name, never by file).
extern const kro_mediakind kro_livecapture_kind;
