#pragma once
// A script class whose objects each own one native T in reserved slot 0: the
// constructor puts a new T there, and the collector's finalisation deletes
// it. GUI thread only, like the engine.
//
//   const js_wrapped_class<widget> widget_class("widget");
//   ... JS_NewObjectForConstructor(cx, &widget_class.clasp, args) ...
//   widget *self = widget_class.self_of(cx, args);
#include <jsapi.h>
#include <js/CallArgs.h>
#include <js/Class.h>
#include <js/Object.h>

template <class T>
class js_wrapped_class {
public:
    explicit constexpr js_wrapped_class(const char *name)
        : clasp{name, JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &ops, nullptr, nullptr, nullptr}
    {
    }

    // The native of the call's this; null when this is no object of the class.
    T *self_of(JSContext *cx, const JS::CallArgs &args) const
    {
        if (!args.thisv().isObject())
            return nullptr;
        JS::RootedObject self(cx, &args.thisv().toObject());
        if (!JS_InstanceOf(cx, self, &clasp, nullptr))
            return nullptr;
        return JS::GetMaybePtrFromReservedSlot<T>(self, 0);
    }

    // Defines the class on the global object with its constructor (one
    // argument) and methods, and keeps the constructor in the global's
    // application slot, where the object kro finds it whatever a script
    // assigns to the name.
    bool define(JSContext *cx, JSObject *global_object, JSNative constructor, const JSFunctionSpec *methods,
                int slot) const
    {
        JS::RootedObject global(cx, global_object);
        JS::RootedObject prototype(
            cx, JS_InitClass(cx, global, nullptr, &clasp, constructor, 1, nullptr, methods, nullptr, nullptr));
        if (!prototype)
            return false;
        JSObject *made = JS_GetConstructor(cx, prototype);
        if (!made)
            return false;
        JS::SetReservedSlot(global, slot, JS::ObjectValue(*made));
        return true;
    }

    const JSClass clasp;

private:
    static void finalize(JS::GCContext *, JSObject *object) { delete JS::GetMaybePtrFromReservedSlot<T>(object, 0); }
    static constexpr JSClassOps ops = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, finalize, nullptr, nullptr, nullptr};
};
