#include "io/kro_jsbindings.h"

// The classes and the global functions join here with their own code; until
// then a global holds the standard classes only.

bool js_init_kro_class(JSContext *, JSObject *)
{
    return true;
}

bool js_init_media_class(JSContext *, JSObject *)
{
    return true;
}

bool js_init_widget_class(JSContext *, JSObject *)
{
    return true;
}

bool js_init_grabber_class(JSContext *, JSObject *)
{
    return true;
}

bool js_define_globals(JSContext *, JSObject *)
{
    return true;
}
