/*
 * Lets the operator pick a quality and a frame rate and shows a time estimate that follows the
 * slider. ask_compression_settings builds the dialog on the stack, copies the request into the
 * controls and size members, refreshes the estimate, runs the dialog modally and copies the
 * choices back. While it is open, the slider events lead through on_quality_scroll to
 * update_estimate, which recomputes both labels.
 */
#include "dialogs/kro_dialog_compressionsettings.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "media/kro_cachecheck.h"
#include "widgets/kro_asker.h"

namespace {
constexpr int quality_slider_id = 6999;
}

kro_dialog_compressionsettings::kro_dialog_compressionsettings(wxWindow *parent, wxWindowID id,
                                                               const wxString &title, const wxPoint &position,
                                                               const wxSize &size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE)
{
    // This title, the file name, the time and the quality label are placeholders;
    // ask_compression_settings replaces them before the dialog is shown.
    SetTitle("dialog_1");
    top_line = new wxStaticLine(this, wxID_ANY);
    file_name = new wxStaticText(this, wxID_ANY, "langerdateinamenmitextr", wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_CENTRE_HORIZONTAL);
    estimate = new wxStaticText(this, wxID_ANY, "00:00:00", wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE_HORIZONTAL);
    second_line = new wxStaticLine(this, wxID_ANY);
    quality_slider = new wxSlider(this, quality_slider_id, 0, 0, 3);
    quality_name = new wxStaticText(this, wxID_ANY, "label_1");
    third_line = new wxStaticLine(this, wxID_ANY);
    // The order matters, because a request carries the index of the choice and not the rate: index
    // 2 stands for "50". A rate added or moved here changes what the indices mean, and the count
    // of 6 and the clamp to 5 have to follow.
    const wxString rates[] = {"25", "30", "50", "60", "75", "100"};
    frames_per_second = new wxRadioBox(this, wxID_ANY, "FPS", wxDefaultPosition, wxDefaultSize, 6, rates, 6,
                                       wxRA_SPECIFY_COLS);
    frames_per_second->SetSelection(0);
    import_button = new wxButton(this, wxID_OK, wxGetTranslation("Import"));
    skip_button = new wxButton(this, wxID_CANCEL, wxGetTranslation("Do not import"));

    const wxFont bold(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    file_name->SetMinSize(wxSize(164, 16));
    file_name->SetFont(bold);
    estimate->SetMinSize(wxSize(80, -1));
    estimate->SetFont(bold);
    quality_slider->SetMinSize(wxSize(200, -1));
    quality_name->SetMinSize(wxSize(80, -1));

    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(top_line, 0, wxEXPAND, 0);
    auto *names = new wxBoxSizer(wxHORIZONTAL);
    names->Add(file_name, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    names->Add(estimate, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    column->Add(names, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    column->Add(second_line, 0, wxEXPAND, 0);
    auto *quality = new wxBoxSizer(wxHORIZONTAL);
    quality->Add(quality_slider, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    quality->Add(quality_name, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    column->Add(quality, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    column->Add(third_line, 0, wxEXPAND, 0);
    column->Add(frames_per_second, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(import_button, 0, 0, 0);
    buttons->Add(skip_button, 0, 0, 0);
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    SetSizer(column);
    column->Fit(this);
    Layout();
    Centre();

    // wxWidgets sends a separate event type for each way of moving a slider, so the same handler
    // is bound to each and the labels follow keys, page clicks and dragging alike. One movement
    // may call it more than once, which just recomputes the labels.
    Bind(wxEVT_SCROLL_TOP, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
    Bind(wxEVT_SCROLL_BOTTOM, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
    Bind(wxEVT_SCROLL_LINEUP, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
    Bind(wxEVT_SCROLL_LINEDOWN, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
    Bind(wxEVT_SCROLL_PAGEUP, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
    Bind(wxEVT_SCROLL_PAGEDOWN, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
    Bind(wxEVT_SCROLL_THUMBTRACK, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
    Bind(wxEVT_SCROLL_THUMBRELEASE, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
    Bind(wxEVT_SCROLL_CHANGED, &kro_dialog_compressionsettings::on_quality_scroll, this, quality_slider_id);
}

void kro_dialog_compressionsettings::on_quality_scroll(wxScrollEvent &event)
{
    update_estimate();
    event.Skip();
}

// The members width, height and estimate_frames are 0 until the caller sets them, so this has to
// run after they are filled; the constructor does not call it.
void kro_dialog_compressionsettings::update_estimate()
{
    const int quality = quality_slider->GetValue();
    estimate->SetLabel(wxString::FromUTF8(
        compression_estimate_text(compression_estimate_ms(quality, width, height, estimate_frames))));
    quality_name->SetLabel(wxGetTranslation(wxString::FromUTF8(compression_quality_name(quality))));
}

bool ask_compression_settings(wxWindow *parent, kro_compression_request &request)
{
    kro_dialog_compressionsettings dialog(parent, wxID_ANY, wxString());
    // Values outside the choices are pulled to the nearest one: a quality of 7 becomes 3, a
    // frame-rate index of -1 becomes 0.
    dialog.quality_slider->SetValue(std::clamp(request.quality, 0, 3));
    dialog.frames_per_second->SetSelection(std::clamp(request.frames_per_second, 0, 5));
    dialog.file_name->SetLabel(request.file_name);
    dialog.width = request.width;
    dialog.height = request.height;
    dialog.estimate_frames = 1000;
    // Setting the slider from code sends no scroll event, so the labels have to be refreshed by
    // hand, after the size and frame count are in place.
    dialog.update_estimate();
    dialog.GetSizer()->Fit(&dialog);  // room for a long file name
    // The new fit may have changed the size, so the constructor's centring no longer holds.
    dialog.Centre();
    dialog.SetTitle(wxGetTranslation("Compress To Hardware"));
    // Return imports, as the operator usually wants.
    dialog.import_button->SetDefault();
    dialog.import_button->SetFocus();
    // Any other ending leaves the request untouched; the clamped values are not written back
    // either.
    if (dialog.ShowModal() != wxID_OK)
        return false;
    request.quality = dialog.quality_slider->GetValue();
    request.frames_per_second = dialog.frames_per_second->GetSelection();
    return true;
}
