#pragma once
// The network stream's picture encoder: one intra-only video codec (every
// picture a key frame, 25 pictures per second) that takes YUV420P pictures
// of its size and gives one whole encoded picture per call, through
// libavcodec's send/receive calls. The stream needs no container and no
// sound, so there is neither. One stream thread uses it.
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class FFMPEGEncoder {
public:
    // mpeg2video codes no edge of 4096 (or a multiple of it): the stream's
    // edge is one less, and the frame source scales to it.
    static constexpr int max_edge = 4095;

    // Opens the video codec by name at width x height; throws
    // std::runtime_error with what went wrong ("could not find video codec
    // (NAME).", "could not open video codec.", ...), which ends only the
    // stream that asked for it.
    FFMPEGEncoder(const std::string &video_codec, int width, int height, int video_bit_rate);
    ~FFMPEGEncoder();
    FFMPEGEncoder(const FFMPEGEncoder &) = delete;
    FFMPEGEncoder &operator=(const FFMPEGEncoder &) = delete;

    // Encodes one YUV420P picture of the encoder's size (size bytes, which
    // must be picture_size()) into destination, made as large as the
    // picture needs: the byte count, 0 when nothing came out or the codec
    // refused the picture (counted in failed_sends).
    int encode_video(std::vector<uint8_t> &destination, const uint8_t *picture, int size);

    // The bytes of one YUV420P picture of the encoder's size.
    int picture_size() const;
    int pixel_format() const;
    int width() const;
    int height() const;
    int frames_per_second() const;
    // Whether the last picture encode_video gave is a key frame.
    bool last_was_key_frame() const { return last_key_frame; }
    // Pictures the codec refused.
    long failed_sends = 0;

private:
    void release();

    AVCodecContext *video = nullptr;
    AVFrame *picture = nullptr;
    AVPacket *packet = nullptr;
    bool last_key_frame = false;
    int64_t next_pts = 0;
};
