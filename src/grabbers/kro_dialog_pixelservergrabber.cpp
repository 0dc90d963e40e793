/*
 * Builds a form with a grab size in two spin fields and a position and section in four text
 * fields. set_position_fields and number_of are the two directions between those text fields and
 * doubles, both with a decimal point whatever the locale.
 */
#include "grabbers/kro_dialog_pixelservergrabber.h"

#include <cstdlib>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "grabbers/kro_framebuffer_grabber.h"

kro_dialog_pixelservergrabber::kro_dialog_pixelservergrabber(wxWindow *parent, wxWindowID id, const wxString &title,
                                                             const wxPoint &position, const wxSize &size)
    : wxDialog(parent, id, title, position, size, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog")
{
    // The sizer creates the static box itself. The captions and fields are children of that box,
    // while the OK button below belongs to the dialog.
    auto *group = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("Grabber Size and Position"));
    wxWindow *box = group->GetStaticBox();
    auto *grid = new wxFlexGridSizer(6, 2, 5, 5);
    auto label = [&](const char *text) {
        grid->Add(new wxStaticText(box, wxID_ANY, wxGetTranslation(text)), 0, wxALIGN_CENTER_VERTICAL);
    };
    auto spin = [&](const char *text, const char *initial) {
        label(text);
        // One literal serves as both the shown text and the numeric start value, so the two cannot
        // differ: "18" is also passed as 18.
        auto *field = new wxSpinCtrl(box, wxID_ANY, initial, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                                     kro_framebuffer_grabber::max_edge, std::atoi(initial), "wxSpinCtrl");
        grid->Add(field, 0, wxEXPAND);
        return field;
    };
    auto text = [&](const char *text, const char *initial) {
        label(text);
        auto *field = new wxTextCtrl(box, wxID_ANY, initial, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                     "text");
        grid->Add(field, 0, wxEXPAND);
        return field;
    };
    width_field = spin("Grab width in pixel", "100");
    height_field = spin("Grab height in pixel", "18");
    position_x_field = text("Grab position x", "0.0");
    position_y_field = text("Grab position y", "0.0");
    extent_x_field = text("Grab section x", "1.00");
    extent_y_field = text("Grab section y", "1.00");
    group->Add(grid, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);

    auto *ok = new wxButton(this, wxID_OK, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                            "button");
    // As the default button, OK also answers the Enter key.
    ok->SetDefault();
    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(group, 0, wxALL | wxEXPAND, 10);
    column->Add(ok, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 10);
    SetSizer(column);
    // Fit sizes the dialog to its contents, so the size handed to the constructor does not decide
    // the final one.
    column->Fit(this);
    Layout();
    Centre(wxBOTH);
}

double kro_dialog_pixelservergrabber::number_of(const wxTextCtrl &field)
{
    double value = 0;
    // The conversion succeeds only if the whole text is a number, so "1.0x" gives 0 and not 1.
    if (!field.GetValue().ToCDouble(&value))
        return 0;
    return value;
}

void kro_dialog_pixelservergrabber::set_position_fields(double x, double y, double extent_x, double extent_y)
{
    // ChangeValue sends no text event, unlike SetValue, so presetting the fields does not look
    // like typing. A value of 1 appears as "1.000000".
    auto put = [](wxTextCtrl *field, double value) { field->ChangeValue(wxString::FromCDouble(value, 6)); };
    put(position_x_field, x);
    put(position_y_field, y);
    put(extent_x_field, extent_x);
    put(extent_y_field, extent_y);
}
