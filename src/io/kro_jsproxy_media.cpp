// The script class "media": the medium a clip played when a script asked
// the clip's widget object for it. A media object made by new media(x) has
// no medium: no script value is ever taken for one.
#include <algorithm>

#include <js/Object.h>
#include <js/PropertySpec.h>

#include "io/kro_jsbindings.h"
#include "io/kro_jswrapped.h"
#include "io/kro_jsnatives.h"
#include "media/kro_cached_media.h"
#include "media/kro_cached_swf.h"
#include "media/kro_globalmediacache.h"

namespace {

// The medium of a media object. The registry keeps its media until it is
// torn down; a medium it no longer holds is not touched.
struct media_ref {
    kro_cached_media *medium = nullptr;

    kro_cached_media *alive() const
    {
        if (!medium || !global_mediacache)
            return nullptr;
        const std::vector<kro_cached_media *> media = global_mediacache->media_in_name_order();
        return std::find(media.begin(), media.end(), medium) != media.end() ? medium : nullptr;
    }
};

const js_wrapped_class<media_ref> media_class("media");

// The argument is taken for nothing: only widget.media() gives a medium.
bool media_construct(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.isConstructing())
        return throw_js_error(cx, "not yet implemented");
    if (args.length() != 1)
        return false;
    JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &media_class.clasp, args));
    if (!object)
        return false;
    JS::SetReservedSlot(object, 0, JS::PrivateValue(new media_ref));
    args.rval().setObject(*object);
    return true;
}

// Flash variables: a Flash medium answers them, any other medium nothing.
bool media_get_variable(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (args.length() != 1)
        return true;
    std::string name;
    if (!js_to_text(cx, args[0], name))
        return false;
    media_ref *ref = media_class.self_of(cx, args);
    if (!ref)
        return throw_js_error(cx, "no valid kro object");
    auto *flash = dynamic_cast<kro_cached_swf *>(ref->alive());
    if (!flash)
        return true;
    const std::string value = flash->get_variable(name);
    JSString *text = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(value.data(), value.size()));
    if (!text)
        return false;
    args.rval().setString(text);
    return true;
}

bool media_set_variable(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (args.length() != 2)
        return true;
    std::string name, value;
    if (!js_to_text(cx, args[0], name) || !js_to_text(cx, args[1], value))
        return false;
    media_ref *ref = media_class.self_of(cx, args);
    if (!ref)
        return throw_js_error(cx, "no valid kro object");
    if (auto *flash = dynamic_cast<kro_cached_swf *>(ref->alive()))
        flash->set_variable(name, value);
    return true;
}

bool media_get_media_name(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    media_ref *ref = media_class.self_of(cx, args);
    if (!ref)
        return throw_js_error(cx, "no valid kro object");
    args.rval().setUndefined();
    kro_cached_media *medium = ref->alive();
    if (!medium)
        return true;
    const std::string &path = medium->source_file;
    JSString *text = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(path.data(), path.size()));
    if (!text)
        return false;
    args.rval().setString(text);
    return true;
}

const JSFunctionSpec media_methods[] = {JS_FN("getVariable", js_guarded<media_get_variable>, 1, 0),
                                        JS_FN("setVariable", js_guarded<media_set_variable>, 2, 0),
                                        JS_FN("getMediaName", js_guarded<media_get_media_name>, 0, 0), JS_FS_END};

}  // namespace

bool js_init_media_class(JSContext *cx, JSObject *global_object)
{
    return media_class.define(cx, global_object, js_guarded<media_construct>, media_methods, js_slot_media);
}

bool js_new_media_object(JSContext *cx, kro_cached_media *medium, JS::MutableHandleValue out)
{
    JS::RootedValueArray<1> args(cx);
    args[0].setNull();
    if (!js_construct(cx, js_slot_media, args, out))
        return false;
    if (!out.isObject())
        return true;
    JS::RootedObject object(cx, &out.toObject());
    if (auto *ref = JS::GetMaybePtrFromReservedSlot<media_ref>(object, 0))
        ref->medium = medium;
    return true;
}
