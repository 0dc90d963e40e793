#pragma once
// The layout the folder and file wizard pages share: the label, a text field
// and a "..." button below each other; the page takes the sizer, fits and
// centres itself. Returns the text field.
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

wxTextCtrl *kro_lay_out_chooser_page(wxWizardPageSimple &page, const wxString &label, const wxString &text);
