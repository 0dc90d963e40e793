#pragma once
// Video input devices for live capture, over V4L2: devices are found by
// their card name, frames arrive in memory-mapped buffers (YUYV or MJPEG)
// and are converted to A, R, G, B bytes per pixel, rows top first.
//
// The backend is replaceable: tests put a fake device behind the same
// interface. A device is used by one thread at a time (the grab thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct kro_capture_device {
    std::string name;  // the card name the operator sees
    std::string path;  // "/dev/videoN"
    bool available = true;
};

class kro_videocapture {
public:
    virtual ~kro_videocapture() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // The device's frame interval in milliseconds and its rate in frames a
    // second as 16.16 fixed point; 0 for what it does not say.
    virtual void data_rate(int &ms_per_frame, int &fps_fixed) = 0;
    // The analog standard: 1 PAL, 2 SECAM, 3 NTSC, 0 keeps the current one.
    // False (why set) when the device refuses it.
    virtual bool set_standard(int standard, std::string &why) = 0;
    // Waits at most timeout for a finished frame: 1 one is there, 0 none,
    // -errno on failure.
    virtual int wait(int timeout_ms) = 0;
    // Takes the oldest finished frame: 1 taken, with queued the finished
    // frames including it; 0 none; -errno on failure. A frame taken is held
    // until release.
    virtual int fetch(int &queued) = 0;
    // The held frame as width x height x 4 bytes A, R, G, B; false with why.
    virtual bool convert(uint8_t *argb, std::string &why) = 0;
    // Hands the held frame's buffer back: 0, or -errno.
    virtual int release() = 0;

    // The device call that failed last (for "live input: <device>: <call>: <reason>").
    std::string failed_call;
};

// How devices are listed and opened; V4L2 unless replaced.
struct kro_videocapture_backend {
    std::function<std::vector<kro_capture_device>()> list;
    // The device of that card name, streaming; null with the failed call
    // and its reason.
    std::function<std::unique_ptr<kro_videocapture>(const std::string &name, std::string &call, std::string &why)>
        open;
};
kro_videocapture_backend &videocapture_backend();
// Puts the V4L2 backend back.
void reset_videocapture_backend();

// The largest edge a device may report.
constexpr int kro_capture_max_edge = 8192;

// Converts one frame of a pixel format ("YUYV" or "MJPG") into A, R, G, B
// bytes, rows top first; one converter per device (it keeps its decoder).
class kro_capture_converter {
public:
    kro_capture_converter();
    ~kro_capture_converter();
    kro_capture_converter(const kro_capture_converter &) = delete;
    kro_capture_converter &operator=(const kro_capture_converter &) = delete;
    bool convert(const std::string &fourcc, const uint8_t *data, size_t bytes, int width, int height, uint8_t *argb,
                 std::string &why);

private:
    struct state;
    std::unique_ptr<state> s;
};
