// The network stream's encoder and frame source: picture sizes, key frames,
// durations, the decoded picture against the grabbed one, and hand-overs of
// any grab size while the stream runs.
#include "grabbers/FFMPEGEncoder.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "grabbers/Kroventis_GrabberSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// Sends pictures of known colours through the MPEG-2 encoder, decodes the result with libavcodec
// and checks size, timing and colour. A picture passes from red_over_blue() through hand() into
// the source, which scales it to the stream; deliver_next_frame() gives the encoded bytes, and
// decode() turns them back into planes to set against to_yuv(). The encoder is made before the
// source, which is built on it. The bit rate is 20 * 1024 * 1024.
constexpr int stream_bit_rate = 20971520;

// Red above blue, with a soft horizontal ramp so that the picture has detail.
std::vector<uint8_t> red_over_blue(int w, int h)
{
    std::vector<uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
            // Runs from 0 to 63 across the width, so 191 + ramp peaks at 254 and never overflows
            // the byte.
            const uint8_t ramp = uint8_t(x * 64 / w);
            // With an odd height the extra row is blue: of 129 rows, 64 are red and 65 blue.
            const bool top = y < h / 2;
            p[0] = top ? uint8_t(191 + ramp) : ramp;
            p[1] = ramp;
            p[2] = top ? ramp : uint8_t(191 + ramp);
            p[3] = 255;
        }
    return rgba;
}

// The picture as the decoder gives it, as YUV420P planes packed.
std::vector<uint8_t> decode(const std::vector<uint8_t> &bitstream, int &w, int &h)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Allocates the zeroed padding that libavcodec may read past the end of the data, which the
    // vector does not provide.
    av_new_packet(packet, int(bitstream.size()));
    std::memcpy(packet->data, bitstream.data(), bitstream.size());
    std::vector<uint8_t> out;
    EXPECT_EQ(avcodec_send_packet(c, packet), 0);
    // A null packet marks the end of the stream, so the decoder gives out a picture it would
    // otherwise hold back for reordering.
    avcodec_send_packet(c, nullptr);
    // If no picture comes out, the result is empty and w and h keep the caller's values.
    if (avcodec_receive_frame(c, frame) == 0) {
        w = frame->width;
        h = frame->height;
        // Alignment 1 leaves no gaps between rows: 256 x 256 gives 65536 + 2 * 16384 = 98304
        // bytes, and the tests find the V plane by that layout.
        out.resize(std::size_t(av_image_get_buffer_size(AVPixelFormat(frame->format), w, h, 1)));
        av_image_copy_to_buffer(out.data(), int(out.size()), frame->data, frame->linesize,
                                AVPixelFormat(frame->format), w, h, 1);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return out;
}

std::vector<uint8_t> to_yuv(const std::vector<uint8_t> &rgba, int w, int h)
{
    SwsContext *s = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr);
    std::vector<uint8_t> yuv(std::size_t(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1)));
    uint8_t *planes[4];
    int strides[4];
    // Only points the planes into yuv; sws_scale does the writing.
    av_image_fill_arrays(planes, strides, yuv.data(), AV_PIX_FMT_YUV420P, w, h, 1);
    const uint8_t *src[4] = {rgba.data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {w * 4, 0, 0, 0};
    sws_scale(s, src, src_stride, 0, h, planes, strides);
    sws_freeContext(s);
    return yuv;
}

// Both pictures must have the same size, since a's length bounds the loop over b. The 35 dB asked
// for below allows a mean squared error of about 20.5. Equal pictures would divide by zero, so
// they give 99.
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void hand(Kroventis_GrabberSource &source, const std::vector<uint8_t> &rgba, int w, int h)
{
    uint8_t *into = source.input_buffer(w, h);
    ASSERT_NE(into, nullptr);
    // Copies all of rgba, so w and h must be the size it was made with.
    std::memcpy(into, rgba.data(), rgba.size());
    source.hand_over();
}

}  // namespace

TEST(StreamEncoder, IntraPicturesOfFortyMillisecondsDecodeUprightAndClose)
{
    FFMPEGEncoder encoder("mpeg2video", 256, 256, stream_bit_rate);
    // 256 * 256 * 3 / 2 for YUV420P.
    EXPECT_EQ(encoder.picture_size(), 98304);
    EXPECT_EQ(encoder.frames_per_second(), 25);
    Kroventis_GrabberSource source(encoder);
    EXPECT_EQ(source.converted_size(), 98304);
    ASSERT_EQ(source.set_size(256, 256), 1);
    const std::vector<uint8_t> picture = red_over_blue(256, 256);
    hand(source, picture, 256, 256);
    kro_encoded_frame frame;
    // One hand-over serves four deliveries: the source repeats the last picture. Each is a key
    // frame lasting 1/25 s, so the last can be decoded alone.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(source.deliver_next_frame(frame));
        EXPECT_TRUE(frame.key_frame) << "picture " << i;
        EXPECT_EQ(frame.duration_us, 40000);
    }
    int w = 0, h = 0;
    const std::vector<uint8_t> decoded = decode(frame.bytes, w, h);
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 256);
    EXPECT_GE(psnr(decoded, to_yuv(picture, 256, 256)), 35.0);
    // The first row handed over is the top row: red has a high V (Cr) plane.
    const uint8_t *v_plane = decoded.data() + 256 * 256 + 128 * 128;
    EXPECT_GT(v_plane[0], 180);
    // The first sample of the lowest of 128 chroma rows, in the blue half, where V lies under its
    // neutral 128.
    EXPECT_LT(v_plane[127 * 128], 120);
}

TEST(StreamEncoder, SetUpFailuresThrowForTheirStreamOnly)
{
    const struct {
        const char *codec;
        int w, h;
        const char *message;
    } cases[] = {
        {"no_such_codec", 64, 64, "could not find video codec (no_such_codec)."},
        {"mpeg2video", 4096, 64, "invalid picture size 4096 x 64."},
        {"mpeg2video", 0, 64, "invalid picture size 0 x 64."},
    };
    for (const auto &c : cases) {
        try {
            FFMPEGEncoder bad(c.codec, c.w, c.h, stream_bit_rate);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << c.codec << " " << c.w;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // One pixel narrower than the refused 4096, which pins the limit.
    FFMPEGEncoder good("mpeg2video", 4095, 16, stream_bit_rate);
    std::vector<uint8_t> picture(std::size_t(good.picture_size()), 128), out;
    EXPECT_GT(good.encode_video(out, picture.data(), int(picture.size())), 0);
    // A picture of the wrong size is refused and counted.
    EXPECT_EQ(good.encode_video(out, picture.data(), 100), 0);
    EXPECT_EQ(good.failed_sends, 1);
}

TEST(StreamSource, GrabSizesChangingMidStreamAreScaledToTheStream)
{
    FFMPEGEncoder encoder("mpeg2video", 256, 256, stream_bit_rate);
    Kroventis_GrabberSource source(encoder);
    ASSERT_EQ(source.set_size(256, 256), 1);
    kro_encoded_frame frame;
    // Before any hand-over the stream sends black.
    ASSERT_TRUE(source.deliver_next_frame(frame));
    int w = 0, h = 0;
    // The first byte is the top left luma sample; black is about 16 in video range.
    EXPECT_LT(decode(frame.bytes, w, h)[0], 24);
    // Heights are edge / 2 + 1: 129, 257 and 51. At 0 nothing is handed over, so the picture from
    // 512 must still be delivered.
    for (int edge : {256, 512, 0, 100}) {
        if (edge == 0) {
            EXPECT_EQ(source.input_buffer(0, 0), nullptr);
        } else {
            hand(source, red_over_blue(edge, edge / 2 + 1), edge, edge / 2 + 1);
        }
        ASSERT_TRUE(source.deliver_next_frame(frame)) << edge;
        const std::vector<uint8_t> decoded = decode(frame.bytes, w, h);
        ASSERT_EQ(w, 256);
        const uint8_t *v_plane = decoded.data() + 256 * 256 + 128 * 128;
        EXPECT_GT(v_plane[0], 180) << edge;
        EXPECT_LT(v_plane[127 * 128], 120) << edge;
    }
}
