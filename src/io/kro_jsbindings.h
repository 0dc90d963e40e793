#pragma once
// The script bindings: what a mapping line's global object holds besides the
// engine's standard classes. Each set-up answers false when it fails, and the
// line then gets no script.
struct JSContext;
class JSObject;

// The class "kro" with its properties and functions.
bool js_init_kro_class(JSContext *cx, JSObject *global);
bool js_init_media_class(JSContext *cx, JSObject *global);
bool js_init_widget_class(JSContext *cx, JSObject *global);
bool js_init_grabber_class(JSContext *cx, JSObject *global);
// The object "kro" of the class "kro" and the global functions.
bool js_define_globals(JSContext *cx, JSObject *global);
