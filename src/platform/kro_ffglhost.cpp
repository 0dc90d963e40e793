/*
 * Loads a FreeFrameGL plug-in and drives it through its single entry point, where a code selects
 * the operation and a 32-bit number or a pointer carries the argument. load checks and initialises
 * the library and caches its parameters; instances are then created, given parameters and time,
 * asked to draw, and released before unload. The framebuffer record supplies the GL objects for
 * input and target. It makes them on first use and needs a current GL context for that and for
 * freeing them. It holds either a framebuffer of its own, with a colour texture, or a borrowed one
 * without.
 */
#include "platform/kro_ffglhost.h"

#include <cmath>
#include <cstring>
#include <dlfcn.h>

namespace {

kro_ffgl_mixed number(uint32_t value)
{
    kro_ffgl_mixed m;
    // The pointer is cleared first because the number covers only 32 bits; on a 64-bit system the
    // rest would otherwise be undefined.
    m.pointer_value = nullptr;
    m.uint_value = value;
    return m;
}

kro_ffgl_mixed pointer(void *value)
{
    kro_ffgl_mixed m;
    m.pointer_value = value;
    return m;
}

// Plug-ins set only the 32-bit half of an answer that is a number.
bool succeeded(kro_ffgl_mixed answer) { return answer.uint_value == kro_ffgl_success; }

float float_of(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Float parameters travel as their bit pattern in the 32-bit number, so 1.0f is sent as
// 0x3F800000, not as 1. float_of is the way back.
uint32_t bits_of(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

uint32_t kro_ffgl_power_of_two(uint32_t n)
{
    uint32_t p = 1;
    // 48 gives 64, 64 stays 64 and 0 gives 1. The second test stops at the top bit, since one more
    // shift would make p zero and the loop endless.
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

// --- framebuffer record

void kro_ffgl_framebuffer::create(uint32_t w, uint32_t h)
{
    // Objects of the former size are deleted first; new ones are made only when a texture or
    // target is asked for.
    free_resources();
    width = w;
    height = h;
    hardware_width = kro_ffgl_power_of_two(w);
    hardware_height = kro_ffgl_power_of_two(h);
    internal_format = GL_RGBA8;
    texture_target = GL_TEXTURE_2D;
}

bool kro_ffgl_framebuffer::ensure_color_texture()
{
    if (width == 0 || height == 0)
        return false;
    // An existing texture is kept as it is and not bound; a new one is left bound to
    // GL_TEXTURE_2D.
    if (color_texture != 0)
        return true;
    glGenTextures(1, &color_texture);
    glBindTexture(GL_TEXTURE_2D, color_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), GLsizei(width), GLsizei(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    return true;
}

bool kro_ffgl_framebuffer::bind_as_target()
{
    if (!ensure_color_texture())
        return false;
    if (framebuffer == 0) {
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_texture, 0);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Borrows the host's framebuffer and adds a depth buffer of the record's size. The colour texture
// stays 0, which is how release_host and free_resources tell a borrowed framebuffer from an owned
// one.
bool kro_ffgl_framebuffer::bind_host_as_target(GLuint host)
{
    if (width == 0 || height == 0 || host == 0)
        return false;
    if (depth_renderbuffer == 0) {
        glGenRenderbuffers(1, &depth_renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, depth_renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, GLsizei(width), GLsizei(height));
    }
    framebuffer = host;
    glBindFramebuffer(GL_FRAMEBUFFER, host);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_renderbuffer);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void kro_ffgl_framebuffer::release_host()
{
    // Acts on a borrowed framebuffer only, taking the depth buffer off again so that the host gets
    // back its framebuffer without it. The renderbuffer itself is kept for the next frame.
    if (framebuffer == 0 || color_texture != 0)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
}

kro_ffgl_texture kro_ffgl_framebuffer::description() const
{
    return kro_ffgl_texture{width, height, hardware_width, hardware_height, color_texture};
}

void kro_ffgl_framebuffer::free_resources()
{
    // A host's framebuffer is not the record's to delete.
    if (framebuffer && color_texture)
        glDeleteFramebuffers(1, &framebuffer);
    if (depth_renderbuffer)
        glDeleteRenderbuffers(1, &depth_renderbuffer);
    if (color_texture)
        glDeleteTextures(1, &color_texture);
    // With the names at 0 a second call deletes nothing, so create may call this on a fresh or
    // already freed record.
    framebuffer = depth_renderbuffer = color_texture = 0;
}

// --- host

kro_ffgl_mixed kro_ffglhost::call(uint32_t code, kro_ffgl_mixed input, void *instance) const
{
    // Does not test entry; the callers do so before they get here.
    return entry(code, input, instance);
}

kro_ffgl_mixed kro_ffglhost::call(uint32_t code, uint32_t input, void *instance) const
{
    return entry(code, number(input), instance);
}

bool kro_ffglhost::load(const std::string &path, std::string &why)
{
    // A host can be loaded again: the former plug-in is deinitialised and closed first, and its
    // cached parameters are cleared.
    unload();
    // A name without a slash would be looked up in the system's library
    // folders; the plug-in is always the file at path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes a missing symbol fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the plug-in's symbols from resolving those of other libraries.
    library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *error = dlerror();
        why = error ? error : "the library does not load";
        return false;
    }
    entry = reinterpret_cast<kro_ffgl_plugmain>(dlsym(library, "plugMain"));
    // Every refusal after dlopen goes through here, so a failed load leaves the host empty.
    auto refuse = [&](const std::string &reason) {
        why = reason;
        unload();
        return false;
    };
    if (!entry)
        return refuse("the library has no entry point plugMain");

    const kro_ffgl_mixed about = call(kro_ffgl_get_info);
    const auto *info = static_cast<const kro_ffgl_plugininfo *>(about.pointer_value);
    // The 32-bit half is tested as well, because a plug-in may report failure there and leave the
    // pointer half unset.
    if (!info || about.uint_value == kro_ffgl_fail)
        return refuse("the plug-in gives no information about itself");
    if (info->api_major != 1)
        return refuse("the plug-in is of FreeFrame version " + std::to_string(info->api_major) + ", not 1");
    if (info->type != kro_ffgl_type_effect)
        return refuse("the plug-in is not an effect");
    if (call(kro_ffgl_get_plugin_caps, kro_ffgl_cap_process_opengl).uint_value != kro_ffgl_supported)
        return refuse("the plug-in does not draw with OpenGL");
    if (!succeeded(call(kro_ffgl_initialise)))
        return refuse("the plug-in does not initialise");
    // Set only after success, so that unload deinitialises just the plug-ins that were
    // initialised.
    initialised = true;
    takes_time = call(kro_ffgl_get_plugin_caps, kro_ffgl_cap_set_time).uint_value == kro_ffgl_supported;

    const kro_ffgl_mixed count = call(kro_ffgl_get_num_parameters);
    const uint32_t reported = count.uint_value == kro_ffgl_fail ? 0 : count.uint_value;
    // The cached arrays have a fixed length, so parameters beyond it are dropped and
    // parameters_cut records that.
    parameters_cut = reported > uint32_t(kro_ffgl_max_parameters);
    parameters = int(parameters_cut ? uint32_t(kro_ffgl_max_parameters) : reported);
    for (int n = 0; n < parameters; ++n) {
        const kro_ffgl_mixed named = call(kro_ffgl_get_parameter_name, uint32_t(n));
        const char *name = static_cast<const char *>(named.pointer_value);
        if (name && named.uint_value != kro_ffgl_fail) {
            // The name may lack a terminating zero, so no more than kro_ffgl_name_bytes are read.
            // A name that fills them all is kept to that length and sets names_cut.
            const size_t length = strnlen(name, kro_ffgl_name_bytes);
            names_cut |= length == size_t(kro_ffgl_name_bytes) && name[kro_ffgl_name_bytes - 1] != 0;
            names[n].assign(name, length);
        }
        const kro_ffgl_mixed value = call(kro_ffgl_get_parameter_default, uint32_t(n));
        const float number = value.uint_value == kro_ffgl_fail ? 0.0f : float_of(value.uint_value);
        // Defaults are brought into 0 to 1: 1.7 becomes 1, -0.5 becomes 0, and a NaN becomes 0.
        defaults[n] = std::isnan(number) ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, number));
        text_parameter[n] = call(kro_ffgl_get_parameter_type, uint32_t(n)).uint_value == kro_ffgl_parameter_text;
    }
    return true;
}

void kro_ffglhost::unload()
{
    // Deinitialising comes before dlclose, which may unmap the plug-in's code. On an empty host
    // both steps are skipped, so repeated calls do no harm.
    if (entry && initialised)
        call(kro_ffgl_deinitialise);
    if (library)
        dlclose(library);
    library = nullptr;
    entry = nullptr;
    initialised = takes_time = false;
    parameters = 0;
    names_cut = parameters_cut = false;
    for (int n = 0; n < kro_ffgl_max_parameters; ++n) {
        names[n].clear();
        defaults[n] = 0.0f;
        text_parameter[n] = false;
    }
}

// Lets go of a plug-in without calling it again, as needed after a guarded run was cut short. With
// entry and library cleared first, unload neither deinitialises nor closes, and only resets the
// cached values; the library stays in the process.
void kro_ffglhost::abandon()
{
    library = nullptr;
    entry = nullptr;
    initialised = false;
    unload();
}

std::string kro_ffglhost::parameter_name(int n) const
{
    return n >= 0 && n < parameters ? names[n] : std::string();
}

float kro_ffglhost::parameter_default(int n) const
{
    return n >= 0 && n < parameters ? defaults[n] : 0.0f;
}

void *kro_ffglhost::instantiate(uint32_t width, uint32_t height)
{
    if (!entry)
        return nullptr;
    // Lives on this stack frame, so the pointer handed over is good only during the call.
    kro_ffgl_viewport viewport{0, 0, width, height};
    const kro_ffgl_mixed answer = call(kro_ffgl_instantiate_gl, pointer(&viewport), nullptr);
    if (answer.uint_value == kro_ffgl_fail)
        return nullptr;
    return answer.pointer_value;
}

// Takes the pointer by reference and clears it, even when nothing was called, so the caller cannot
// use the instance twice.
void kro_ffglhost::deinstantiate(void *&instance)
{
    if (entry && instance)
        call(kro_ffgl_deinstantiate_gl, 0, instance);
    instance = nullptr;
}

void kro_ffglhost::set_parameter(void *instance, int n, float value)
{
    // Text parameters are skipped because what is sent below is the bit pattern of a float, not a
    // string.
    if (!entry || !instance || n < 0 || n >= parameters || text_parameter[n])
        return;
    kro_ffgl_setparameter change{uint32_t(n), number(bits_of(value))};
    call(kro_ffgl_set_parameter, pointer(&change), instance);
}

void kro_ffglhost::set_time(void *instance, double time)
{
    // A plug-in that did not report support for time in load is never sent the call.
    if (entry && instance && takes_time)
        call(kro_ffgl_set_time, pointer(&time), instance);
}

bool kro_ffglhost::process(void *instance, kro_ffgl_texture &input, GLuint host_fbo)
{
    if (!entry || !instance)
        return false;
    // The plug-in gets an array of texture pointers, here with one entry. Array and frame record
    // last only for this call, and host_fbo tells it which framebuffer to draw into.
    kro_ffgl_texture *inputs[1] = {&input};
    kro_ffgl_processgl frame{1, inputs, host_fbo};
    return succeeded(call(kro_ffgl_process_opengl, pointer(&frame), instance));
}
