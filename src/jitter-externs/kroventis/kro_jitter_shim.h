#pragma once
// The patching host's calls and types that jit.kroventis uses, and nothing
// more. The host resolves these symbols when it loads the plug-in; in our
// tests the fake host (kro_fakejitterhost) provides them.
#include <cstdint>

extern "C" {

// The host's object header; every object the host makes begins with it.
struct t_object {
    void *host_class;
};

struct t_symbol {
    const char *s_name;
};

enum e_atomtype : short { A_NOTHING = 0, A_LONG = 1, A_FLOAT = 2, A_SYM = 3, A_GIMME = 8, A_CANT = 9 };

struct t_atom {
    short a_type;
    union {
        long w_long;
        float w_float;
        t_symbol *w_sym;
    } a_w;
};

typedef long t_jit_err;
// Any function the host calls back; cast to its real type at the call.
typedef void (*method)();

// A matrix's description: cell type, dimensions and the byte strides along
// them (dimstride[1] is the row stride), plane count.
struct t_jit_matrix_info {
    long size;
    t_symbol *type;
    long flags;
    long dimcount;
    long dim[32];
    long dimstride[32];
    long planecount;
};

t_symbol *gensym(const char *name);
void error(const char *format, ...);

// Max classes and objects.
void setup(void **ident, method make, method free_method, short size, method menu, short type, ...);
void addmess(method m, const char *name, short type, ...);
void freeobject(t_object *object);
void *max_jit_classex_setup(long jitter_object_offset);
t_jit_err max_jit_classex_mop_wrap(void *max_class, void *jitter_class, long flags);
t_jit_err max_jit_classex_standard_wrap(void *max_class, void *jitter_class, long flags);
void max_jit_mop_assist(void *wrapper, void *box, long message, long argument, char *text);
void *max_jit_obex_new(void *max_class, t_symbol *jitter_class_name);
void max_jit_obex_free(void *wrapper);
void *max_jit_obex_jitob_get(void *wrapper);
t_jit_err max_jit_mop_setup_simple(void *wrapper, void *jitter_object, long argc, t_atom *argv);
long max_jit_attr_args(void *wrapper, short argc, t_atom *argv);
void max_jit_mop_free(void *wrapper);

// Jitter classes and objects.
void *jit_class_new(const char *name, method make, method free_method, long size, ...);
t_jit_err jit_class_addmethod(void *jitter_class, method m, const char *name, ...);
t_jit_err jit_class_addattr(void *jitter_class, t_object *attribute);
t_jit_err jit_class_addadornment(void *jitter_class, t_object *adornment);
t_jit_err jit_class_register(void *jitter_class);
void *jit_class_findbyname(t_symbol *name);
void *jit_object_new(t_symbol *class_name, ...);
void *jit_object_alloc(void *jitter_class);
t_jit_err jit_object_free(void *object);
void *jit_object_method(void *object, t_symbol *message, ...);
t_jit_err jit_mop_single_type(void *mop, t_symbol *type);
t_jit_err jit_mop_single_planecount(void *mop, long planes);
t_jit_err jit_attr_addfilterset_clip(void *attribute, double min, double max, long use_min, long use_max);

}  // extern "C"

// Jitter's error codes: four characters in one 32-bit value.
constexpr t_jit_err kro_fourcc(char a, char b, char c, char d)
{
    return t_jit_err(uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
                     uint32_t(uint8_t(d)));
}
constexpr t_jit_err JIT_ERR_NONE = 0;
constexpr t_jit_err JIT_ERR_GENERIC = kro_fourcc('E', 'R', 'O', 'R');
constexpr t_jit_err JIT_ERR_INVALID_PTR = kro_fourcc('I', 'N', 'V', 'P');
constexpr t_jit_err JIT_ERR_INVALID_INPUT = kro_fourcc('I', 'N', 'V', 'I');
constexpr t_jit_err JIT_ERR_MISMATCH_TYPE = kro_fourcc('M', 'S', 'T', 'P');
constexpr t_jit_err JIT_ERR_MISMATCH_PLANE = kro_fourcc('M', 'S', 'P', 'L');
constexpr t_jit_err JIT_ERR_MISMATCH_DIM = kro_fourcc('M', 'S', 'D', 'M');
constexpr t_jit_err JIT_ERR_OUT_OF_BOUNDS = kro_fourcc('O', 'B', 'N', 'D');
// Attribute flags of "index": the host neither offers its getter nor its
// setter for opaque use.
constexpr long JIT_ATTR_INDEX_FLAGS = 0x08040000;
