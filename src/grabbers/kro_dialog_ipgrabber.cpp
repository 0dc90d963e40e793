/*
 * Builds a two-column form of captions and fields inside one static box, and converts the
 * rectangle between doubles and text. set_fields writes the numbers with a decimal point, and
 * number_of turns the text back into a number once the owner reads the fields.
 */
#include "grabbers/kro_dialog_ipgrabber.h"

#include <cmath>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "grabbers/kro_framebuffer_grabber.h"

kro_dialog_ipgrabber::kro_dialog_ipgrabber(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, wxGetTranslation("Network Grabber Settings"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    auto *box = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Grabbing Rectangle and Resolution"),
                                wxDefaultPosition, wxDefaultSize, 0, "groupBox");
    auto *column = new wxStaticBoxSizer(box, wxVERTICAL);
    auto *grid = new wxFlexGridSizer(6, 2, 5, 5);
    // The grid fills from left to right, so a caption has to be added directly before its control
    // for both to share a row.
    auto caption = [&](const char *text) {
        grid->Add(new wxStaticText(box, wxID_ANY, wxGetTranslation(text), wxDefaultPosition, wxDefaultSize, 0,
                                   "staticText"),
                  0, wxALIGN_CENTER_VERTICAL);
    };
    auto spin = [&](const char *text) {
        caption(text);
        auto *control = new wxSpinCtrl(box, wxID_ANY, "256", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                                       kro_framebuffer_grabber::max_edge, 256, "wxSpinCtrl");
        grid->Add(control, 0, wxEXPAND);
        return control;
    };
    auto field = [&](const char *text, const char *initial) {
        caption(text);
        auto *control = new wxTextCtrl(box, wxID_ANY, initial, wxDefaultPosition, wxDefaultSize, 0,
                                       wxDefaultValidator, "text");
        grid->Add(control, 0, wxEXPAND);
        return control;
    };
    // The order of these six calls is the order of the rows, and it matches the six rows the grid
    // was made with.
    width_spin = spin("Grabber Width (Pixels)");
    height_spin = spin("Grabber Height (Pixels)");
    x_text = field("Rectangle, X Position", "0.1");
    y_text = field("Rectangle, Y Position", "0.1");
    width_text = field("Rectangle, Width (0..1)", "0.25");
    height_text = field("Rectangle, Height (0..1)", "0.25");
    column->Add(grid, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(box, wxID_OK, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "button"));
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 10);
    SetSizer(column);
    column->Fit(this);
    SetTitle(wxGetTranslation("Network Grabber Settings"));
    Centre(wxBOTH);
}

void kro_dialog_ipgrabber::set_fields(int width, int height, double x, double y, double rect_width,
                                      double rect_height)
{
    width_spin->SetValue(width);
    height_spin->SetValue(height);
    // Disabling stops input but not GetValue, so the owner can still read the size. Without a call
    // to set_fields both spins stay editable at 256.
    width_spin->Disable();
    height_spin->Disable();
    // FromCDouble writes a point whatever the locale, with six decimals: 0.25 becomes "0.250000".
    // number_of tries that notation first.
    x_text->SetValue(wxString::FromCDouble(x, 6));
    y_text->SetValue(wxString::FromCDouble(y, 6));
    width_text->SetValue(wxString::FromCDouble(rect_width, 6));
    height_text->SetValue(wxString::FromCDouble(rect_height, 6));
}

double kro_dialog_ipgrabber::number_of(const wxTextCtrl *field)
{
    double value = 0;
    // Blanks are cut off first because a conversion succeeds only if the whole text is a number.
    const wxString text = field->GetValue().Strip(wxString::both);
    // The point notation is tried before the user's locale, so "0.25" reads the same everywhere,
    // while "0,25" is accepted where the locale has a decimal comma. Text that parses to an
    // infinity or to not-a-number also ends as 0, so callers get a finite value.
    if ((text.ToCDouble(&value) || text.ToDouble(&value)) && std::isfinite(value))
        return value;
    return 0;
}
