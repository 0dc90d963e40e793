#pragma once
// The frame source of one network stream. The GUI thread hands each frame's
// grabbed pixels over (input_buffer, then hand_over); the stream thread asks
// for the next encoded picture whenever its clock says one is due
// (deliver_next_frame), and gets the latest frame handed over, scaled to the
// stream's picture size whatever the grab size was, converted and encoded.
// Frames between two requests are dropped; without a new one the last is
// sent again. Neither side ever waits for the other: the three buffers of
// the hand-over change hands under a short lock, never while being copied.
#include <cstdint>
#include <mutex>
#include <vector>

class FFMPEGEncoder;
struct SwsContext;

// One encoded picture as the stream sends it.
struct kro_encoded_frame {
    std::vector<uint8_t> bytes;
    // Monotonic time of the request, microseconds.
    int64_t presentation_time_us = 0;
    // 1000000 / the encoder's pictures per second.
    int64_t duration_us = 0;
    bool key_frame = false;
};

class Kroventis_GrabberSource {
public:
    // The byte order of the pixels handed over: R, G, B, A as the grabber's
    // pixel copy gives them, or B, G, R, A as its read-back holds them (one
    // block copy on the GUI thread; the stream thread's conversion reorders).
    enum class pixel_order { rgba, bgra };

    // The encoder belongs to the stream; it outlives the source.
    explicit Kroventis_GrabberSource(FFMPEGEncoder &encoder, pixel_order order = pixel_order::rgba);
    ~Kroventis_GrabberSource();
    Kroventis_GrabberSource(const Kroventis_GrabberSource &) = delete;
    Kroventis_GrabberSource &operator=(const Kroventis_GrabberSource &) = delete;

    // Stream thread, before the first hand-over: makes room for frames of
    // width x height (R, G, B, A). 1 on success, 0 when the size is not
    // one (the source then sends the last picture it has).
    int set_size(int width, int height);
    // GUI thread: width x height x 4 bytes for this frame's pixels in the
    // source's order, first row the picture's top; null for an empty size.
    uint8_t *input_buffer(int width, int height);
    // GUI thread: the filled buffer becomes the latest frame.
    void hand_over();
    // Stream thread: the latest frame, encoded; false when nothing came out.
    bool deliver_next_frame(kro_encoded_frame &frame);

    int64_t frame_duration_us() const { return frame_duration; }
    // The bytes of the converted picture (and of each encode input).
    int converted_size() const;

private:
    struct t_slot {
        std::vector<uint8_t> rgba;
        int width = 0;
        int height = 0;
    };
    static bool resize_slot(t_slot &slot, int width, int height);

    FFMPEGEncoder &encoder;
    pixel_order order;
    int64_t frame_duration;
    std::mutex hand_over_lock;  // guards shared and fresh
    t_slot gui_side, shared, stream_side;
    bool fresh = false;
    SwsContext *scaler = nullptr;
    std::vector<uint8_t> converted;
};
