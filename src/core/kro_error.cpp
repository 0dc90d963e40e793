#include "core/kro_error.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

#include <wx/debug.h>
#include <wx/string.h>

#include "core/kro_config.h"
#include "core/kro_peeraccess.h"
#include "platform/kro_criticalregion.h"

namespace {

const char *const repeat_suffix = " (last message repeated more than 4 times)";
const char *const flood_suffix = " / reported 10 errors, stop reporting now";

// Keeps records until the next flush and then writes them to standard error
// in one piece. A burst that nobody flushes is written out once it reaches
// pending_limit records, and records still pending at exit are written then.
class default_sink final : public kro_log_sink {
public:
    void write(kro_log_level level, const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (level != kro_log_level::info && keep_early && early.size() < early_limit)
            early.emplace_back(level, text);
        pending.emplace_back(level, text);
        if (direct || pending.size() >= pending_limit)
            write_out();
    }

    void flush() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        write_out();
    }

    // From now on every record is written at once (the process is ending).
    void end_of_run()
    {
        std::lock_guard<std::mutex> guard(mutex);
        write_out();
        direct = true;
    }

    std::vector<std::pair<kro_log_level, std::string>> take_early()
    {
        std::lock_guard<std::mutex> guard(mutex);
        keep_early = false;
        return std::move(early);
    }

private:
    static constexpr size_t pending_limit = 1024;
    static constexpr size_t early_limit = 100;

    void write_out()
    {
        if (pending.empty())
            return;
        std::string out;
        for (const auto &record : pending) {
            // One prefix: some messages carry their own.
            if ((record.first == kro_log_level::error || record.first == kro_log_level::logged_error) &&
                record.second.compare(0, 6, "Error:") != 0)
                out += "Error: ";
            out += record.second;
            out += '\n';
        }
        pending.clear();
        fwrite(out.data(), 1, out.size(), stderr);
        fflush(stderr);
    }

    std::mutex mutex;
    std::vector<std::pair<kro_log_level, std::string>> pending;
    // Records worth showing once a log window exists.
    std::vector<std::pair<kro_log_level, std::string>> early;
    bool keep_early = true;
    bool direct = false;
};

// Built on first use and never destroyed, so that code running in static
// initialisers and destructors can log at any time.
struct log_state {
    kro_criticalregion lock;  // guards sink and the calls of its write
    kro_log_sink *sink = nullptr;
    default_sink *fallback = nullptr;
    std::atomic<int> threshold{int(kro_log_level::info)};
    std::atomic<bool> suspended{false};
    std::atomic<long> errors{0};
};

log_state &state()
{
    static log_state *s = [] {
        log_state *made = new log_state;
        made->fallback = new default_sink;
        std::atexit([] { state().fallback->end_of_run(); });
        return made;
    }();
    return *s;
}

kro_log_sink *active_sink(log_state &s) { return s.sink ? s.sink : s.fallback; }

bool dropped_at_threshold(kro_log_level level)
{
    return level == kro_log_level::info &&
           state().threshold.load(std::memory_order_relaxed) == int(kro_log_level::error);
}

void dispatch(kro_log_level level, const std::string &text)
{
    log_state &s = state();
    if (dropped_at_threshold(level))
        return;
    const bool error = level == kro_log_level::error || level == kro_log_level::logged_error;
    // The sinks write "Error: " before an error; a text that says so itself
    // would show it twice.
    const char *const prefix = "Error: ";
    const bool prefixed = error && text.compare(0, std::strlen(prefix), prefix) == 0;
    if (error)
        ++s.errors;
    kro_criticalregion_guard guard(s.lock);
    active_sink(s)->write(level, prefixed ? text.substr(std::strlen(prefix)) : text);
}

// printf formatting into a string; false when the format fails.
bool format_text(std::string &out, const char *format, va_list args)
{
    char small[512];
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return false;
    }
    if (size_t(n) < sizeof small) {
        out.assign(small, size_t(n));
    } else {
        out.assign(size_t(n) + 1, '\0');
        vsnprintf(&out[0], out.size(), format, again);
        out.resize(size_t(n));
    }
    va_end(again);
    return true;
}

int add_one(int value) { return value == INT_MAX ? value : value + 1; }

thread_local int log_only_depth = 0;

}  // namespace

kro_log_only_scope::kro_log_only_scope() { ++log_only_depth; }

kro_log_only_scope::~kro_log_only_scope() { --log_only_depth; }

void report_error(const char *text)
{
    singleton_ref<kro_config> store;
    report_error_in_store(*store, text);
}

void report_error_in_store(kro_config &store, const char *text)
{
    const std::string message = text ? text : "";
    if (kro_in_peer_request() || log_only_depth > 0) {
        log_error(message);
        return;
    }
    if (store.get_int("/stability/", "loglevel", 1) == 0)
        return;
    if (store.get_bool("/windows/misc/", "kiosk_mode", false))
        return;
    int repeats = store.get_int("/stability/", "lasterrcount", 0);
    int total = store.get_int("/stability/", "allerrcount", 0);
    std::string last = store.get_string("/stability/", "lasterror", "noerror");

    int count = message == last ? add_one(repeats) : 0;
    if (count <= 4) {
        std::string shown = message;
        if (count == 4)
            shown += repeat_suffix;
        if (total <= 9)
            dispatch(kro_log_level::error, shown);
        else if (total == 10)
            dispatch(kro_log_level::error, shown + " " + flood_suffix);
        else
            dispatch(kro_log_level::logged_error, shown);
        if (!state().suspended.load())
            kro_log_target()->flush();
    }

    store.set_string("/stability/", "lasterror", message);
    store.set_int("/stability/", "lasterrcount", count);
    store.set_int("/stability/", "allerrcount", add_one(total));
}

void log_error(const std::string &text)
{
    dispatch(kro_log_level::logged_error, text);
    if (!state().suspended.load())
        kro_log_target()->flush();
}

void log_message(const char *format, ...)
{
    if (!format || dropped_at_threshold(kro_log_level::info))
        return;
    std::string text;
    va_list args;
    va_start(args, format);
    const bool ok = format_text(text, format, args);
    va_end(args);
    if (ok)
        dispatch(kro_log_level::info, text);
}

void log_notice(const char *format, ...)
{
    if (!format)
        return;
    std::string text;
    va_list args;
    va_start(args, format);
    const bool ok = format_text(text, format, args);
    va_end(args);
    if (ok)
        dispatch(kro_log_level::notice, text);
}

void log_string(const char *text) { log_message("%s", text ? text : ""); }

kro_log_sink *kro_set_log_sink(kro_log_sink *sink)
{
    log_state &s = state();
    kro_log_sink *previous;
    {
        kro_criticalregion_guard guard(s.lock);
        previous = active_sink(s);
        s.sink = sink == s.fallback ? nullptr : sink;
    }
    // What the default sink still holds would otherwise wait for the end of the run.
    if (previous == s.fallback && sink && sink != s.fallback)
        s.fallback->flush();
    return previous;
}

std::vector<std::pair<kro_log_level, std::string>> kro_take_early_records() { return state().fallback->take_early(); }

kro_log_sink *kro_log_target()
{
    log_state &s = state();
    kro_criticalregion_guard guard(s.lock);
    return active_sink(s);
}

void kro_set_log_threshold(kro_log_level level) { state().threshold.store(int(level)); }

long kro_log_error_count() { return state().errors.load(); }

void kro_set_log_suspended(bool suspended) { state().suspended.store(suspended); }

void kro_log_flush() { kro_log_target()->flush(); }


void silent_exit_on_assert(const char *what)
{
    // No shutdown sequence runs: the library that asserted is in an unknown
    // state. The run still ends as a failure, so whoever started it knows.
    const char *text = what && *what ? what : "no details";
    dprintf(STDERR_FILENO, "Kroventis: a library assertion failed: %s\n", text);
    _exit(EXIT_FAILURE);
}

bool report_library_assertion(const std::string &file, int line, const std::string &function,
                              const std::string &condition, const std::string &message)
{
    static kro_criticalregion seen_lock;
    static std::set<std::string> *seen = new std::set<std::string>;  // outlives static teardown
    const std::string place = file + ":" + std::to_string(line);
    {
        kro_criticalregion_guard guard(seen_lock);
        if (!seen->insert(place).second)
            return false;
    }
    std::string text = "A library check failed at " + place;
    if (!function.empty())
        text += " in " + function;
    if (!condition.empty())
        text += ": " + condition;
    if (!message.empty())
        text += " " + message;
    text += " (the program goes on)";
    log_error(text);
    return true;
}

void install_library_assert_handlers()
{
    // The toolkit goes on after a check when its handler returns: the place
    // is logged once and the show runs on.
    wxSetAssertHandler([](const wxString &file, int line, const wxString &function, const wxString &condition,
                          const wxString &message) {
        report_library_assertion(file.utf8_string(), line, function.utf8_string(), condition.utf8_string(),
                                 message.utf8_string());
    });
}
