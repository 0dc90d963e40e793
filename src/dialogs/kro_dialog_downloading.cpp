/*
 * Shows a pack download while it runs and ends itself when the worker reports its end. run starts
 * the download and a timer, then enters the modal loop; each tick calls take_events, which drains
 * the worker's queue and turns the events into rows, results, messages and log lines. Cancel,
 * Escape and a close request that can be vetoed ask the worker to stop, and the dialog stays until
 * the finished event arrives. That event sets finished, which is never reset, so each download
 * needs a new dialog.
 */
#include "dialogs/kro_dialog_downloading.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/utils.h>

#include "core/kro_error.h"

kro_dialog_downloading::kro_dialog_downloading(wxWindow *parent, wxWindowID id, const wxString &server,
                                               const wxPoint &position, const wxSize &size)
    : wxDialog(parent, id, "Updating shaders ... ", position, size), server_text(server.utf8_string())
{
    auto *box = new wxStaticBoxSizer(wxVERTICAL, this, "Downloading from " + server);
    list = new wxListCtrl(box->GetStaticBox(), id_list, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    list->InsertColumn(0, "Shader name                  ");
    list->InsertColumn(1, "Success");
    // The width is taken from the header text, whose trailing spaces thus make room for longer
    // shader names.
    list->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
    box->Add(list, 1, wxEXPAND | wxALL, 5);
    cancel = new wxButton(box->GetStaticBox(), id_cancel, wxGetTranslation("Cancel"));
    box->Add(cancel, 0, wxALL, 5);
    auto *main = new wxBoxSizer(wxVERTICAL);
    main->Add(box, 1, wxEXPAND | wxALL, 5);
    SetSizer(main);
    SetSize(size);

    cancel->Bind(wxEVT_BUTTON, &kro_dialog_downloading::on_cancel, this);
    // A close request is a Cancel: the dialog ends once the worker has.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &event) {
        // A close that cannot be vetoed is let through, as is one after the finish; run deals with
        // an end that comes before the worker's.
        if (!finished && event.CanVeto()) {
            wxCommandEvent pressed;
            on_cancel(pressed);
            event.Veto();
            return;
        }
        event.Skip();
    });
    // Escape is a Cancel too, never an end before the worker's.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &event) { on_cancel(event); }, wxID_CANCEL);
    poll.Bind(wxEVT_TIMER, [this](wxTimerEvent &) { take_events(); });
}

kro_dialog_downloading::~kro_dialog_downloading()
{
    poll.Stop();
}

void kro_dialog_downloading::run(const std::string &effects_folder, const kro_pack_timing &timing)
{
    download = std::make_unique<kro_packdownload>(effects_folder, timing);
    wxBusyCursor busy;
    download->start(server_text);
    poll.Start(50);
    ShowModal();
    // Ended before the worker (by the toolkit or a hook): the download is
    // cancelled, and what it sent until then still reaches the list and the log.
    if (!finished) {
        download->cancel();
        // Joining before the last take_events matters: once the worker has ended it can add
        // nothing more, so this pass sees its whole output.
        download->join();
        take_events();
    }
    poll.Stop();
    download.reset();
}

void kro_dialog_downloading::on_cancel(wxCommandEvent &)
{
    // There is no download before run creates it or after run releases it.
    if (download)
        download->cancel();
    cancel->Enable(false);
}

void kro_dialog_downloading::take_events()
{
    if (!download || finished)
        return;
    for (const kro_pack_event &event : download->take_events()) {
        using kind = kro_pack_event::kind;
        switch (event.what) {
        case kind::row: {
            const long row = list->InsertItem(list->GetItemCount(), wxString::FromUTF8(event.name));
            list->EnsureVisible(row);
            break;
        }
        case kind::result:
            // Searched from the bottom, so with rows A, B, A a result for A goes to the last one,
            // index 2. A result without a matching row is dropped.
            for (long row = list->GetItemCount() - 1; row >= 0; --row)
                if (list->GetItemText(row).utf8_string() == event.name) {
                    list->SetItem(row, 1, event.text);
                    break;
                }
            break;
        case kind::refused:
            log_error("effect pack " + event.name + " from " + server_text + " not kept: " + event.text);
            break;
        case kind::list_failed:
            report_error("Downloading shaders from " + server_text + " failed: " + kro_pack_error_text(event.error));
            log_error("the pack list of " + server_text + ": " + event.text);
            break;
        case kind::aborted:
            report_error("Download aborted");
            break;
        case kind::finished:
            finished = true;
            download->join();
            poll.Stop();
            // When run calls this after the modal loop has ended, there is no modal state left to
            // end.
            if (IsModal())
                EndModal(wxID_OK);
            return;
        }
    }
}
