// The probe program of platform/kro_ffglprobe.h: tries the FreeFrameGL
// plug-in named by its one argument as the host will use it, saying each
// step on standard output before it is taken.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <GL/glew.h>

#include "platform/kro_ffglhost.h"
#include "platform/kro_headless_gl.h"

namespace {

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kro_ffglprobe PLUGIN.so\n");
        return 2;
    }
    const int width = 64, height = 48;
    std::unique_ptr<kro_headless_gl> gl;
    try {
        gl.reset(new kro_headless_gl(width, height));
        gl->make_current();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kro_ffglprobe: %s\n", e.what());
        return 3;
    }

    kro_ffglhost host;
    std::string why;
    say("step initialise");
    if (!host.load(argv[1], why)) {
        std::printf("refused %s\n", why.c_str());
        return 0;
    }
    say("step instantiate");
    void *instance = host.instantiate(width, height);
    if (instance) {
        // A picture of the hardware size as input, a framebuffer as target.
        kro_ffgl_framebuffer input, target;
        input.create(kro_ffgl_power_of_two(width), kro_ffgl_power_of_two(height));
        input.ensure_color_texture();
        target.create(width, height);
        if (target.bind_as_target()) {
            glViewport(0, 0, width, height);
            kro_ffgl_texture described = input.description();
            described.width = width;
            described.height = height;
            for (int n = 0; n < host.parameter_count(); ++n)
                host.set_parameter(instance, n, host.parameter_default(n));
            say("step process");
            host.set_time(instance, 0.0);
            host.process(instance, described, target.framebuffer);
            glFinish();
        }
        say("step deinstantiate");
        host.deinstantiate(instance);
        input.free_resources();
        target.free_resources();
    }
    say("step deinitialise");
    host.unload();
    say("usable");
    return 0;
}
