/*
 * Drains glGetError into the error reporter, behind a switch that starts from the environment or
 * the build type and can be changed at run time.
 */
#include "core/kro_glerrors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <GL/glew.h>

#include "core/kro_error.h"

namespace {

// A non-empty KRO_GL_CHECKS wins over the build type, and only the exact value 0 turns the checks
// off.
bool checks_by_default()
{
    const char *set = std::getenv("KRO_GL_CHECKS");
    if (set && *set)
        return std::strcmp(set, "0") != 0;
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

std::atomic<bool> &checks()
{
    // Initialised at the first call, so the environment is read once; a later change of the
    // variable has no effect.
    static std::atomic<bool> on{checks_by_default()};
    return on;
}

// A lost context can answer with an error on every call; the drain stops.
constexpr int max_errors_per_drain = 32;

const char *error_name(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    default: return "unknown";
    }
}

}  // namespace

bool gl_error_checks_enabled()
{
    return checks().load();
}

void gl_set_error_checks(bool on)
{
    checks() = on;
}

int gl_check_errors(const char *place)
{
    if (!gl_error_checks_enabled())
        return 0;
    static std::set<std::pair<std::string, GLenum>> reported;
    int pending = 0;
    for (GLenum error = glGetError(); error != GL_NO_ERROR && pending < max_errors_per_drain;
         error = glGetError()) {
        ++pending;
        // A repeat is not reported but still counts in the result: the same error at the same
        // place on two calls gives one report and returns 1 each time.
        if (!reported.emplace(place, error).second)
            continue;
        char text[160];
        std::snprintf(text, sizeof text, "GL error %s (0x%04X) at %s", error_name(error), error, place);
        report_error(text);
    }
    return pending;
}
