#pragma once
// The media settings dialog: which kinds of media open and how, the live
// capture devices, the virtual camera, the Jitter bridges and the look of
// supertitle text. Its eight pages only move values between the
// configuration store and their controls; every reader reads its key where
// it uses it.
//
// Two kinds of writes: the check boxes that switch a kind on or off, the
// "Size Control" boxes with their edge limits, the per-device sub-dialog
// and the font and colour choosers store at once, and Cancel keeps what they
// stored; every other value is stored by run() after OK.
//
// Controls are named after the key they edit, with the section where one key
// repeats ("/media/images/maxedge"), else after their label.
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>

class kro_config;
class wxButton;
class wxCheckBox;
class wxListCtrl;
class wxListEvent;
class wxNotebook;
class wxPanel;
class wxRadioBox;
class wxSlider;
class wxSpinCtrl;
class wxSpinEvent;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

class kro_dialogmedia : public wxDialog {
public:
    // The style is ignored: the dialog always has caption, system menu and
    // close box.
    kro_dialogmedia(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &position = wxDefaultPosition,
                    const wxSize &size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
    ~kro_dialogmedia() override;

    // The media settings command over parent, frames resting while it runs:
    // builds and loads the dialog, places it at "/dialogMedia/", shows it
    // modally and, on OK, stores its place and every value. Returns the
    // dialog's result. The password gate is the caller's.
    static int run(wxWindow *parent);

    // The values stored only on OK: into the controls before the dialog
    // shows, and back on OK.
    void load_settings(kro_config &cfg);
    void store_settings(kro_config &cfg);

    // The live capture devices listed, and the opening of one with the main
    // GL context current (true when it opened; a failure reports its own
    // reason). Both default to the global media cache; tests replace them.
    static std::function<std::vector<std::string>()> live_device_names;
    static std::function<bool(const std::string &device)> open_live_device;

    // Handlers of the first four pages.
    void on_avi_open(wxCommandEvent &event);
    void on_quicktime_open(wxCommandEvent &event);
    void on_flash_open(wxCommandEvent &event);
    void on_flash_handler(wxCommandEvent &event);
    void on_sequences_open(wxCommandEvent &event);
    void on_sequences_shrink(wxCommandEvent &event);
    void on_sequences_maxedge(wxSpinEvent &event);
    void on_images_open(wxCommandEvent &event);
    void on_images_shrink(wxCommandEvent &event);
    void on_images_maxedge(wxSpinEvent &event);
    void on_glcompress(wxCommandEvent &event);
    // Handlers of the last four pages.
    void on_live_open(wxCommandEvent &event);
    void on_live_device_activated(wxListEvent &event);
    void on_live_ignore_unknown(wxCommandEvent &event);
    void on_virtual_open(wxCommandEvent &event);
    virtual void on_choose_font_size(wxCommandEvent &event);
    virtual void on_choose_background_colour(wxCommandEvent &event);
    virtual void on_choose_text_colour(wxCommandEvent &event);
    // Shows "Sample Text" in the stored font and colours.
    void update_text_preview();

    // Group boxes, last page first.
    wxStaticBox *virtual_box = nullptr;
    wxStaticBox *live_box = nullptr;
    wxStaticBox *pictures_box = nullptr;
    wxStaticBox *sequences_box = nullptr;
    wxStaticBox *flash_box = nullptr;
    wxStaticBox *flash_limit_box = nullptr;
    wxStaticBox *quicktime_box = nullptr;
    wxStaticBox *avi_box = nullptr;

    // "Avi / Qt"
    wxCheckBox *avi_open = nullptr;
    wxCheckBox *avi_prefer_external = nullptr;
    wxCheckBox *quicktime_open = nullptr;
    wxCheckBox *quicktime_prefer_external = nullptr;
    wxSpinCtrl *preloaded_decoders = nullptr;
    wxStaticText *preloaded_decoders_label = nullptr;
    wxPanel *movies_page = nullptr;
    // "Flash Movies"
    wxCheckBox *flash_open = nullptr;
    wxRadioBox *flash_handler = nullptr;
    wxStaticText *flash_limit_label = nullptr;
    wxSlider *flash_limit = nullptr;
    wxPanel *flash_page = nullptr;
    // "Imagesequence"
    wxCheckBox *sequences_open = nullptr;
    wxRadioBox *sequences_shrink = nullptr;
    wxSpinCtrl *sequences_maxedge = nullptr;
    wxStaticText *sequences_maxedge_label = nullptr;
    wxPanel *sequences_page = nullptr;
    // "Pictures"
    wxCheckBox *images_open = nullptr;
    wxRadioBox *images_shrink = nullptr;
    wxSpinCtrl *images_maxedge = nullptr;
    wxStaticText *images_maxedge_label = nullptr;
    wxCheckBox *glcompress = nullptr;
    wxPanel *pictures_page = nullptr;
    // "Live Devices"
    wxCheckBox *live_open = nullptr;
    wxStaticText *live_hint = nullptr;
    wxListCtrl *live_devices = nullptr;
    wxCheckBox *live_ignore_unknown = nullptr;
    wxSpinCtrl *max_frame_queue = nullptr;
    wxStaticText *max_frame_queue_label = nullptr;
    wxCheckBox *show_settings_dialog = nullptr;
    wxCheckBox *try_direct_transfer = nullptr;
    wxStaticText *live_disabled_note = nullptr;
    wxPanel *live_page = nullptr;
    // "Virtual Camera"
    wxCheckBox *virtual_open = nullptr;
    wxStaticText *capture_width_label = nullptr;
    wxSpinCtrl *capture_width = nullptr;
    wxStaticText *capture_height_label = nullptr;
    wxSpinCtrl *capture_height = nullptr;
    wxStaticText *capture_note = nullptr;
    wxCheckBox *pure_internal = nullptr;
    wxStaticText *pure_internal_note = nullptr;
    wxPanel *virtual_page = nullptr;
    // "Jitter Bridge"
    wxStaticText *jitter_title = nullptr;
    wxStaticText *jitter_label = nullptr;
    wxSpinCtrl *jitter_bridges = nullptr;
    wxStaticText *jitter_help = nullptr;
    wxPanel *jitter_page = nullptr;
    // "Supertitle Text"
    wxStaticText *text_title = nullptr;
    wxTextCtrl *text_preview = nullptr;
    wxButton *font_button = nullptr;
    wxButton *text_colour_button = nullptr;
    wxButton *background_colour_button = nullptr;
    wxStaticText *alpha_label = nullptr;
    wxSlider *text_bg_alpha = nullptr;
    wxStaticText *anchor_v_label = nullptr;
    wxSpinCtrl *text_anchor_v = nullptr;
    wxStaticText *anchor_h_label = nullptr;
    wxSpinCtrl *text_anchor_h = nullptr;
    wxRadioBox *text_valignment = nullptr;
    wxRadioBox *text_halignment = nullptr;
    wxStaticText *layer_label = nullptr;
    wxSpinCtrl *text_layer = nullptr;
    wxStaticText *track_label = nullptr;
    wxSpinCtrl *text_track = nullptr;
    wxPanel *text_page = nullptr;

    wxNotebook *notebook = nullptr;
    wxButton *ok_button = nullptr;
    wxButton *cancel_button = nullptr;

private:
    void build_movies_page();
    void build_flash_page();
    void build_sequences_page();
    void build_pictures_page();
    void build_live_page();
    void build_virtual_page();
    void build_jitter_page();
    void build_text_page();
    void load_at_once_settings();
    void fill_live_devices();
    // Writes a row's size and rate cells from the store (0 shown as "-"
    // when dash_zero).
    void show_device_sizes(long row, const std::string &section, bool dash_zero);

    wxDECLARE_EVENT_TABLE();
};
