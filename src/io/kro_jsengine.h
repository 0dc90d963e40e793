#pragma once
// The script engine behind the mapping lines: one engine context for the
// whole process, on the GUI thread, shared by every device. Each script gets
// a global object of its own in a realm of its own, so lines never see each
// other's variables. This file pair and the script bindings are the only code
// that speaks to the engine itself.
//
// Scripts come from loaded files: every run (a script's top level or one of
// its handlers) is stopped by a watchdog once it has used js_run_limit_ms of
// the GUI thread's processor time, and counts as escaped, so an endless loop
// cannot stop the frame loop. GUI thread only.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The limit in milliseconds of processor time: the setting
// script_settings::run_limit_ms, clamped to its range (a clamped value is
// written back). Tests of scripts set their own in the store.
int js_run_limit_ms();

// Where engine errors go: the script's name, the line and the message. The
// default shows them in the script console.
extern std::function<void(const std::string &script, int line, const std::string &message)> js_error_reporter;

namespace kro_jsengine {
// One user (a device) more. The context is made when a user first needs it
// (available), so a show without scripts never starts the engine.
void acquire();
// One user less; the last destroys the context. The engine itself is shut
// down only when the process exits, as it cannot be started twice.
void release();
// Whether there is a context for scripts, made now when there are users and
// none was made yet; false when the engine could not be started.
bool available();
// Lets the engine collect garbage when it sees a need.
void maybe_gc();
// Why the last run that escaped did: "time limit of N ms" when the watchdog
// stopped it, else "error in a native call".
std::string escape_reason();
// For natives: a C++ failure inside them must not cross an engine frame, so
// they catch it at their edge, call this and return false. The run then
// counts as escaped.
void native_failed();
}  // namespace kro_jsengine

// How a run ended: completed, failed inside the script (the error went to
// js_error_reporter), or escaped (a native failed, or the watchdog stopped it).
enum class js_run { ok, failed, escaped };

struct js_result {
    js_run status = js_run::failed;
    std::optional<double> number;  // the returned value when it is a number
};

class kro_jsscript {
public:
    // A fresh global with the bindings and the standard classes, and the
    // whole source evaluated in it once under name, lines counted from 1.
    // Null when the global could not be made; otherwise status tells how the
    // evaluation ended.
    static std::unique_ptr<kro_jsscript> create(const std::string &source, const std::string &name, js_run &status);
    ~kro_jsscript();
    kro_jsscript(const kro_jsscript &) = delete;
    kro_jsscript &operator=(const kro_jsscript &) = delete;

    // Whether the global object has a property of that name.
    bool has_property(const char *property);
    // Calls the global function with numbers as its arguments.
    js_result call(const char *function, const double *args, size_t count);

private:
    kro_jsscript();
    struct impl;
    std::unique_ptr<impl> d;
};
