/*
 * Moves grabbed frames from the GUI thread to the stream thread through three slots that are
 * swapped instead of copied, then scales and encodes the newest. input_buffer and hand_over fill
 * and give away gui_side, deliver_next_frame reads stream_side, and shared is the exchange point
 * between them. The converted picture persists between requests, so there is something to encode
 * even before a frame arrives.
 */
#include "grabbers/Kroventis_GrabberSource.h"

#include <cstring>
#include <ctime>
#include <new>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "grabbers/FFMPEGEncoder.h"

namespace {

int64_t monotonic_us()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

Kroventis_GrabberSource::Kroventis_GrabberSource(FFMPEGEncoder &encoder, pixel_order order)
    : encoder(encoder), order(order), frame_duration(1000000 / encoder.frames_per_second())
{
    // Black until the first frame arrives.
    const int w = encoder.width(), h = encoder.height();
    converted.resize(std::size_t(converted_size()));
    const std::size_t luma = std::size_t(w) * std::size_t(h);
    // Black in limited-range YUV is luma 16 with both chroma planes at 128; zeros in the chroma
    // planes would show as green.
    std::memset(converted.data(), 16, luma);
    std::memset(converted.data() + luma, 128, converted.size() - luma);
}

Kroventis_GrabberSource::~Kroventis_GrabberSource() { sws_freeContext(scaler); }

int Kroventis_GrabberSource::converted_size() const
{
    return av_image_get_buffer_size(AV_PIX_FMT_YUV420P, encoder.width(), encoder.height(), 1);
}

bool Kroventis_GrabberSource::resize_slot(t_slot &slot, int width, int height)
{
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return false;
    try {
        slot.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    } catch (const std::bad_alloc &) {
        slot.rgba.clear();
        slot.width = slot.height = 0;
        return false;
    }
    slot.width = width;
    slot.height = height;
    return true;
}

int Kroventis_GrabberSource::set_size(int width, int height)
{
    std::lock_guard<std::mutex> hold(hand_over_lock);
    const bool made = resize_slot(shared, width, height) && resize_slot(stream_side, width, height);
    return made ? 1 : 0;
}

uint8_t *Kroventis_GrabberSource::input_buffer(int width, int height)
{
    // A swap can bring back a slot of an earlier size, so the size is compared for every frame.
    // The pointer returned is good only until hand_over, which gives that storage away.
    if (gui_side.width != width || gui_side.height != height || gui_side.rgba.empty())
        if (!resize_slot(gui_side, width, height))
            return nullptr;
    return gui_side.rgba.data();
}

void Kroventis_GrabberSource::hand_over()
{
    if (gui_side.rgba.empty())
        return;
    std::lock_guard<std::mutex> hold(hand_over_lock);
    std::swap(gui_side, shared);
    fresh = true;
}

bool Kroventis_GrabberSource::deliver_next_frame(kro_encoded_frame &frame)
{
    frame.presentation_time_us = monotonic_us();
    frame.duration_us = frame_duration;
    {
        std::lock_guard<std::mutex> hold(hand_over_lock);
        if (fresh) {
            // Swapping only when fresh matters: a second swap without a new frame would bring an
            // older picture back.
            std::swap(shared, stream_side);
            fresh = false;
        }
    }
    const int w = encoder.width(), h = encoder.height();
    if (!stream_side.rgba.empty()) {
        const AVPixelFormat input = order == pixel_order::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
        // Reuses the context while sizes and formats stay the same and replaces it when the grab
        // size changes. If that fails the result is null, and the last converted picture is
        // encoded again.
        scaler = sws_getCachedContext(scaler, stream_side.width, stream_side.height, input, w, h,
                                      AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler) {
            const uint8_t *source[4] = {stream_side.rgba.data(), nullptr, nullptr, nullptr};
            const int source_stride[4] = {stream_side.width * 4, 0, 0, 0};
            uint8_t *planes[4];
            int strides[4];
            av_image_fill_arrays(planes, strides, converted.data(), AV_PIX_FMT_YUV420P, w, h, 1);
            // The buffer's first row is the picture's top row.
            sws_scale(scaler, source, source_stride, 0, stream_side.height, planes, strides);
        }
    }
    const int n = encoder.encode_video(frame.bytes, converted.data(), int(converted.size()));
    // The encoder's flag keeps its old value when nothing came out, hence the test of n first.
    frame.key_frame = n > 0 && encoder.last_was_key_frame();
    return n > 0;
}
