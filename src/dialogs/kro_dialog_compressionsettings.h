#pragma once
// The modal question a movie's cache check asks when chunks are missing:
// which quality (and, for picture folders, frame rate) to build the cache
// with, showing how long 1000 frames of the medium take at that quality.
// "Import" is the OK button, "Do not import" the Cancel button.
#include <wx/dialog.h>

class wxRadioBox;
class wxSlider;
class wxStaticLine;
class wxStaticText;
class wxButton;
class wxScrollEvent;
struct kro_compression_request;

class kro_dialog_compressionsettings : public wxDialog {
public:
    kro_dialog_compressionsettings(wxWindow *parent, wxWindowID id, const wxString &title,
                                   const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);

    // The estimate and the quality's name for the slider's position.
    void update_estimate();
    void on_quality_scroll(wxScrollEvent &event);

    int width = 0, height = 0;
    int estimate_frames = 0;
    wxStaticLine *top_line;
    wxStaticText *file_name;
    wxStaticText *estimate;
    wxStaticLine *second_line;
    wxSlider *quality_slider;
    wxStaticText *quality_name;
    wxStaticLine *third_line;
    wxRadioBox *frames_per_second;
    wxButton *import_button;
    wxButton *skip_button;
};

// Shows the dialog for the request over the parent: quality, frames per
// second and the medium's name and size come from the request; on "Import"
// the chosen quality and frame-rate choice are written back and true
// returned. GUI thread.
bool ask_compression_settings(wxWindow *parent, kro_compression_request &request);
