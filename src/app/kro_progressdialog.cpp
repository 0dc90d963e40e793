/*
 * Stacks a text line, a gauge and a second text line in a framed group, fits the window to them
 * and centres it, leaving the widgets for the caller to update.
 */
#include "app/kro_progressdialog.h"

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(kro_progressdialog, wxDialog)
    EVT_CLOSE(kro_progressdialog::on_close)
wxEND_EVENT_TABLE()

kro_progressdialog::kro_progressdialog(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                                       const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    auto *box = new wxStaticBox(this, wxID_ANY, _("Progress ..."));
    label_1 = new wxStaticText(this, wxID_ANY, "label_1", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    // The range is 10, so the caller's values run from 0 to 10.
    gauge = new wxGauge(this, wxID_ANY, 10, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
    gauge->SetMinSize(wxSize(200, 16));
    label_2 = new wxStaticText(this, wxID_ANY, "label_1", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    SetTitle(_("Progress"));

    auto *sizer = new wxStaticBoxSizer(box, wxVERTICAL);
    sizer->Add(label_1, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    sizer->Add(gauge, 0, wxEXPAND);
    sizer->Add(label_2, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    SetSizer(sizer);
    // Comes before Centre(), which needs the final size.
    sizer->Fit(this);
    Centre();
}

// The load it shows cannot be cancelled, so neither can the window.
void kro_progressdialog::on_close(wxCloseEvent &event)
{
    // Veto() is allowed only if the event can be refused; a forced close, as by Close(true),
    // cannot.
    if (event.CanVeto())
        event.Veto();
}
