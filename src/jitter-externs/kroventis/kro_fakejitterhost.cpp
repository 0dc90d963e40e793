/*
 * Implements the host functions that a Jitter external calls and the kro_fakehost functions that
 * drive such a plugin. load opens the plugin and runs its main, which records its classes,
 * attributes and wrapper functions in one shared host record; new_object depends on that having
 * happened. The wrapper is the outer object and stores a pointer to its Jitter object at a
 * recorded offset. send_matrix wraps the caller's matrix in temporary objects and sends
 * matrix_calc to the Jitter object. The first header field decides how a message is handled: it
 * holds a tag's address for the fake's own objects and the class for plugin objects.
 */
#include "kro_fakejitterhost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <dlfcn.h>

namespace {

// One field of a plugin object, found by its byte offset. The header must stay first, since
// pointers to it are cast to t_object and back.
struct attribute {
    t_object ob;
    std::string name;
    std::string type;
    long flags = 0;
    long offset = 0;
    bool clip = false;
    double min = 0, max = 0;
    bool use_min = false, use_max = false;
};

struct mop {
    t_object ob;
    long inputs = 0, outputs = 0;
    std::string type;
    long planes = 0;
};

// Its address is stored in the header of every object allocated from it, so it must not move while
// such objects exist.
struct jitter_class {
    std::string name;
    method make = nullptr, free_method = nullptr;
    long size = 0;
    std::map<std::string, method> methods;
    // Not owned here; host::attributes keeps them alive.
    std::vector<attribute *> attributes;
    std::vector<t_object *> adornments;
    bool registered = false;
};

struct max_class {
    method make = nullptr, free_method = nullptr;
    short size = 0;
    // Byte position in the wrapper of the pointer to its Jitter object.
    long jitter_offset = 0;
    std::map<std::string, method> messages;
};

// Tags in the object header that tell the fake's own objects apart.
int tag_attribute, tag_mop, tag_matrix, tag_list, tag_wrapper;

// Puts a header in front of the caller's matrix, which is borrowed and not copied.
struct matrix_object {
    t_object ob;
    kro_fakehost::matrix *m;
};

struct list_object {
    t_object ob;
    std::vector<void *> items;
};

// Entries sit behind unique_ptr because the plugin keeps raw pointers to them, which must survive
// growth of the containers. The lock is taken in gensym alone, so gensym can be called from the
// other functions without blocking on itself.
struct host {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<t_symbol>> symbols;
    std::map<std::string, std::unique_ptr<jitter_class>> classes;
    std::vector<std::unique_ptr<attribute>> attributes;
    std::vector<std::unique_ptr<mop>> mops;
    max_class wrapper_class;
    bool wrapper_known = false;
    std::vector<std::string> errors;
};

host &the_host()
{
    static host h;
    return h;
}

// Valid only for objects made by jit_object_alloc; for a tagged object the header does not point
// to a class.
jitter_class *class_of(void *object) { return static_cast<jitter_class *>(static_cast<t_object *>(object)->host_class); }

attribute *find_attribute(void *object, const std::string &name)
{
    jitter_class *c = class_of(object);
    for (attribute *a : c->attributes)
        if (a->name == name)
            return a;
    return nullptr;
}

// Applies the clip limits before storing: with 0 to 3, a value of 7 is stored as 3 and -2 as 0.
void set_long(void *object, attribute *a, long value)
{
    if (a->clip) {
        if (a->use_min && value < a->min)
            value = long(a->min);
        if (a->use_max && value > a->max)
            value = long(a->max);
    }
    *reinterpret_cast<long *>(static_cast<char *>(object) + a->offset) = value;
}

}  // namespace

extern "C" {

// Equal text gives the same pointer each time, which is what lets a plugin compare a matrix type
// with gensym("char") by address.
t_symbol *gensym(const char *name)
{
    host &h = the_host();
    std::lock_guard<std::mutex> guard(h.lock);
    auto &slot = h.symbols[name];
    if (!slot) {
        slot = std::make_unique<t_symbol>();
        // Copied, because the caller's text may be gone while the symbol lives on.
        slot->s_name = strdup(name);
    }
    return slot.get();
}

// Text beyond 1023 characters is cut; the message is both printed and kept for errors().
void error(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "host error: %s\n", text);
    the_host().errors.push_back(text);
}

// There is a single wrapper class, so a second call overwrites the first. The address given back
// through ident is what max_jit_obex_new later receives.
void setup(void **ident, method make, method free_method, short size, method, short, ...)
{
    host &h = the_host();
    h.wrapper_class.make = make;
    h.wrapper_class.free_method = free_method;
    h.wrapper_class.size = size;
    // load tests this to tell whether the plugin's main got as far as setup.
    h.wrapper_known = true;
    *ident = &h.wrapper_class;
}

void addmess(method m, const char *name, short, ...) { the_host().wrapper_class.messages[name] = m; }

void freeobject(t_object *object) { std::free(object); }

void *max_jit_classex_setup(long jitter_object_offset)
{
    the_host().wrapper_class.jitter_offset = jitter_object_offset;
    return &the_host().wrapper_class;
}

// These wrap calls add nothing to the class; they only report a null Jitter class as an error.
t_jit_err max_jit_classex_mop_wrap(void *, void *jitter_class, long) { return jitter_class ? 0 : JIT_ERR_GENERIC; }
t_jit_err max_jit_classex_standard_wrap(void *, void *jitter_class, long) { return jitter_class ? 0 : JIT_ERR_GENERIC; }
void max_jit_mop_assist(void *, void *, long, long, char *text)
{
    if (text)
        std::strcpy(text, "matrix in");
}

void *max_jit_obex_new(void *mc, t_symbol *)
{
    auto *c = static_cast<max_class *>(mc);
    // Zero-filled, so the Jitter object's slot reads as null until max_jit_mop_setup_simple stores
    // it.
    auto *object = static_cast<t_object *>(std::calloc(1, size_t(c->size)));
    object->host_class = &tag_wrapper;
    return object;
}

// Releases nothing: free_object frees the wrapper's memory through freeobject.
void max_jit_obex_free(void *) {}

void *max_jit_obex_jitob_get(void *wrapper)
{
    return *reinterpret_cast<void **>(static_cast<char *>(wrapper) + the_host().wrapper_class.jitter_offset);
}

t_jit_err max_jit_mop_setup_simple(void *wrapper, void *jitter_object, long, t_atom *)
{
    *reinterpret_cast<void **>(static_cast<char *>(wrapper) + the_host().wrapper_class.jitter_offset) = jitter_object;
    return 0;
}

// Reads pairs of "@name" and value. For "@index" and 2 it finds the attribute index, stores 2
// through the clip and steps over the value. Unknown names and a last name without a value are
// ignored.
long max_jit_attr_args(void *wrapper, short argc, t_atom *argv)
{
    void *object = max_jit_obex_jitob_get(wrapper);
    for (short i = 0; i + 1 < argc; ++i) {
        if (argv[i].a_type != A_SYM || argv[i].a_w.w_sym->s_name[0] != '@')
            continue;
        attribute *a = find_attribute(object, argv[i].a_w.w_sym->s_name + 1);
        if (!a)
            continue;
        const t_atom &v = argv[i + 1];
        // A float loses its fraction, so 2.7 is stored as 2.
        set_long(object, a, v.a_type == A_FLOAT ? long(v.a_w.w_float) : v.a_w.w_long);
        ++i;
    }
    return 0;
}

void max_jit_mop_free(void *) {}

void *jit_class_new(const char *name, method make, method free_method, long size, ...)
{
    auto c = std::make_unique<jitter_class>();
    c->name = name;
    c->make = make;
    c->free_method = free_method;
    c->size = size;
    // Taken before the move, which leaves c empty.
    jitter_class *raw = c.get();
    the_host().classes[name] = std::move(c);
    return raw;
}

t_jit_err jit_class_addmethod(void *c, method m, const char *name, ...)
{
    static_cast<jitter_class *>(c)->methods[name] = m;
    return 0;
}

t_jit_err jit_class_addattr(void *c, t_object *a)
{
    static_cast<jitter_class *>(c)->attributes.push_back(reinterpret_cast<attribute *>(a));
    return 0;
}

t_jit_err jit_class_addadornment(void *c, t_object *o)
{
    static_cast<jitter_class *>(c)->adornments.push_back(o);
    return 0;
}

t_jit_err jit_class_register(void *c)
{
    static_cast<jitter_class *>(c)->registered = true;
    return 0;
}

// A class that was made but not registered is reported as absent.
void *jit_class_findbyname(t_symbol *name)
{
    auto hit = the_host().classes.find(name->s_name);
    return hit == the_host().classes.end() || !hit->second->registered ? nullptr : hit->second.get();
}

// The arguments after the name have no type information, so each branch must read them in exactly
// the order and types the caller passed. Descriptors stay owned by the host; an unknown or
// unregistered name gives null.
void *jit_object_new(t_symbol *class_name, ...)
{
    host &h = the_host();
    const std::string name = class_name->s_name;
    va_list args;
    va_start(args, class_name);
    void *made = nullptr;
    if (name == "jit_mop") {
        auto m = std::make_unique<mop>();
        m->ob.host_class = &tag_mop;
        m->inputs = va_arg(args, long);
        m->outputs = va_arg(args, long);
        made = m.get();
        h.mops.push_back(std::move(m));
    } else if (name == "jit_attr_offset") {
        auto a = std::make_unique<attribute>();
        a->ob.host_class = &tag_attribute;
        a->name = va_arg(args, const char *);
        a->type = va_arg(args, t_symbol *)->s_name;
        a->flags = va_arg(args, long);
        // The getter and setter are read and dropped just to reach the offset behind them.
        va_arg(args, method);
        va_arg(args, method);
        a->offset = va_arg(args, long);
        made = a.get();
        h.attributes.push_back(std::move(a));
    } else {
        auto hit = h.classes.find(name);
        // Runs the plugin's own constructor, which in turn calls jit_object_alloc.
        if (hit != h.classes.end() && hit->second->registered)
            made = reinterpret_cast<void *(*)()>(hit->second->make)();
    }
    va_end(args);
    return made;
}

// Plugin objects start zeroed, with the class in the header so that later messages find their
// methods.
void *jit_object_alloc(void *c)
{
    auto *object = static_cast<t_object *>(std::calloc(1, size_t(static_cast<jitter_class *>(c)->size)));
    if (object)
        object->host_class = c;
    return object;
}

t_jit_err jit_object_free(void *object)
{
    if (!object)
        return 0;
    jitter_class *c = class_of(object);
    // Runs first, while the fields it has to release are still readable; the memory goes
    // afterwards.
    if (c->free_method)
        reinterpret_cast<void (*)(void *)>(c->free_method)(object);
    std::free(object);
    return 0;
}

// Dispatches on the header: lists answer getindex, matrices answer lock, getinfo and getdata, and
// anything else is taken as a plugin object whose class is searched by name. An unknown message
// returns null, which a caller expecting an error code reads as 0.
void *jit_object_method(void *object, t_symbol *message, ...)
{
    const std::string name = message->s_name;
    void *tag = static_cast<t_object *>(object)->host_class;
    va_list args;
    va_start(args, message);
    void *result = nullptr;
    if (tag == &tag_list) {
        auto *list = static_cast<list_object *>(object);
        // The index travels as a pointer, so a null argument asks for item 0.
        const long i = long(reinterpret_cast<intptr_t>(va_arg(args, void *)));
        if (name == "getindex" && i >= 0 && size_t(i) < list->items.size())
            result = list->items[size_t(i)];
    } else if (tag == &tag_matrix) {
        kro_fakehost::matrix *m = static_cast<matrix_object *>(object)->m;
        if (name == "lock") {
            // Returns the old state and stores the new one, so passing the result back in a second
            // call restores the matrix.
            result = reinterpret_cast<void *>(m->lock_state);
            m->lock_state = long(reinterpret_cast<intptr_t>(va_arg(args, void *)));
        } else if (name == "getinfo") {
            auto *info = va_arg(args, t_jit_matrix_info *);
            std::memset(info, 0, sizeof *info);
            info->size = long(m->cells.size());
            // Goes through gensym so that the plugin's comparison by address works.
            info->type = gensym(m->type.c_str());
            info->dimcount = m->dimcount;
            info->dim[0] = m->width;
            info->dim[1] = m->height;
            info->dimstride[0] = m->planes;
            info->dimstride[1] = m->stride();
            info->planecount = m->planes;
        } else if (name == "getdata") {
            *va_arg(args, uint8_t **) = m->no_data || m->cells.empty() ? nullptr : m->cells.data();
        }
    } else {
        jitter_class *c = class_of(object);
        auto hit = c->methods.find(name);
        if (hit != c->methods.end()) {
            void *a = va_arg(args, void *);
            void *b = va_arg(args, void *);
            // The error code is carried in the pointer's value, and send_matrix converts it back.
            result = reinterpret_cast<void *>(
                reinterpret_cast<t_jit_err (*)(void *, void *, void *)>(hit->second)(object, a, b));
        }
    }
    va_end(args);
    return result;
}

t_jit_err jit_mop_single_type(void *m, t_symbol *type)
{
    static_cast<mop *>(m)->type = type->s_name;
    return 0;
}

t_jit_err jit_mop_single_planecount(void *m, long planes)
{
    static_cast<mop *>(m)->planes = planes;
    return 0;
}

// The limits take effect in set_long; a zero use flag leaves that side open.
t_jit_err jit_attr_addfilterset_clip(void *a, double min, double max, long use_min, long use_max)
{
    auto *at = static_cast<attribute *>(a);
    at->clip = true;
    at->min = min;
    at->max = max;
    at->use_min = use_min != 0;
    at->use_max = use_max != 0;
    return 0;
}

}  // extern "C"

namespace kro_fakehost {

// Returns an empty string on success and the reason otherwise. The handle is not closed, because
// the recorded functions live in the plugin's code.
std::string load(const std::string &plugin)
{
    // RTLD_NOW makes an unresolved function fail here with a message rather than at its first
    // call.
    void *handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return dlerror();
    auto entry = reinterpret_cast<int (*)()>(dlsym(handle, "main"));
    if (!entry)
        return "no main in " + plugin;
    if (entry() != 0)
        return "main failed";
    return the_host().wrapper_known ? "" : "main set up no class";
}

void *new_object(const std::vector<std::string> &arguments)
{
    std::vector<t_atom> atoms;
    for (const std::string &text : arguments) {
        t_atom atom{};
        char *end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        // A text counts as a number only if all of it was parsed: "2" becomes a long, "@index" and
        // "2x" become symbols. The empty check is needed because strtol also stops at the
        // terminator of an empty text.
        if (!text.empty() && end && *end == 0) {
            atom.a_type = A_LONG;
            atom.a_w.w_long = value;
        } else {
            atom.a_type = A_SYM;
            atom.a_w.w_sym = gensym(text.c_str());
        }
        atoms.push_back(atom);
    }
    auto make = reinterpret_cast<void *(*)(t_symbol *, long, t_atom *)>(the_host().wrapper_class.make);
    return make(gensym("jit.kroventis"), long(atoms.size()), atoms.data());
}

void free_object(void *wrapper)
{
    if (!wrapper)
        return;
    // The plugin's free function needs the wrapper intact, so its memory is released only on the
    // next line.
    reinterpret_cast<void (*)(void *)>(the_host().wrapper_class.free_method)(wrapper);
    freeobject(static_cast<t_object *>(wrapper));
}

void *jitter_object(void *wrapper) { return max_jit_obex_jitob_get(wrapper); }

// Reads the stored field itself, so it shows the value after clipping; -9999 means that there is
// no such attribute.
long attribute_long(void *wrapper, const std::string &name)
{
    void *object = jitter_object(wrapper);
    attribute *a = find_attribute(object, name);
    return a ? *reinterpret_cast<long *>(static_cast<char *>(object) + a->offset) : -9999;
}

// Clips like a creation argument does; an unknown name changes nothing.
void set_attribute_long(void *wrapper, const std::string &name, long value)
{
    void *object = jitter_object(wrapper);
    if (attribute *a = find_attribute(object, name))
        set_long(object, a, value);
}

void matrix::fill(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3)
{
    // Sized by the stride, so padding after a row's last cell stays 0. With a stride of 16, cell x
    // = 1 in row y = 2 starts at byte 36.
    cells.assign(size_t(stride()) * size_t(height), 0);
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            uint8_t *cell = cells.data() + size_t(y) * size_t(stride()) + size_t(x) * 4;
            cell[0] = p0;
            cell[1] = p1;
            cell[2] = p2;
            cell[3] = p3;
        }
}

// The list and matrix objects live on the stack, so the plugin may use them only during the call.
// A null input sends an empty list, whose getindex gives null; jit.kroventis answers that with
// JIT_ERR_INVALID_PTR.
t_jit_err send_matrix(void *wrapper, matrix *input)
{
    matrix_object m{{&tag_matrix}, input};
    list_object inputs{{&tag_list}, {}};
    if (input)
        inputs.items.push_back(&m);
    list_object outputs{{&tag_list}, {}};
    return t_jit_err(reinterpret_cast<intptr_t>(
        jit_object_method(jitter_object(wrapper), gensym("matrix_calc"), static_cast<void *>(&inputs),
                          static_cast<void *>(&outputs))));
}

// Refers to the live list, which grows with later error calls.
const std::vector<std::string> &errors() { return the_host().errors; }

}  // namespace kro_fakehost
