// The network grabber's frame: its read-back handed to its running stream
// (sent to loopback here), whose RTP pictures decode upright, and its
// tooltip naming the stream's URL once announced.
#include "grabbers/kro_keystone2grabber_ipsink.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "grabbers/kro_rtspserver.h"
#include "kro_test_support.h"
#include "kro_test_udp.h"
#include "kro_widget_fixture.h"
#include "media/kro_globalmediacache.h"
#include "platform/kro_udp.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr long loopback = 0x7F000001;

// One whole MPEG picture from the RTP packets (RFC 2250: the payload after
// the 12-byte RTP header and the 4-byte video header, 4 more with the
// MPEG-2 extension; the marker bit ends a picture). Empty on time-out.
std::string next_picture(kro_udp_receiver &socket)
{
    std::string picture;
    bool started = false;
    for (;;) {
        const std::string packet = kro_test::next_datagram(socket, 30);
        if (packet.size() < 16)
            return {};
        const std::size_t header = 16 + ((uint8_t(packet[12]) & 0x04) ? 4 : 0);
        const bool marker = (uint8_t(packet[1]) & 0x80) != 0;
        if (started)
            picture.append(packet, header, std::string::npos);
        if (marker && started)
            return picture;
        started = started || marker;  // the next packet begins a picture
    }
}

// The top left and bottom left pixels' V (Cr) values of the decoded picture.
bool decode_corners(const std::string &bitstream, int &top_v, int &bottom_v)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    bool decoded = false;
    if (avcodec_open2(c, codec, nullptr) == 0 && av_new_packet(packet, int(bitstream.size())) == 0) {
        std::copy(bitstream.begin(), bitstream.end(), packet->data);
        avcodec_send_packet(c, packet);
        avcodec_send_packet(c, nullptr);
        if (avcodec_receive_frame(c, frame) == 0) {
            top_v = frame->data[2][0];
            bottom_v = frame->data[2][std::size_t(frame->linesize[2]) * std::size_t(frame->height / 2 - 1)];
            decoded = true;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return decoded;
}

class GlNetworkGrabber : public with_gl_context<widget_test, 64, 64> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test, 64, 64>::SetUp();
        reset_canvas_state();
        // Rows from the bottom: red below, blue above.
        std::vector<unsigned char> texels(16 * 16 * 4);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                unsigned char *p = &texels[std::size_t(y * 16 + x) * 4];
                p[0] = y < 8 ? 255 : 0;
                p[2] = y < 8 ? 0 : 255;
                p[3] = 255;
            }
        picture = kro_test::rgba_texture(16, 16, texels);
        kro_keystone2grabber::output_texture_binder = [this] {
            glBindTexture(GL_TEXTURE_2D, picture);
            return true;
        };
        cfg->remove_section("/io/rtp");
        global_rtspserver = &server;
        server.url_host = "127.0.0.1";
        kro_keystone2grabber_ipsink::destination = "127.0.0.1";
    }
    void TearDown() override
    {
        global_rtspserver = nullptr;
        kro_keystone2grabber_ipsink::destination = kro_keystone2grabber_ipsink::stream_group;
        cfg->remove_section("/io/rtp");
        kro_keystone2grabber::output_texture_binder = nullptr;
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
        glDeleteTextures(1, &picture);
        with_gl_context<widget_test, 64, 64>::TearDown();
    }
    singleton_ref<kro_config> cfg;
    kro_rtspserver server{0};
    GLuint picture = 0;
};

}  // namespace

TEST_F(GlNetworkGrabber, ItsFrameReachesTheStreamUprightAndItsTooltipNamesTheUrl)
{
    kro_udp_receiver rtp(loopback, 8888);
    kro_keystone2grabber_ipsink g;
    // The corners as the settings dialog places them over the whole picture.
    g.transX = g.transY = 0.5f;
    g.pivots[1]->transX = g.pivots[1]->transY = -0.5f;
    g.pivots[2]->transX = g.pivots[2]->transY = 0.5f;
    g.draw();
    ASSERT_TRUE(g.set_grab_size(32, 32));
    ASSERT_TRUE(kro_test::wait_until([&] { return !g.stream_url_now().empty(); }, 60));
    g.before_draw_and_render();
    EXPECT_EQ(g.get_tooltip().utf8_string(), g.stream_url_now());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Pictures sent before the hand-over are black; the next ones show blue
    // (low V) on top of red (high V).
    int top_v = 0, bottom_v = 0;
    bool seen = false;
    for (int i = 0; i < 25 && !seen; ++i) {
        const std::string bitstream = next_picture(rtp);
        ASSERT_FALSE(bitstream.empty());
        seen = decode_corners(bitstream, top_v, bottom_v) && top_v < 140 && bottom_v > 200;
    }
    EXPECT_TRUE(seen) << top_v << " " << bottom_v;
}
