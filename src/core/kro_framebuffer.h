#pragma once
// Framebuffer objects and render buffers. Every render-to-texture pass is
// FramebufferObject::bind, draw, fbo_reset_bind_stack. Passes nest (a track
// pass inside the output pass, an effect pass inside a track pass), so the
// binding to return to comes from one process-wide stack of framebuffer names
// rather than from asking the driver. GUI thread only, with a context current.
#include <vector>

#include <GL/glew.h>

// Name 0 is the window's own framebuffer; after fbo_reset_bind_stack the
// stack holds exactly one 0, which stays at the bottom while binds pair up.
extern std::vector<GLuint> fbo_bind_stack;

// Replaces the stack by [0] and binds framebuffer 0: the end of a pass.
void fbo_reset_bind_stack();

class FramebufferObject {
public:
    // Generates the name and has the driver create the framebuffer. Resets the
    // bind stack, so framebuffer objects are made outside render passes.
    FramebufferObject();
    virtual ~FramebufferObject();
    FramebufferObject(const FramebufferObject &) = delete;
    FramebufferObject &operator=(const FramebufferObject &) = delete;

    // Texture name 0 detaches. 1D and 3D targets use their own calls; every
    // other target (2D, rectangle, cube-map faces) the 2D one.
    virtual void attach_texture(GLenum attachment, GLenum texture_target, GLuint texture, int mip_level = 0,
                                int z_slice = 0);
    // Render buffer name 0 detaches.
    virtual void attach_renderbuffer(GLenum attachment, GLuint renderbuffer);
    // Detaches whatever is attached at the attachment point.
    void unbind_attachment(GLenum attachment);

    // Binds and pushes unless this framebuffer is already on top.
    void bind();
    // The wrapper's own bracket: binds unless on top, pushes always; paired
    // with one unbind.
    void guarded_bind();
    // Pops; binds the new top unless it is this framebuffer.
    void unbind();

    // Attachment queries; 0 when nothing is read.
    int get_attached_type(GLenum attachment);
    int get_attached_id(GLenum attachment);
    int get_attached_mip_level(GLenum attachment);
    int get_attached_cube_face(GLenum attachment);
    int get_attached_z_slice(GLenum attachment);

    static GLuint generate_id();
    static int max_color_attachments();

    GLuint id;

private:
    int attachment_parameter(GLenum attachment, GLenum pname);
};

class Renderbuffer {
public:
    Renderbuffer();
    Renderbuffer(GLenum internal_format, int width, int height);
    ~Renderbuffer();
    Renderbuffer(const Renderbuffer &) = delete;
    Renderbuffer &operator=(const Renderbuffer &) = delete;

    // Refuses (with a message on standard error) a size above the driver's
    // maximum. Leaves render buffer 0 bound when another one was bound.
    void set_storage(GLenum internal_format, int width, int height);
    GLuint get_id() const { return id; }
    void bind();
    void unbind();
    static GLuint create_id();
    static int max_size();

    GLuint id;
};
