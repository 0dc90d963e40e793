#pragma once
// Our host of FreeFrameGL 1.5 plug-ins: a shared library ("<name>.so") whose
// one entry point plugMain takes a function code, one argument and an
// instance, and answers with one value. Only that entry point and the codes
// below are used. On 64-bit systems the argument and the answer are a union
// of a 32-bit number and a pointer, and an instance is a pointer.
//
// A library is loaded, checked and initialised once (kro_ffglhost::load) and
// deinitialised and closed once (unload or destruction); instances are made
// and ended by instantiate and deinstantiate. What a plug-in reports is
// bounded before use: at most kro_ffgl_max_parameters parameters, names of
// at most 16 bytes, defaults clamped to 0..1 (NaN reads as 0), and every
// answer but success is a failure.
//
// GUI thread, with the GL context the plug-in draws in current. The host
// does not guard GL state: its caller does, around every call that may draw.
#include <cstdint>
#include <string>

#include <GL/glew.h>

// --- the standard's function codes, answers and records
enum : uint32_t {
    kro_ffgl_get_info = 0,
    kro_ffgl_initialise = 1,
    kro_ffgl_deinitialise = 2,
    kro_ffgl_get_num_parameters = 4,
    kro_ffgl_get_parameter_name = 5,
    kro_ffgl_get_parameter_default = 6,
    kro_ffgl_set_parameter = 8,
    kro_ffgl_get_plugin_caps = 10,
    kro_ffgl_get_parameter_type = 15,
    kro_ffgl_process_opengl = 17,
    kro_ffgl_instantiate_gl = 18,
    kro_ffgl_deinstantiate_gl = 19,
    kro_ffgl_set_time = 20,
};
enum : uint32_t { kro_ffgl_success = 0, kro_ffgl_fail = 0xFFFFFFFFu, kro_ffgl_supported = 1 };
enum : uint32_t { kro_ffgl_cap_process_opengl = 4, kro_ffgl_cap_set_time = 5 };
enum : uint32_t { kro_ffgl_type_effect = 0, kro_ffgl_parameter_text = 100 };
enum : int { kro_ffgl_max_parameters = 64, kro_ffgl_name_bytes = 16 };

union kro_ffgl_mixed {
    uint32_t uint_value;
    void *pointer_value;
};
using kro_ffgl_plugmain = kro_ffgl_mixed (*)(uint32_t code, kro_ffgl_mixed input, void *instance);

struct kro_ffgl_plugininfo {
    uint32_t api_major;
    uint32_t api_minor;
    char unique_id[4];
    char name[16];  // not necessarily terminated
    uint32_t type;
};
struct kro_ffgl_viewport {
    GLuint x, y, width, height;
};
// A texture as a plug-in sees it: the picture's size and the size of the
// texture that holds it (the picture in its lower left corner).
struct kro_ffgl_texture {
    uint32_t width, height;
    uint32_t hardware_width, hardware_height;
    GLuint handle;
};
struct kro_ffgl_processgl {
    uint32_t input_count;
    kro_ffgl_texture **inputs;
    GLuint host_fbo;  // the framebuffer to draw into, bound at the call
};
struct kro_ffgl_setparameter {
    uint32_t number;
    kro_ffgl_mixed value;  // a float's bits in uint_value
};

// The smallest power of two not below n (1 for 0).
uint32_t kro_ffgl_power_of_two(uint32_t n);

// The render target of one instance, width x height: the host's framebuffer
// (whose colour target has that size) with the record's depth renderbuffer,
// or, for a picture of the host's own, the record's framebuffer with a
// colour texture of its own (RGBA8, 2D). Both are made at the first bind;
// the colour texture alone can be made before, for a copy that needs no
// framebuffer.
// The hardware size is the smallest powers of two not below the size, as
// the standard describes textures.
struct kro_ffgl_framebuffer {
    uint32_t width = 0, height = 0;
    uint32_t hardware_width = 0, hardware_height = 0;
    GLenum internal_format = GL_RGBA8;
    GLenum texture_target = GL_TEXTURE_2D;
    GLuint color_texture = 0, framebuffer = 0, depth_renderbuffer = 0;

    void create(uint32_t w, uint32_t h);
    // Makes the record's colour texture when it has none; false for a
    // record without a size.
    bool ensure_color_texture();
    // Binds the record's own framebuffer and colour texture; true when
    // complete.
    bool bind_as_target();
    // Binds host with the record's depth renderbuffer as its depth
    // attachment; true when complete. release_host takes the depth off.
    bool bind_host_as_target(GLuint host);
    void release_host();
    kro_ffgl_texture description() const;
    void free_resources();
};

class kro_ffglhost {
public:
    kro_ffglhost() = default;
    ~kro_ffglhost() { unload(); }
    kro_ffglhost(const kro_ffglhost &) = delete;
    kro_ffglhost &operator=(const kro_ffglhost &) = delete;

    // Opens the library, checks it is a FreeFrameGL 1.x effect that draws
    // with OpenGL, initialises it and reads its parameters. False, with the
    // reason in why, when it is refused (it is closed again).
    bool load(const std::string &path, std::string &why);
    // Deinitialises and closes; every instance must have ended.
    void unload();
    // Forgets the library without calling it again or closing it: for a
    // plug-in that faulted, whose state is not to be trusted.
    void abandon();
    bool loaded() const { return entry != nullptr; }

    int parameter_count() const { return parameters; }
    // Empty for a number without a parameter.
    std::string parameter_name(int n) const;
    float parameter_default(int n) const;
    // Whether the plug-in asked for a name of more than 16 bytes or more
    // parameters than the host takes.
    bool bounded() const { return names_cut || parameters_cut; }

    // An instance drawing into width x height, or null.
    void *instantiate(uint32_t width, uint32_t height);
    // Ends the instance and nulls it; nothing for null.
    void deinstantiate(void *&instance);
    // Text parameters are left alone.
    void set_parameter(void *instance, int n, float value);
    // The time in seconds; only for plug-ins that take it.
    void set_time(void *instance, double time);
    bool process(void *instance, kro_ffgl_texture &input, GLuint host_fbo);

private:
    kro_ffgl_mixed call(uint32_t code, kro_ffgl_mixed input, void *instance) const;
    kro_ffgl_mixed call(uint32_t code, uint32_t input = 0, void *instance = nullptr) const;

    void *library = nullptr;
    kro_ffgl_plugmain entry = nullptr;
    bool initialised = false;
    bool takes_time = false;
    int parameters = 0;
    bool names_cut = false, parameters_cut = false;
    std::string names[kro_ffgl_max_parameters];
    float defaults[kro_ffgl_max_parameters] = {};
    bool text_parameter[kro_ffgl_max_parameters] = {};
};
