#include "io/kro_jsengine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "io/kro_iosettings.h"
#include "io/kro_jsbindings.h"
#include "io/kro_jsproxies.h"
#include "platform/kro_clock.h"

// Script errors go to the script console, which shows itself.
std::function<void(const std::string &, int, const std::string &)> js_error_reporter = js_report_to_console;

int js_run_limit_ms()
{
    // Read again only when the store may answer differently: this runs
    // before every script run of every frame.
    static const kro_config *read_from = nullptr;
    static unsigned read_generation = 0;
    static int limit = script_settings::run_limit_ms.def;
    singleton_ref<kro_config> cfg;
    if (cfg.get() == read_from && cfg->int_generation() == read_generation)
        return limit;
    const int read = script_settings::run_limit_ms.get(*cfg);
    limit = std::clamp(read, script_settings::min_run_limit_ms, script_settings::max_run_limit_ms);
    if (limit != read)
        script_settings::run_limit_ms.set(*cfg, limit);
    read_from = cfg.get();
    read_generation = cfg->int_generation();
    return limit;
}

namespace {

// The engine's collection threshold in MiB; the heap itself may grow to the
// engine's default bound.
constexpr uint32_t gc_threshold_mib = 1;

const JSClass global_class = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Stops runs that use more processor time than the limit: armed around the
// outermost run, it measures the running thread's processor time (so a busy
// machine, which slows the run without it doing more, does not stop it),
// asks the engine to interrupt, and the interrupt callback ends the run.
// The thread's processor time never runs ahead of the wall clock, so waiting
// for the rest of the budget in wall time never looks too late.
class watchdog {
public:
    explicit watchdog(JSContext *cx) : cx(cx), cpu(kro_thread_cpu_clock::of_this_thread()), thread([this] { loop(); })
    {
    }
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    void arm(int limit_ms)
    {
        expired = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            cpu = kro_thread_cpu_clock::of_this_thread();
            budget_ns = int64_t(limit_ms) * 1000000;
            cpu_start_ns = cpu.ns();
            armed = true;
            ++run;
        }
        wake.notify_all();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> guard(mutex);
        armed = false;
    }
    std::atomic<bool> expired{false};

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (!armed) {
                wake.wait(lock);
                continue;
            }
            const unsigned long this_run = run;
            const int64_t left_ns = budget_ns - (cpu.ns() - cpu_start_ns);
            if (left_ns > 0) {
                wake.wait_for(lock, std::chrono::nanoseconds(left_ns),
                              [&] { return stopping || !armed || run != this_run; });
                continue;  // woken early, or the budget is checked again
            }
            expired = true;
            armed = false;
            JS_RequestInterruptCallback(cx);
        }
    }

    JSContext *cx;
    std::mutex mutex;
    std::condition_variable wake;
    kro_thread_cpu_clock cpu;
    int64_t budget_ns = 0, cpu_start_ns = 0;
    unsigned long run = 0;
    bool armed = false, stopping = false;
    std::thread thread;
};

struct engine {
    JSContext *cx = nullptr;
    int users = 0;
    bool start_failed = false;  // tried for the current users, and failed
    int depth = 0;  // runs in progress, nested ones counted
    bool native_failure = false;
    std::unique_ptr<watchdog> dog;
};

engine &state()
{
    static engine e;
    return e;
}

bool interrupt_callback(JSContext *)
{
    const engine &e = state();
    return !(e.dog && e.dog->expired);
}

// The engine is initialised once per process and shut down only at exit.
bool engine_initialised()
{
    static const bool ok = [] {
        if (!JS_Init())
            return false;
        std::atexit(JS_ShutDown);
        return true;
    }();
    return ok;
}

// Hands the pending exception, if any, to the reporter and clears it.
void report_pending(JSContext *cx, const std::string &name)
{
    if (!JS_IsExceptionPending(cx))
        return;
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        JS_ClearPendingException(cx);
        js_error_reporter(name, 0, "unknown error");
        return;
    }
    JS::ErrorReportBuilder builder(cx);
    if (!builder.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) || !builder.report()) {
        JS_ClearPendingException(cx);
        js_error_reporter(name, 0, "unknown error");
        return;
    }
    const JSErrorReport *report = builder.report();
    const char *message = report->message().c_str();
    if (!message)
        message = builder.toStringResult().c_str();
    js_error_reporter(report->filename ? report->filename : name, int(report->lineno), message ? message : "");
    JS_ClearPendingException(cx);
}

// One run: the outermost arms the watchdog and decides whether it escaped.
class run_scope {
public:
    run_scope() : e(state()), outermost(e.depth == 0)
    {
        if (outermost) {
            e.native_failure = false;
            e.dog->arm(js_run_limit_ms());
        }
        ++e.depth;
    }
    ~run_scope()
    {
        --e.depth;
        if (outermost)
            e.dog->disarm();
    }
    js_run finish(bool ok, const std::string &name)
    {
        if (e.native_failure || e.dog->expired) {
            JS_ClearPendingException(e.cx);
            return js_run::escaped;
        }
        if (ok)
            return js_run::ok;
        report_pending(e.cx, name);
        return js_run::failed;
    }

private:
    engine &e;
    bool outermost;
};

}  // namespace

namespace kro_jsengine {

void acquire()
{
    ++state().users;
}

void release()
{
    engine &e = state();
    if (e.users == 0 || --e.users > 0)
        return;
    e.dog.reset();
    if (e.cx)
        JS_DestroyContext(e.cx);
    e.cx = nullptr;
    e.start_failed = false;
}

bool available()
{
    engine &e = state();
    if (e.cx || e.users == 0 || e.start_failed)
        return e.cx != nullptr;
    // Made on first use: a show without scripts never starts the engine.
    e.start_failed = true;
    if (!engine_initialised())
        return false;
    e.cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (!e.cx)
        return false;
    if (!JS::InitSelfHostedCode(e.cx)) {
        JS_DestroyContext(e.cx);
        e.cx = nullptr;
        return false;
    }
    JS_SetGCParameter(e.cx, JSGC_ALLOCATION_THRESHOLD, gc_threshold_mib);
    JS_AddInterruptCallback(e.cx, interrupt_callback);
    e.dog = std::make_unique<watchdog>(e.cx);
    e.start_failed = false;
    return true;
}

void maybe_gc()
{
    if (JSContext *cx = state().cx)
        JS_MaybeGC(cx);
}

std::string escape_reason()
{
    const engine &e = state();
    if (e.dog && e.dog->expired)
        return "time limit of " + std::to_string(js_run_limit_ms()) + " ms";
    return "error in a native call";
}

void native_failed()
{
    state().native_failure = true;
}

}  // namespace kro_jsengine

struct kro_jsscript::impl {
    std::string name;
    // Released before the context goes: every script belongs to a device,
    // which drops its scripts before it gives up its use of the engine.
    JS::PersistentRootedObject global;
};

kro_jsscript::kro_jsscript() = default;

kro_jsscript::~kro_jsscript() = default;

std::unique_ptr<kro_jsscript> kro_jsscript::create(const std::string &source, const std::string &name,
                                                   js_run &status)
{
    status = js_run::failed;
    if (!kro_jsengine::available())
        return nullptr;
    JSContext *cx = state().cx;
    JS::RealmOptions options;
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    JSAutoRealm realm(cx, global);
    if (!js_init_kro_class(cx, global) || !js_init_media_class(cx, global) || !js_init_widget_class(cx, global) ||
        !js_init_grabber_class(cx, global) || !JS::InitRealmStandardClasses(cx) || !js_define_globals(cx, global)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }

    std::unique_ptr<kro_jsscript> script(new kro_jsscript);
    script->d.reset(new impl{name, JS::PersistentRootedObject(cx, global)});

    JS::CompileOptions compile(cx);
    compile.setFileAndLine(script->d->name.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
        report_pending(cx, name);
        return script;
    }
    JS::RootedValue result(cx);
    run_scope run;
    status = run.finish(JS::Evaluate(cx, compile, text, &result), name);
    return script;
}

bool kro_jsscript::has_property(const char *property)
{
    JSContext *cx = state().cx;
    if (!cx)
        return false;
    JSAutoRealm realm(cx, d->global);
    bool found = false;
    if (!JS_HasProperty(cx, d->global, property, &found)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return found;
}

js_result kro_jsscript::call(const char *function, const double *args, size_t count)
{
    js_result out;
    JSContext *cx = state().cx;
    if (!cx)
        return out;
    JSAutoRealm realm(cx, d->global);
    JS::RootedValueVector values(cx);
    for (size_t i = 0; i < count; ++i)
        if (!values.append(JS::NumberValue(args[i]))) {
            JS_ClearPendingException(cx);
            return out;
        }
    JS::RootedValue result(cx);
    run_scope run;
    out.status = run.finish(JS_CallFunctionName(cx, d->global, function, values, &result), d->name);
    if (out.status == js_run::ok && result.isNumber())
        out.number = result.toNumber();
    return out;
}
