#pragma once
// The encoder's worker: polls the job list every 200 milliseconds while the
// window is running and runs the first waiting job.
#include <atomic>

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

    krose_frame *frame;
    int active_compressors = 0;
    kro_criticalregion count_lock;

protected:
    ExitCode Entry() override;

private:
    void run_job(int index, compressiontask job);
    void post(wxEventType type, int id, const wxString &text);
};
