// The script class "grabber": a warp element found by its name, held
// weakly, whose grabbed pixels a script reads.
#include <vector>

#include <js/Array.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>

#include "io/kro_jsbindings.h"
#include "io/kro_jswrapped.h"
#include "io/kro_jsnatives.h"
#include "mapping/kro_keystone2element.h"

namespace {

using element_ref = kro_wptr<kro_keystone2element>;

// self_of recognises a grabber by the address of this object's clasp, and every grabber object
// points to it, so it has to outlive them all.
const js_wrapped_class<element_ref> grabber_class("grabber");

bool grabber_construct(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.isConstructing())
        return throw_js_error(cx, "not yet implemented");
    std::string name;
    if (args.length() != 1 || !js_to_text(cx, args[0], name))
        return false;
    JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &grabber_class.clasp, args));
    if (!object)
        return false;
    // The slot owns the heap reference, which finalize deletes. The name is searched only here: an
    // object whose name found nothing stays empty, even if such an element appears later.
    JS::SetReservedSlot(object, 0, JS::PrivateValue(new element_ref(js_find_element_by_name(name))));
    args.rval().setObject(*object);
    return true;
}

// The flag picks width or height at compile time, so each instantiation keeps the plain native
// signature that the method table needs.
template <bool width>
bool grabber_size(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    element_ref *element = grabber_class.self_of(cx, args);
    if (!element)
        return throw_js_error(cx, "no valid kro object");
    args.rval().setUndefined();
    if (kro_keystone2element *e = element->get_or_null()) {
        int w = 0, h = 0;
        e->grab_size(w, h);
        args.rval().setInt32(width ? w : h);
    }
    return true;
}

// The last grabbed picture, bottom row first, four numbers (red, green,
// blue, alpha) per pixel.
bool grabber_get_data(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    element_ref *element = grabber_class.self_of(cx, args);
    if (!element)
        return throw_js_error(cx, "no valid kro object");
    args.rval().setUndefined();
    kro_keystone2element *e = element->get_or_null();
    if (!e)
        return true;
    int w = 0, h = 0;
    e->grab_size(w, h);
    // Multiplied in 64 bits, since int would overflow: 65536 x 65536 gives 17179869184 and is
    // refused below, while 8192 x 8192 gives exactly 1 << 28 and passes. A zero or negative side
    // gives 0 and so an empty array.
    const uint64_t bytes = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 4 : 0;
    // An array of more elements than the engine can hold is no result.
    if (bytes > uint64_t(1) << 28)
        return throw_js_error(cx, "grab size too large");
    // copy_pixels is told no length, so the buffer must be sized from the grab_size just read.
    std::vector<unsigned char> pixels(size_t(bytes), 0);
    if (bytes)
        e->copy_pixels(pixels.data());
    // Rooted because JS_SetElement may allocate and so set off a collection while the array is
    // being filled.
    JS::RootedObject array(cx, JS::NewArrayObject(cx, pixels.size()));
    if (!array)
        return false;
    for (size_t k = 0; k < pixels.size(); ++k)
        if (!JS_SetElement(cx, array, uint32_t(k), int32_t(pixels[k])))
            return false;
    args.rval().setObject(*array);
    return true;
}

// The number after each native is only the function's length property; these methods ignore
// surplus arguments.
const JSFunctionSpec grabber_methods[] = {JS_FN("getGrabSizeX", js_guarded<grabber_size<true>>, 0, 0),
                                          JS_FN("getGrabSizeY", js_guarded<grabber_size<false>>, 0, 0),
                                          JS_FN("getData", js_guarded<grabber_get_data>, 0, 0), JS_FS_END};

}  // namespace

bool js_init_grabber_class(JSContext *cx, JSObject *global_object)
{
    return grabber_class.define(cx, global_object, js_guarded<grabber_construct>, grabber_methods, js_slot_grabber);
}
