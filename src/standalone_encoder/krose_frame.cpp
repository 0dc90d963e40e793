/*
 * Shows the job list as a grid of widgets and controls the worker that runs it. Row r of the grid
 * stands for job r of the list, and jobs are only appended, so an index stays valid. A change to
 * the list goes through refresh_rows, which first reads the user's edits out of the widgets and
 * then builds the grid anew. The worker shares the list under tasks_lock and follows the running
 * flag; its events come back to the handlers here. Nested calls take tasks_lock again, so the lock
 * must let its owner re-enter.
 */
#include "standalone_encoder/krose_frame.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
// After the toolkit's headers: FreeImage.h defines _WINDOWS_ for its own types.
#include <FreeImage.h>

#include "core/kro_config.h"
#include "platform/kro_clock.h"
#include "platform/kro_moviereader.h"
#include "standalone_encoder/krose_compressjob.h"
#include "standalone_encoder/krose_compressthread.h"
#include "standalone_encoder/krose_events.h"

namespace {

// Must equal the number of headings and of widgets add_row adds, because the sizer starts a new
// row after this many items.
constexpr int grid_columns = 7;

wxString time_text(long long milliseconds)
{
    // Days, hours, minutes and seconds; 90061000 ms reads as one of each.
    return wxTimeSpan::Milliseconds(wxLongLong(milliseconds)).Format("%D:%H:%M:%S");
}

// Pixels per second each quality codes, measured on the machines the
// estimates were made for.
double throughput_of(int quality)
{
    switch (quality) {
    case krose_quality_quality:
        return 23016960;
    case krose_quality_high:
        return 5114880;
    case krose_quality_ultra:
        return 3836160;
    default:
        return 92067840;
    }
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(krose_frame, wxFrame)
    EVT_MENU(krose_id_open_video, krose_frame::on_open_video)
    EVT_MENU(krose_id_set_cache_path, krose_frame::on_set_cache_path)
    EVT_MENU(krose_id_quit, krose_frame::on_quit)
    EVT_BUTTON(krose_id_run, krose_frame::on_run)
    EVT_BUTTON(krose_id_pause, krose_frame::on_pause)
    EVT_COMMAND(wxID_ANY, krose_evt_progress_text, krose_frame::on_progress_text)
    EVT_COMMAND(wxID_ANY, krose_evt_remaining_time, krose_frame::on_remaining_time)
    EVT_COMMAND(wxID_ANY, krose_evt_job_error, krose_frame::on_job_error)
    EVT_COMMAND(wxID_ANY, krose_evt_queue_empty, krose_frame::on_queue_empty)
    EVT_COMMAND(krose_worker_event_id, krose_evt_tasks_changed, krose_frame::on_tasks_changed)
    EVT_CHOICE(wxID_ANY, krose_frame::on_row_edited)
    EVT_CHECKBOX(wxID_ANY, krose_frame::on_row_edited)
wxEND_EVENT_TABLE()
// clang-format on

krose_frame::krose_frame(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                         const wxSize &size)
    : wxFrame(parent, id, title, pos, size,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX)
{
    // Set before the worker exists, since its jobs read this count.
    compressor_threads = kro_processor_count();
    panel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxSIMPLE_BORDER | wxHSCROLL | wxVSCROLL);

    auto *menu_bar = new wxMenuBar();
    auto *file_menu = new wxMenu();
    file_menu->Append(krose_id_open_video, _("Open Video\tCTRL+O"));
    file_menu->Append(krose_id_set_cache_path, _("Set Cache Path"));
    show_errors = file_menu->AppendCheckItem(krose_id_show_errors, _("Show Errors"));
    file_menu->Append(krose_id_quit, _("Quit"));
    menu_bar->Append(file_menu, _("File"));
    SetMenuBar(menu_bar);

    CreateStatusBar(3, wxSTB_DEFAULT_STYLE);
    run_button = new wxButton(this, krose_id_run, _("Run"));
    pause_button = new wxButton(this, krose_id_pause, _("Pause"));

    // Needs the status bar and its three fields, and do_layout needs the panel and the buttons, so
    // both come after their creation.
    set_properties();
    do_layout();
    rebuild_grid();

    // Comes before the worker starts and before this window opens a movie.
    kro_moviereader::initialise_library();
    worker = new krose_compressthread(this);
    if (worker->Create() == wxTHREAD_NO_ERROR) {
        worker->SetPriority(wxPRIORITY_MIN);
        // Remembered because the destructor may join only a thread that really ran.
        worker_started = worker->Run() == wxTHREAD_NO_ERROR;
    }
    running = false;
    // Set last, as set_properties blanks this field.
    SetStatusText(_("CPU Cores: ") + wxString::Format("%d", kro_processor_count()), 2);
}

krose_frame::~krose_frame()
{
    // The running job notices the stop request at its next check.
    if (worker) {
        if (worker_started)
            worker->Delete(nullptr, wxTHREAD_WAIT_BLOCK);  // asks it to stop, then joins it
        // A joinable thread object is not freed by the toolkit. It must have ended by now, because
        // it uses this window's list, lock and flags.
        delete worker;
        worker = nullptr;
    }
}

void krose_frame::set_properties()
{
    SetTitle(_("Kroventis Standalone Video Encoder"));
    SetSize(wxSize(834, 463));
    Centre(wxBOTH);
    SetBackgroundColour(*wxWHITE);
    // A negative width takes the space the two fixed fields leave over.
    const int widths[3] = {-1, 200, 200};
    GetStatusBar()->SetStatusWidths(3, widths);
    SetStatusText(_("Kroventis Standalone Video Encoder"), 0);
    SetStatusText(_("Idle"), 1);
    SetStatusText(wxString(), 2);
    panel->SetMinSize(wxSize(560, 280));
    panel->SetScrollRate(10, 10);
}

void krose_frame::do_layout()
{
    auto *outer = new wxBoxSizer(wxVERTICAL);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    // Proportion 1 gives the panel the spare height; the buttons keep theirs.
    outer->Add(panel, 1, wxALL | wxEXPAND, 5);
    buttons->Add(run_button, 0, wxALL, 2);
    buttons->Add(pause_button, 0, wxALL, 2);
    outer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    SetSizer(outer);
    Layout();
}

std::vector<compressiontask> krose_frame::tasks_copy()
{
    kro_criticalregion_guard guard(tasks_lock);
    return tasks;
}

std::string krose_frame::last_error_copy()
{
    kro_criticalregion_guard guard(tasks_lock);
    return last_error;
}

wxString krose_frame::status_text(int field) const { return GetStatusBar()->GetStatusText(field); }

void krose_frame::add_jobs(const std::vector<std::string> &paths, bool probe)
{
    // Held until the rows exist too, so the worker cannot claim a new job before the grid shows
    // it.
    kro_criticalregion_guard guard(tasks_lock);
    for (const std::string &path : paths) {
        compressiontask job;
        job.file = path;
        if (probe)
            probe_job_file(job);
        tasks.push_back(job);
    }
    refresh_rows();
}

void krose_frame::on_open_video(wxCommandEvent &)
{
    wxFileDialog dialog(this, _("Any Video File"), wxString(), wxString(), "*.*",
                        wxFD_OPEN | wxFD_MULTIPLE, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    wxArrayString chosen;
    dialog.GetPaths(chosen);
    std::vector<std::string> paths;
    for (const wxString &path : chosen)
        paths.push_back(std::string(path.utf8_str()));
    add_jobs(paths, true);
}

bool krose_frame::run_cache_path_dialog()
{
    std::string current;
    {
        // The block ends the use of the configuration before the dialog opens.
        singleton_ref<kro_config> cfg;
        current = cfg->get_string("/filecache/", "abspath", "");
    }
    wxDirDialog dialog(this, _("Set default absolute cache path"), wxString::FromUTF8(current.c_str()),
                       wxDD_DEFAULT_STYLE, wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    if (dialog.ShowModal() != wxID_OK)
        return false;
    singleton_ref<kro_config> cfg;
    // The dialog's path has no trailing separator, so "/data/cache" is stored as "/data/cache/".
    cfg->set_string("/filecache/", "abspath", std::string(dialog.GetPath().utf8_str()) + "/");
    cfg->save();
    return true;
}

void krose_frame::on_set_cache_path(wxCommandEvent &) { run_cache_path_dialog(); }

// True means the close cannot be vetoed.
void krose_frame::on_quit(wxCommandEvent &) { Close(true); }

void krose_frame::on_run(wxCommandEvent &)
{
    // An unusable folder gets one chance to be replaced. If the dialog is cancelled or the new
    // folder is unusable too, nothing starts.
    if (!cache_path_is_usable())
        run_cache_path_dialog();
    if (!cache_path_is_usable())
        return;
    SetStatusText(_("Running"), 1);
    // The worker sees this at its next poll, up to 200 milliseconds later.
    running = true;
}

void krose_frame::on_pause(wxCommandEvent &)
{
    SetStatusText(_("Paused"), 1);
    running = false;
}

void krose_frame::on_queue_empty(wxCommandEvent &)
{
    SetStatusText(_("Paused"), 1);
    // Also ends the worker's repeated queue-empty events.
    running = false;
}

// A job's progress after Pause (queued before it) leaves "Paused" standing.
void krose_frame::on_progress_text(wxCommandEvent &event)
{
    // Taken even when paused: taking the text clears its queued mark, without which the worker
    // would post no further progress events.
    const wxString text = worker ? worker->take_latest(krose_evt_progress_text, event.GetString()) : event.GetString();
    if (running.load())
        SetStatusText(text, 1);
}

void krose_frame::on_remaining_time(wxCommandEvent &event)
{
    const wxString text = worker ? worker->take_latest(krose_evt_remaining_time, event.GetString()) : event.GetString();
    kro_criticalregion_guard guard(tasks_lock);
    // The worker sets running_task when it claims a job, and the row has the same index. The
    // bounds check covers the time before any job ran.
    if (running_task >= 0 && size_t(running_task) < rows.size())
        rows[size_t(running_task)].remaining->SetLabel(text);
}

void krose_frame::on_job_error(wxCommandEvent &)
{
    if (!show_errors->IsChecked())
        return;
    // Reads the stored error, not the event's text, so it shows the newest failure.
    wxMessageBox(wxString::FromUTF8(last_error_copy().c_str()), _("Message"), wxOK | wxCENTRE, this);
}

void krose_frame::on_tasks_changed(wxCommandEvent &event)
{
    // Needed because the worker changes a job's status in the list only; the widgets learn of it
    // here.
    refresh_rows();
    event.Skip();
}

void krose_frame::on_row_edited(wxCommandEvent &event)
{
    // A change made by the user is the one case in which the status column is read back.
    read_rows(true);
    event.Skip();
}

bool krose_frame::cache_path_is_usable()
{
    std::string path;
    {
        singleton_ref<kro_config> cfg;
        path = cfg->get_string("/filecache/", "abspath", "");
    }
    std::error_code ec;
    // The error code overload reports a missing folder as false instead of throwing. The folder
    // must also be writable, since the cache files go there.
    return !path.empty() && std::filesystem::is_directory(path, ec) && access(path.c_str(), W_OK) == 0;
}

// Switches the job to lossless when a side is not a multiple of 4: 1920x1080 keeps its quality,
// 1366x768 does not, as 1366 leaves 2. A file that cannot be opened leaves the job as it was.
void krose_frame::probe_job_file(compressiontask &job)
{
    int width = 0, height = 0;
    if (is_image_file(job.file)) {
        FIBITMAP *dib = FreeImage_Load(FreeImage_GetFIFFromFilename(job.file.c_str()), job.file.c_str(), 0);
        if (!dib)
            return;
        width = int(FreeImage_GetWidth(dib));
        height = int(FreeImage_GetHeight(dib));
        // The bitmap belongs to the caller; only its size was wanted.
        FreeImage_Unload(dib);
    } else {
        kro_moviereader movie(job.file);
        if (movie.open() != 0)
            return;
        width = movie.width();
        height = movie.height();
    }
    if (width % 4 != 0 || height % 4 != 0)
        job.quality = krose_quality_lossless;
}

// Estimated milliseconds for the job, or 0 when the file cannot be opened. Sizes and lengths are
// kept by path, so later refreshes need not open the file again; a failed open is not kept and is
// tried again next time.
int krose_frame::estimate_job_time(const compressiontask &job)
{
    auto known = videoinfos.find(job.file);
    if (known == videoinfos.end()) {
        kro_moviereader movie(job.file);
        if (movie.open() != 0)
            return 0;
        krose_videoinfo info;
        info.width = movie.width();
        info.height = movie.height();
        const double rate = movie.frame_rate();
        // A movie of 10000 ms at 25 frames per second gives 250 frames of 40 ms. A rate of 0 gives
        // 0 frames, and the next line avoids dividing by it.
        info.frames = int(double(movie.duration_ms()) / 1000.0 * rate);
        info.millis_per_frame = rate > 0 ? int(1000.0 / rate) : 0;
        known = videoinfos.emplace(job.file, info).first;
    }
    const krose_videoinfo &info = known->second;
    // Widened before multiplying: 2000 frames of 1920x1080 are over 4 billion pixels, too many for
    // an int.
    const long long pixels = (long long)info.width * info.height * info.frames;
    const long long throughput = (long long)throughput_of(job.quality);
    // The division drops fractions of a second. 100 frames of 1920x1080 are 207360000 pixels; at
    // 23016960 per second that is 9.009, so 9000 ms. Work of under one second gives 0.
    return int(pixels / throughput * 1000);
}

void krose_frame::refresh_rows()
{
    kro_criticalregion_guard guard(tasks_lock);
    // Must come first, because rebuild_grid destroys the widgets that hold the edits. Status is
    // left out, so the list's value wins over the one shown.
    read_rows(false);
    rebuild_grid();
}

void krose_frame::read_rows(bool with_status)
{
    kro_criticalregion_guard guard(tasks_lock);
    // Goes by the rows, not the jobs: just after add_jobs the list is longer, and the new jobs
    // have no widgets to read yet.
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r >= tasks.size()) {
            wxMessageBox(_("GUI and compressor out of sync, please restart"), _("Message"), wxOK);
            return;
        }
        grid_row &row = rows[r];
        compressiontask &job = tasks[r];
        job.overwrite = row.overwrite->GetValue();
        // A movie's choice is emptied in add_row, so this stores wxNOT_FOUND, which is -1, for
        // movies.
        job.fps = row.fps->GetSelection();
        job.quality = row.quality->GetSelection();
        // Follows the quality read just above, because the estimate depends on it.
        job.estimated = estimate_job_time(job);
        row.estimated->SetLabel(time_text(job.estimated));
        // The worker may have moved the job on since the grid was built: only a
        // status the user picked is taken. "Running" is the worker's to set:
        // a job picked so would never run.
        const int picked = row.status->GetSelection();
        if (with_status && picked == krose_status_running && picked != row.shown_status)
            row.status->SetSelection(row.shown_status);
        else if (with_status && picked != row.shown_status)
            job.status = picked;
    }
}

void krose_frame::rebuild_grid()
{
    kro_criticalregion_guard guard(tasks_lock);
    int scroll_x = 0, scroll_y = 0;
    // The position is put back at the end, so that a refresh during a job does not move the user's
    // view.
    panel->GetViewStart(&scroll_x, &scroll_y);
    // Holds back drawing until Thaw, so the half-built grid is not shown.
    Freeze();
    for (wxWindow *heading : headings)
        heading->Destroy();
    // The pointers are dead after Destroy and must not be met by the next rebuild.
    headings.clear();
    for (grid_row &row : rows) {
        row.file->Destroy();
        row.overwrite->Destroy();
        row.fps->Destroy();
        row.quality->Destroy();
        row.estimated->Destroy();
        row.remaining->Destroy();
        row.status->Destroy();
    }
    rows.clear();

    // Assigned before the rows are made, since add_row puts its widgets into it.
    grid = new wxFlexGridSizer(grid_columns, 0, 10);
    const struct {
        const char *text;
        wxSize size;
    } columns[grid_columns] = {
        {"Filename", wxSize(200, 13)}, {"Overwrite", wxSize(70, -1)}, {"Fps", wxDefaultSize},
        {"Quality", wxSize(70, -1)},   {"Estimated", wxSize(100, -1)}, {"Remaining", wxSize(100, -1)},
        {"Status", wxSize(70, -1)},
    };
    for (const auto &column : columns) {
        auto *heading = new wxStaticText(panel, wxID_ANY, wxGetTranslation(column.text), wxDefaultPosition,
                                         column.size, wxALIGN_CENTRE_HORIZONTAL);
        headings.push_back(heading);
        grid->Add(heading, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    }
    for (const compressiontask &job : tasks)
        add_row(job);
    // True also deletes the panel's previous sizer.
    panel->SetSizer(grid, true);
    grid->FitInside(panel);
    // The window has no resize border: it widens to show every column.
    const int needed = grid->GetMinSize().x + 2 * 5 + 2 + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, panel);
    // The sum adds the panel's margins of 5 on both sides, 2 for its border, and a scroll bar: a
    // grid of 600 with a bar of 15 needs 627. The window only ever widens here.
    if (GetClientSize().x < needed)
        SetClientSize(needed, GetClientSize().y);
    Thaw();
    Layout();
    panel->Scroll(scroll_x, scroll_y);
}

// Works on a copy, so the times computed for display do not reach the job list. The caller holds
// tasks_lock and has set up the grid.
void krose_frame::add_row(compressiontask copy)
{
    grid_row row;
    // Text typed here has no effect, as read_rows does not read this field.
    row.file = new wxTextCtrl(panel, wxID_ANY, wxString::FromUTF8(copy.file.c_str()), wxDefaultPosition,
                              wxSize(200, -1));
    row.overwrite = new wxCheckBox(panel, wxID_ANY, wxString());
    row.overwrite->SetValue(copy.overwrite);

    wxArrayString fps_texts, quality_texts, status_texts;
    // The texts are added in index order, because a choice's selection is stored directly as the
    // job's value.
    for (int k = 0; k < krose_fps_count; ++k)
        fps_texts.Add(wxGetTranslation(krose_fps_text(k)));
    for (int k = 0; k < krose_quality_count; ++k)
        quality_texts.Add(wxGetTranslation(krose_quality_text(k)));
    for (int k = 0; k < krose_status_count; ++k)
        status_texts.Add(wxGetTranslation(krose_status_text(k)));
    row.fps = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxSize(60, -1), fps_texts);
    // Setting a selection from code sends no choice event, so building a row does not trigger
    // on_row_edited.
    row.fps->SetSelection(copy.fps);
    row.quality = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, quality_texts);
    row.quality->SetSelection(copy.quality);
    row.estimated = new wxStaticText(panel, wxID_ANY, _("No time"), wxDefaultPosition, wxDefaultSize,
                                     wxALIGN_CENTRE_HORIZONTAL);
    row.remaining = new wxStaticText(panel, wxID_ANY, _("No time"), wxDefaultPosition, wxDefaultSize,
                                     wxALIGN_CENTRE_HORIZONTAL);
    row.status = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, status_texts);
    row.status->SetSelection(copy.status);
    // Lets read_rows tell a status the user picked from one that is merely out of date.
    row.shown_status = copy.status;

    if (copy.status == krose_status_waiting) {
        copy.estimated = estimate_job_time(copy);
        // Nothing is done yet, so all of the estimate remains.
        copy.remaining = copy.estimated;
    }
    // Other rows keep "No time"; the running one is filled in by the next remaining-time event.
    if (copy.status == krose_status_waiting || copy.status == krose_status_ready)
        row.remaining->SetLabel(time_text(copy.remaining));
    row.estimated->SetLabel(time_text(copy.estimated));
    if (!is_image_file(copy.file)) {
        // A movie takes its frame rate from the file.
        row.fps->Clear();
        row.fps->Disable();
    }

    // The order must match the headings in rebuild_grid.
    grid->Add(row.file, 0, wxALL, 2);
    grid->Add(row.overwrite, 0, wxALL, 2);
    grid->Add(row.fps, 0, wxALL, 2);
    grid->Add(row.quality, 0, wxALL, 2);
    grid->Add(row.estimated, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    grid->Add(row.remaining, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    grid->Add(row.status, 0, wxALL, 2);
    rows.push_back(row);
}
