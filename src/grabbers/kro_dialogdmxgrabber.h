#pragma once
// The DMX grabber dialog: the user lays out the fixture of a DMX grabber
// from a few fields (pixel size, start channel, grab type RGB / RGBW /
// RGB Sum, filler channels before and after each pixel's colour channels)
// and sees where its channels fall in a 512-cell preview of one universe.
// The owner hands it the fixture, presets and reads the start field and
// tells it when to write the fields into the fixture; "Load Fixture" and
// "Save Fixture" act on the fixture at once. For an Art-Net grabber only
// the start universe stays editable. GUI thread, modal.
#include <cstdint>

#include <wx/dialog.h>

#include "grabbers/kro_fixture.h"
#include "widgets/kro_filesaveable.h"

class wxButton;
class wxChoice;
class wxGrid;
class wxSpinCtrl;
class wxSpinEvent;
class wxStaticText;

class kro_dialogdmxgrabber : public wxDialog {
public:
    enum : int {
        id_size_x = 6999,
        id_size_y = 7001,
        id_start_channel = 7003,
        id_load_fixture = 7005,
        id_save_fixture = 7007,
        id_channels_before = 7009,
        id_grab_type = 7011,
        id_channels_after = 7013,
    };
    enum : int { grab_rgb = 0, grab_rgbw = 1, grab_rgb_sum = 2 };
    static constexpr int preview_rows = 16, preview_columns = 32;

    kro_dialogdmxgrabber(wxWindow *parent, wxWindowID id, const wxString &title,
                         const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);

    // Fields from the fixture; nothing changes for a fixture without
    // sub-fixtures or whose first one has no channel.
    void read_fixture();
    // The fixture rebuilt from the fields.
    void write_fixture();
    // Only the start field (as "DMX Start Universe", 0 to 254) stays usable.
    void set_artnet_mode();
    // Numbers every cell, then marks the layout's channels; a layout beyond
    // one universe warns ("Grabber exceeded", once for each such layout in
    // a row) and marks nothing. Runs on every committed or typed change.
    void update_preview();
    // Channels the fields lay out: X x Y x (before + colour + after).
    int64_t layout_channels() const;
    // Whether a fixture can hold the layout (max_layout_channels); else
    // reported. Channels past one universe are kept: the device drops them.
    bool layout_storable() const;
    static constexpr int64_t max_layout_channels = 65536;

    virtual void on_size_x(wxSpinEvent &event);
    virtual void on_size_y(wxSpinEvent &event);
    virtual void on_start_channel(wxSpinEvent &event);
    virtual void on_channels_before(wxSpinEvent &event);
    virtual void on_channels_after(wxSpinEvent &event);
    virtual void on_load_fixture(wxCommandEvent &event);
    virtual void on_save_fixture(wxCommandEvent &event);
    virtual void on_grab_type(wxCommandEvent &event);
    void on_typed(wxCommandEvent &event);

    kro_fixture *fixture = nullptr;
    bool artnet_mode = false;

    wxStaticText *size_caption = nullptr;
    wxSpinCtrl *size_x = nullptr;
    wxSpinCtrl *size_y = nullptr;
    wxStaticText *start_caption = nullptr;
    wxSpinCtrl *start_channel = nullptr;
    wxButton *load_button = nullptr;
    wxButton *save_button = nullptr;
    wxSpinCtrl *channels_before = nullptr;
    wxChoice *grab_type = nullptr;
    wxSpinCtrl *channels_after = nullptr;
    wxStaticText *before_caption = nullptr;
    wxStaticText *type_caption = nullptr;
    wxStaticText *after_caption = nullptr;
    wxGrid *preview = nullptr;

private:
    int64_t warned_channels = 0;  // the layout last warned of; 0 while one fits
    bool warning = false;

    wxDECLARE_EVENT_TABLE();
};

// The file object of one fixture file dialog: "*.kro_dmx_fixture".
class kro_fixturesaver : public kro_filesaveable {
public:
    kro_fixturesaver(kro_dialogdmxgrabber *dialog, kro_fixture *fixture);
    bool save_file(const wxFileName &file) override;
    // Loads into the fixture and refreshes the dialog; true in every case.
    bool load_file(const wxFileName &file) override;

    kro_fixture *fixture;
    kro_dialogdmxgrabber *dialog;
};
