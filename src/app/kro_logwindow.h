#pragma once
// The log window: a frame with the program's log. It takes over the log sink
// of the error reporter. Records of the GUI thread are written at once;
// records of other threads wait in a queue until the frame handler flushes
// it, so only the GUI thread touches the window. A flood from another thread
// is capped at 1000 queued records per run; between two flushes the queue
// never holds more than can still be written, and what is dropped beyond that
// is counted.
//
// Error records also reach the screen, when switched on, in one message box
// with an OK button. The box is never opened inside the handler that logged
// (the frame handler, most often): it is posted, opens once that handler is
// done, and frames go on running while it is up. Records that arrive
// meanwhile wait for the next box, which follows when this one closes.
#include <deque>
#include <memory>
#include <string>

#include <wx/log.h>

#include "core/kro_error.h"
#include "platform/kro_criticalregion.h"

class kro_logwindow : public wxLogWindow, public kro_log_sink {
public:
    struct log_entry {
        wxLogLevel level;
        wxString text;
        wxLongLong_t time_ms;  // milliseconds since the epoch, as the toolkit stamps them
    };

    static constexpr int queue_cap = 1000;

    // Hidden at first, passing records on to the previous log target; the
    // frame is placed at (50, 50) with the size 600 x 400.
    kro_logwindow(wxWindow *parent, const wxString &title);
    ~kro_logwindow() override;

    // kro_log_sink: any thread.
    void write(kro_log_level level, const std::string &text) override;
    // Once per frame on the GUI thread.
    void flush() override;
    // Lines from peers: "loglevel" + digit + text, shown when the configured
    // "loglevel" is above the digit; digit 0 also pops the window up.
    void add_tagged_line(const wxString &text);

    void show_errors_on_screen(bool on) { errors_on_screen = on; }
    // An error record of the time before the windows (GUI thread): shown in
    // the window and on screen, not written to standard error again.
    void show_early_error(const std::string &text);
    // Error texts waiting for the next box, and whether a box is up.
    size_t errors_waiting() const { return pending_errors.size(); }
    bool error_box_open() const { return box_open; }

    // Records waiting for the next flush, and records taken from the queue.
    size_t queued() const;
    int taken() const { return taken_count; }
    // Records of other threads that were never queued: past the cap, or
    // beyond what the rest of the run could still write.
    long dropped() const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info) override;

private:
    void record(wxLogLevel level, const wxString &text, wxLongLong_t time_ms);
    void show_now(wxLogLevel level, const wxString &text, wxLongLong_t time_ms);
    void post_error_box();
    void show_error_box();

    mutable kro_criticalregion lock;
    std::deque<log_entry> queue;  // newest at the front
    int taken_count = 0;
    long dropped_count = 0;
    kro_log_sink *previous_sink = nullptr;

    // GUI thread only.
    bool errors_on_screen = false;
    wxArrayString pending_errors;
    bool box_posted = false, box_open = false;
    // Lets a posted box find out that the window is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
