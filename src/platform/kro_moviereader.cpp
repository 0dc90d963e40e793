#include "platform/kro_moviereader.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

static_assert(kro_moviereader::no_video_stream == AVERROR_STREAM_NOT_FOUND, "no video stream");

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

kro_movieframe::kro_movieframe() : frame(av_frame_alloc()) {}
kro_movieframe::~kro_movieframe() { av_frame_free(&frame); }
kro_movieframe::kro_movieframe(kro_movieframe &&other) noexcept : frame(other.frame) { other.frame = nullptr; }
kro_movieframe &kro_movieframe::operator=(kro_movieframe &&other) noexcept
{
    std::swap(frame, other.frame);
    return *this;
}
bool kro_movieframe::empty() const { return !frame || !frame->buf[0]; }

kro_moviepacket::kro_moviepacket() : packet(av_packet_alloc()) {}
kro_moviepacket::~kro_moviepacket() { av_packet_free(&packet); }
kro_moviepacket::kro_moviepacket(kro_moviepacket &&other) noexcept : packet(other.packet) { other.packet = nullptr; }
kro_moviepacket &kro_moviepacket::operator=(kro_moviepacket &&other) noexcept
{
    std::swap(packet, other.packet);
    return *this;
}
bool kro_moviepacket::empty() const { return !packet || packet->size <= 0; }

kro_picturescaler::kro_picturescaler(int width, int height, bool rgba_order, bool bottom_row_first)
    : width(width), height(height), rgba_order(rgba_order), bottom_row_first(bottom_row_first)
{
}

kro_picturescaler::~kro_picturescaler() { sws_freeContext(scaler); }

int kro_picturescaler::convert(const kro_movieframe &picture, uint8_t *destination)
{
    const AVFrame *frame = picture.frame;
    if (picture.empty() || !destination || width <= 0 || height <= 0)
        return AVERROR(EINVAL);
    // A stream may change its size midway; every picture is scaled to the
    // size the reader reported when it opened.
    bool full_range = frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source_format = plain_format_of(AVPixelFormat(frame->format), full_range);
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, source_format, width, height,
                                  rgba_order ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                  nullptr, nullptr);
    if (!scaler)
        return AVERROR(EINVAL);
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
    // The scaler's vector code writes whole groups of pixels and wants
    // aligned rows; pictures whose rows are not padded that way, or whose
    // destination is not aligned, go through a copy. Otherwise the rows are
    // written straight into place, upwards for bottom row first.
    const size_t row = size_t(width) * 4;
    const bool direct = row % scaled_alignment == 0 && reinterpret_cast<uintptr_t>(destination) % 16 == 0;
    const int stride = int(direct ? row : (row + scaled_alignment - 1) / scaled_alignment * scaled_alignment);
    uint8_t *target = destination;
    int target_stride = stride;
    if (!direct) {
        scaled.resize(size_t(stride) * size_t(height) + scaled_alignment);
        target = scaled.data();
    } else if (bottom_row_first) {
        target = destination + (size_t(height) - 1) * row;
        target_stride = -stride;
    }
    uint8_t *planes[4] = {target, nullptr, nullptr, nullptr};
    int strides[4] = {target_stride, 0, 0, 0};
    const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rows <= 0)
        return AVERROR(EINVAL);
    if (!direct)
        for (int y = 0; y < height; ++y)
            std::memcpy(destination + size_t(bottom_row_first ? height - 1 - y : y) * row,
                        target + size_t(y) * size_t(stride), row);
    return 0;
}

kro_packetdecoder::kro_packetdecoder(const kro_moviereader &reader)
{
    const AVCodecParameters *parameters = reader.stream_parameters();
    const AVCodec *decoder = parameters ? avcodec_find_decoder(parameters->codec_id) : nullptr;
    if (!decoder) {
        open_result = AVERROR_DECODER_NOT_FOUND;
        return;
    }
    codec = avcodec_alloc_context3(decoder);
    if (!codec) {
        open_result = AVERROR(ENOMEM);
        return;
    }
    open_result = avcodec_parameters_to_context(codec, parameters);
    if (open_result < 0)
        return;
    // The pictures are decoded on as many threads as there are decoders.
    codec->thread_count = 1;
    open_result = avcodec_open2(codec, decoder, nullptr);
    if (open_result > 0)
        open_result = 0;
}

kro_packetdecoder::~kro_packetdecoder() { avcodec_free_context(&codec); }

int kro_packetdecoder::decode(const kro_moviepacket &packet, kro_movieframe &picture)
{
    if (open_result != 0)
        return open_result;
    if (packet.empty() || !picture.frame)
        return AVERROR(EINVAL);
    av_frame_unref(picture.frame);
    int result = avcodec_send_packet(codec, packet.packet);
    if (result < 0)
        return result;
    result = avcodec_receive_frame(codec, picture.frame);
    // A key-frame picture without delay comes out of its own packet.
    return result == AVERROR(EAGAIN) ? AVERROR_INVALIDDATA : result;
}

kro_moviereader::kro_moviereader(const std::string &path) : path(path) {}

kro_moviereader::~kro_moviereader()
{
    close();
    delete scaler;
}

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
    // The first video stream in stream order; cover pictures are no video.
    stream_index = -1;
    for (unsigned i = 0; i < format->nb_streams && stream_index < 0; ++i) {
        const AVStream *candidate = format->streams[i];
        if (candidate->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC))
            stream_index = int(i);
    }
    if (stream_index < 0)
        return AVERROR_STREAM_NOT_FOUND;
    AVStream *stream = format->streams[stream_index];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return AVERROR_DECODER_NOT_FOUND;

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
    stated_frames = stream->nb_frames > 0 ? long(stream->nb_frames) : 0;
    const AVRational base = stream->time_base;
    units_per_second = base.num == 1 && base.den > 0 ? base.den : 1000;
    length_units = duration > 0 ? (base.num == 1 && base.den > 0 && stream->duration > 0
                                       ? stream->duration
                                       : av_rescale(duration, units_per_second, 1000))
                                : 0;
    next_index = 0;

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
    return receive_frame(want_picture, nullptr);
}

int kro_moviereader::next_frame(kro_movieframe &picture)
{
    if (!picture.frame)
        return AVERROR(ENOMEM);
    av_frame_unref(picture.frame);
    return receive_frame(false, picture.frame);
}

// The decoder's next frame: converted into the current picture, moved into
// `into`, or dropped.
int kro_moviereader::receive_frame(bool want_picture, AVFrame *into)
{
    if (!format)
        return AVERROR(EINVAL);
    for (;;) {
        int result = avcodec_receive_frame(codec, frame);
        if (result == 0) {
            ++next_index;
            has_picture = false;
            if (into) {
                av_frame_move_ref(into, frame);
                return 0;
            }
            if (!want_picture) {
                av_frame_unref(frame);
                return 0;
            }
            if (!scaler)
                scaler = new kro_picturescaler(picture_width, picture_height, false, false);
            pixels.resize(size_t(picture_width) * size_t(picture_height) * 4);
            kro_movieframe decoded;
            av_frame_move_ref(decoded.frame, frame);
            result = scaler->convert(decoded, pixels.data());
            if (result != 0)
                return result;
            has_picture = true;
            return 0;
        }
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

int kro_moviereader::decode_frame(long index, kro_movieframe &picture)
{
    if (!format)
        return AVERROR(EINVAL);
    if (index < 0)
        return AVERROR(EINVAL);
    if (index < next_index) {
        const int result = rewind_by_reopening();
        if (result != 0)
            return result;
    }
    while (next_index < index) {
        const int result = advance(false);
        if (result != 0)
            return result;
    }
    return next_frame(picture);
}

int kro_moviereader::read_packet(kro_moviepacket &out)
{
    if (!format)
        return AVERROR(EINVAL);
    if (!out.packet)
        return AVERROR(ENOMEM);
    av_packet_unref(out.packet);
    for (;;) {
        int result = av_read_frame(format, out.packet);
        if (result == AVERROR_EOF)
            return end_of_video;
        if (result < 0)
            return result;
        if (out.packet->stream_index == stream_index && out.packet->size > 0 &&
            !(out.packet->flags & AV_PKT_FLAG_DISCARD))
            return 0;
        av_packet_unref(out.packet);
    }
}

bool kro_moviereader::packet_is_key_frame(const kro_moviepacket &packet)
{
    return packet.packet && (packet.packet->flags & AV_PKT_FLAG_KEY);
}

const AVCodecParameters *kro_moviereader::stream_parameters() const
{
    if (!format || stream_index < 0)
        return nullptr;
    return format->streams[stream_index]->codecpar;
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
