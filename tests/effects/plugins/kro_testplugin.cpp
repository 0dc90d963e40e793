// A FreeFrameGL 1.5 effect for the tests: draws its input inverted (colour
// inverted, alpha kept) with fixed-function texturing, reading the input's
// lower left width x height of its HardwareWidth x HardwareHeight texture as
// the standard says. Three parameters: "Amount" 1.0, "Tint" 0.5, "Offset"
// 0.25 (recorded, not drawn). It refuses to instantiate 333 pixels wide and
// fails to process while "Offset" is 0.
//
// Built in several forms for the host's refusals and bounds:
//   KRO_TEST_NO_ENTRY      no plugMain at all
//   KRO_TEST_API_TWO       reports API version 2
//   KRO_TEST_MANY_PARAMS   reports 200 parameters
//   KRO_TEST_LONG_NAMES    parameter names of 16 bytes with no terminator, a
//                          default that is not a number
//   KRO_TEST_MESSY         leaves GL state changed and a GL error behind
//   KRO_TEST_SOURCE        reports itself a source, not an effect
//   KRO_TEST_CRASH_PROCESS writes through a null pointer in every process call
//   KRO_TEST_CRASH_INIT    writes through a null pointer in its initialise
//   KRO_TEST_HANG_PROCESS  never returns from its process call
//   KRO_TEST_ABORT         aborts when it is instantiated
//
// The tests read what the plug-in saw through the kro_test_* functions.
#include "platform/kro_ffglhost.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct instance {
    kro_ffgl_viewport viewport;
    float values[3] = {1.0f, 0.5f, 0.25f};
    double time = -1;
};

std::vector<instance *> live;
int initialised = 0;
kro_ffgl_texture last_input{};
GLuint last_host_fbo = 0;
int processed = 0;
int instantiated = 0;

#if defined(KRO_TEST_MANY_PARAMS)
const uint32_t parameter_count = 200;
#else
const uint32_t parameter_count = 3;
#endif

#if defined(KRO_TEST_LONG_NAMES)
// Three names of exactly 16 bytes, back to back with no terminator.
const char long_names[] = "AmountAmountAmouTintTintTintTintOffsetOffsetOffs";
#endif
const char *const names[3] = {"Amount", "Tint", "Offset"};
const float defaults[3] = {1.0f, 0.5f, 0.25f};

kro_ffgl_plugininfo info = {
#if defined(KRO_TEST_API_TWO)
    2,
#else
    1,
#endif
    5, {'K', 'I', 'N', 'V'}, {'K', 'r', 'o', 'I', 'n', 'v', 'e', 'r', 't'},
#if defined(KRO_TEST_SOURCE)
    1,  // a source: it makes pictures instead of changing them
#else
    kro_ffgl_type_effect,
#endif
};

kro_ffgl_mixed answer(uint32_t value)
{
    kro_ffgl_mixed m;
    m.pointer_value = nullptr;
    m.uint_value = value;
    return m;
}

kro_ffgl_mixed answer_pointer(const void *value)
{
    kro_ffgl_mixed m;
    m.pointer_value = const_cast<void *>(value);
    return m;
}

bool draw(const kro_ffgl_processgl &frame)
{
    if (frame.input_count < 1 || !frame.inputs || !frame.inputs[0])
        return false;
    const kro_ffgl_texture &in = *frame.inputs[0];
    last_input = in;
    last_host_fbo = frame.host_fbo;
    ++processed;
    const float s = float(in.width) / float(in.hardware_width);
    const float t = float(in.height) / float(in.hardware_height);
    // Only GL 1.1 calls: the host's active texture unit is the first.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, in.handle);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_ONE_MINUS_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(s, 0);
    glVertex2f(1, -1);
    glTexCoord2f(s, t);
    glVertex2f(1, 1);
    glTexCoord2f(0, t);
    glVertex2f(-1, 1);
    glEnd();
#if defined(KRO_TEST_MESSY)
    // Everything a careless plug-in leaves behind.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_ONE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glColor4f(1, 0, 0, 0);
    glViewport(0, 0, 2, 2);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(0.01f, 0.01f, 1);
    glMatrixMode(GL_TEXTURE);
    glScalef(3, 3, 1);
    glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPushAttrib(GL_ALL_ATTRIB_BITS);  // never popped
    glEnable(0x7FFF);                  // GL_INVALID_ENUM, left pending
#else
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
#endif
    return true;
}

}  // namespace

extern "C" {

int kro_test_live_instances() { return int(live.size()); }
int kro_test_initialised() { return initialised; }
int kro_test_processed() { return processed; }
int kro_test_instantiated() { return instantiated; }
kro_ffgl_texture kro_test_last_input() { return last_input; }
unsigned kro_test_last_host_fbo() { return last_host_fbo; }
// Parameter n as the k-th live instance (in order of making) last got it.
float kro_test_parameter(int k, int n) { return k < int(live.size()) && n < 3 ? live[size_t(k)]->values[n] : -1; }
double kro_test_time(int k) { return k < int(live.size()) ? live[size_t(k)]->time : -2; }
unsigned kro_test_viewport_width(int k) { return k < int(live.size()) ? live[size_t(k)]->viewport.width : 0; }

// Without the standard's name the library has no entry point.
#if defined(KRO_TEST_NO_ENTRY)
#define KRO_TEST_ENTRY mainPlug
#else
#define KRO_TEST_ENTRY plugMain
#endif
__attribute__((visibility("default"))) kro_ffgl_mixed KRO_TEST_ENTRY(uint32_t code, kro_ffgl_mixed input, void *id)
{
    auto *self = static_cast<instance *>(id);
    switch (code) {
    case kro_ffgl_get_info:
        return answer_pointer(&info);
    case kro_ffgl_initialise:
#if defined(KRO_TEST_CRASH_INIT)
        *static_cast<volatile int *>(input.pointer_value) = 1;
#endif
        ++initialised;
        return answer(kro_ffgl_success);
    case kro_ffgl_deinitialise:
        --initialised;
        return answer(kro_ffgl_success);
    case kro_ffgl_get_num_parameters:
        return answer(parameter_count);
    case kro_ffgl_get_parameter_name:
        if (input.uint_value >= 3)
            return answer_pointer("More");
#if defined(KRO_TEST_LONG_NAMES)
        return answer_pointer(long_names + 16 * input.uint_value);
#else
        return answer_pointer(names[input.uint_value]);
#endif
    case kro_ffgl_get_parameter_default: {
        float value = input.uint_value < 3 ? defaults[input.uint_value] : 7.0f;
#if defined(KRO_TEST_LONG_NAMES)
        if (input.uint_value == 0)
            value = __builtin_nanf("");
#endif
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return answer(bits);
    }
    case kro_ffgl_get_parameter_type:
        return answer(10);
    case kro_ffgl_set_parameter: {
        const auto *change = static_cast<const kro_ffgl_setparameter *>(input.pointer_value);
        if (!self || !change)
            return answer(kro_ffgl_fail);
        if (change->number < 3)
            std::memcpy(&self->values[change->number], &change->value.uint_value, sizeof(float));
        return answer(kro_ffgl_success);
    }
    case kro_ffgl_get_plugin_caps:
        return answer(input.uint_value == kro_ffgl_cap_process_opengl || input.uint_value == kro_ffgl_cap_set_time
                          ? uint32_t(kro_ffgl_supported)
                          : 0u);
    case kro_ffgl_instantiate_gl: {
        const auto *viewport = static_cast<const kro_ffgl_viewport *>(input.pointer_value);
        ++instantiated;
#if defined(KRO_TEST_ABORT)
        std::abort();
#endif
        // A size the plug-in refuses, for the host's retries.
        if (!viewport || viewport->width == 333)
            return answer(kro_ffgl_fail);
        auto *made = new instance;
        made->viewport = *viewport;
        live.push_back(made);
        return answer_pointer(made);
    }
    case kro_ffgl_deinstantiate_gl:
        for (size_t k = 0; k < live.size(); ++k) {
            if (live[k] == self) {
                live.erase(live.begin() + long(k));
                delete self;
                return answer(kro_ffgl_success);
            }
        }
        return answer(kro_ffgl_fail);
    case kro_ffgl_set_time:
        if (self && input.pointer_value)
            self->time = *static_cast<const double *>(input.pointer_value);
        return answer(kro_ffgl_success);
    case kro_ffgl_process_opengl:
        // "Offset" at 0 makes processing fail, for the host's report.
        if (!self || !input.pointer_value || self->values[2] == 0.0f)
            return answer(kro_ffgl_fail);
#if defined(KRO_TEST_CRASH_PROCESS)
        *static_cast<volatile int *>(self->viewport.x == 12345 ? input.pointer_value : nullptr) = 1;
#endif
#if defined(KRO_TEST_HANG_PROCESS)
        for (volatile unsigned spin = 0;; spin = spin + 1) {
        }
#endif
        return answer(draw(*static_cast<const kro_ffgl_processgl *>(input.pointer_value)) ? kro_ffgl_success
                                                                                           : kro_ffgl_fail);
    default:
        return answer(kro_ffgl_fail);
    }
}

}  // extern "C"
