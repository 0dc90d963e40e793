#include "kro_test_gl.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "core/kro_glstate.h"

namespace {

// The test screen's size (see the Makefile's X server).
constexpr int surface_width = 1920;
constexpr int surface_height = 1080;

std::unique_ptr<kro_headless_gl> context;

class gl_environment : public ::testing::Environment {
public:
    void TearDown() override { context.reset(); }
};

::testing::Environment *const gl_teardown = ::testing::AddGlobalTestEnvironment(new gl_environment);

}  // namespace

namespace kro_test {

kro_headless_gl &shared_gl(int width, int height)
{
    if (!context) {
        // Mesa's own disk cache defers compiling to the link and then reads
        // freed memory on sources that do not compile (seen under
        // AddressSanitizer); the tests want every compile to be real anyway.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        context = std::make_unique<kro_headless_gl>(surface_width, surface_height);
    }
    context->make_current();
    gl_set_viewport(0, 0, width, height);
    return *context;
}

}  // namespace kro_test
