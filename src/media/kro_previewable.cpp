/*
 * An owner's picture is drawn into a small pool texture through one framebuffer shared by all
 * instances, and on request read back, cropped, compressed and sent as an OSC bundle. send_preview
 * drives that chain: the owner's update_preview is expected to call render_preview, which records
 * the size, then encode_preview_jpeg and preview_reply_packet build what the send_reply hook gets.
 * Before a first successful render the size is 0, so preview_texture gives the placeholder and the
 * encoder an empty string. The instance count and framebuffer are plain globals without a lock,
 * which ties all owners to one thread.
 */
#include "media/kro_previewable.h"

#include <FreeImage.h>
#include <GL/glew.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "media/kro_texturepool.h"

kro_previewable_hooks previewable_hooks;

namespace {

// The preview edge all owners use.
constexpr int preview_edge = 128;
constexpr unsigned long jpeg_budget = 4096;

int instances = 0;
FramebufferObject *framebuffer = nullptr;

}  // namespace

kro_previewable::kro_previewable()
{
    ++instances;
}

kro_previewable::~kro_previewable()
{
    if (--instances == 0) {
        // Deleting needs the GL context. The pointer must then be null, because render_preview
        // tests it to decide whether a later instance needs a new framebuffer.
        delete framebuffer;
        framebuffer = nullptr;
    }
    if (texture)
        texture_pool().release_texture(texture);
}

int kro_previewable::instance_count()
{
    return instances;
}

FramebufferObject *kro_previewable::shared_framebuffer()
{
    return framebuffer;
}

unsigned kro_previewable::preview_texture()
{
    if (width == 0 || height == 0)
        return texture_pool().placeholder_rgb();
    if (!texture)
        texture = texture_pool().acquire_texture(width, height, kro_texture_lifetime::kept,
                                                 kro_texture_kind::uncompressed, GL_RGBA);
    return texture;
}

void kro_previewable::render_preview(unsigned source, int w, int h)
{
    // An owner without a picture to draw keeps its earlier preview and size, as nothing has been
    // touched yet.
    if (source == 0 || source == texture_pool().placeholder_rgb() || w <= 0 || h <= 0)
        return;
    if (w != width || h != height) {
        width = w;
        height = h;
        if (texture)
            texture_pool().release_texture(texture);
    }
    if (!framebuffer)
        framebuffer = new FramebufferObject;
    const unsigned target = preview_texture();

    gl_scissor_guard scissor;
    // Scissoring would also clip the clear below and leave old pixels outside its rectangle.
    gl_set_capability(GL_SCISSOR_TEST, false);
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    gl_viewport_guard viewport;

    framebuffer->bind();
    framebuffer->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    gl_set_viewport(0, 0, w, h);
    gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The owner's texture matrix (a layer's transform) stays in effect.
    gl_matrix_mode_projection();
    gl_push_matrix();
    gl_load_identity();
    // With a unit square as the view, the quad from 0 to 1 fills the viewport whatever w and h
    // are.
    gl_ortho(0, 1, 0, 1, -1, 1);
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_load_identity();
    gl_draw_textured_quad(0, 0, 1, 1, 1, 1, source);
    gl_pop_matrix();
    gl_matrix_mode_projection();
    gl_pop_matrix();
    gl_matrix_mode_modelview();
    // The framebuffer is shared and outlives this call, so it lets go of the owner's texture here.
    framebuffer->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0);
    fbo_reset_bind_stack();
}

std::string kro_previewable::encode_preview_jpeg(float u_extent, float v_extent)
{
    if (width <= 0 || height <= 0 || texture == 0)
        return std::string();
    FIBITMAP *full = FreeImage_Allocate(width, height, 24);
    if (!full)
        return std::string();
    // Rows arrive bottom row first, as the bitmap keeps them.
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);  // the bitmap's rows are 4-byte aligned
    // glGetTexImage takes no region, so the whole level is read into a full-size bitmap and
    // cropped afterwards.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, FreeImage_GetBits(full));
    glBindTexture(GL_TEXTURE_2D, 0);

    // FreeImage_Copy counts rows from the top: the rows nearest the
    // texture's origin are the last ones.
    const int columns = std::clamp(int(std::lround(preview_edge * double(u_extent))), 1, width);
    // Extents scale the edge of 128, not the texture's own size, and are then clamped. With height
    // 128, a v_extent of 0.5625 gives 72 rows, cut from row 56 up to 128; an extent of 0 still
    // yields one row.
    const int rows = std::clamp(int(std::lround(preview_edge * double(v_extent))), 1, height);
    FIBITMAP *part = FreeImage_Copy(full, 0, height - rows, columns, height);
    FreeImage_Unload(full);
    if (!part)
        return std::string();

    std::string jpeg;
    // A successful save replaces the previous result: sizes of 6000, 4500 and 3900 bytes end the
    // loop at the third quality. A failed one leaves the earlier, longer result in place.
    for (int quality : {JPEG_QUALITYGOOD, JPEG_QUALITYNORMAL, JPEG_QUALITYAVERAGE, JPEG_QUALITYBAD}) {
        FIMEMORY *memory = FreeImage_OpenMemory();
        if (!memory)
            break;
        if (FreeImage_SaveToMemory(FIF_JPEG, part, memory, quality)) {
            BYTE *data = nullptr;
            DWORD size = 0;
            // The memory stream owns these bytes, so they are copied out before
            // FreeImage_CloseMemory.
            if (FreeImage_AcquireMemory(memory, &data, &size))
                jpeg.assign(reinterpret_cast<const char *>(data), size_t(size));
        }
        FreeImage_CloseMemory(memory);
        if (!jpeg.empty() && jpeg.size() <= jpeg_budget)
            break;
    }
    FreeImage_Unload(part);
    return jpeg;
}

std::string kro_previewable::preview_reply_packet(const std::string &prefix, const std::string &address,
                                                  const std::string &jpeg)
{
    // Twice the picture leaves room for the strings and the padding of
    // every argument; a long address gets the room it needs on top.
    std::vector<char> buffer(2 * jpeg.size() + prefix.size() + address.size() + 128);
    // The stream writes into this fixed buffer and cannot enlarge it: 3000 bytes of JPEG with 30
    // characters of prefix and address get 6158.
    osc::OutboundPacketStream out(buffer.data(), buffer.size());
    out << osc::BeginBundle(1) << osc::BeginMessage("/kro/reply");
    if (!prefix.empty())
        out << prefix.c_str();
    out << address.c_str() << osc::TimeTag(1) << osc::Blob(jpeg.data(), osc::osc_bundle_element_size_t(jpeg.size()))
        << osc::EndMessage << osc::EndBundle;
    return std::string(out.Data(), out.Size());
}

void kro_previewable::send_preview(const osc::ReceivedMessage &request, const std::string &prefix, float u_extent,
                                   float v_extent)
{
    if (!previewable_hooks.osc_running || !previewable_hooks.osc_running())
        return;
    // This comes before the size test because the owner's first render is what sets the size.
    update_preview();
    if (width <= 0 || height <= 0)
        return;
    const std::string jpeg = encode_preview_jpeg(u_extent, v_extent);
    if (jpeg.empty())
        return;
    const std::string packet = preview_reply_packet(prefix, request.AddressPattern(), jpeg);
    if (previewable_hooks.send_reply)
        previewable_hooks.send_reply(packet.data(), packet.size());
}
