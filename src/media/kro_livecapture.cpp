/*
 * Carries pictures from a video input to a GL texture with two threads. The grab thread waits on
 * the device, converts a frame into picture and writes it to the ring under a new number;
 * upload_frame makes the ring at its first call for a device, publishes it through ring_ready and
 * shows the last stored number. The threads share atomics and no lock here, so open prepares
 * capture, picture and the flags before the thread starts, and stop must end it before capture or
 * ring goes. The bridge device skips this path and shows a texture from a callback.
 */
#include "media/kro_livecapture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "media/kro_ringstreamtexture.h"
#include "media/kro_texturepool.h"
#include "platform/kro_videocapture.h"

// May be empty, so upload_frame tests it before the call and treats a result of 0 like a missing
// function.
std::function<unsigned()> kro_livecapture::virtual_output_texture;

namespace {

const char *const bridge_name = "Kroventis_01";

kro_cached_media *create_live() { return new kro_livecapture(); }

// Poll results are negative errno values while strerror wants the positive number, hence the sign
// change.
std::string error_reason(int negative_errno) { return std::strerror(-negative_errno); }

}  // namespace

// Both name tests are null, so lookups by file and by name pass this row over; kro_media_kind_of
// finds it by number.
const kro_mediakind kro_livecapture_kind{kro_kind_livecapture, kro_file_kind::unknown, nullptr, nullptr,
                                         create_live, nullptr, kro_media_list::live};

kro_livecapture::kro_livecapture() { kind_number = kro_kind_livecapture; }

kro_livecapture::~kro_livecapture()
{
    // The grab thread uses capture and ring without a lock, so it has to be joined before either
    // is destroyed.
    stop();
    capture.reset();
    ring.reset();
}

void kro_livecapture::stop()
{
    // The flag goes up before the join, or the loop would not end. A bridge or a failed open has
    // no thread to join, and neither has a second call.
    stop_requested = true;
    if (grabber.joinable())
        grabber.join();
}

int kro_livecapture::poll_interval_for(int ms_per_frame, int fps_fixed)
{
    if (ms_per_frame <= 0 && fps_fixed <= 0)
        return 10;
    // 65536000 is 1000 ms times 65536, so dividing it by a 16.16 rate gives milliseconds per
    // frame: 25 frames a second are 1638400, which gives 40 ms and an interval of 20.
    int ms = ms_per_frame > 0 ? ms_per_frame : int(65536000ll / fps_fixed);
    ms /= 2;
    return std::clamp(ms, 10, 100);
}

int kro_livecapture::standard_for(const std::string &text)
{
    // An exact comparison: "NTSC" keeps the current standard.
    return text == "pal" ? 1 : text == "secam" ? 2 : text == "ntsc" ? 3 : 0;
}

void kro_livecapture::report(const std::string &call, const std::string &reason)
{
    log_error("live input: " + device_name + ": " + call + ": " + reason);
}

bool kro_livecapture::list_devices(wxArrayString &names)
{
    kro_videocapture_backend &backend = videocapture_backend();
    if (!backend.list)
        return false;
    for (const kro_capture_device &device : backend.list())
        if (device.available)
            names.Add(wxString::FromUTF8(device.name));
    return true;
}

bool kro_livecapture::open(const std::string &device)
{
    set_source_file(device);
    device_name = device;
    // The bridge returns before a capture or thread exists, which is why the methods that touch
    // either test bridge first.
    if (device == bridge_name) {
        bridge = true;
        return set_format(640, 480, 50, 40.0f, false, false);
    }
    kro_videocapture_backend &backend = videocapture_backend();
    std::string call, why;
    capture = backend.open ? backend.open(device, call, why) : nullptr;
    if (!capture) {
        report(call.empty() ? "open" : call, why.empty() ? "cannot be opened" : why);
        error_text = why;
        return false;
    }
    singleton_ref<kro_config> cfg;
    const int standard = standard_for(cfg->get_string("/media/live/", "input_standard", "pal"));
    // A refused standard is reported but does not fail the open.
    if (!capture->set_standard(standard, why))
        report(capture->failed_call, why);
    max_queue = cfg->get_int("/media/live/", "max_frame_queue", 5);
    // With 0, poll_frame would drop a frame even when just one is queued. The corrected value is
    // also written back to the settings.
    if (max_queue < 1) {
        max_queue = 1;
        cfg->set_int("/media/live/", "max_frame_queue", max_queue);
    }

    // Read after the standard is set, since a standard can bring its own picture size.
    const int w = capture->width(), h = capture->height();
    if (w < 1 || h < 1 || w > kro_capture_max_edge || h > kro_capture_max_edge) {
        report("format", "size out of range");
        error_text = "size out of range";
        capture.reset();
        return false;
    }
    int ms = 0, fps = 0;
    capture->data_rate(ms, fps);
    interval_ms = poll_interval_for(ms, fps);
    // The interval above uses the raw rates; here the frame time for the format is filled in. A
    // device reporting only 1966080 (30 frames a second) gets 33 ms and a poll interval of 16; one
    // reporting nothing gets 40 ms and 10.
    if (ms <= 0 && fps > 0)
        ms = int(65536000ll / fps);
    picture.assign(size_t(w) * size_t(h) * 4, 0);
    set_format(w, h, 50, ms > 0 ? float(ms) : 40.0f, false, false);
    // The ring is made at the first upload, where GL is.
    pause_requested = true;
    // The flags are set before the thread starts because it reads them at once. It idles until
    // users_changed or set_speed clears the pause.
    stop_requested = false;
    thread_ended = false;
    grabber = std::thread([this] { kro_livecapture_thread(); });
    return true;
}

int kro_livecapture::poll_frame(bool &got)
{
    got = false;
    int queued = 0;
    // A result of 0 or less ends the poll without a release, as no frame was taken.
    int result = capture->fetch(queued);
    if (result <= 0)
        return result;
    // Frames that waited beyond the queue's length are dropped.
    while (queued > max_queue) {
        // Each fetched frame is released before the next fetch. With a limit of 5, fetches
        // reporting 7, 6 and 5 queued drop two frames and keep the third.
        capture->release();
        result = capture->fetch(queued);
        if (result <= 0)
            return result;
    }
    got = true;
    std::string why;
    // A frame that cannot be converted leaves the previous picture.
    if (!capture->convert(picture.data(), why))
        report("convert", why);
    // Done after a failed conversion too, so the frame goes back to the device. If the release
    // itself fails, the negative result makes the loop skip the write although got is true.
    result = capture->release();
    return result < 0 ? result : 0;
}

void kro_livecapture::kro_livecapture_thread()
{
    std::string last_failure;
    auto idle = [this] {
        // The poll interval in short steps, so a stop is seen at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms);
        while (!stop_requested.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    while (!stop_requested.load()) {
        if (pause_requested.load()) {
            idle();
            continue;
        }
        // A wait that times out with 0 leaves got false, and the loop then idles for another
        // interval.
        int result = capture->wait(interval_ms);
        bool got = false;
        if (result > 0)
            result = poll_frame(got);
        if (result < 0) {
            const std::string failure = capture->failed_call + ": " + error_reason(result);
            if (result == -ENODEV) {
                // The device is gone: the clip keeps its last picture.
                report(capture->failed_call, error_reason(result));
                break;
            }
            // A failure that repeats round after round is logged once; any round without a failure
            // clears the memory, so it is logged again if it returns.
            if (failure != last_failure)
                report(capture->failed_call, error_reason(result));
            last_failure = failure;
            idle();
            continue;
        }
        last_failure.clear();
        if (got) {
            // Only this thread changes the counter, so a separate load and store lose nothing. The
            // number is stored after a successful write, so upload_frame does not ask for a
            // picture that is not in the ring yet.
            const int counter = frame_counter_value.load() + 1;
            kro_ringstreamtexture *target = ring_ready.load(std::memory_order_acquire);
            if (target && target->write(picture.data(), 0, counter))
                frame_counter_value.store(counter);
        } else {
            idle();
        }
    }
    thread_ended = true;
}

unsigned kro_livecapture::upload_frame(unsigned &texture, kro_media_user *, int)
{
    never_uploaded = false;
    if (bridge) {
        const unsigned output = virtual_output_texture ? virtual_output_texture() : 0;
        texture = output ? output : texture_pool().placeholder_rgb();
        return texture;
    }
    if (!capture) {
        texture = texture_pool().placeholder_rgb();
        return texture;
    }
    if (!ring) {
        ring = std::make_unique<kro_ringstreamtexture>();
        ring->setup(get_width(), unsigned(get_height()), true, false);
        // A late picture is replaced by the next, never waited for.
        ring->set_producer_waits(false);
        // Stored last, with release order paired with the grab thread's acquire, so that thread
        // sees the ring fully set up. Until then it fetches frames but has nowhere to write them.
        ring_ready.store(ring.get(), std::memory_order_release);
    }
    // Always the newest picture: the ring is used as a plain stream texture.
    texture = ring->texture_at(frame_counter_value.load(), 0);
    return texture;
}

void kro_livecapture::users_changed(int count)
{
    if (bridge)
        return;
    // set_speed writes the same flag, so the later of the two calls decides.
    pause_requested = count <= 0;
}

void kro_livecapture::set_speed(kro_media_user *, double &factor)
{
    // The caller gets the rounded factor back; exactly 0.5 counts as stopped.
    factor = factor > 0.5 ? 1.0 : 0.0;
    if (bridge)
        return;
    pause_requested = factor == 0.0;
}

std::string kro_livecapture::conversion_shader_name()
{
    return bridge ? kro_cached_media::conversion_shader_name() : "sys_jitter";
}
