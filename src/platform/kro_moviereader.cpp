/*
 * Reads a movie file with the FFmpeg libraries and hands out packets, decoded pictures and 16-bit
 * sound. After open(), a caller either walks frames by number (advance, next_frame, decode_frame),
 * takes undecoded packets for a kro_packetdecoder, or plays with decode_video, decode_audio and
 * the seeks. The decoding paths of the reader meet in next_frame_of, which takes its packets from
 * pull_packet; that one parks packets of the other stream in a queue. kro_picturescaler turns
 * pictures into four-byte pixels. Results are 0, end_of_video or an error code.
 */
#include "platform/kro_moviereader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/kro_clock.h"

// open() can return the library's own code for a file without pictures, so the constant that
// callers compare with has to equal it.
static_assert(kro_moviereader::no_video_stream == AVERROR_STREAM_NOT_FOUND, "no video stream");

namespace {

// The colour matrix of a frame as swscale names it; unknown matrices are
// taken as the decoder library's own default (BT.601), as its tools do. The
// field is read as the number the file put there: a damaged file can hold a
// value that is none of the enumeration's.
int sws_colorspace_of(const AVFrame &frame)
{
    int space = 0;
    static_assert(sizeof frame.colorspace == sizeof space, "the colour space is an int");
    std::memcpy(&space, &frame.colorspace, sizeof space);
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
    // full_range is raised here but not lowered, so a range the caller has already found in the
    // frame survives. YUVJ420P gives YUV420P with full_range true; plain YUV420P comes back with
    // the flag as it was.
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

// The object owns its AVFrame, which is null after a failed allocation or after being moved from;
// the methods that receive a picture test for that.
kro_movieframe::kro_movieframe() : frame(av_frame_alloc()) {}
kro_movieframe::~kro_movieframe() { av_frame_free(&frame); }
kro_movieframe::kro_movieframe(kro_movieframe &&other) noexcept : frame(other.frame) { other.frame = nullptr; }
kro_movieframe &kro_movieframe::operator=(kro_movieframe &&other) noexcept
{
    // The old frame goes to the other object, which frees it when it is destroyed.
    std::swap(frame, other.frame);
    return *this;
}
// A frame without a first buffer holds no picture, as after allocation or release().
bool kro_movieframe::empty() const { return !frame || !frame->buf[0]; }
void kro_movieframe::release()
{
    // Drops the reference to the pixels but keeps the AVFrame itself for the next picture.
    if (frame)
        av_frame_unref(frame);
}

// Ownership works as in kro_movieframe: one AVPacket, null after a move, swapped on assignment.
kro_moviepacket::kro_moviepacket() : packet(av_packet_alloc()) {}
kro_moviepacket::~kro_moviepacket() { av_packet_free(&packet); }
kro_moviepacket::kro_moviepacket(kro_moviepacket &&other) noexcept : packet(other.packet) { other.packet = nullptr; }
kro_moviepacket &kro_moviepacket::operator=(kro_moviepacket &&other) noexcept
{
    std::swap(packet, other.packet);
    return *this;
}
// A packet without payload counts as empty, so the packet decoder refuses it. It matters because
// libavcodec takes an empty packet as the signal to drain.
bool kro_moviepacket::empty() const { return !packet || packet->size <= 0; }
void kro_moviepacket::release()
{
    if (packet)
        av_packet_unref(packet);
}

kro_picturescaler::kro_picturescaler(int width, int height, bool rgba_order, bool bottom_row_first)
    : width(width), height(height), rgba_order(rgba_order), bottom_row_first(bottom_row_first)
{
}

kro_picturescaler::~kro_picturescaler() { sws_freeContext(scaler); }

// Scales one picture into width x height pixels of four bytes without gaps between rows, so
// destination must hold width * height * 4 bytes. The scaler and the side buffer are kept between
// calls, so one object must not convert on two threads at once.
int kro_picturescaler::convert(const kro_movieframe &picture, uint8_t *destination)
{
    const AVFrame *frame = picture.frame;
    if (picture.empty() || !destination || width <= 0 || height <= 0)
        return AVERROR(EINVAL);
    // A stream may change its size midway; every picture is scaled to the
    // size the reader reported when it opened.
    int range = 0;
    static_assert(sizeof frame->color_range == sizeof range, "the colour range is an int");
    std::memcpy(&range, &frame->color_range, sizeof range);
    bool full_range = range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source_format = plain_format_of(AVPixelFormat(frame->format), full_range);
    // Gives back the same scaler while size and formats stay the same, and otherwise frees it and
    // makes a new one. The result must replace the old pointer even when it is null.
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, source_format, width, height,
                                  rgba_order ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                  nullptr, nullptr);
    if (!scaler)
        return AVERROR(EINVAL);
    int *inv_table = nullptr, *table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    // When the scaler does not give its colour details, the conversion goes on with its defaults.
    if (sws_getColorspaceDetails(scaler, &inv_table, &src_range, &table, &dst_range, &brightness,
                                 &contrast, &saturation) >= 0) {
        const int *coefficients = sws_getCoefficients(sws_colorspace_of(*frame));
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
    // Rounds the row up to a multiple of the alignment. If that were 32, a width of 30 would give
    // rows of 120 bytes and a stride of 128.
    const int stride = int(direct ? row : (row + scaled_alignment - 1) / scaled_alignment * scaled_alignment);
    uint8_t *target = destination;
    int target_stride = stride;
    if (!direct) {
        // The extra bytes at the end give the scaler room to write past the last row.
        scaled.resize(size_t(stride) * size_t(height) + scaled_alignment);
        target = scaled.data();
    } else if (bottom_row_first) {
        // Starts at the last row and steps back. With 3 rows of 64 bytes the picture's rows land
        // at offsets 128, 64 and 0.
        target = destination + (size_t(height) - 1) * row;
        target_stride = -stride;
    }
    uint8_t *planes[4] = {target, nullptr, nullptr, nullptr};
    int strides[4] = {target_stride, 0, 0, 0};
    const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rows <= 0)
        return AVERROR(EINVAL);
    // Drops the padding of each row and does the flip that the direct path gets from its negative
    // stride: of 3 rows, row 0 goes to place 2 and row 2 to place 0.
    if (!direct)
        for (int y = 0; y < height; ++y)
            std::memcpy(destination + size_t(bottom_row_first ? height - 1 - y : y) * row,
                        target + size_t(y) * size_t(stride), row);
    return 0;
}

// Sets up a decoder from the reader's stream parameters, which are copied, so the reader is not
// needed after this. The reader must be open with a picture stream at this point. A failure is
// kept in open_result, and decode() returns it on each call.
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
    // decode() takes anything but 0 as a failure, so a positive success value is made 0.
    if (open_result > 0)
        open_result = 0;
}

kro_packetdecoder::~kro_packetdecoder() { avcodec_free_context(&codec); }

// Decodes a packet that stands alone: one packet in, one picture out. Packets that depend on
// earlier ones need those to be sent to the same decoder first.
int kro_packetdecoder::decode(const kro_moviepacket &packet, kro_movieframe &picture)
{
    if (open_result != 0)
        return open_result;
    if (packet.empty() || !picture.frame)
        return AVERROR(EINVAL);
    // The old picture goes before decoding, so a failure from here on does not leave it behind as
    // if it were the new one.
    av_frame_unref(picture.frame);
    int result = avcodec_send_packet(codec, packet.packet);
    if (result < 0)
        return result;
    result = avcodec_receive_frame(codec, picture.frame);
    // A key-frame picture without delay comes out of its own packet.
    return result == AVERROR(EAGAIN) ? AVERROR_INVALIDDATA : result;
}

// Only notes the path and the mode; the file is not touched until open().
kro_moviereader::kro_moviereader(const std::string &path, mode how) : how(how), path(path) {}

kro_moviereader::~kro_moviereader()
{
    close();
    // close() leaves the scaler alone, so it lives through a rewind, which insists on an unchanged
    // picture size.
    delete scaler;
}

// The log level belongs to the library and so holds for the whole process.
void kro_moviereader::initialise_library() { av_log_set_level(AV_LOG_ERROR); }

int kro_moviereader::open()
{
    // In playback mode a second open() keeps the position; in another mode it starts the file
    // over.
    if (how == mode::playback && is_open())
        return 0;
    close();
    picture_width = picture_height = 0;
    rate = 0;
    duration = 0;
    // When there is no picture stream, open_stream() returns with the file still open, so the
    // sound can be looked for below.
    int result = open_stream();
    if (how == mode::playback && (result == 0 || result == AVERROR_STREAM_NOT_FOUND)) {
        // A file with sound only plays too; a broken sound stream leaves a
        // movie without sound.
        const int audio = open_audio_stream();
        // open_audio_stream() also returns 0 for a file without sound, so the index has to be
        // tested too. If neither stream exists, the missing picture stream stays the result.
        if (result != 0 && audio == 0 && audio_index >= 0) {
            stream_index = -1;
            picture_width = picture_height = 0;
            rate = 0;
            result = 0;
            // The container counts in microseconds: 2500000 / 1000 gives 2500 ms.
            if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
                duration = format->duration / (AV_TIME_BASE / 1000);
            // open_stream() returned before it made these two.
            frame = frame ? frame : av_frame_alloc();
            packet = packet ? packet : av_packet_alloc();
            if (!frame || !packet)
                result = AVERROR(ENOMEM);
        }
        if (result == 0 && !current)
            current = av_frame_alloc();
    }
    // A failed open leaves the reader closed, with nothing half set up.
    if (result != 0)
        close();
    return result;
}

// Opens the decoder and the resampler of the best sound stream. Returns 0 with audio_index at -1
// when the file has no sound; on an error the index stays at -1 as well, and the picture side is
// not touched.
int kro_moviereader::open_audio_stream()
{
    audio_index = -1;
    const int found = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (found < 0)
        return found == AVERROR_STREAM_NOT_FOUND ? 0 : found;
    const AVStream *stream = format->streams[found];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return AVERROR_DECODER_NOT_FOUND;
    audio_codec = avcodec_alloc_context3(decoder);
    if (!audio_codec)
        return AVERROR(ENOMEM);
    int result = avcodec_parameters_to_context(audio_codec, stream->codecpar);
    if (result >= 0)
        result = avcodec_open2(audio_codec, decoder, nullptr);
    const int channels = audio_codec->ch_layout.nb_channels;
    // Rates and channel counts outside what any sound device plays are damage.
    if (result >= 0 && (channels <= 0 || audio_codec->sample_rate < 1000 || audio_codec->sample_rate > 384000))
        result = AVERROR_INVALIDDATA;
    if (result < 0) {
        avcodec_free_context(&audio_codec);
        return result;
    }
    sample_rate = audio_codec->sample_rate;
    // More channels than the maximum are mixed down by the resampler; fewer are kept as they are.
    out_channels = std::min(channels, max_audio_channels);
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, out_channels);
    // The rate is the same on both sides, so the resampler changes just the sample format and the
    // channel count.
    result = swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_S16, sample_rate, &audio_codec->ch_layout,
                                 audio_codec->sample_fmt, sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out_layout);
    if (result >= 0)
        result = swr_init(resampler);
    audio_frame = av_frame_alloc();
    if (result < 0 || !audio_frame) {
        swr_free(&resampler);
        avcodec_free_context(&audio_codec);
        av_frame_free(&audio_frame);
        return result < 0 ? result : AVERROR(ENOMEM);
    }
    // Set last, because an index of 0 or more tells the other methods that decoder, resampler and
    // frame are ready.
    audio_index = found;
    audio_clock = 0;
    return 0;
}

// Opens the file and the decoder of its picture stream, and works out size, rate and length. A
// failure after the file is open leaves the parts made so far in place; open() and
// rewind_by_reopening() clear them with close().
int kro_moviereader::open_stream()
{
    int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        // The library has already freed the context on this path.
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
    // Each decoding thread holds pictures of its own: as many as a movie of
    // this size needs to decode in time (one up to 1080p, which one core
    // decodes several times over, more for larger), not one per processor
    // for every movie that plays.
    const double pixels = double(stream->codecpar->width) * double(stream->codecpar->height);
    // 3840 x 2160 is four times 1920 x 1080 and asks for 4 threads, 2560 x 1440 is 1.78 times and
    // asks for 2. The next line limits that to 8 and to the processor count; the inner max keeps
    // the upper bound at 1 or more, as clamp needs.
    const int enough = int(std::ceil(pixels / (1920.0 * 1080.0)));
    codec->thread_count = std::clamp(enough, 1, std::max(1, std::min(8, kro_processor_count())));
    result = avcodec_open2(codec, decoder, nullptr);
    if (result < 0)
        return result;

    // Checked before a buffer is sized from these numbers. The product is taken in 64 bits so that
    // it cannot overflow before it is compared.
    if (codec->width <= 0 || codec->height <= 0 || codec->width > max_edge || codec->height > max_edge ||
        int64_t(codec->width) * codec->height > max_pixels)
        return AVERROR_INVALIDDATA;
    picture_width = codec->width;
    picture_height = codec->height;

    AVRational guessed = av_guess_frame_rate(format, stream, nullptr);
    // A rate of 0 means unknown; the time code then uses fixed steps instead of dividing by it.
    rate = guessed.num > 0 && guessed.den > 0 ? av_q2d(guessed) : 0.0;
    // The stream's own length comes first, then the container's. A stream length of 180000 in
    // units of 1/90000 s gives 2000 ms.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        duration = format->duration / (AV_TIME_BASE / 1000);
    else
        duration = 0;
    // 0 when the file does not state a frame count.
    stated_frames = stream->nb_frames > 0 ? long(stream->nb_frames) : 0;
    const AVRational base = stream->time_base;
    // A time base of 1/90000 gives 90000 units a second. One such as 1001/30000 has no whole
    // number of units, so milliseconds are used.
    units_per_second = base.num == 1 && base.den > 0 ? base.den : 1000;
    // The exact stream length is taken when its unit is the one chosen above; otherwise the
    // milliseconds are converted: 2000 ms at 90000 units a second become 180000.
    length_units = duration > 0 ? (base.num == 1 && base.den > 0 && stream->duration > 0
                                       ? stream->duration
                                       : av_rescale(duration, units_per_second, 1000))
                                : 0;
    // The number of the frame the decoder gives next; decode_frame() relies on it to tell whether
    // it has to go back.
    next_index = 0;

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet)
        return AVERROR(ENOMEM);
    input_ended = false;
    has_picture = false;
    return 0;
}

// Works on a reader that is closed or only partly opened, since the free functions accept null and
// reset the pointers they are given. Size, rate and length keep their last values; open() clears
// them.
void kro_moviereader::close()
{
    clear_packet_queues();
    av_frame_free(&current);
    av_frame_free(&audio_frame);
    avcodec_free_context(&audio_codec);
    swr_free(&resampler);
    sws_freeContext(plane_converter);
    plane_converter = nullptr;
    audio_index = -1;
    sample_rate = out_channels = 0;
    audio_out_bytes = 0;
    held = bgra_ready = video_drained = audio_drained = false;
    current_index = 0;
    current_time = audio_clock = 0;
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

// Hands over the decoder's own frame in its own format and size, without converting it. At the end
// or on an error the picture is left empty.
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
    int result = next_frame_of(codec, frame, stream_index, input_ended);
    if (result != 0)
        return result;
    // Counted as soon as it is decoded, even if it is dropped or its conversion fails, so the
    // number stays in step with the decoder.
    ++next_index;
    has_picture = false;
    if (into) {
        // Moves the references without copying pixels, and leaves frame blank for the next decode.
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
    // The temporary owner releases the decoder's buffers on both ways out.
    av_frame_move_ref(decoded.frame, frame);
    result = scaler->convert(decoded, pixels.data());
    if (result != 0)
        return result;
    has_picture = true;
    return 0;
}

int kro_moviereader::decode_frame(long index, kro_movieframe &picture)
{
    if (!format)
        return AVERROR(EINVAL);
    if (index < 0)
        return AVERROR(EINVAL);
    // Frames before next_index are gone, so going back starts from the first one. With next_index
    // at 10, a request for 4 reopens the file, drops frames 0 to 3 and returns frame 4; a request
    // for 12 drops 10 and 11. Going back therefore costs more the higher the index is.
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

// Reads straight from the file, past the queues and the decoder. Packets taken here are not seen
// by the decoding methods, so the two uses do not mix on one open reader.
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
        // Packets of other streams, empty ones and those marked to be discarded are passed over.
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
    // The result belongs to the open file and is gone after close().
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
    // Noted before the file is opened again, since open_stream() sets both anew. The file on disk
    // may have been replaced in between; a different size is refused because the scaler and the
    // pixel buffer were made for the old one.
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
    // end_of_video is the reader's own result and is answered above, before the library is asked
    // for its text.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "Unknown decoder error " + std::to_string(code);
    return text;
}

// --- playback

void kro_moviereader::clear_packet_queues()
{
    // The queues own their packets, so these are freed before the lists are emptied.
    for (AVPacket *p : video_queue)
        av_packet_free(&p);
    for (AVPacket *p : audio_queue)
        av_packet_free(&p);
    video_queue.clear();
    audio_queue.clear();
}

// Gives the next packet of one stream, from its queue first and then from the file. Pictures and
// sound share one file position, so packets of the other stream met on the way are parked for it.
// The caller owns the packet it gets and must free it; out is null on an error or at the end.
int kro_moviereader::pull_packet(int index, AVPacket *&out)
{
    out = nullptr;
    std::vector<AVPacket *> &mine = index == stream_index ? video_queue : audio_queue;
    if (!mine.empty()) {
        out = mine.front();
        mine.erase(mine.begin());
        return 0;
    }
    for (;;) {
        AVPacket *p = av_packet_alloc();
        if (!p)
            return AVERROR(ENOMEM);
        const int result = av_read_frame(format, p);
        if (result < 0) {
            av_packet_free(&p);
            return result == AVERROR_EOF ? end_of_video : result;
        }
        if (p->stream_index == index) {
            out = p;
            return 0;
        }
        // Without a second open stream this is -1, and the other packets are dropped.
        const int other = index == stream_index ? audio_index : stream_index;
        if (other < 0 || p->stream_index != other) {
            av_packet_free(&p);
            continue;
        }
        std::vector<AVPacket *> &theirs = other == stream_index ? video_queue : audio_queue;
        // The limit keeps memory bounded when one side is not being read, such as a movie played
        // without taking its sound. The oldest packet goes, so that side later resumes with a gap.
        if (theirs.size() >= max_held_packets) {
            av_packet_free(&theirs.front());
            theirs.erase(theirs.begin());
        }
        theirs.push_back(p);
    }
}

// The packet's time in seconds from the start of its stream, or -1 without a timestamp. With units
// of 1/48000 s, a timestamp of 96000 and a stream start of 48000 give 1.0.
double kro_moviereader::packet_seconds(const AVPacket *p, int index) const
{
    const AVStream *stream = format->streams[index];
    int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (ts == AV_NOPTS_VALUE)
        return -1;
    if (stream->start_time != AV_NOPTS_VALUE)
        ts -= stream->start_time;
    return double(ts) * av_q2d(stream->time_base);
}

void kro_moviereader::note_picture_time()
{
    const AVStream *stream = format->streams[stream_index];
    int64_t ts = current->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) {
        // Without a timestamp the picture is placed one frame after the last one, or 0.04 s when
        // the rate is unknown.
        current_time += rate > 0 ? 1.0 / rate : 0.04;
    } else {
        if (stream->start_time != AV_NOPTS_VALUE)
            ts -= stream->start_time;
        current_time = double(ts) * av_q2d(stream->time_base);
    }
    // The index follows from the time and is not counted, so it stays right after seeks and
    // skipped pictures: 2.0 s at 25 frames a second is 50. With an unknown rate it is 0.
    current_index = long(std::llround(current_time * rate));
    // The converted pixels belong to the picture before this one.
    bgra_ready = false;
}

int kro_moviereader::decode_video()
{
    if (!format || stream_index < 0 || !current)
        return AVERROR(EINVAL);
    // seek_ms() has already decoded the picture it was looking for; it is given out once, with its
    // time already noted.
    if (held) {
        held = false;
        return 0;
    }
    const int result = next_frame_of(codec, frame, stream_index, video_drained);
    if (result != 0)
        return result;
    // The old picture is let go only once a new one is there, so at the end of the movie the last
    // one can still be shown.
    av_frame_unref(current);
    av_frame_move_ref(current, frame);
    note_picture_time();
    return 0;
}

// Lets a late player catch up: the decoder leaves out pictures that no other picture is built
// from, so the rest still decode correctly. The setting holds until it is changed back or the
// decoder is closed.
void kro_moviereader::skip_nonreference_pictures(bool skip)
{
    if (codec)
        codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

// Decodes one block of sound into audio_out as interleaved 16-bit samples. Afterwards audio_clock
// is the time at which that block ends, not the time at which it starts.
int kro_moviereader::decode_audio()
{
    if (!format || audio_index < 0)
        return AVERROR(EINVAL);
    const int result = next_frame_of(audio_codec, audio_frame, audio_index, audio_drained);
    if (result != 0)
        return result;
    const AVStream *stream = format->streams[audio_index];
    int64_t ts = audio_frame->best_effort_timestamp;
    // A timestamp sets the clock afresh; without one it runs on from the end of the last block.
    if (ts != AV_NOPTS_VALUE) {
        if (stream->start_time != AV_NOPTS_VALUE)
            ts -= stream->start_time;
        audio_clock = double(ts) * av_q2d(stream->time_base);
    }
    const int samples = audio_frame->nb_samples;
    // An upper bound that includes samples the resampler still holds. The buffer can thus be
    // larger than what is written, and audio_out_bytes tells how much of it counts.
    const int room = swr_get_out_samples(resampler, samples);
    audio_out.resize(size_t(std::max(room, 0)) * size_t(out_channels) * 2);
    uint8_t *target = audio_out.data();
    const int n = room > 0 ? swr_convert(resampler, &target, room,
                                         const_cast<const uint8_t **>(audio_frame->extended_data), samples)
                           : 0;
    av_frame_unref(audio_frame);
    if (n < 0)
        return n;
    // 1024 samples of 2 channels at 2 bytes each make 4096 bytes.
    audio_out_bytes = size_t(n) * size_t(out_channels) * 2;
    // 1024 samples at 48000 a second move the clock on by about 0.0213 s.
    audio_clock += double(samples) / double(sample_rate);
    return 0;
}

// The next frame of one stream's decoder: packets of that stream are fed
// until it gives one, and once the file has none left the decoder is
// drained. A damaged packet is skipped.
int kro_moviereader::next_frame_of(AVCodecContext *decoder, AVFrame *into, int index, bool &drained)
{
    for (;;) {
        // The decoder is asked before it is fed, because one packet can yield several frames.
        int result = avcodec_receive_frame(decoder, into);
        if (result == 0)
            return 0;
        if (result == AVERROR_EOF)
            return end_of_video;
        if (result != AVERROR(EAGAIN))
            return result;
        AVPacket *p = nullptr;
        result = pull_packet(index, p);
        if (result == end_of_video) {
            // The null packet must be sent once per run: it makes the decoder give out the frames
            // it was holding back, and then report its end. Code that flushes the decoder has to
            // clear this flag too, or the next end of file would skip the draining.
            if (drained)
                return end_of_video;
            drained = true;
            result = avcodec_send_packet(decoder, nullptr);
            if (result < 0 && result != AVERROR_EOF)
                return result;
            continue;
        }
        if (result != 0)
            return result;
        result = avcodec_send_packet(decoder, p);
        // The decoder keeps a reference of its own, so the packet is freed whatever the result
        // was.
        av_packet_free(&p);
        if (result < 0 && result != AVERROR_INVALIDDATA)
            return result;
    }
}

// Converts the current picture when it is first asked for and keeps the result until the next
// picture. The pointer is into the reader's own buffer, top row first, and its contents are
// replaced by a later conversion.
const uint8_t *kro_moviereader::picture_bgra()
{
    if (!current || current->buf[0] == nullptr)
        return nullptr;
    if (!bgra_ready) {
        if (!scaler)
            scaler = new kro_picturescaler(picture_width, picture_height, false, false);
        pixels.resize(size_t(picture_width) * size_t(picture_height) * 4);
        kro_movieframe view;
        // Takes a second reference instead of moving the frame, because current must stay for
        // further calls and for copy_yuv420().
        if (av_frame_ref(view.frame, current) < 0 || scaler->convert(view, pixels.data()) != 0)
            return nullptr;
        bgra_ready = true;
    }
    return pixels.data();
}

int kro_moviereader::copy_yuv420(uint8_t *y, uint8_t *u, uint8_t *v)
{
    if (!current || current->buf[0] == nullptr || !y || !u || !v)
        return AVERROR(EINVAL);
    const int w = picture_width, h = picture_height;
    // The destination planes have no padding: a 7 x 5 picture needs 35 bytes for y and 3 x 3 = 9
    // each for u and v.
    const int cw = w / 2, ch = (h + 1) / 2;
    const AVFrame *source = current;
    AVFrame *converted = nullptr;
    // Pictures that are not planar 4:2:0 at the opened size go through the
    // scaler first.
    if ((current->format != AV_PIX_FMT_YUV420P && current->format != AV_PIX_FMT_YUVJ420P) || current->width != w ||
        current->height != h) {
        plane_converter = sws_getCachedContext(plane_converter, current->width, current->height,
                                               AVPixelFormat(current->format), w, h, AV_PIX_FMT_YUV420P,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr);
        converted = av_frame_alloc();
        if (!plane_converter || !converted) {
            av_frame_free(&converted);
            return AVERROR(EINVAL);
        }
        converted->format = AV_PIX_FMT_YUV420P;
        converted->width = w;
        converted->height = h;
        if (av_frame_get_buffer(converted, 0) < 0 ||
            sws_scale(plane_converter, current->data, current->linesize, 0, current->height, converted->data,
                      converted->linesize) <= 0) {
            av_frame_free(&converted);
            return AVERROR(EINVAL);
        }
        source = converted;
    }
    // Copied row by row, since the source rows can be longer than the picture is wide.
    for (int row = 0; row < h; ++row)
        std::memcpy(y + size_t(row) * size_t(w), source->data[0] + size_t(row) * size_t(source->linesize[0]),
                    size_t(w));
    for (int row = 0; row < ch; ++row) {
        std::memcpy(u + size_t(row) * size_t(cw), source->data[1] + size_t(row) * size_t(source->linesize[1]),
                    size_t(cw));
        std::memcpy(v + size_t(row) * size_t(cw), source->data[2] + size_t(row) * size_t(source->linesize[2]),
                    size_t(cw));
    }
    // Null when no conversion was needed; freeing it then does nothing.
    av_frame_free(&converted);
    return 0;
}

int64_t kro_moviereader::current_ms() const
{
    // For sound alone the position is the end of the last decoded block.
    return int64_t(std::llround((stream_index >= 0 ? current_time : audio_clock) * 1000.0));
}

// Moves both streams to a time. The file goes to a key frame at or before it, the decoders are
// emptied, and pictures are decoded up to the one wanted, which is held for decode_video(). Sound
// packets met on the way wait in their queue.
int kro_moviereader::seek_ms(int64_t ms)
{
    if (!format)
        return AVERROR(EINVAL);
    ms = std::max<int64_t>(ms, 0);
    const int primary = stream_index >= 0 ? stream_index : audio_index;
    if (primary < 0)
        return AVERROR(EINVAL);
    const AVStream *stream = format->streams[primary];
    int64_t ts = av_rescale_q(ms, AVRational{1, 1000}, stream->time_base);
    // File timestamps include the stream's start, which the time calculations elsewhere subtract.
    if (stream->start_time != AV_NOPTS_VALUE)
        ts += stream->start_time;
    int result = av_seek_frame(format, primary, ts, AVSEEK_FLAG_BACKWARD);
    // Some files cannot seek by this stream. The second try uses the container's clock in
    // microseconds, 2000 ms being 2000000, and accepts a place that is not a key frame.
    if (result < 0)
        result = av_seek_frame(format, -1, ms * (AV_TIME_BASE / 1000), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (result < 0)
        return result;
    // Queued packets and frames inside the decoders still belong to the old place, so they go once
    // the seek has worked. If both tries fail, they are left as they were.
    clear_packet_queues();
    if (codec)
        avcodec_flush_buffers(codec);
    if (audio_codec)
        avcodec_flush_buffers(audio_codec);
    // Initialising it again drops the samples it was still holding.
    if (resampler)
        swr_init(resampler);
    video_drained = audio_drained = false;
    held = false;
    audio_out_bytes = 0;
    const double target = double(ms) / 1000.0;
    audio_clock = target;
    if (stream_index < 0)
        return 0;
    // Decode up to the first picture at or after the time (half a frame's
    // leeway for rounded times) and hold it for the next decode.
    const double leeway = rate > 0 ? 0.5 / rate : 0.02;
    // The starting point for pictures that carry no timestamp; the others replace it with their
    // own time.
    current_time = target;
    current_index = long(std::llround(target * rate));
    for (;;) {
        result = decode_video();
        if (result == end_of_video) {
            // A time past the end is no error: the last picture is held, if there is one.
            held = current->buf[0] != nullptr;
            return 0;
        }
        if (result != 0)
            return result;
        if (current_time + leeway >= target) {
            held = true;
            break;
        }
    }
    // The queued sound begins near the key frame, which can be well before the target; the clock
    // tells where it really starts, and skip_audio_to() can drop the surplus.
    if (!audio_queue.empty()) {
        const double first = packet_seconds(audio_queue.front(), audio_index);
        if (first >= 0)
            audio_clock = first;
    }
    return 0;
}

// Drops sound packets that end at or before the time, without decoding them. Picture packets met
// on the way go to their own queue.
int kro_moviereader::skip_audio_to(int64_t ms)
{
    if (!format || audio_index < 0)
        return AVERROR(EINVAL);
    const double target = double(ms) / 1000.0;
    for (;;) {
        AVPacket *p = nullptr;
        const int result = pull_packet(audio_index, p);
        if (result != 0)
            return result;
        const double at = packet_seconds(p, audio_index);
        const double length = double(p->duration) * av_q2d(format->streams[audio_index]->time_base);
        // For a target of 1.0 s, a packet from 0.97 to 0.99 is dropped; the next one, up to 1.01,
        // goes back to the head of the queue, and the clock becomes 0.99. A packet without a
        // timestamp cannot be placed and is kept.
        if (at < 0 || at + length > target) {
            audio_queue.insert(audio_queue.begin(), p);
            if (at >= 0)
                audio_clock = at;
            return 0;
        }
        av_packet_free(&p);
    }
}

int kro_moviereader::reposition_audio(int64_t ms)
{
    if (!format || audio_index < 0)
        return AVERROR(EINVAL);
    // With sound alone nothing else depends on the file position, so a real seek is possible.
    if (stream_index < 0)
        return seek_ms(ms);
    // With a picture stream the file position belongs to the pictures: the
    // sound starts afresh from what the file gives next.
    for (AVPacket *p : audio_queue)
        av_packet_free(&p);
    audio_queue.clear();
    avcodec_flush_buffers(audio_codec);
    audio_drained = false;
    // A provisional value: the next decoded block with a timestamp sets the clock to its own time.
    audio_clock = double(std::max<int64_t>(ms, 0)) / 1000.0;
    return 0;
}

kro_codecfacts kro_moviereader::codec_facts() const
{
    kro_codecfacts facts;
    if (codec && stream_index >= 0) {
        facts.video_codec = codec->codec && codec->codec->long_name ? codec->codec->long_name : "";
        const AVCodecParameters *par = format->streams[stream_index]->codecpar;
        // The file's 64-bit rate is capped to fit an int: 3000000000 is reported as 2147483647.
        facts.video_bitrate = int(std::min<int64_t>(par->bit_rate, INT32_MAX));
        facts.pixel_format = par->format;
        static const struct {
            AVPixelFormat format;
            const char *name;
        } names[] = {
            {AV_PIX_FMT_YUV420P, "YUV420p"}, {AV_PIX_FMT_YUYV422, "YUYV422"},     {AV_PIX_FMT_RGB24, "RGB24"},
            {AV_PIX_FMT_YUV422P, "YUV422p"}, {AV_PIX_FMT_YUV444P, "YUV444p"},     {AV_PIX_FMT_YUV410P, "YUV410p"},
            {AV_PIX_FMT_YUV411P, "YUV411p"}, {AV_PIX_FMT_UYVY422, "UYVY422"},     {AV_PIX_FMT_UYYVYY411, "UYYVYY411"},
            {AV_PIX_FMT_YUV440P, "YUV440p"},
        };
        // A format outside the table leaves the name at its default; the number in pixel_format
        // still tells which one it is.
        for (const auto &entry : names)
            if (par->format == entry.format)
                facts.pixel_format_name = entry.name;
        facts.planar_yuv420 = par->format == AV_PIX_FMT_YUV420P;
        facts.bits_per_coded_sample = par->bits_per_coded_sample;
    }
    if (audio_codec && audio_index >= 0) {
        facts.audio_codec = audio_codec->codec && audio_codec->codec->long_name ? audio_codec->codec->long_name : "";
        const AVCodecParameters *par = format->streams[audio_index]->codecpar;
        // The count the file states, which can be higher than out_channels, the number
        // decode_audio() delivers.
        facts.audio_channels = par->ch_layout.nb_channels;
        facts.audio_samplerate = par->sample_rate;
        facts.audio_bitrate = int(std::min<int64_t>(par->bit_rate, INT32_MAX));
    }
    return facts;
}
