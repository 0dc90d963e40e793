/*
 * Sorts log records by thread: write() and DoLogRecord() feed record(), which shows a record at
 * once on the GUI thread and queues it elsewhere, and flush() later drains the queue oldest first.
 * Both routes end in show_now(), which prints the line and may add its text to those waiting for
 * an error box. record() and flush() hold the lock while they work on the queue and its counters.
 * A shared flag, alive, covers boxes that are posted or open when the window is destroyed.
 */
#include "app/kro_logwindow.h"

#include <cstdio>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/thread.h>
#include <wx/time.h>

#include "app/kro_messagebox.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_startupchecks.h"

kro_logwindow::kro_logwindow(wxWindow *parent, const wxString &title)
    : wxLogWindow(parent, title, false, true)
{
    if (wxFrame *frame = GetFrame())
        frame->SetSize(50, 50, 600, 400);
    previous_sink = kro_set_log_sink(this);
}

kro_logwindow::~kro_logwindow()
{
    *alive = false;
    if (dropped_count > 0)
        std::fprintf(stderr, "log window: %ld records of other threads were dropped\n", dropped_count);
    // Puts the earlier sink back only while this window is still the current one, so a sink
    // installed later stays in place.
    if (kro_log_target() == this)
        kro_set_log_sink(previous_sink);
}

void kro_logwindow::write(kro_log_level level, const std::string &text)
{
    const bool error = level == kro_log_level::error || level == kro_log_level::logged_error;
    // Both error levels become wxLOG_Error, but only kro_log_level::error may raise a box. The
    // time is taken here, so a queued record shows when it was raised, not when it was flushed.
    record(error ? wxLOG_Error : wxLOG_Info, wxString::FromUTF8(text), wxGetUTCTimeMillis().GetValue(),
           level == kro_log_level::error);
}

void kro_logwindow::DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info)
{
    record(level, msg, info.timestampMS);
}

void kro_logwindow::record(wxLogLevel level, const wxString &text, wxLongLong_t time_ms, bool may_box)
{
    kro_criticalregion_guard guard(lock);
    if (wxThread::IsMain()) {
        show_now(level, text, time_ms, may_box);
        return;
    }
    // The flush writes at most queue_cap - taken_count more entries (the
    // closing line among them): anything beyond would only be thrown away.
    const size_t room = taken_count < queue_cap ? size_t(queue_cap - taken_count) : 0;
    // With 400 entries taken, room is 600 and a record that finds 600 waiting is dropped. After
    // the closing line taken_count is 1001, so room stays 0.
    if (queue.size() >= room) {
        ++dropped_count;
        return;
    }
    queue.push_front(log_entry{level, text, time_ms, may_box});
}

void kro_logwindow::show_now(wxLogLevel level, const wxString &text, wxLongLong_t time_ms, bool may_box)
{
    wxLogRecordInfo info;
    info.timestampMS = time_ms;
    info.timestamp = time_t(time_ms / 1000);
    // Names the base class, because the override would lead straight back into record().
    wxLogWindow::DoLogRecord(level, text, info);
    // The toolkit gives severe levels low numbers, so this admits wxLOG_Error and
    // wxLOG_FatalError.
    if (errors_on_screen && may_box && level <= wxLOG_Error) {
        pending_errors.Add(text);
        post_error_box();
    }
}

void kro_logwindow::post_error_box()
{
    if (box_posted || box_open || !wxTheApp)
        return;
    box_posted = true;
    std::weak_ptr<bool> window_alive = alive;
    wxTheApp->CallAfter([this, window_alive] {
        if (auto still = window_alive.lock(); still && *still)
            show_error_box();
    });
}

void kro_logwindow::show_error_box()
{
    box_posted = false;
    if (pending_errors.empty() || app_shutting_down)
        return;
    wxString text;
    for (const wxString &line : pending_errors)
        text += (text.empty() ? "" : "\n") + line;
    // Emptied before the modal box runs its event loop, so texts logged meanwhile collect for the
    // next box.
    pending_errors.Clear();
    std::weak_ptr<bool> window_alive = alive;
    box_open = true;
    kro_ask(main_window_hook ? main_window_hook() : nullptr, text, "Error", wxOK);
    // The window may have been destroyed while the box was up, so no member is touched before this
    // test.
    if (auto still = window_alive.lock(); !still || !*still)
        return;
    box_open = false;
    if (!pending_errors.empty())
        post_error_box();
}

void kro_logwindow::flush()
{
    // The error reporter flushes after every error, from whatever thread
    // reported it; only the GUI thread may write into the window.
    if (!wxThread::IsMain())
        return;
    kro_criticalregion_guard guard(lock);
    while (!queue.empty()) {
        log_entry entry = queue.back();
        ++taken_count;
        if (taken_count < queue_cap) {
            queue.pop_back();
            show_now(entry.level, entry.text, entry.time_ms, entry.may_box);
            continue;
        }
        // Entries 1 to 999 are shown as they are; the 1000th lends only its level and time to the
        // closing line.
        if (taken_count == queue_cap) {
            show_now(entry.level,
                     wxString::Format("--- last entry, stop logging after %i entries", queue_cap),
                     entry.time_ms);
            taken_count = queue_cap + 1;
            if (dropped_count > 0)
                show_now(entry.level,
                         wxString::Format("--- %ld records of other threads were dropped", dropped_count),
                         entry.time_ms);
        }
        queue.clear();
        break;
    }
}

void kro_logwindow::show_early_records()
{
    const bool pass = IsPassingMessages();
    // Keeps the early records from also reaching the previous log target; the old setting returns
    // afterwards.
    PassMessages(false);
    for (const auto &record : kro_take_early_records())
        write(record.first, record.second);
    PassMessages(pass);
}

size_t kro_logwindow::queued() const
{
    kro_criticalregion_guard guard(lock);
    return queue.size();
}

long kro_logwindow::dropped() const
{
    kro_criticalregion_guard guard(lock);
    return dropped_count;
}

void kro_logwindow::add_tagged_line(const wxString &text)
{
    int loglevel;
    {
        singleton_ref<kro_config> cfg;
        loglevel = cfg->get_int("/stability/", "loglevel", 1);
    }
    if (loglevel == 0 || !text.StartsWith("loglevel"))
        return;
    const wxLongLong_t now = wxGetUTCTimeMillis().GetValue();
    wxString rest = text.Mid(8);
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') {
        show_now(wxLOG_Status, "ERROR: malformed loglevel", now);
        return;
    }
    // A single digit counts: "loglevel12" is digit 1 with the text "2", and a configured level of
    // 1 does not show it, since 1 > 1 fails.
    long digit = long(rest[0].GetValue() - '0');
    if (digit > 2) {
        show_now(wxLOG_Status, wxString::Format("ERROR: out-of-range loglevel %ld", digit), now);
        return;
    }
    if (loglevel > digit)
        show_now(wxLOG_Status, rest.Mid(1), now);
    if (digit == 0 && wxThread::IsMain())
        Show(true);
}
