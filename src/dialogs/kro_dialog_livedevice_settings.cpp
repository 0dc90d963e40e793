/*
 * Builds a two-column form for one capture device and keeps the operator from choosing the "fail"
 * state. The constructor creates the controls with neutral values and lays them out; the caller
 * then writes to and reads from the public control pointers directly. The one piece of behaviour
 * is on_status_selected, which corrects the state right after a choice. It relies on the order in
 * which the states are listed.
 */
#include "dialogs/kro_dialog_livedevice_settings.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

kro_dialog_livedevice_settings::kro_dialog_livedevice_settings(wxWindow *parent, wxWindowID id, const wxString &,
                                                               const wxPoint &position, const wxSize &size,
                                                               long style)
    : wxDialog(parent, id, wxGetTranslation("Live Devices"), position, size, style)
{
    // 42 characters, so that the fitted dialog has room for long names.
    device_name = new wxStaticText(this, wxID_ANY, wxString('x', 42), wxDefaultPosition, wxDefaultSize, 0,
                                   "device name");
    // The position is the meaning: 0 is known, 1 is unknown, 2 is fail. on_status_selected
    // compares with these numbers, so reordering the list means changing it too.
    const wxString states[] = {wxGetTranslation("known"), wxGetTranslation("unknown"), wxGetTranslation("fail")};
    status = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, states, 0, wxDefaultValidator,
                          "state");
    status->SetSelection(0);
    auto *width_label = new wxStaticText(this, wxID_ANY, wxGetTranslation("Capture Width"));
    // The control holds values from 0 to 5000, so a larger size set by the caller does not survive
    // unless the range is widened first.
    capture_width = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 0, 5000, 0, "size_w");
    auto *height_label = new wxStaticText(this, wxID_ANY, wxGetTranslation("Capture Height"));
    capture_height = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxSP_ARROW_KEYS, 0, 5000, 0, "size_h");
    auto *rate_label = new wxStaticText(this, wxID_ANY, wxGetTranslation("Capture Frames per Second"));
    capture_rate = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxSP_ARROW_KEYS, 0, 1000, 0, "fps");
    ok_button = new wxButton(this, wxID_OK);
    cancel_button = new wxButton(this, wxID_CANCEL);

    auto *grid = new wxFlexGridSizer(2);
    const int left = wxALL | wxALIGN_CENTER_VERTICAL;
    grid->Add(device_name, 0, left, 10);
    grid->Add(status, 0, wxALL, 10);
    grid->Add(width_label, 0, left, 10);
    grid->Add(capture_width, 0, wxALL, 10);
    grid->Add(height_label, 0, left, 10);
    grid->Add(capture_height, 0, wxALL, 10);
    grid->Add(rate_label, 0, left, 10);
    grid->Add(capture_rate, 0, wxALL, 10);
    grid->Add(ok_button, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    grid->Add(cancel_button, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    SetSizer(grid);
    grid->Fit(this);
    Layout();
    Centre();

    // SetSelection sends no wxEVT_CHOICE, so the caller can show "fail" from code without the
    // handler turning it back.
    status->Bind(wxEVT_CHOICE, &kro_dialog_livedevice_settings::on_status_selected, this);
}

void kro_dialog_livedevice_settings::on_status_selected(wxCommandEvent &event)
{
    if (status->GetSelection() == 2)
        status->SetSelection(1);
    // Skip lets further handlers see the event. It still carries the index first chosen, so after
    // a corrected "fail" such a handler finds 2 in the event but 1 in the control.
    event.Skip();
}
