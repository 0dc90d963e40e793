// The script class "widget": a widget reached by its path, held weakly.
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertySpec.h>

#include "clips/kro_clip.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "io/kro_jsbindings.h"
#include "io/kro_jswrapped.h"
#include "io/kro_jsnatives.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// The private data of a widget object; null when the path did not resolve,
// nulled by the widget set when the widget goes.
class widget {
public:
    explicit widget(const kro_wptr<kro_widget> &target) : target(target) {}
    virtual ~widget() = default;
    virtual double get_value()
    {
        // The weak reference is asked again on every call, because the widget may go between two
        // calls of a script. A script can't tell the answer -33 from a real value of -33; isvalid
        // settles that.
        kro_widget *w = target.get_or_null();
        return w ? double(w->get_value()) : -33.0;
    }
    // The script's double is narrowed to float, so 0.1 reaches the widget as about 0.100000001.
    // With the widget gone the call does nothing and the script isn't told.
    virtual void set_value(double value)
    {
        if (kro_widget *w = target.get_or_null())
            w->set_value(float(value));
    }
    virtual void set_scaled_value(double value)
    {
        if (kro_widget *w = target.get_or_null())
            w->set_scaled_value(value, true);
    }
    virtual void animate(double from, double to, double duration, double step, int type)
    {
        // The fade is started with the show clock's time at this call, not with a time the script
        // supplies.
        if (kro_widget *w = target.get_or_null())
            widget_fader_start(w->get_fader(), show_clock_ms.load(), from, to, duration, step, type);
    }

    kro_wptr<kro_widget> target;
};

const js_wrapped_class<widget> widget_class("widget");

// A path that leads nowhere is no error: the script still gets an object, whose isvalid answers 0
// and getValue -33. Only a wrong argument count or a failed conversion stops it.
bool widget_construct(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.isConstructing())
        return throw_js_error(cx, "not yet implemented");
    std::string path;
    if (args.length() != 1 || !js_to_text(cx, args[0], path))
        return false;
    kro_wptr<kro_widget> target;
    // Whatever the resolver throws ends here as an empty target, the same result as for a path
    // without a widget.
    try {
        singleton_ref<kro_widgetresolver> resolver;
        target = resolver->resolve_path(wxString::FromUTF8(path.c_str()));
    } catch (...) {
        target = kro_wptr<kro_widget>();
    }
    JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &widget_class.clasp, args));
    if (!object)
        return false;
    // From here the object owns the native, and finalize deletes it. It is allocated only after
    // the object exists, so a failed creation leaves nothing to free.
    JS::SetReservedSlot(object, 0, JS::PrivateValue(new widget(target)));
    args.rval().setObject(*object);
    return true;
}

bool widget_get_value(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    widget *w = widget_class.self_of(cx, args);
    if (!w)
        return throw_js_error(cx, "no valid kro object");
    args.rval().setNumber(w->get_value());
    return true;
}

// The this object is checked before the arguments, so misuse throws a catchable Error even when
// the argument count is wrong too.
bool widget_set_value(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    widget *w = widget_class.self_of(cx, args);
    if (!w)
        return throw_js_error(cx, "no valid kro object");
    double value = 0;
    // ToNumber may run the script's own valueOf, which can change widgets. That is harmless to w,
    // which belongs to the rooted this object, and the target is looked up only afterwards.
    if (args.length() != 1 || !JS::ToNumber(cx, args[0], &value)) {
        // A Symbol, for example, makes ToNumber leave a TypeError pending; clearing it turns the
        // failure into the silent stop.
        JS_ClearPendingException(cx);
        return false;
    }
    w->set_value(value);
    args.rval().setUndefined();
    return true;
}

bool widget_isvalid(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    widget *w = widget_class.self_of(cx, args);
    if (!w)
        return throw_js_error(cx, "no valid kro object");
    // Answers the number 1 or 0, not a boolean, so a script comparing with === true gets false.
    args.rval().setInt32(w->target ? 1 : 0);
    return true;
}

bool widget_animate(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    widget *w = widget_class.self_of(cx, args);
    if (!w)
        return throw_js_error(cx, "no valid kro object");
    if (args.length() != 5)
        return false;
    // All five numbers are converted before the widget is touched, so a bad last argument starts
    // no fade. The type is cut towards zero: 3.9 becomes 3.
    double v[5];
    for (unsigned i = 0; i < 5; ++i)
        if (!JS::ToNumber(cx, args[i], &v[i])) {
            JS_ClearPendingException(cx);
            return false;
        }
    w->animate(v[0], v[1], v[2], v[3], int(v[4]));
    args.rval().setUndefined();
    return true;
}

// The medium the clip plays now; a media object without one for a widget
// that is gone or is no clip.
bool widget_media(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    widget *w = widget_class.self_of(cx, args);
    if (!w)
        return throw_js_error(cx, "no valid kro object");
    kro_cached_media *medium = nullptr;
    // A widget that is gone gives a null pointer, which dynamic_cast passes on as null, so both
    // cases end with no medium.
    if (auto *clip = dynamic_cast<kro_clip *>(w->target.get_or_null())) {
        kro_wptr<kro_clip> hold(clip);
        medium = hold->get_media();
    }
    // The medium is fixed at this call; a media object obtained earlier doesn't follow the clip to
    // its next medium.
    return js_new_media_object(cx, medium, args.rval());
}

const JSFunctionSpec widget_methods[] = {
    JS_FN("media", js_guarded<widget_media>, 0, 0),       JS_FN("isvalid", js_guarded<widget_isvalid>, 0, 0),
    JS_FN("getValue", js_guarded<widget_get_value>, 0, 0), JS_FN("setValue", js_guarded<widget_set_value>, 1, 0),
    JS_FN("animate", js_guarded<widget_animate>, 5, 0),   JS_FS_END};

}  // namespace

bool js_init_widget_class(JSContext *cx, JSObject *global_object)
{
    return widget_class.define(cx, global_object, js_guarded<widget_construct>, widget_methods, js_slot_widget);
}
