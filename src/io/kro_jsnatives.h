#pragma once
// What the binding units share inside: the engine's side of the script
// bindings (kro_jsproxies.h has the rest). Only the engine adapter and the
// binding units include it.
#include <string>

#include <jsapi.h>

#include "io/kro_jsengine.h"
#include "io/kro_jsproxies.h"

class kro_cached_media;

// A native as the engine sees it: a C++ failure inside it is caught at its
// edge (it must not cross an engine frame) and the run escapes.
template <JSNative native>
bool js_guarded(JSContext *cx, unsigned argc, JS::Value *vp)
{
    try {
        return native(cx, argc, vp);
    } catch (...) {
        kro_jsengine::native_failed();
        return false;
    }
}

// Raises an ordinary Error with the message and returns false.
bool throw_js_error(JSContext *cx, const char *message);
// The value as text (UTF-8); false with the exception cleared when it has
// none.
bool js_to_text(JSContext *cx, JS::HandleValue value, std::string &out);

// The constructors of the classes, kept in the global's application slots
// so that kro.widget and kro.grabber reach them whatever the script did to
// the global names.
enum : uint32_t {
    js_slot_widget = 0,
    js_slot_grabber = 1,
    js_slot_media = 2,
};
// new of the slot's class with the arguments; null when the construction
// fails without an exception. False when it raised one.
bool js_construct(JSContext *cx, uint32_t slot, const JS::HandleValueArray &args, JS::MutableHandleValue out);

// A media object holding the medium, counted by the object (null medium: a
// media object without one). False when it could not be made.
bool js_new_media_object(JSContext *cx, kro_cached_media *medium, JS::MutableHandleValue out);
