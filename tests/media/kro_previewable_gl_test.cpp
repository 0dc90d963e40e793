#include "media/kro_previewable.h"

#include <array>
#include <vector>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include "core/kro_glstate.h"
#include "kro_widget_fixture.h"
#include "media/kro_texturepool.h"

namespace {

struct preview_owner : kro_previewable {
    unsigned source = 0;
    void update_preview() override { render_preview(source, 128, 128); }
};

GLuint solid_texture(unsigned char r, unsigned char g, unsigned char b)
{
    const std::array<unsigned char, 16> pixels{r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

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
    EXPECT_EQ(kro_previewable::shared_framebuffer(), nullptr);  // the last one took it along
    glDeleteTextures(1, &green);
}

}  // namespace
