#include "core/kro_error.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

#include <wx/debug.h>
#include <wx/string.h>

#include "core/kro_config.h"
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
        pending.emplace_back(level, text);
        if (level == kro_log_level::error && keeping && early.size() < early_limit)
            early.push_back(text);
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

    std::vector<std::string> take_early()
    {
        std::lock_guard<std::mutex> guard(mutex);
        keeping = false;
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
            if (record.first == kro_log_level::error && record.second.compare(0, 6, "Error:") != 0)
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
    bool direct = false;
    // Error records of the run until the windows take them.
    std::vector<std::string> early;
    bool keeping = true;
};

// Built on first use and never destroyed, so that code running in static
// initialisers and destructors can log at any time.
struct log_state {
    kro_criticalregion lock;  // guards sink and the calls of its write
    kro_log_sink *sink = nullptr;
    default_sink *fallback = nullptr;
    std::atomic<int> threshold{int(kro_log_level::info)};
    std::atomic<bool> suspended{false};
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

void dispatch(kro_log_level level, const std::string &text)
{
    log_state &s = state();
    if (int(level) > s.threshold.load(std::memory_order_relaxed))
        return;
    kro_criticalregion_guard guard(s.lock);
    active_sink(s)->write(level, text);
}

int add_one(int value) { return value == INT_MAX ? value : value + 1; }

}  // namespace

void report_error(const char *text)
{
    singleton_ref<kro_config> store;
    report_error_in_store(*store, text);
}

void report_error_in_store(kro_config &store, const char *text)
{
    const std::string message = text ? text : "";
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
        if (!state().suspended.load())
            kro_log_target()->flush();
    }

    store.set_string("/stability/", "lasterror", message);
    store.set_int("/stability/", "lasterrcount", count);
    store.set_int("/stability/", "allerrcount", add_one(total));
}

void log_message(const char *format, ...)
{
    if (!format)
        return;
    if (int(kro_log_level::info) > state().threshold.load(std::memory_order_relaxed))
        return;
    char small[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (size_t(n) < sizeof small) {
        dispatch(kro_log_level::info, std::string(small, size_t(n)));
        return;
    }
    std::string text(size_t(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(size_t(n));
    dispatch(kro_log_level::info, text);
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

kro_log_sink *kro_log_target()
{
    log_state &s = state();
    kro_criticalregion_guard guard(s.lock);
    return active_sink(s);
}

void kro_set_log_threshold(kro_log_level level) { state().threshold.store(int(level)); }

void kro_set_log_suspended(bool suspended) { state().suspended.store(suspended); }

void kro_log_flush() { kro_log_target()->flush(); }

std::vector<std::string> kro_take_early_errors() { return state().fallback->take_early(); }

void silent_exit_on_assert(const char *what)
{
    // No shutdown sequence runs: the library that asserted is in an unknown
    // state. The run still ends as a failure, so whoever started it knows.
    const char *text = what && *what ? what : "no details";
    dprintf(STDERR_FILENO, "Kroventis: a library assertion failed: %s\n", text);
    _exit(EXIT_FAILURE);
}

void install_library_assert_handlers()
{
    wxSetAssertHandler([](const wxString &file, int line, const wxString &function, const wxString &condition,
                          const wxString &message) {
        const wxString what = wxString::Format("%s:%d in %s: \"%s\" %s", file, line, function, condition, message);
        silent_exit_on_assert(what.utf8_str());
    });
}
