// The object "kro" of every mapping-line script and the global function
// "print_console".
#include "io/kro_jsproxies.h"
#include "io/kro_jswrapped.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <osc/OscOutboundPacketStream.h>

#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "effects/kro_render.h"
#include "io/kro_iobase.h"
#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "io/kro_jsbindings.h"
#include "io/kro_jsconsole.h"
#include "io/kro_jsnatives.h"
#include "osc/kro_osc.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetresolver.h"

// Until another function is assigned, every name gives an empty pointer.
std::function<kro_wptr<kro_keystone2element>(const std::string &)> js_find_element_by_name =
    [](const std::string &) { return kro_wptr<kro_keystone2element>(); };

namespace {

// What new kro() gives a script: widget values by path. No method of the
// object calls it; it answers what C++ callers of the object ask.
class kro {
public:
    virtual ~kro() = default;
    // -33 when the path does not resolve.
    virtual float get_value(const std::string &path)
    {
        kro_wptr<kro_widget> widget = resolve(path);
        return widget ? widget->get_value() : -33.0f;
    }
    // An unresolved path changes nothing; the console line written by resolve is its only trace.
    virtual void set_value(const std::string &path, double value)
    {
        kro_wptr<kro_widget> widget = resolve(path);
        if (widget)
            widget->set_value(float(value));
    }

private:
    // Both accessors come through here, so each call with a bad path writes to the console again.
    // The caller still has to test the pointer.
    static kro_wptr<kro_widget> resolve(const std::string &path)
    {
        singleton_ref<kro_widgetresolver> resolver;
        kro_wptr<kro_widget> widget = resolver->resolve_path(wxString::FromUTF8(path.c_str()));
        if (!widget)
            jsconsole_append("could not resolve " + path);
        return widget;
    }
};

// One engine class serves the objects of kro_construct and the global "kro". They differ in
// reserved slot 0: the former hold a native kro there, the latter holds none, so code reading the
// slot must expect both.
const js_wrapped_class<kro> kro_wrapper_class("kro");

bool kro_construct(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.isConstructing())
        return throw_js_error(cx, "not implemented");
    JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &kro_wrapper_class.clasp, args));
    if (!object)
        return false;
    // The native object is made only once the script object exists, so the failure return above
    // has nothing to free.
    JS::SetReservedSlot(object, 0, JS::PrivateValue(new kro));
    args.rval().setObject(*object);
    return true;
}

// --- the six properties, computed at every read

enum class kro_property { width, height, outwidth, outheight, millis, framecounter };

// The property is a template argument, which gives the engine a plain function pointer for each
// one. The getter reads program-wide values and never looks at its "this", so it also works on the
// global "kro", which has no native object.
template <kro_property P>
bool kro_property_get(JSContext *, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int value = 0;
    switch (P) {
    case kro_property::width: value = canvas_width; break;
    case kro_property::height: value = canvas_height; break;
    case kro_property::outwidth: value = render_width; break;
    case kro_property::outheight: value = render_height; break;
    case kro_property::millis: value = show_clock_ms.load(); break;
    case kro_property::framecounter: value = frame_counter.load(); break;
    }
    args.rval().setInt32(value);
    return true;
}

// --- argument helpers: a false result stops the script

bool numbers(JSContext *cx, const JS::CallArgs &args, unsigned count, double *out)
{
    // The count must match exactly; surplus arguments fail too. Returning false with no exception
    // pending ends the run in a way the script's own try/catch cannot hold, and as there is
    // nothing to report, the run counts as failed without a message.
    if (args.length() != count)
        return false;
    // The usual script conversions apply: "5" becomes 5 and undefined becomes NaN. A symbol or a
    // valueOf that throws fails, and the exception is cleared so that this case ends the run just
    // like a wrong count.
    for (unsigned i = 0; i < count; ++i)
        if (!JS::ToNumber(cx, args[i], &out[i])) {
            JS_ClearPendingException(cx);
            return false;
        }
    return true;
}

// A native of exactly N numbers, whose result the body makes of them.
template <unsigned N, JS::Value (*body)(const double *v)>
bool numeric_native(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The body may read v[0] to v[N-1] only, so N and the body must be changed together:
    // send_midi_result reads v[2] and therefore needs N = 3.
    double v[N];
    if (!numbers(cx, args, N, v))
        return false;
    args.rval().set(body(v));
    return true;
}

// The script's single number goes in as the second key; the first is fixed at 0.
JS::Value dmx_value(const double *v) { return JS::NumberValue(io_formula_value(global_iodmx, 0, v[0])); }
// No Wii controller device is ever made.
JS::Value wii_value(const double *) { return JS::NumberValue(0.0); }
JS::Value midi_value(const double *v) { return JS::NumberValue(io_formula_value(global_iomidi, v[0], v[1])); }
JS::Value keyboard_value(const double *v) { return JS::NumberValue(io_formula_value(global_iokeyboard, v[0], v[1])); }
JS::Value send_dmx_result(const double *v) { return JS::BooleanValue(io_send_dmx(v[0], v[1])); }
// The channel counts from 1 here, from 0 on the device.
JS::Value send_midi_result(const double *v) { return JS::BooleanValue(io_send_midi(v[0] - 1, v[1], -1, v[2])); }

constexpr JSNative kro_dmx = numeric_native<1, dmx_value>;
constexpr JSNative kro_wii = numeric_native<2, wii_value>;
constexpr JSNative kro_midi = numeric_native<2, midi_value>;
constexpr JSNative kro_keyboard = numeric_native<2, keyboard_value>;
constexpr JSNative kro_send_dmx = numeric_native<2, send_dmx_result>;
// For example, kro.send_midi(1, 60, 100) ends in io_send_midi(0, 60, -1, 100).
constexpr JSNative kro_send_midi = numeric_native<3, send_midi_result>;

// --- send_osc

constexpr size_t osc_buffer_size = 8192;
const char *const osc_not_enough = "send_osc error: not enough arguments (host/port/adresspattern/typetags + values)";

// Every outcome of send_osc, errors included, reaches the script as an ordinary string result, so
// a bad call does not stop the script. False is returned only when the string itself cannot be
// made.
bool osc_result(JSContext *cx, const JS::CallArgs &args, const std::string &text)
{
    JSString *s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
    if (!s)
        return false;
    args.rval().setString(s);
    return true;
}

// The blob of an array argument: the low 8 bits of each element. False when
// the value is no array (nothing is added then).
bool osc_blob(JSContext *cx, JS::HandleValue value, std::vector<char> &bytes, bool &too_long)
{
    // Tells the two kinds of false apart: when it stays false the caller leaves the argument out,
    // when it is set the caller gives up the whole message.
    too_long = false;
    bool is_array = false;
    if (!value.isObject() || !JS::IsArrayObject(cx, value, &is_array) || !is_array) {
        JS_ClearPendingException(cx);
        return false;
    }
    JS::RootedObject array(cx, &value.toObject());
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, array, &length)) {
        JS_ClearPendingException(cx);
        return false;
    }
    // Tested before the allocation, because a script can set an array's length to billions without
    // filling it. A length of exactly 8192 passes here but still overflows the packet, which needs
    // room for the address and headers as well.
    if (length > osc_buffer_size) {
        too_long = true;
        return false;
    }
    bytes.assign(length, 0);
    JS::RootedValue element(cx);
    for (uint32_t k = 0; k < length; ++k) {
        int32_t n = 0;
        // An element that cannot be read or converted becomes 0. Its exception must be cleared, or
        // it would still be pending while the next elements are read.
        if (!JS_GetElement(cx, array, k, &element) || !JS::ToInt32(cx, element, &n)) {
            JS_ClearPendingException(cx);
            n = 0;
        }
        // 300 becomes 44 and -1 becomes 255 as an unsigned byte.
        bytes[k] = char(n & 0xff);
    }
    return true;
}

// The arguments are host, port, address pattern and type tags, then one value for each tag
// character. The packet is built completely in a local buffer and sent at the end, so an error
// return on the way never leaves a partial message on the network.
bool kro_send_osc(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (args.length() <= 3)
        return osc_result(cx, args, osc_not_enough);
    std::string host, address, tags;
    int32_t port = 0;
    if (!js_to_text(cx, args[0], host) || !js_to_text(cx, args[2], address) || !js_to_text(cx, args[3], tags))
        return osc_result(cx, args, "send_osc error: cannot read argument value");
    if (!JS::ToInt32(cx, args[1], &port)) {
        JS_ClearPendingException(cx);
        return osc_result(cx, args, "send_osc error: cannot read port number");
    }
    // Tags "id" need six arguments. This check keeps the index 4 + n in the loop within range;
    // surplus values are ignored, and empty tags give a message without arguments.
    if (args.length() < 4 + tags.size())
        return osc_result(cx, args, osc_not_enough);

    std::vector<char> buffer(osc_buffer_size);
    std::vector<std::vector<char>> blobs;  // alive until the packet is sent
    blobs.reserve(tags.size());
    size_t size = 0;
    try {
        // The stream throws when the buffer is full instead of cutting the message short; the
        // handler below turns that into a result string.
        osc::OutboundPacketStream packet(buffer.data(), buffer.size());
        packet << osc::BeginBundleImmediate << osc::BeginMessage(address.c_str());
        for (size_t n = 0; n < tags.size(); ++n) {
            JS::HandleValue value = args[4 + unsigned(n)];
            switch (tags[n]) {
            case 'i': {
                int32_t i = 0;
                if (!JS::ToInt32(cx, value, &i)) {
                    JS_ClearPendingException(cx);
                    return osc_result(cx, args, "send_osc error: cannot read argument value");
                }
                // The conversion drops the fraction, so 3.9 is sent as 3, and NaN becomes 0.
                packet << osc::int32(i);
                break;
            }
            case 'd': {
                double d = 0;
                if (!JS::ToNumber(cx, value, &d)) {
                    JS_ClearPendingException(cx);
                    return osc_result(cx, args, "send_osc error: cannot read argument value");
                }
                // The tag is 'd', but the value travels as a 32-bit float, so it is rounded to
                // float precision.
                packet << float(d);
                break;
            }
            case 'c': {
                std::string text;
                if (!js_to_text(cx, value, text))
                    return osc_result(cx, args, "send_osc error: cannot read argument value");
                // The tag 'c' sends the whole text as an OSC string, not a single character.
                packet << text.c_str();
                break;
            }
            case 'b': {
                std::vector<char> bytes;
                bool too_long = false;
                if (osc_blob(cx, value, bytes, too_long)) {
                    blobs.push_back(std::move(bytes));
                    packet << osc::Blob(blobs.back().data(), osc::osc_bundle_element_size_t(blobs.back().size()));
                } else if (too_long) {
                    // Uses the stream's own exception, so an oversized array and a full buffer end
                    // in the same message.
                    throw osc::OutOfBufferMemoryException();
                }
                break;
            }
            default:
                return osc_result(cx, args, "send_osc error:  unknown type tag ( not 'i' or 'd' or 'c' or 'b'");
            }
        }
        packet << osc::EndMessage << osc::EndBundle;
        // The size is read after both ends are written, since closing the message still completes
        // its type tags and length.
        size = packet.Size();
    } catch (const osc::OutOfBufferMemoryException &) {
        return osc_result(cx, args,
                          "send_osc error: the message does not fit into " + std::to_string(osc_buffer_size) +
                              " bytes");
    }
    // Without an OSC object nothing is sent, and the result is the host just as after a send.
    if (global_osc) {
        const wxString target = wxString::FromUTF8(host.c_str());
        std::string why;
        // The destination is checked before anything leaves. A refusal goes both to the error log
        // and back to the script, with the reason filled in by the check.
        if (!global_osc->script_destination_allowed(target, port, why)) {
            const std::string text = "send_osc error: not sent: " + why;
            report_error(text);
            return osc_result(cx, args, text);
        }
        global_osc->send_to_host(target, port, buffer.data(), size);
    }
    return osc_result(cx, args, host);
}

// --- widget, grabber, screenshot

bool kro_make(JSContext *cx, uint32_t slot, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The result slot of the call is handed on directly: the script gets the new object, or null
    // when js_construct had none to give. An exception from the constructor stays pending, so the
    // script can catch it.
    return js_construct(cx, slot, args, args.rval());
}

bool kro_widget_object(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return kro_make(cx, js_slot_widget, argc, vp);
}

bool kro_grabber_object(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return kro_make(cx, js_slot_grabber, argc, vp);
}

bool kro_makescreenshot(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string name;
    // Any other number of arguments leaves the name empty, and js_screenshot_name then supplies
    // the default.
    if (args.length() == 1) {
        JS::RootedString text(cx, JS::ToString(cx, args[0]));
        if (!text) {
            JS_ClearPendingException(cx);
            return false;
        }
        JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, text);
        if (!chars) {
            JS_ClearPendingException(cx);
            return false;
        }
        name = chars.get();
    }
    // The script's text never reaches the renderer as it is; js_screenshot_name first reduces it
    // to a bare file name.
    if (global_render)
        global_render->request_screenshot(js_screenshot_name(name));
    args.rval().setUndefined();
    return true;
}

bool print_console(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string text;
    if (args.length() != 1 || !js_to_text(cx, args[0], text))
        return false;
    // The line end is added here because the console appends text unchanged. Whether the text went
    // to the window or to the log makes no difference to the script.
    jsconsole_append(text + "\n");
    args.rval().setUndefined();
    return true;
}

// These are getters without setters: an assignment is ignored in ordinary script code and raises a
// TypeError in strict mode.
const JSPropertySpec kro_properties[] = {
    JS_PSG("width", kro_property_get<kro_property::width>, JSPROP_ENUMERATE),
    JS_PSG("height", kro_property_get<kro_property::height>, JSPROP_ENUMERATE),
    JS_PSG("outwidth", kro_property_get<kro_property::outwidth>, JSPROP_ENUMERATE),
    JS_PSG("outheight", kro_property_get<kro_property::outheight>, JSPROP_ENUMERATE),
    JS_PSG("millis", kro_property_get<kro_property::millis>, JSPROP_ENUMERATE),
    JS_PSG("framecounter", kro_property_get<kro_property::framecounter>, JSPROP_ENUMERATE),
    JS_PS_END};

// Each native goes in through js_guarded, which a new entry needs as well so that no C++ exception
// crosses an engine frame. The number after it is only the function's "length" as scripts see it;
// the natives check their arguments themselves.
const JSFunctionSpec kro_methods[] = {
    JS_FN("dmx", js_guarded<kro_dmx>, 1, 0),
    JS_FN("wii", js_guarded<kro_wii>, 1, 0),
    JS_FN("midi", js_guarded<kro_midi>, 2, 0),
    JS_FN("keyboard", js_guarded<kro_keyboard>, 2, 0),
    JS_FN("send_dmx", js_guarded<kro_send_dmx>, 2, 0),
    JS_FN("send_midi", js_guarded<kro_send_midi>, 3, 0),
    JS_FN("send_osc", js_guarded<kro_send_osc>, 20, 0),
    JS_FN("widget", js_guarded<kro_widget_object>, 1, 0),
    JS_FN("grabber", js_guarded<kro_grabber_object>, 1, 0),
    JS_FN("makescreenshot", js_guarded<kro_makescreenshot>, 1, 0),
    JS_FS_END};

const JSFunctionSpec global_functions[] = {JS_FN("print_console", js_guarded<print_console>, 1, 0), JS_FS_END};

}  // namespace

bool throw_js_error(JSContext *cx, const char *message)
{
    // The message is passed as an argument, not as the format, so a percent sign in it stays plain
    // text. The exception is left pending, so the script can catch it.
    JS_ReportErrorUTF8(cx, "%s", message);
    return false;
}

bool js_to_text(JSContext *cx, JS::HandleValue value, std::string &out)
{
    // ToString may run the script's own toString, and it fails for a symbol. The string is rooted
    // because encoding it can allocate and so start a collection.
    JS::RootedString text(cx, JS::ToString(cx, value));
    if (!text) {
        JS_ClearPendingException(cx);
        return false;
    }
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, text);
    if (!chars) {
        JS_ClearPendingException(cx);
        return false;
    }
    // Assigned only on success, so out keeps its old content on failure. The copy ends at the
    // first NUL character in the text.
    out = chars.get();
    return true;
}

bool js_construct(JSContext *cx, uint32_t slot, const JS::HandleValueArray &args, JS::MutableHandleValue out)
{
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    // The slot belongs to the global of the running script, so each script gets its own classes. A
    // slot that was never filled reads as undefined and takes the null path below.
    JS::RootedValue constructor(cx, global ? JS::GetReservedSlot(global, slot) : JS::UndefinedValue());
    JS::RootedObject made(cx);
    if (!constructor.isObject() || !JS::Construct(cx, constructor, args, &made)) {
        // The pending exception decides between the two failures: with one the call fails and the
        // script sees the error, without one the result is null and the script goes on.
        if (JS_IsExceptionPending(cx))
            return false;
        out.setNull();
        return true;
    }
    out.setObject(*made);
    return true;
}

std::string js_error_text(const std::string &script, int line, const std::string &message)
{
    // Longer reports are cut at 1023 bytes, with the terminator kept. The cut can take the closing
    // line break with it.
    char formatted[1024] = {};
    std::snprintf(formatted, sizeof formatted, "A Javascript error occurred in Script %s, line %d:\n%s\n",
                  script.empty() ? "NULL" : script.c_str(), line, message.c_str());
    // The ruler stands in front of the message, so js_report_to_console can cut it off by
    // searching for the first words of the message.
    return std::string("\n\n    ") + std::string(55, '-') + "    \n\n" + formatted;
}

// Keeps only the last usable part of a slash-separated path: "../shots/a" gives "a.png".
std::string js_screenshot_name(const std::string &requested)
{
    std::string clean;
    // The unsigned type matters: bytes of UTF-8 characters are 0x80 and above, and as negative
    // chars they would fail the test and be dropped along with the control characters.
    for (unsigned char c : requested)
        if (c >= 0x20 && c != 0x7f)
            clean += char(c);
    std::string last;
    size_t start = 0;
    // With "<=" a trailing slash yields one more, empty part. For "shots/" the first round sets
    // last to "shots"; the second starts at 6, the size, finds an empty part and clears it, so the
    // default name is used. In "a//b" the empty part is not at the end and is merely skipped.
    while (start <= clean.size()) {
        size_t end = clean.find('/', start);
        if (end == std::string::npos)
            end = clean.size();
        const std::string part = clean.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..")
            last = part;
        else if (end == clean.size())
            last.clear();  // a name ending in a folder names no file
        start = end + 1;
    }
    if (last.empty())
        last = "_kroventis_screenshot";
    // A script writes pictures only: ".png" unless the name ends so.
    std::string tail = last.size() >= 4 ? last.substr(last.size() - 4) : std::string();
    // Only the copy in tail is lowered, so "a.PNG" keeps its spelling, while "a.jpg" becomes
    // "a.jpg.png".
    for (char &c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ".png")
        last += ".png";
    return last;
}

bool js_init_kro_class(JSContext *cx, JSObject *global_object)
{
    JS::RootedObject global(cx, global_object);
    // This leaves the constructor under the global name "kro", where js_define_globals looks for
    // it.
    return JS_InitClass(cx, global, nullptr, &kro_wrapper_class.clasp, js_guarded<kro_construct>, 0, kro_properties, kro_methods,
                        nullptr, nullptr) != nullptr;
}

bool js_define_globals(JSContext *cx, JSObject *global_object)
{
    JS::RootedObject global(cx, global_object);
    JS::RootedValue constructor(cx);
    JS::RootedObject prototype(cx);
    // Needs js_init_kro_class to have run on this global, since the prototype is reached through
    // the constructor. A second call on the same global fails, because "kro" is by then the
    // object, which has no "prototype".
    if (!JS_GetProperty(cx, global, "kro", &constructor) || !constructor.isObject())
        return false;
    JS::RootedObject constructor_object(cx, &constructor.toObject());
    JS::RootedValue prototype_value(cx);
    if (!JS_GetProperty(cx, constructor_object, "prototype", &prototype_value) || !prototype_value.isObject())
        return false;
    prototype = &prototype_value.toObject();
    // The global "kro" is made without its constructor and holds no native
    // object; it replaces the constructor's name.
    JS::RootedObject kro_object(cx, JS_NewObjectWithGivenProto(cx, &kro_wrapper_class.clasp, prototype));
    // Defined as enumerable but neither read-only nor permanent, so a script can overwrite "kro"
    // in its own global.
    if (!kro_object || !JS_DefineProperty(cx, global, "kro", kro_object, JSPROP_ENUMERATE))
        return false;
    return JS_DefineFunctions(cx, global, global_functions);
}

// The error reporter keeps the report as well (its repeat and flood limits
// hold back a handler that fails every frame), for the log window and for
// runs whose console nobody watches.
void js_report_to_console(const std::string &script, int line, const std::string &message)
{
    const std::string text = js_error_text(script, line, message);
    jsconsole_show(true);
    // When the append answers false the text is already in the log, so reporting it again would
    // double it. The search drops the blank lines and the ruler ahead of the message.
    if (jsconsole_append(text))
        report_error(text.substr(text.find("A Javascript error")));
}
