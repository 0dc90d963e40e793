/*
 * Lays out two pixel spin fields above an OK and Cancel pair. The constructor gives both fields a
 * provisional range of 0 to 100; set_fields replaces it with the render size and fills in the
 * current size, so it belongs between construction and showing the dialog.
 */
#include "grabbers/kro_dialog_grabber.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

kro_dialog_grabber::kro_dialog_grabber(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, wxGetTranslation("Define Grab Size"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    auto *grid = new wxFlexGridSizer(2, 5, 5);
    auto spin = [this] {
        return new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxSP_ARROW_KEYS, 0, 100, 0, "wxSpinCtrl");
    };
    grid->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation("Grab width in pixel")), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 5);
    width_field = spin();
    grid->Add(width_field, 0, wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation("Grab height in pixel")), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 5);
    height_field = spin();
    grid->Add(height_field, 0, wxALL, 5);
    // The stock ids let wxWidgets supply the button labels for the empty strings and close the
    // dialog without a handler here.
    grid->Add(new wxButton(this, wxID_OK, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                           "button"),
              0, wxALL, 5);
    grid->Add(new wxButton(this, wxID_CANCEL, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, "button"),
              0, wxALL, 5);
    SetSizer(grid);
    grid->Fit(this);
    SetTitle(wxGetTranslation("Dialog Grabsize"));
    Centre(wxBOTH);
}

void kro_dialog_grabber::set_fields(int width, int height, int render_width, int render_height)
{
    // The range goes first because SetValue is held to the range in force: under the constructor's
    // 0 to 100, a width of 640 would not be kept.
    width_field->SetRange(0, render_width);
    width_field->SetValue(width);
    height_field->SetRange(0, render_height);
    height_field->SetValue(height);
}
