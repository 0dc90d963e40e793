/*
 * Clears a 16 by 16 headless context to red and reads one pixel back, showing that drawing works
 * with no window.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "platform/kro_headless_gl.h"

TEST(GlHeadlessContext, ClearsAndReadsBack)
{
    kro_headless_gl gl(16, 16);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_NE(std::string(reinterpret_cast<const char *>(glGetString(GL_VERSION))), "");
}
