#pragma once
// The encoder's worker: polls the job list every 200 milliseconds while the
// window is running and runs the first waiting job.
#include <atomic>
#include <map>

#include <wx/string.h>
#include <wx/thread.h>

#include "platform/kro_criticalregion.h"
#include "standalone_encoder/krose_compressjob.h"

class krose_frame;

class krose_compressthread : public wxThread, public krose_jobhost {
public:
    explicit krose_compressthread(krose_frame *frame);
    ~krose_compressthread() override;

    bool job_cancelled() override;
    void post_job_event(wxEventType type, const wxString &text) override;
    int compressor_count() override;
    void set_active_compressors(int count) override;

    // The newest text of a progress or remaining-time event the window has
    // not taken yet, else fallback (the event's own text). Progress comes
    // far faster than the window can show it: one event of each kind is
    // queued at a time and shows the newest text when handled.
    wxString take_latest(wxEventType type, const wxString &fallback);

    krose_frame *frame;
    int active_compressors = 0;
    kro_criticalregion count_lock;

protected:
    ExitCode Entry() override;

private:
    void run_job(int index, compressiontask job);
    void post(wxEventType type, int id, const wxString &text);

    struct latest_text {
        wxString text;
        bool queued = false;
    };
    std::map<wxEventType, latest_text> latest;  // under count_lock
};
