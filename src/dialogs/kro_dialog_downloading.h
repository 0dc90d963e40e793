#pragma once
// The progress of one pack download: one row per pack line of the server's
// list with its result. It runs modally over the shader dialog (a window
// beside a modal one takes no input on this toolkit) while the download's
// worker runs; the frame loop goes on in its loop. It takes the worker's
// events from its queue on a timer and ends itself once the worker has
// ended.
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

    // Downloads into the folder with the busy cursor, showing the dialog
    // until the download ends. When the dialog ends sooner, the download is
    // cancelled; what the worker sent is handled before this returns.
    void run(const std::string &effects_folder, const kro_pack_timing &timing = kro_pack_timing());
    // Aborts the transfer under way; the download stops before the next
    // line and the dialog then closes.
    void on_cancel(wxCommandEvent &event);

    wxListCtrl *list = nullptr;
    wxButton *cancel = nullptr;
    std::string server_text;

private:
    void take_events();

    std::unique_ptr<kro_packdownload> download;
    wxTimer poll;
    bool finished = false;
};
