/*
 * Wraps GL framebuffers and render buffers and tracks the framebuffer binding in fbo_bind_stack.
 * Binding calls compare the object's name with the top of that stack, so a redundant bind costs no
 * GL call. Attaching and querying act on the bound framebuffer, so those methods bracket their GL
 * calls with guarded_bind and unbind, and the brackets nest. This relies on framebuffer bindings
 * going through these methods or fbo_reset_bind_stack. Render buffers stay outside the stack;
 * set_storage asks the driver for their binding.
 */
#include "core/kro_framebuffer.h"

#include <cstdio>

#include "core/kro_drawbatch.h"
#include "core/kro_glerrors.h"
#include "core/kro_glstate.h"

std::vector<GLuint> fbo_bind_stack;

namespace {

// An empty stack reads as 0, so an unbind that pops the last entry falls back to the window's
// framebuffer.
GLuint stack_top() { return fbo_bind_stack.empty() ? 0 : fbo_bind_stack.back(); }

}  // namespace

// Errors are drained first so that they are reported under the pass that just ended. Replacing the
// whole stack also drops the entries of binds that had no unbind.
void fbo_reset_bind_stack()
{
    gl_check_errors("framebuffer pass");
    fbo_bind_stack.assign(1, 0);
    gl_bind_framebuffer(GL_FRAMEBUFFER, 0);
}

// --- FramebufferObject

FramebufferObject::FramebufferObject() : id(generate_id())
{
    fbo_reset_bind_stack();
    // The first bind makes the driver create the framebuffer object.
    guarded_bind();
    unbind();
}

FramebufferObject::~FramebufferObject() { glDeleteFramebuffers(1, &id); }

void FramebufferObject::bind()
{
    // Nothing is pushed for a repeated bind: with name 5 on top, [0, 5] stays [0, 5], whereas
    // guarded_bind makes it [0, 5, 5].
    if (stack_top() == id)
        return;
    gl_bind_framebuffer(GL_FRAMEBUFFER, id);
    fbo_bind_stack.push_back(id);
}

void FramebufferObject::guarded_bind()
{
    if (stack_top() != id)
        gl_bind_framebuffer(GL_FRAMEBUFFER, id);
    fbo_bind_stack.push_back(id);
}

// From [0, 5, 5] framebuffer 5 pops to [0, 5] and is still bound, so no GL call is made; its next
// unbind leaves [0] and binds 0.
void FramebufferObject::unbind()
{
    if (!fbo_bind_stack.empty())
        fbo_bind_stack.pop_back();
    GLuint top = stack_top();
    if (top != id)
        gl_bind_framebuffer(GL_FRAMEBUFFER, top);
}

void FramebufferObject::attach_texture(GLenum attachment, GLenum texture_target, GLuint texture, int mip_level,
                                       int z_slice)
{
    // What was queued for the attachment so far is drawn into it first.
    draw_batch_flush();
    guarded_bind();
    if (texture_target == GL_TEXTURE_1D)
        glFramebufferTexture1D(GL_FRAMEBUFFER, attachment, texture_target, texture, mip_level);
    else if (texture_target == GL_TEXTURE_3D)
        glFramebufferTexture3D(GL_FRAMEBUFFER, attachment, texture_target, texture, mip_level, z_slice);
    else
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, texture_target, texture, mip_level);
    unbind();
}

void FramebufferObject::attach_renderbuffer(GLenum attachment, GLuint renderbuffer)
{
    draw_batch_flush();
    guarded_bind();
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer);
    unbind();
}

// Reads the type first because textures and render buffers detach through different calls. The
// inner calls bracket themselves; with this framebuffer already on top they only push and pop.
void FramebufferObject::unbind_attachment(GLenum attachment)
{
    guarded_bind();
    int type = get_attached_type(attachment);
    switch (type) {
    // GL ignores the texture target when the name is 0, so the 2D call detaches 1D, 3D and
    // cube-map images too.
    case GL_TEXTURE: attach_texture(attachment, GL_TEXTURE_2D, 0, 0, 0); break;
    case GL_NONE: break;
    case GL_RENDERBUFFER: attach_renderbuffer(attachment, 0); break;
    default: std::fputs("FramebufferObject::unbind_attachment ERROR: Unknown attached resource type\n", stderr);
    }
    unbind();
}

int FramebufferObject::attachment_parameter(GLenum attachment, GLenum pname)
{
    guarded_bind();
    GLint value = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, pname, &value);
    unbind();
    return value;
}

int FramebufferObject::get_attached_type(GLenum attachment)
{
    guarded_bind();
    int type = 0;
    // This status means no image is attached anywhere, so there is nothing to query; the 0
    // returned equals GL_NONE, which unbind_attachment takes as nothing to detach.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT)
        type = attachment_parameter(attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
    unbind();
    return type;
}

int FramebufferObject::get_attached_id(GLenum attachment)
{
    guarded_bind();
    int name = 0;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT)
        name = attachment_parameter(attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME);
    unbind();
    return name;
}

int FramebufferObject::get_attached_mip_level(GLenum attachment)
{
    return attachment_parameter(attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL);
}

int FramebufferObject::get_attached_cube_face(GLenum attachment)
{
    return attachment_parameter(attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE);
}

int FramebufferObject::get_attached_z_slice(GLenum attachment)
{
    return attachment_parameter(attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER);
}

GLuint FramebufferObject::generate_id()
{
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    return name;
}

int FramebufferObject::max_color_attachments()
{
    GLint n = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &n);
    return n;
}

// --- Renderbuffer

Renderbuffer::Renderbuffer() : id(create_id()) {}

// A size that set_storage refuses leaves a render buffer with a name but no storage.
Renderbuffer::Renderbuffer(GLenum internal_format, int width, int height) : id(create_id())
{
    set_storage(internal_format, width, height);
}

Renderbuffer::~Renderbuffer() { glDeleteRenderbuffers(1, &id); }

void Renderbuffer::set_storage(GLenum internal_format, int width, int height)
{
    int max = max_size();
    if (max < width || max < height) {
        std::fputs("Renderbuffer::Renderbuffer() ERROR:\n\t", stderr);
        std::fprintf(stderr, "Size too big (%d, %d)\n", width, height);
        return;
    }
    GLint current = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &current);
    bool other = static_cast<GLuint>(current) != id;
    // Storage goes to the bound render buffer, and a generated name becomes an object only at its
    // first bind.
    if (other)
        glBindRenderbuffer(GL_RENDERBUFFER, id);
    glRenderbufferStorage(GL_RENDERBUFFER, internal_format, width, height);
    if (other)
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

void Renderbuffer::bind() { glBindRenderbuffer(GL_RENDERBUFFER, id); }
void Renderbuffer::unbind() { glBindRenderbuffer(GL_RENDERBUFFER, 0); }

GLuint Renderbuffer::create_id()
{
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    return name;
}

int Renderbuffer::max_size()
{
    GLint n = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &n);
    return n;
}
