#pragma once
// Movie files decoded frame by frame into 32-bit pictures, over FFmpeg
// (libavformat, libavcodec, libswscale). Used by the standalone encoder and by
// the main program's decoder movies.
//
// A reader decodes the first video stream (in stream order) in decoding order. Each picture is
// width × height pixels of 4 bytes in the order blue, green, red, alpha
// (alpha 255), rows top to bottom with no gap between rows.
//
// Result codes: 0 success, kro_moviereader::end_of_video (5) when no frame is
// left, any other value an error whose text error_text gives.
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// A decoded picture as the decoder left it: a reference to its planes, no
// copy. Move-only; empty until a decode fills it.
class kro_movieframe {
public:
    kro_movieframe();
    ~kro_movieframe();
    kro_movieframe(kro_movieframe &&other) noexcept;
    kro_movieframe &operator=(kro_movieframe &&other) noexcept;
    kro_movieframe(const kro_movieframe &) = delete;
    kro_movieframe &operator=(const kro_movieframe &) = delete;
    bool empty() const;

private:
    friend class kro_moviereader;
    friend class kro_packetdecoder;
    friend class kro_picturescaler;
    AVFrame *frame = nullptr;
};

// One compressed picture of the video stream, a reference to the demuxer's
// data. Move-only.
class kro_moviepacket {
public:
    kro_moviepacket();
    ~kro_moviepacket();
    kro_moviepacket(kro_moviepacket &&other) noexcept;
    kro_moviepacket &operator=(kro_moviepacket &&other) noexcept;
    kro_moviepacket(const kro_moviepacket &) = delete;
    kro_moviepacket &operator=(const kro_moviepacket &) = delete;
    bool empty() const;

private:
    friend class kro_moviereader;
    friend class kro_packetdecoder;
    AVPacket *packet = nullptr;
};

// Turns decoded pictures into 32-bit pixels at a fixed size: blue, green,
// red, alpha or red, green, blue, alpha, top row or bottom row first, no gap
// between rows, alpha 255 where the picture has none. Matrix and range come
// from each picture. One per thread.
class kro_picturescaler {
public:
    kro_picturescaler(int width, int height, bool rgba_order, bool bottom_row_first);
    ~kro_picturescaler();
    kro_picturescaler(const kro_picturescaler &) = delete;
    kro_picturescaler &operator=(const kro_picturescaler &) = delete;

    // Writes width × height × 4 bytes; 0 on success, else an error code of
    // kro_moviereader.
    int convert(const kro_movieframe &picture, uint8_t *destination);

private:
    int width, height;
    bool rgba_order, bottom_row_first;
    SwsContext *scaler = nullptr;
    // Scaler output for rows that are not a multiple of the alignment.
    static constexpr size_t scaled_alignment = 64;
    std::vector<uint8_t> scaled;
};

class kro_moviereader {
public:
    static constexpr int end_of_video = 5;
    // The file holds no video stream (the library's own code for it).
    static constexpr int no_video_stream = -0x525453F8;
    // Largest edge and largest picture accepted from a file (8192 x 4320, the
    // largest cinema frame); larger claims are treated as damage, before
    // anything of that size is allocated.
    static constexpr int max_edge = 16384;
    static constexpr int64_t max_pixels = int64_t(8192) * 4320;

    explicit kro_moviereader(const std::string &path);
    ~kro_moviereader();
    kro_moviereader(const kro_moviereader &) = delete;
    kro_moviereader &operator=(const kro_moviereader &) = delete;

    // Opens the file and its best video stream; 0 on success.
    int open();
    void close();
    bool is_open() const { return format != nullptr; }

    int width() const { return picture_width; }
    int height() const { return picture_height; }
    // Frames per second as the container reports it (0 when unknown).
    double frame_rate() const { return rate; }
    // Length in milliseconds (0 when unknown).
    int64_t duration_ms() const { return duration; }
    // The stream's picture count as the container states it (0 when it
    // states none), its time units per second and its length in them (0
    // when unknown).
    long stated_frame_count() const { return stated_frames; }
    int time_scale() const { return units_per_second; }
    int64_t duration_units() const { return length_units; }

    // Decodes the next frame and makes it the current picture. Returns
    // end_of_video after the last frame; the current picture then stays.
    // Without want_picture the frame is decoded but not converted, and there
    // is no current picture afterwards (for counting frames).
    int advance(bool want_picture = true);
    // Seeks to the start and decodes the first frame, so that it is the
    // current picture and the next advance gives the second frame.
    int set_to_frame_0();

    // Counts the video stream's pictures by reading its packets, without
    // decoding, and notes whether every one is a key frame (so that each
    // decodes alone); then starts again from the beginning. Asks cancelled()
    // once per picture and stops with cancelled_code when it says so;
    // counted(n) hears of every picture. 0 on success.
    static constexpr int cancelled_code = -0x4B524F43;
    template <typename Cancelled, typename Counted>
    int count_frames(long &frames, bool &all_key_frames, Cancelled cancelled, Counted counted)
    {
        frames = 0;
        all_key_frames = true;
        kro_moviepacket packet;
        for (;;) {
            int result = read_packet(packet);
            if (result == end_of_video)
                break;
            if (result != 0)
                return result;
            if (cancelled())
                return cancelled_code;
            ++frames;
            all_key_frames = all_key_frames && packet_is_key_frame(packet);
            counted(frames);
        }
        return rewind_by_reopening();
    }

    // Decodes frame index (counted from 0 in decoding order, as the first
    // decode gives them) into picture: the next frame when index follows the
    // last one decoded, otherwise from the start again, skipping the frames
    // before it. Same results as advance.
    int decode_frame(long index, kro_movieframe &picture);

    // The next packet of the video stream (empty packets left out); 0, or
    // end_of_video after the last.
    int read_packet(kro_moviepacket &packet);
    static bool packet_is_key_frame(const kro_moviepacket &packet);
    // Decodes the next frame into picture, not converted and not kept as
    // the current picture. Same results as advance.
    int next_frame(kro_movieframe &picture);
    // The stream's codec and its parameters, for decoders of other threads.
    const AVCodecParameters *stream_parameters() const;

    // The current picture, width × height × 4 bytes; null before the first
    // successful advance. Its memory is taken when the first frame decodes,
    // so a header that lies about a stream costs nothing.
    const uint8_t *picture() const { return has_picture ? pixels.data() : nullptr; }

    // Message text for a result code of this class.
    static std::string error_text(int code);
    // Once per process before any reader is used: quietens the library's own
    // console log. Formats and codecs need no registration any more.
    static void initialise_library();

private:
    int open_stream();
    int receive_frame(bool want_picture, AVFrame *into);
    int rewind_by_reopening();

    std::string path;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    kro_picturescaler *scaler = nullptr;
    int stream_index = -1;
    int picture_width = 0;
    int picture_height = 0;
    double rate = 0;
    int64_t duration = 0;
    long stated_frames = 0;
    int units_per_second = 0;
    int64_t length_units = 0;
    long next_index = 0;  // index of the frame the next decode gives
    bool input_ended = false;  // the demuxer has no packet left; the decoder is being drained
    bool has_picture = false;
    std::vector<uint8_t> pixels;
};

// A decoder of its own for a reader's video stream, for streams whose
// pictures are all key frames: any packet decodes alone, on any thread.
class kro_packetdecoder {
public:
    explicit kro_packetdecoder(const kro_moviereader &reader);
    ~kro_packetdecoder();
    kro_packetdecoder(const kro_packetdecoder &) = delete;
    kro_packetdecoder &operator=(const kro_packetdecoder &) = delete;

    // 0 when the decoder opened, else its error code.
    int status() const { return open_result; }
    // Decodes one packet into one picture; 0 on success, else an error code.
    int decode(const kro_moviepacket &packet, kro_movieframe &picture);

private:
    AVCodecContext *codec = nullptr;
    int open_result = 0;
};
