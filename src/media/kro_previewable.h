#pragma once
// The small preview picture of layers, tracks, clips and the output stage:
// the owner renders its current texture into a preview texture of its own,
// which other widgets draw. All previews render through one shared
// framebuffer object, made at the first render (so that owners can be built
// without a GL context) and deleted with the last instance.
//
// GUI thread only, with the main GL context current for every render.
class FramebufferObject;

class kro_previewable {
public:
    kro_previewable();
    virtual ~kro_previewable();
    kro_previewable(const kro_previewable &) = delete;
    kro_previewable &operator=(const kro_previewable &) = delete;

    // The owner renders its preview, normally render_preview(texture, 128, 128).
    virtual void update_preview() = 0;

    // Sends the preview picture (texture-coordinate extent u, v) as a reply
    // to the OSC peer that asked. Until previews travel over OSC this renders
    // the preview and sends nothing.
    void send_preview(float u_extent, float v_extent);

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
