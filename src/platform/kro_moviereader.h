#pragma once
// Movie files decoded frame by frame into 32-bit pictures, over FFmpeg
// (libavformat, libavcodec, libswscale). Used by the standalone encoder and by
// the main program's decoder movies.
//
// A reader decodes one video stream in decoding order. Each picture is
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
struct AVFrame;
struct AVPacket;
struct SwsContext;

class kro_moviereader {
public:
    static constexpr int end_of_video = 5;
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

    // Decodes the next frame and makes it the current picture. Returns
    // end_of_video after the last frame; the current picture then stays.
    // Without want_picture the frame is decoded but not converted, and there
    // is no current picture afterwards (for counting frames).
    int advance(bool want_picture = true);
    // Seeks to the start and decodes the first frame, so that it is the
    // current picture and the next advance gives the second frame.
    int set_to_frame_0();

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
    int receive_into_picture();
    int rewind_by_reopening();

    std::string path;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;
    int stream_index = -1;
    int picture_width = 0;
    int picture_height = 0;
    double rate = 0;
    int64_t duration = 0;
    bool input_ended = false;  // the demuxer has no packet left; the decoder is being drained
    bool has_picture = false;
    std::vector<uint8_t> pixels;
    // Scaler output for rows that are not a multiple of the alignment.
    static constexpr size_t scaled_alignment = 64;
    std::vector<uint8_t> scaled;
};
