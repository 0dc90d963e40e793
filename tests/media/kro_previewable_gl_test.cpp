/*
 * Renders small source textures into 128 x 128 previews, encodes them as JPEG and sends them as
 * OSC replies, checking pixels, bytes and packet layout at each stage. Each test resets the canvas
 * state and creates the placeholders before its first preview, since an owner without a picture
 * falls back on a placeholder. Owners live in an inner block so that they are gone before the test
 * ends; the framebuffer they share goes with the last of them. The reply tests also replace the
 * global previewable_hooks.
 */
#include "media/kro_previewable.h"

#include <array>
#include <random>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include "core/kro_glstate.h"
#include "kro_test_gl.h"
#include "kro_widget_fixture.h"
#include "media/kro_texturepool.h"

// After the toolkit's headers: FreeImage defines Windows names that they test.
#include <FreeImage.h>

namespace {

// send_preview gets its picture by calling update_preview, so updates shows whether a request got
// as far as rendering. A source of 0 means there is nothing to show.
struct preview_owner : kro_previewable {
    unsigned source = 0;
    int updates = 0;
    void update_preview() override
    {
        ++updates;
        render_preview(source, 128, 128);
    }
};

// 128 x 128 of noise: no JPEG quality brings it under 4096 bytes.
GLuint noise_texture()
{
    // The fixed seed gives the same noise on every run, so the JPEG sizes do not vary between
    // runs.
    std::mt19937 rng(5);
    std::vector<unsigned char> rgba(128 * 128 * 4);
    for (unsigned char &c : rgba)
        c = (unsigned char)(rng() & 0xFF);
    return kro_test::rgba_texture(128, 128, rgba);
}

// Stays 0 x 0 when the bytes are not a readable JPEG, so the size checks fail in that case too.
struct decoded {
    int width = 0, height = 0;
};

decoded decode_jpeg(const std::string &jpeg)
{
    decoded out;
    // FreeImage reads straight from the string's buffer, so jpeg must outlive the memory stream.
    // The const_cast only satisfies the signature, as nothing is written.
    FIMEMORY *memory = FreeImage_OpenMemory(reinterpret_cast<BYTE *>(const_cast<char *>(jpeg.data())), DWORD(jpeg.size()));
    if (FreeImage_GetFileTypeFromMemory(memory) == FIF_JPEG) {
        if (FIBITMAP *bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0)) {
            out.width = int(FreeImage_GetWidth(bitmap));
            out.height = int(FreeImage_GetHeight(bitmap));
            FreeImage_Unload(bitmap);
        }
    }
    FreeImage_CloseMemory(memory);
    return out;
}

// The preview's used part encoded by FreeImage itself at one quality.
std::string reference_jpeg(unsigned texture, int quality)
{
    // The whole 128 x 128 texture is always encoded, so the result is comparable only with
    // encode_preview_jpeg(1, 1). FreeImage and glGetTexImage both start at the bottom row, so no
    // flip is needed.
    FIBITMAP *full = FreeImage_Allocate(128, 128, 24);
    glBindTexture(GL_TEXTURE_2D, texture);
    // FreeImage pads its rows to four bytes, and the pack alignment has to agree because GL writes
    // directly into the bitmap.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, FreeImage_GetBits(full));
    glBindTexture(GL_TEXTURE_2D, 0);
    FIMEMORY *memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, full, memory, quality);
    BYTE *data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // The acquired pointer belongs to the memory stream, so the bytes are copied before it is
    // closed.
    std::string out(reinterpret_cast<const char *>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(full);
    return out;
}

GLuint solid_texture(unsigned char r, unsigned char g, unsigned char b)
{
    const std::array<unsigned char, 16> pixels{r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The default minifying filter expects mipmaps. With only level 0 present the texture would be
    // incomplete and would not sample as the solid colour.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// The texture must be 128 x 128: GL writes its full size into the buffer, and the centre pixel
// sits at byte (64 * 128 + 64) * 4 = 33024.
std::array<int, 3> centre_of(unsigned texture)
{
    std::vector<unsigned char> rgba(128 * 128 * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const unsigned char *p = &rgba[(64 * 128 + 64) * 4];
    return {p[0], p[1], p[2]};
}

using GlPreviewable = with_gl_context<::testing::Test>;

TEST_F(GlPreviewable, RendersTheSourceAndSharesOneFramebuffer)
{
    reset_canvas_state();
    texture_pool().create_placeholders();
    const GLuint green = solid_texture(0, 255, 0);
    {
        preview_owner a, b;
        EXPECT_EQ(a.preview_texture(), texture_pool().placeholder_rgb());  // no size yet
        a.source = green;
        a.update_preview();
        ASSERT_TRUE(a.has_preview_texture());
        EXPECT_EQ(centre_of(a.preview_texture()), (std::array<int, 3>{0, 255, 0}));

        const unsigned before = a.preview_texture();
        a.render_preview(texture_pool().placeholder_rgb(), 128, 128);  // a placeholder changes nothing
        EXPECT_EQ(a.preview_texture(), before);
        EXPECT_EQ(centre_of(before), (std::array<int, 3>{0, 255, 0}));

        b.source = green;
        b.update_preview();
        EXPECT_NE(kro_previewable::shared_framebuffer(), nullptr);
        EXPECT_EQ(kro_previewable::instance_count(), 2);
    }
    // Checked after the block, because the framebuffer lasts as long as at least one instance
    // does.
    EXPECT_EQ(kro_previewable::shared_framebuffer(), nullptr);  // the last one took it along
    glDeleteTextures(1, &green);
}

TEST_F(GlPreviewable, TheJpegHoldsTheUsedPartAndDropsQualityOnlyUntilItFits)
{
    reset_canvas_state();
    texture_pool().create_placeholders();
    const GLuint green = solid_texture(0, 255, 0), noise = noise_texture();
    {
        preview_owner owner;
        EXPECT_TRUE(owner.encode_preview_jpeg(1, 1).empty());  // no preview yet
        owner.source = green;
        owner.update_preview();
        // A medium filling half its texture's width sends 64 x 128.
        const decoded half = decode_jpeg(owner.encode_preview_jpeg(0.5f, 1.0f));
        EXPECT_EQ(half.width, 64);
        EXPECT_EQ(half.height, 128);
        const decoded low = decode_jpeg(owner.encode_preview_jpeg(1.0f, 0.25f));
        EXPECT_EQ(low.width, 128);
        EXPECT_EQ(low.height, 32);

        // A flat picture fits at the first quality.
        EXPECT_EQ(owner.encode_preview_jpeg(1, 1), reference_jpeg(owner.preview_texture(), JPEG_QUALITYGOOD));
        // Noise is too long at 75: the first lower quality that fits is sent.
        owner.source = noise;
        owner.update_preview();
        std::vector<std::string> tries;
        // The order must run from best to worst quality, since the search below takes the first
        // entry that fits.
        for (int quality : {JPEG_QUALITYGOOD, JPEG_QUALITYNORMAL, JPEG_QUALITYAVERAGE, JPEG_QUALITYBAD})
            tries.push_back(reference_jpeg(owner.preview_texture(), quality));
        // Makes sure the first quality really is too long, which is why the search can start at
        // index 1.
        ASSERT_GT(tries[0].size(), 4096u);
        size_t fits = 1;
        // Stops at the last index even if that JPEG is over 4096 bytes as well, so the lowest
        // quality is then the expected answer whatever its length.
        while (fits + 1 < tries.size() && tries[fits].size() > 4096)
            ++fits;
        EXPECT_EQ(owner.encode_preview_jpeg(1, 1), tries[fits]);
    }
    glDeleteTextures(1, &green);
    glDeleteTextures(1, &noise);
}

TEST_F(GlPreviewable, ARequestIsAnsweredWithTheReplyPacketOnlyWhileOscRuns)
{
    reset_canvas_state();
    texture_pool().create_placeholders();
    const GLuint green = solid_texture(0, 255, 0);
    std::vector<std::string> sent;
    previewable_hooks.send_reply = [&](const void *packet, std::size_t size) {
        // The explicit size keeps the zero bytes that OSC padding and the JPEG contain, and the
        // copy can be parsed after the call has returned.
        sent.emplace_back(static_cast<const char *>(packet), size);
    };
    char request_buffer[256];
    osc::OutboundPacketStream request(request_buffer, sizeof request_buffer);
    request << osc::BeginMessage("/kro/track/1") << "preview" << osc::EndMessage;
    // The message points into request_buffer instead of copying it, so the buffer has to live as
    // long as the message is used.
    const osc::ReceivedMessage message(osc::ReceivedPacket(request.Data(), request.Size()));
    {
        preview_owner owner;
        owner.source = green;
        previewable_hooks.osc_running = [] { return false; };
        owner.send_preview(message, "", 1, 1);
        EXPECT_EQ(owner.updates, 0);  // ignored before anything is rendered
        EXPECT_TRUE(sent.empty());

        previewable_hooks.osc_running = [] { return true; };
        owner.source = 0;  // nothing to show: nothing sent
        owner.send_preview(message, "", 1, 1);
        EXPECT_TRUE(sent.empty());

        owner.source = green;
        owner.send_preview(message, "", 1, 1);
        owner.send_preview(message, "id7", 1, 1);
        ASSERT_EQ(sent.size(), 2u);
        // Encoded from the preview that the last request rendered. Both requests used the same
        // source, so one JPEG serves for both replies.
        const std::string jpeg = owner.encode_preview_jpeg(1, 1);
        for (size_t k = 0; k < sent.size(); ++k) {
            SCOPED_TRACE(k);
            const osc::ReceivedPacket packet(sent[k].data(), osc::osc_bundle_element_size_t(sent[k].size()));
            ASSERT_TRUE(packet.IsBundle());
            const osc::ReceivedBundle bundle(packet);
            // A time tag of 1 is OSC's value for "immediately".
            EXPECT_EQ(bundle.TimeTag(), 1u);
            const osc::ReceivedMessage reply(*bundle.ElementsBegin());
            EXPECT_STREQ(reply.AddressPattern(), "/kro/reply");
            // The arguments are the requested address, a time tag and the JPEG blob. A non-empty
            // id is put in front of them, while an empty one is left out entirely.
            ASSERT_EQ(reply.ArgumentCount(), k == 0 ? 3u : 4u);
            auto arg = reply.ArgumentsBegin();
            if (k == 1) {
                EXPECT_STREQ((arg++)->AsString(), "id7");
            }
            EXPECT_STREQ((arg++)->AsString(), "/kro/track/1");
            EXPECT_EQ((arg++)->AsTimeTag(), 1u);
            const void *data = nullptr;
            osc::osc_bundle_element_size_t size = 0;
            arg->AsBlob(data, size);
            EXPECT_EQ(std::string(static_cast<const char *>(data), size_t(size)), jpeg);
        }
    }
    // The hooks are global and send_reply refers to the local vector sent, so the defaults are put
    // back for later tests.
    previewable_hooks = kro_previewable_hooks();
    glDeleteTextures(1, &green);
}

}  // namespace
