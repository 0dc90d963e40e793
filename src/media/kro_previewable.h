#pragma once
// The small preview picture of layers, tracks, clips and the output stage:
// the owner renders its current texture into a preview texture of its own,
// which other widgets draw. All previews render through one shared
// framebuffer object, made at the first render (so that owners can be built
// without a GL context) and deleted with the last instance.
//
// GUI thread only, with the main GL context current for every render.
#include <cstddef>
#include <functional>
#include <string>

class FramebufferObject;
namespace osc {
class ReceivedMessage;
}

// Where previews go out, installed by the shell; either may be unset.
struct kro_previewable_hooks {
    // Whether an OSC service runs: without one a request is ignored before
    // anything is rendered.
    std::function<bool()> osc_running;
    // Sends an OSC packet as the program's reply.
    std::function<void(const void *packet, std::size_t size)> send_reply;
};
extern kro_previewable_hooks previewable_hooks;

class kro_previewable {
public:
    kro_previewable();
    virtual ~kro_previewable();
    kro_previewable(const kro_previewable &) = delete;
    kro_previewable &operator=(const kro_previewable &) = delete;

    // The owner renders its preview, normally render_preview(texture, 128, 128).
    virtual void update_preview() = 0;

    // Renders the preview and sends the part that holds picture (u, v: the
    // fractions of its width and height) to the OSC peer that asked: a
    // bundle (time tag 1) of "/kro/reply" with the prefix when there is one,
    // the request's address, time tag 1 and the JPEG as a blob. Nothing
    // without an OSC service or before the owner has a preview.
    void send_preview(const osc::ReceivedMessage &request, const std::string &prefix, float u_extent,
                      float v_extent);
    // The used part of the preview, columns 0 to 128 u and the 128 v rows
    // nearest the texture's origin, as JPEG: quality 75, then 50, 25 and 10
    // while it is longer than 4096 bytes (the last is kept whatever its
    // length). Empty without a preview.
    std::string encode_preview_jpeg(float u_extent, float v_extent);
    // The reply packet of send_preview.
    static std::string preview_reply_packet(const std::string &prefix, const std::string &address,
                                            const std::string &jpeg);

    bool has_preview_texture() const { return texture != 0; }
    // The registry's 1x1 placeholder while no size is known; else the
    // preview texture, acquired from the pool on first use.
    unsigned preview_texture();
    // Draws the source over the whole preview of w x h pixels. Nothing for
    // texture 0 or the placeholder; a new size returns the old texture.
    void render_preview(unsigned source, int w, int h);

    int preview_width() const { return width; }
    int preview_height() const { return height; }

    // Live instances and the shared framebuffer (null until a render).
    static int instance_count();
    static FramebufferObject *shared_framebuffer();

private:
    int width = 0;
    int height = 0;
    unsigned texture = 0;
};
