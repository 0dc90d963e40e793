#include "platform/kro_moviereader.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

// The colour matrix of a frame as swscale names it; unknown matrices are
// taken as the decoder library's own default (BT.601), as its tools do.
int sws_colorspace_of(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_DEFAULT;
    }
}

// The full-range "J" formats are deprecated in the scaler: they are the plain
// formats with the full range set.
AVPixelFormat plain_format_of(AVPixelFormat format, bool &full_range)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        full_range = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        full_range = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        full_range = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        full_range = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        full_range = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

}  // namespace

kro_moviereader::kro_moviereader(const std::string &path) : path(path) {}

kro_moviereader::~kro_moviereader() { close(); }

void kro_moviereader::initialise_library() { av_log_set_level(AV_LOG_ERROR); }

int kro_moviereader::open()
{
    close();
    picture_width = picture_height = 0;
    rate = 0;
    duration = 0;
    int result = open_stream();
    if (result != 0)
        close();
    return result;
}

int kro_moviereader::open_stream()
{
    int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        format = nullptr;
        return result;
    }
    result = avformat_find_stream_info(format, nullptr);
    if (result < 0)
        return result;
    const AVCodec *decoder = nullptr;
    stream_index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_index < 0)
        return stream_index;
    if (!decoder)
        return AVERROR_DECODER_NOT_FOUND;
    AVStream *stream = format->streams[stream_index];

    codec = avcodec_alloc_context3(decoder);
    if (!codec)
        return AVERROR(ENOMEM);
    result = avcodec_parameters_to_context(codec, stream->codecpar);
    if (result < 0)
        return result;
    codec->thread_count = 0;  // as many decoding threads as the library thinks fit
    result = avcodec_open2(codec, decoder, nullptr);
    if (result < 0)
        return result;

    if (codec->width <= 0 || codec->height <= 0 || codec->width > max_edge || codec->height > max_edge ||
        int64_t(codec->width) * codec->height > max_pixels)
        return AVERROR_INVALIDDATA;
    picture_width = codec->width;
    picture_height = codec->height;

    AVRational guessed = av_guess_frame_rate(format, stream, nullptr);
    rate = guessed.num > 0 && guessed.den > 0 ? av_q2d(guessed) : 0.0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        duration = format->duration / (AV_TIME_BASE / 1000);
    else
        duration = 0;

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet)
        return AVERROR(ENOMEM);
    input_ended = false;
    has_picture = false;
    return 0;
}

void kro_moviereader::close()
{
    sws_freeContext(scaler);
    scaler = nullptr;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format)
        avformat_close_input(&format);
    format = nullptr;
    stream_index = -1;
    input_ended = false;
    has_picture = false;
}

int kro_moviereader::advance(bool want_picture)
{
    if (!format)
        return AVERROR(EINVAL);
    for (;;) {
        int result = avcodec_receive_frame(codec, frame);
        if (result == 0 && !want_picture) {
            av_frame_unref(frame);
            has_picture = false;
            return 0;
        }
        if (result == 0)
            return receive_into_picture();
        if (result == AVERROR_EOF)
            return end_of_video;
        if (result != AVERROR(EAGAIN))
            return result;

        result = av_read_frame(format, packet);
        if (result == AVERROR_EOF) {
            if (input_ended)
                return end_of_video;
            input_ended = true;
            // An empty packet starts draining the frames the decoder still holds.
            result = avcodec_send_packet(codec, nullptr);
            if (result < 0 && result != AVERROR_EOF)
                return result;
            continue;
        }
        if (result < 0)
            return result;
        if (packet->stream_index != stream_index) {
            av_packet_unref(packet);
            continue;
        }
        result = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (result < 0)
            return result;
    }
}

int kro_moviereader::receive_into_picture()
{
    // A stream may change its size midway; every picture is scaled to the size
    // the reader reported when it opened.
    bool full_range = frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source_format = plain_format_of(AVPixelFormat(frame->format), full_range);
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, source_format, picture_width,
                                  picture_height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) {
        av_frame_unref(frame);
        return AVERROR(EINVAL);
    }
    int *inv_table = nullptr, *table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler, &inv_table, &src_range, &table, &dst_range, &brightness,
                                 &contrast, &saturation) >= 0) {
        const int *coefficients = sws_getCoefficients(sws_colorspace_of(frame->colorspace));
        if (full_range)
            src_range = 1;
        sws_setColorspaceDetails(scaler, coefficients, src_range, table, dst_range, brightness,
                                 contrast, saturation);
    }
    // The scaler's vector code writes whole groups of pixels and wants aligned
    // rows; a picture whose rows are not padded that way goes through a copy.
    const size_t row = size_t(picture_width) * 4;
    pixels.resize(row * size_t(picture_height));
    const bool direct = row % scaled_alignment == 0;
    const int stride = int(direct ? row : (row + scaled_alignment - 1) / scaled_alignment * scaled_alignment);
    if (!direct)
        scaled.resize(size_t(stride) * size_t(picture_height) + scaled_alignment);
    uint8_t *target = direct ? pixels.data() : scaled.data();
    uint8_t *destination[4] = {target, nullptr, nullptr, nullptr};
    int destination_stride[4] = {stride, 0, 0, 0};
    int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, destination,
                         destination_stride);
    av_frame_unref(frame);
    if (rows <= 0)
        return AVERROR(EINVAL);
    if (!direct)
        for (int y = 0; y < picture_height; ++y)
            std::memcpy(pixels.data() + size_t(y) * row, target + size_t(y) * size_t(stride), row);
    has_picture = true;
    return 0;
}

int kro_moviereader::set_to_frame_0()
{
    if (!format)
        return AVERROR(EINVAL);
    int result = rewind_by_reopening();
    if (result != 0)
        return result;
    return advance();
}

// Opening the file again, rather than seeking, gives the very sequence of
// frames of the first decode for every container, so frame counts taken in
// one pass hold for the next.
int kro_moviereader::rewind_by_reopening()
{
    int old_width = picture_width, old_height = picture_height;
    close();
    int result = open_stream();
    if (result == 0 && (picture_width != old_width || picture_height != old_height))
        result = AVERROR_INVALIDDATA;
    if (result != 0)
        close();
    return result;
}

std::string kro_moviereader::error_text(int code)
{
    if (code == 0)
        return "No error";
    if (code == end_of_video)
        return "End of video";
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "Unknown decoder error " + std::to_string(code);
    return text;
}
