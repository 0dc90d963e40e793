#pragma once
// The operator-facing error reporter and the information log.
#include <functional>
#include <string>
#include <utility>
#include <vector>

class kro_config;

// Shows text as an error, with repeat and flood limits kept in the store.
// While the thread handles a peer's request (core/kro_peeraccess.h) the text
// goes to log_error instead.
void report_error(const char *text);
inline void report_error(const std::string &text) { report_error(text.c_str()); }
// The same with a given store, for the store itself while it is being built
// (it cannot acquire itself then).
void report_error_in_store(kro_config &store, const char *text);

// An error for the log window only: a record counted on the status line
// that never opens a box and leaves the operator's repeat and flood limits
// alone (a peer's error, or one the operator need not act on).
void log_error(const std::string &text);

// Marks the calling thread, for the scope's lifetime, as doing work no
// operator asked for at that moment (the frame's render): report_error then
// writes a log record as log_error does, never a box that would hold the
// canvas. Scopes nest.
class kro_log_only_scope {
public:
    kro_log_only_scope();
    ~kro_log_only_scope();
    kro_log_only_scope(const kro_log_only_scope &) = delete;
    kro_log_only_scope &operator=(const kro_log_only_scope &) = delete;
};

// printf-style information record.
void log_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_string(const char *text);
// An information record the operator needs (a full queue, a refused or found
// peer, dropped frames): kept whatever the threshold.
void log_notice(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Where log records go. Until the log window takes over, records are kept by
// the default sink, which writes them to standard error at each flush.
// error: the operator's own error, which the log window may also show in a
// box; logged_error: an error for the log window only (a peer's, or one past
// the reporter's flood limit); notice: information kept at any threshold;
// info: information dropped at the error threshold.
enum class kro_log_level { error, info, notice, logged_error };
struct kro_log_sink {
    virtual ~kro_log_sink() = default;
    // May be called from any thread.
    virtual void write(kro_log_level level, const std::string &text) = 0;
    // Called once per frame on the GUI thread, and at once after an error on
    // the thread that reported it: a sink that shows records in windows checks
    // the thread itself.
    virtual void flush() = 0;
};
// The error and notice records the default sink took before any window could
// show them (a configuration set aside at start-up, for one), at most 100;
// from this call on it keeps none. Start-up hands them to the log window.
std::vector<std::pair<kro_log_level, std::string>> kro_take_early_records();
// Installs a sink (null restores the default); returns the previous one. A
// sink stays installed for as long as records may arrive (the log window's
// lifetime); it must outlive a flush that is running while it is replaced.
kro_log_sink *kro_set_log_sink(kro_log_sink *sink);
kro_log_sink *kro_log_target();
// At the error threshold info records are dropped (once the log window exists).
void kro_set_log_threshold(kro_log_level level);
// Error records (both kinds) written in this run.
long kro_log_error_count();
// Suspends the flush that follows an error.
void kro_set_log_suspended(bool suspended);
// The per-frame flush point of the frame loop.
void kro_log_flush();

// Entry for assertion failures inside linked libraries: ends the process at
// once, without the shutdown sequence, with one line on standard error and
// the failure exit status.
[[noreturn]] void silent_exit_on_assert(const char *what = nullptr);
// A check that failed inside a linked library: logged as an error (the log
// window only) once per place (file and line), with the place; the program
// goes on. True when this call logged it. Any thread.
bool report_library_assertion(const std::string &file, int line, const std::string &function,
                              const std::string &condition, const std::string &message);
// Routes the window toolkit's assertion failures to report_library_assertion.
void install_library_assert_handlers();
