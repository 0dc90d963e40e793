#pragma once
// The progress of one pack download, shown without being modal while the
// download's worker runs: one row per pack line of the server's list with
// its result. It takes the worker's events from its queue on a timer, and
// destroys itself once the worker has ended.
#include <functional>
#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "effects/kro_packdownload.h"

class wxButton;
class wxListCtrl;

class kro_dialog_downloading : public wxDialog {
public:
    enum { id_list = 20014, id_cancel = 20015 };

    // server is the text the group box names; the title is always
    // "Updating shaders ... ".
    kro_dialog_downloading(wxWindow *parent, wxWindowID id, const wxString &server,
                           const wxPoint &position = wxDefaultPosition, const wxSize &size = wxSize(410, 320));
    ~kro_dialog_downloading() override;

    // Starts the download into the folder; the busy cursor shows until it ends.
    void start(const std::string &effects_folder, const kro_pack_timing &timing = kro_pack_timing());
    // Aborts the transfer under way; the download stops before the next line.
    void on_cancel(wxCommandEvent &event);
    // Cancels, waits for the worker, handles what it sent and destroys the dialog.
    void finish_now();
    // Runs when the download has ended, before the dialog goes.
    std::function<void()> on_finished;

    wxListCtrl *list = nullptr;
    wxButton *cancel = nullptr;
    std::string server_text;

private:
    void take_events();
    void end();

    std::unique_ptr<kro_packdownload> download;
    wxTimer poll;
    bool busy_cursor = false;
    bool ended = false;
};
