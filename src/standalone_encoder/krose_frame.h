#pragma once
// The encoder's main window: the job grid, Run and Pause, the status bar, and
// the worker thread that runs the waiting jobs one after another.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "platform/kro_criticalregion.h"
#include "standalone_encoder/krose_compressiontask.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxFlexGridSizer;
class wxScrolledWindow;
class wxStaticText;
class wxTextCtrl;
class krose_compressthread;

// The facts of a file used for time estimates.
struct krose_videoinfo {
    int width = 0;
    int height = 0;
    int frames = 0;
    int millis_per_frame = 0;
};

enum {
    krose_id_open_video = 7003,
    krose_id_set_cache_path = 7004,
    krose_id_show_errors = 7005,
    krose_id_quit = 7006,
    krose_id_run = 7011,
    krose_id_pause = 7013,
};

class krose_frame : public wxFrame {
public:
    krose_frame(wxWindow *parent, wxWindowID id, const wxString &title,
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize);
    ~krose_frame() override;

    void on_open_video(wxCommandEvent &event);
    void on_set_cache_path(wxCommandEvent &event);
    void on_quit(wxCommandEvent &event);
    void on_run(wxCommandEvent &event);
    void on_pause(wxCommandEvent &event);
    void on_progress_text(wxCommandEvent &event);
    void on_remaining_time(wxCommandEvent &event);
    void on_job_error(wxCommandEvent &event);
    void on_queue_empty(wxCommandEvent &event);
    void on_tasks_changed(wxCommandEvent &event);
    void on_row_edited(wxCommandEvent &event);

    // Appends one job per path with the defaults, examining each file first
    // when probe is set, then rebuilds the grid.
    void add_jobs(const std::vector<std::string> &paths, bool probe);
    void refresh_rows();
    void read_rows(bool with_status);
    bool cache_path_is_usable();
    void probe_job_file(compressiontask &job);
    int estimate_job_time(const compressiontask &job);

    wxScrolledWindow *job_panel() const { return panel; }
    // Copies of the shared state, taken under the lock.
    std::vector<compressiontask> tasks_copy();
    std::string last_error_copy();
    wxString status_text(int field) const;

    std::vector<compressiontask> tasks;
    kro_criticalregion tasks_lock;
    // Written by the GUI thread, read by the worker and the job.
    std::atomic<bool> running{false};
    int running_task = -1;
    std::string last_error;
    std::map<std::string, krose_videoinfo> videoinfos;
    krose_compressthread *worker = nullptr;
    // Frame compressors per batch: the processor count, or what a test sets.
    std::atomic<int> compressor_threads{1};

private:
    struct grid_row {
        wxTextCtrl *file = nullptr;
        wxCheckBox *overwrite = nullptr;
        wxChoice *fps = nullptr;
        wxChoice *quality = nullptr;
        wxStaticText *estimated = nullptr;
        wxStaticText *remaining = nullptr;
        wxChoice *status = nullptr;
        int shown_status = 0;
    };

    void set_properties();
    void do_layout();
    void rebuild_grid();
    void add_row(compressiontask copy);
    bool run_cache_path_dialog();

    wxScrolledWindow *panel = nullptr;
    wxFlexGridSizer *grid = nullptr;
    std::vector<wxWindow *> headings;
    std::vector<grid_row> rows;
    wxButton *run_button = nullptr;
    wxButton *pause_button = nullptr;
    wxMenuItem *show_errors = nullptr;
    bool worker_started = false;

    wxDECLARE_EVENT_TABLE();
};
