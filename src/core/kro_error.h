#pragma once
// The operator-facing error reporter and the information log.
#include <functional>
#include <string>
#include <vector>

class kro_config;

// Shows text as an error, with repeat and flood limits kept in the store.
void report_error(const char *text);
inline void report_error(const std::string &text) { report_error(text.c_str()); }
// The same with a given store, for the store itself while it is being built
// (it cannot acquire itself then).
void report_error_in_store(kro_config &store, const char *text);

// printf-style information record.
void log_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_string(const char *text);

// Where log records go. Until the log window takes over, records are kept by
// the default sink, which writes them to standard error at each flush.
enum class kro_log_level { error, info };
struct kro_log_sink {
    virtual ~kro_log_sink() = default;
    // May be called from any thread.
    virtual void write(kro_log_level level, const std::string &text) = 0;
    // Called once per frame on the GUI thread, and at once after an error on
    // the thread that reported it: a sink that shows records in windows checks
    // the thread itself.
    virtual void flush() = 0;
};
// Installs a sink (null restores the default); returns the previous one. A
// sink stays installed for as long as records may arrive (the log window's
// lifetime); it must outlive a flush that is running while it is replaced.
kro_log_sink *kro_set_log_sink(kro_log_sink *sink);
kro_log_sink *kro_log_target();
// Records below this level are dropped (info records once the log window exists).
void kro_set_log_threshold(kro_log_level level);
// Suspends the flush that follows an error.
void kro_set_log_suspended(bool suspended);
// The per-frame flush point of the frame loop.
void kro_log_flush();
// The error records the default sink took before any window could show them
// (a configuration set aside at start-up, for one), at most 100; from this
// call on it keeps none. Start-up hands them to the log window once the main
// window is up.
std::vector<std::string> kro_take_early_errors();

// Entry for assertion failures inside linked libraries: ends the process at
// once, without the shutdown sequence, with one line on standard error and
// the failure exit status.
[[noreturn]] void silent_exit_on_assert(const char *what = nullptr);
// Routes the window toolkit's assertion failures to silent_exit_on_assert.
void install_library_assert_handlers();
