/*
 * Wraps a libavcodec video encoder so that a raw picture goes in and the encoded bytes come out of
 * the same call. The constructor allocates the context, frame and packet once, and encode_video
 * reuses them for each picture. The frame owns no pixels: each call points it at the caller's
 * buffer. release serves both the destructor and the constructor's failure paths.
 */
#include "grabbers/FFMPEGEncoder.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int stream_fps = 25;

}  // namespace

FFMPEGEncoder::FFMPEGEncoder(const std::string &video_codec, int width, int height, int video_bit_rate)
{
    if (width <= 0 || height <= 0 || width > max_edge || height > max_edge)
        throw std::runtime_error("invalid picture size " + std::to_string(width) + " x " + std::to_string(height) +
                                 ".");
    const AVCodec *codec = avcodec_find_encoder_by_name(video_codec.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
        throw std::runtime_error("could not find video codec (" + video_codec + ").");
    video = avcodec_alloc_context3(codec);
    picture = av_frame_alloc();
    packet = av_packet_alloc();
    if (!video || !picture || !packet) {
        // A constructor that throws gets no destructor call, so whatever was allocated is freed
        // here; the libav free functions accept those still null.
        release();
        throw std::runtime_error("could not alloc memory.");
    }
    video->bit_rate = video_bit_rate;
    video->width = width;
    video->height = height;
    video->time_base = AVRational{1, stream_fps};
    video->framerate = AVRational{stream_fps, 1};
    video->gop_size = 0;  // every picture stands alone: a player joins at any one
    video->max_b_frames = 0;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->thread_count = 1;
    // Without it the codec holds each picture back by one.
    video->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(video, codec, nullptr) < 0) {
        release();
        throw std::runtime_error("could not open video codec.");
    }
    picture->format = video->pix_fmt;
    picture->width = width;
    picture->height = height;
}

FFMPEGEncoder::~FFMPEGEncoder() { release(); }

void FFMPEGEncoder::release()
{
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&video);
}

int FFMPEGEncoder::picture_size() const
{
    // Alignment 1 means rows without padding: 640 x 480 takes 307200 luma bytes plus two chroma
    // planes of 76800, 460800 in all.
    return av_image_get_buffer_size(AV_PIX_FMT_YUV420P, video->width, video->height, 1);
}

int FFMPEGEncoder::pixel_format() const { return video->pix_fmt; }
int FFMPEGEncoder::width() const { return video->width; }
int FFMPEGEncoder::height() const { return video->height; }
int FFMPEGEncoder::frames_per_second() const { return video->time_base.den; }

int FFMPEGEncoder::encode_video(std::vector<uint8_t> &destination, const uint8_t *data, int size)
{
    destination.clear();
    if (!data || size != picture_size()) {
        ++failed_sends;
        return 0;
    }
    // Sets pointers and strides only. As the frame has no reference-counted buffers,
    // avcodec_send_frame copies the pixels, and the caller may reuse data after the call.
    av_image_fill_arrays(picture->data, picture->linesize, data, AV_PIX_FMT_YUV420P, video->width, video->height,
                         1);
    // Counted in time-base units of 1/25 s, so the picture numbered 50 is stamped at two seconds.
    picture->pts = next_pts++;
    if (avcodec_send_frame(video, picture) < 0) {
        ++failed_sends;
        return 0;
    }
    // An intra-only codec without B-pictures gives each picture back at once;
    // every packet that is ready goes out whole.
    while (avcodec_receive_packet(video, packet) == 0) {
        const std::size_t at = destination.size();
        destination.resize(at + std::size_t(packet->size));
        std::memcpy(destination.data() + at, packet->data, std::size_t(packet->size));
        // With several packets in one call, the last one decides.
        last_key_frame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet);
    }
    return int(destination.size());
}
