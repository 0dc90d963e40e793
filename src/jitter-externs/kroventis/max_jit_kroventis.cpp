// The Max wrapper of jit_kroventis and the plug-in's entry point.
#include <cstddef>

#include "jit_kroventis.h"

namespace {

// Filled in by setup() in main and passed to max_jit_obex_new for each new object, so no object
// can be made before main has run.
void *max_jit_kroventis_class = nullptr;

}  // namespace

extern "C" int main()
{
    jit_kroventis_init();
    setup(&max_jit_kroventis_class, reinterpret_cast<method>(max_jit_kroventis_new),
          reinterpret_cast<method>(max_jit_kroventis_free), short(sizeof(t_max_jit_kroventis)), nullptr, A_GIMME, 0);
    void *classex = max_jit_classex_setup(long(offsetof(t_max_jit_kroventis, obex)));
    // The lookup by name needs the Jitter class registered first, hence jit_kroventis_init at the
    // top.
    void *jitter_class = jit_class_findbyname(gensym("jit_kroventis"));
    max_jit_classex_mop_wrap(classex, jitter_class, 0);
    max_jit_classex_standard_wrap(classex, jitter_class, 0);
    addmess(reinterpret_cast<method>(max_jit_mop_assist), "assist", A_CANT, 0);
    return 0;
}

void *max_jit_kroventis_new(t_symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<t_max_jit_kroventis *>(max_jit_obex_new(max_jit_kroventis_class, gensym("jit_kroventis")));
    if (!x)
        return nullptr;
    void *o = jit_object_new(gensym("jit_kroventis"));
    if (!o) {
        error("jit.kroventis: could not allocate object");
        // No Jitter object is attached yet, so the bare wrapper is freed directly instead of
        // through max_jit_kroventis_free.
        freeobject(&x->ob);
        return nullptr;
    }
    max_jit_mop_setup_simple(x, o, argc, argv);
    max_jit_attr_args(x, short(argc), argv);
    return x;
}

void max_jit_kroventis_free(t_max_jit_kroventis *x)
{
    max_jit_mop_free(x);
    // The Jitter object is reached through the wrapper's obex, so it must be fetched and freed
    // before max_jit_obex_free.
    jit_object_free(max_jit_obex_jitob_get(x));
    max_jit_obex_free(x);
}
