/*
 * Checks FramebufferObject and Renderbuffer on a real headless GL context. GLEW's bind pointer is
 * swapped for a recorder that notes the framebuffer name and passes the call on, so a test can
 * compare three things: the binds sent, the binding the driver reports, and fbo_bind_stack. The
 * stack and the context are shared by the whole process, so the fixture resets the stack after
 * each of its tests, and a test deletes the textures it makes.
 */
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "core/kro_framebuffer.h"
#include "kro_test_gl.h"

namespace {

// The program's context with the 64 x 64 viewport these tests draw in.
kro_headless_gl &shared_gl() { return kro_test::shared_gl(64, 64); }

// Every framebuffer bind sent to the driver, recorded through GLEW's pointer.
std::vector<GLuint> binds;
PFNGLBINDFRAMEBUFFERPROC real_bind_framebuffer = nullptr;

void GLAPIENTRY recording_bind_framebuffer(GLenum target, GLuint framebuffer)
{
    binds.push_back(framebuffer);
    real_bind_framebuffer(target, framebuffer);
}

GLuint bound_framebuffer()
{
    // Starts at -1 so that a query that writes nothing cannot pass for framebuffer 0.
    GLint name = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    return static_cast<GLuint>(name);
}

GLuint make_texture(int w, int h)
{
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

class GlFramebuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        shared_gl();
        a.reset(new FramebufferObject());
        b.reset(new FramebufferObject());
        // The two objects are made before the recorder goes in, and the list is cleared last, so a
        // test sees only its own binds.
        real_bind_framebuffer = __glewBindFramebuffer;
        __glewBindFramebuffer = recording_bind_framebuffer;
        binds.clear();
    }
    void TearDown() override
    {
        // The real pointer goes back first, so the clean-up is not recorded. The stack is reset
        // before the objects go, so it no longer holds their names when they are deleted.
        __glewBindFramebuffer = real_bind_framebuffer;
        fbo_reset_bind_stack();
        a.reset();
        b.reset();
    }
    std::unique_ptr<FramebufferObject> a, b;
};

}  // namespace

TEST_F(GlFramebuffer, NestedPassesBindThroughTheStack)
{
    a->bind();
    EXPECT_EQ(bound_framebuffer(), a->id);
    b->bind();
    EXPECT_EQ(bound_framebuffer(), b->id);
    // Resetting with two passes open goes straight to 0: the recorded binds show no return to a on
    // the way.
    fbo_reset_bind_stack();
    EXPECT_EQ(bound_framebuffer(), 0u);
    EXPECT_EQ(binds, (std::vector<GLuint>{a->id, b->id, 0}));
    EXPECT_EQ(fbo_bind_stack, (std::vector<GLuint>{0}));
}

TEST_F(GlFramebuffer, SecondBindOfTheTopSendsNothing)
{
    a->bind();
    a->bind();
    EXPECT_EQ(binds, (std::vector<GLuint>{a->id}));
    EXPECT_EQ(fbo_bind_stack, (std::vector<GLuint>{0, a->id}));
}

TEST_F(GlFramebuffer, AttachingToTheBoundFramebufferKeepsItBound)
{
    GLuint texture = make_texture(16, 16);
    a->bind();
    binds.clear();
    a->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture);
    EXPECT_TRUE(binds.empty());
    EXPECT_EQ(bound_framebuffer(), a->id);
    EXPECT_EQ(fbo_bind_stack, (std::vector<GLuint>{0, a->id}));
    EXPECT_EQ(a->get_attached_type(GL_COLOR_ATTACHMENT0), GL_TEXTURE);
    EXPECT_EQ(a->get_attached_id(GL_COLOR_ATTACHMENT0), static_cast<int>(texture));
    EXPECT_EQ(a->get_attached_mip_level(GL_COLOR_ATTACHMENT0), 0);
    glDeleteTextures(1, &texture);
}

TEST_F(GlFramebuffer, AttachingToAnotherFramebufferRebindsTheCurrentOne)
{
    GLuint texture = make_texture(16, 16);
    a->bind();
    binds.clear();
    b->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture);
    // b is bound for the attach and a is bound again after it; this detour leaves no entry on the
    // stack.
    EXPECT_EQ(binds, (std::vector<GLuint>{b->id, a->id}));
    EXPECT_EQ(bound_framebuffer(), a->id);
    EXPECT_EQ(fbo_bind_stack, (std::vector<GLuint>{0, a->id}));
    EXPECT_EQ(b->get_attached_id(GL_COLOR_ATTACHMENT0), static_cast<int>(texture));
    // Asked again because the query of b just above must also leave a bound.
    EXPECT_EQ(bound_framebuffer(), a->id);
    glDeleteTextures(1, &texture);
}

TEST_F(GlFramebuffer, NewFramebufferEndsTheCurrentPass)
{
    a->bind();
    // The constructor leaves framebuffer 0 bound and the stack at its base, so an object made in
    // the middle of a pass cuts that pass off.
    FramebufferObject c;
    EXPECT_EQ(bound_framebuffer(), 0u);
    EXPECT_EQ(fbo_bind_stack, (std::vector<GLuint>{0}));
    // A name from glGenFramebuffers counts as a framebuffer only after its first bind, so a
    // constructor that just generated the name would fail here.
    EXPECT_TRUE(glIsFramebuffer(c.id));
}

TEST_F(GlFramebuffer, UnbindAttachmentDetachesTexturesAndRenderbuffers)
{
    GLuint texture = make_texture(16, 16);
    Renderbuffer depth(GL_DEPTH_COMPONENT24, 16, 16);
    a->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture);
    a->attach_renderbuffer(GL_DEPTH_ATTACHMENT, depth.get_id());
    EXPECT_EQ(a->get_attached_type(GL_DEPTH_ATTACHMENT), GL_RENDERBUFFER);
    EXPECT_EQ(a->get_attached_id(GL_DEPTH_ATTACHMENT), static_cast<int>(depth.get_id()));
    a->unbind_attachment(GL_DEPTH_ATTACHMENT);
    EXPECT_EQ(a->get_attached_type(GL_DEPTH_ATTACHMENT), GL_NONE);
    a->unbind_attachment(GL_COLOR_ATTACHMENT0);
    // Nothing attached at all: the missing-attachment status short-cuts the query.
    EXPECT_EQ(a->get_attached_type(GL_COLOR_ATTACHMENT0), 0);
    EXPECT_EQ(a->get_attached_id(GL_COLOR_ATTACHMENT0), 0);
    a->unbind_attachment(GL_COLOR_ATTACHMENT0);  // nothing there: no error text
    EXPECT_EQ(bound_framebuffer(), 0u);
    EXPECT_EQ(fbo_bind_stack, (std::vector<GLuint>{0}));
    glDeleteTextures(1, &texture);
}

TEST_F(GlFramebuffer, DrawingIntoAnAttachedTextureReadsBack)
{
    GLuint texture = make_texture(8, 8);
    a->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture);
    a->bind();
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 8, 8);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    fbo_reset_bind_stack();
    unsigned char texels[8 * 8 * 4] = {};
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Texel 27 is row 3, column 3 of the 8 x 8 image (3 * 8 + 3); at four bytes a texel, byte 109
    // is its green and byte 108 its red.
    EXPECT_EQ(texels[4 * 27 + 1], 255);
    EXPECT_EQ(texels[4 * 27 + 0], 0);
    glDeleteTextures(1, &texture);
}

TEST_F(GlFramebuffer, UnbalancedUnbindLeavesTheWindowFramebuffer)
{
    // Takes away even the base entry 0, so unbind has nothing to pop; it must still end at the
    // window's framebuffer and leave the stack empty.
    fbo_bind_stack.clear();
    a->unbind();
    EXPECT_TRUE(fbo_bind_stack.empty());
    EXPECT_EQ(bound_framebuffer(), 0u);
}

TEST(GlRenderbuffer, OversizedStorageIsRefusedWithTheErrorText)
{
    shared_gl();
    int max = Renderbuffer::max_size();
    ASSERT_GT(max, 0);
    Renderbuffer r;
    testing::internal::CaptureStderr();
    // One pixel past the limit in width alone is enough to be refused.
    r.set_storage(GL_RGBA8, max + 1, 100);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "Renderbuffer::Renderbuffer() ERROR:\n\tSize too big (" + std::to_string(max + 1) + ", 100)\n");
    r.bind();
    GLint width = -1;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    // 0 is GL's initial width, so no storage was allocated for r.
    EXPECT_EQ(width, 0);
    r.unbind();
}

TEST(GlRenderbuffer, StorageLeavesRenderbufferZeroBound)
{
    shared_gl();
    Renderbuffer other, r;
    other.bind();
    // r is not bound here, so set_storage ends with 0 bound; the earlier binding of other is not
    // brought back.
    r.set_storage(GL_RGBA8, 32, 16);
    GLint bound = -1;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    r.bind();
    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);
    // Already bound: stays bound.
    r.set_storage(GL_RGBA8, 8, 8);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(r.get_id()));
    r.unbind();
}

TEST_F(GlFramebuffer, LayeredAttachmentsReportTheirSliceAndFace)
{
    GLuint volume, cube;
    glGenTextures(1, &volume);
    glBindTexture(GL_TEXTURE_3D, volume);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 8, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_3D, 0);
    glGenTextures(1, &cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    // A cube map is complete only when all six faces have the same size and format.
    for (int face = 0; face < 6; ++face)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);

    // The slice is the last argument, and must be below the depth of 4; a cube face is chosen by
    // the texture target instead.
    a->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_3D, volume, 0, 2);
    a->attach_texture(GL_COLOR_ATTACHMENT1, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, cube, 0);
    EXPECT_EQ(a->get_attached_z_slice(GL_COLOR_ATTACHMENT0), 2);
    EXPECT_EQ(a->get_attached_cube_face(GL_COLOR_ATTACHMENT1), GL_TEXTURE_CUBE_MAP_NEGATIVE_Y);
    EXPECT_EQ(a->get_attached_id(GL_COLOR_ATTACHMENT1), static_cast<int>(cube));
    EXPECT_GE(FramebufferObject::max_color_attachments(), 2);
    EXPECT_EQ(bound_framebuffer(), 0u);
    glDeleteTextures(1, &volume);
    glDeleteTextures(1, &cube);
}
