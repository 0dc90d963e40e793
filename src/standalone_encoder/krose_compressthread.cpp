/*
 * Takes waiting jobs from the window's list one at a time and runs each on this thread. The list
 * is shared with the window, so a job is claimed and its status written back under tasks_lock,
 * while the job itself works on a copy with the lock free. The window is reached only through
 * queued events, so the worker never waits for it to handle one.
 */
#include "standalone_encoder/krose_compressthread.h"

#include <exception>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "standalone_encoder/krose_events.h"
#include "standalone_encoder/krose_frame.h"

krose_compressthread::krose_compressthread(krose_frame *frame) : wxThread(wxTHREAD_JOINABLE), frame(frame) {}

krose_compressthread::~krose_compressthread() = default;

bool krose_compressthread::job_cancelled()
{
    // Clearing the running flag therefore asks the current job to stop, not just the queue.
    return TestDestroy() || !frame->running.load();
}

void krose_compressthread::post_job_event(wxEventType type, const wxString &text)
{
    if (type == krose_evt_progress_text || type == krose_evt_remaining_time) {
        // If texts A, B and C arrive before the window handles anything, A queues the event, B and
        // C only replace the text, and the window shows C.
        kro_criticalregion_guard guard(count_lock);
        latest_text &entry = latest[type];
        entry.text = text;
        if (entry.queued)
            return;
        entry.queued = true;
    }
    post(type, wxID_ANY, text);
}

wxString krose_compressthread::take_latest(wxEventType type, const wxString &fallback)
{
    kro_criticalregion_guard guard(count_lock);
    const auto found = latest.find(type);
    if (found == latest.end() || !found->second.queued)
        return fallback;
    // Clearing the flag lets the next text queue an event again.
    found->second.queued = false;
    return found->second.text;
}

int krose_compressthread::compressor_count() { return frame->compressor_threads.load(); }

void krose_compressthread::set_active_compressors(int count)
{
    kro_criticalregion_guard guard(count_lock);
    active_compressors = count;
}

void krose_compressthread::post(wxEventType type, int id, const wxString &text)
{
    wxCommandEvent event(type, id);
    event.SetString(text);
    wxQueueEvent(frame, event.Clone());
}

wxThread::ExitCode krose_compressthread::Entry()
{
    while (!TestDestroy()) {
        wxMilliSleep(200);
        if (!frame->running.load())
            continue;
        int index = -1;
        compressiontask job;
        {
            kro_criticalregion_guard guard(frame->tasks_lock);
            for (size_t k = 0; k < frame->tasks.size(); ++k)
                if (frame->tasks[k].status == krose_status_waiting) {
                    index = int(k);
                    break;
                }
            // Finding and marking the job under one lock keeps the window from changing its status
            // in between.
            if (index >= 0) {
                frame->tasks[size_t(index)].status = krose_status_running;
                frame->running_task = index;
                job = frame->tasks[size_t(index)];
            }
        }
        if (index < 0) {
            // Repeats at every poll until the window clears its running flag.
            post(krose_evt_queue_empty, krose_worker_event_id, wxString());
            continue;
        }
        post(krose_evt_tasks_changed, krose_worker_event_id, wxString());
        run_job(index, job);
        post(krose_evt_tasks_changed, krose_worker_event_id, wxString());
    }
    return nullptr;
}

// Jobs only ever get appended to the list, so the index stays the job's own;
// only its status is written back, leaving edits made meanwhile in place.
void krose_compressthread::run_job(int index, compressiontask job)
{
    std::string result;
    bool severe = false;
    try {
        result = compress_job(*this, job);
    } catch (const std::exception &e) {
        result = e.what();
        severe = true;
    } catch (...) {
        result = "unknown failure";
        severe = true;
    }
    if (severe)
        job.status = krose_status_error;

    // A failure names its job's file.
    if (result != krose_no_error)
        result = job.file + ": " + result;
    {
        kro_criticalregion_guard guard(frame->tasks_lock);
        if (result != krose_no_error)
            frame->last_error = result;
        // Index and file name must both still match before the status is written.
        if (size_t(index) < frame->tasks.size() && frame->tasks[size_t(index)].file == job.file)
            frame->tasks[size_t(index)].status = job.status;
    }
    if (result != krose_no_error)
        post(krose_evt_job_error, krose_worker_event_id, wxString::FromUTF8(result.c_str()));
    if (severe) {
        const wxString text = wxString::FromUTF8(result.c_str());
        // Message boxes belong to the window's thread, so this one is handed over, with its own
        // copy of the text. It appears whether or not "Show Errors" is checked.
        frame->CallAfter([text] {
            wxMessageBox(text, wxGetTranslation("severe error during encoding"), wxOK);
        });
    }
}
