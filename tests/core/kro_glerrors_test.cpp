/*
 * Provokes GL errors on purpose and checks that gl_check_errors reads them, returns how many it
 * read, and logs an error once for each place name. GL keeps an error until it is read, so a test
 * here has to leave none behind in the shared context.
 */
#include "core/kro_glerrors.h"

#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"

namespace {

// 0x7FFF is no capability: glEnable answers GL_INVALID_ENUM.
void provoke_invalid_enum()
{
    glEnable(0x7FFF);
}

}  // namespace

TEST(GlErrors, EachErrorIsReportedOncePerPlaceAndAlwaysDrained)
{
    kro_test::shared_gl();
    gl_set_error_checks(true);
    // Clears errors left by earlier tests, so the counts below are exact.
    gl_check_errors("test set-up");
    {
        singleton_ref<kro_config> cfg;
        cfg->set_int("/stability/", "lasterrcount", 0);
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_string("/stability/", "lasterror", "noerror");
    }
    kro_test::error_capture capture;
    kro_log_sink *previous = kro_set_log_sink(&capture);

    provoke_invalid_enum();
    EXPECT_EQ(gl_check_errors("effect pass"), 1);
    provoke_invalid_enum();
    EXPECT_EQ(gl_check_errors("effect pass"), 1);  // drained, not reported again
    provoke_invalid_enum();
    EXPECT_EQ(gl_check_errors("track pass"), 1);
    EXPECT_EQ(gl_check_errors("track pass"), 0);
    // capture is a local object, so the old sink must be back before it goes out of scope.
    kro_set_log_sink(previous);

    EXPECT_EQ(capture.errors, (std::vector<std::string>{"GL error GL_INVALID_ENUM (0x0500) at effect pass",
                                                        "GL error GL_INVALID_ENUM (0x0500) at track pass"}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(GlErrors, ChecksOffReadNothing)
{
    kro_test::shared_gl();
    gl_set_error_checks(false);
    provoke_invalid_enum();
    EXPECT_EQ(gl_check_errors("unchecked pass"), 0);
    gl_set_error_checks(true);
    EXPECT_EQ(gl_check_errors("checked pass"), 1);  // the error waited for the next check
}
