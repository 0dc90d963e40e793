/*
 * Builds the controls of a chooser page as children of the page, which deletes them, and hands
 * back the field for later reading.
 */
#include "dialogs/kro_wizardchooser.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxTextCtrl *kro_lay_out_chooser_page(wxWizardPageSimple &page, const wxString &label, const wxString &text)
{
    // Creation order sets the default tab order, while the sizer alone decides the order on
    // screen.
    auto *caption = new wxStaticText(&page, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    auto *button = new wxButton(&page, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                "button");
    auto *field = new wxTextCtrl(&page, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(caption, 0, wxALL, 2);
    sizer->Add(field, 0, wxALL | wxEXPAND, 5);
    sizer->Add(button, 0, wxALL, 5);
    // The true deletes a sizer the page had before.
    page.SetSizer(sizer, true);
    sizer->Fit(&page);
    page.Layout();
    page.Centre(wxBOTH);
    return field;
}
