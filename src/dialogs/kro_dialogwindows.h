#pragma once
// The output windows dialog ("Windows Startup Misc"): where the main and the
// output window stand and how large they are, the render size, the dome
// correction, what the program does at start-up and the defaults of new
// layers, tracks, preload banks and playlists. It loads every control from
// the configuration store, writes them all back on OK (the caller decides
// when), and applies nothing itself but the live moves of the two windows.
//
// Pages: "Window UI", "Window Output", "Misc", "SDI Output" (shown, never
// editable or stored), "Dome Calibration", "Startup Actions", "Layers",
// "Set", "Track", "Preload/Playlist".
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "dialogs/kro_settingbinding.h"

class kro_config;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxNotebook;
class wxPanel;
class wxRadioBox;
class wxRadioButton;
class wxScrolledWindow;
class wxSlider;
class wxSpinCtrl;
class wxSpinEvent;
class wxTextCtrl;

// The mouse-wheel targets the "Misc" page suggests: the receivers the device
// dialog suggests, "--------" rows naming no widget.
const std::vector<const char *> &mousewheel_target_examples();

class kro_dialogwindows : public wxDialog {
public:
    kro_dialogwindows(wxWindow *parent, wxWindowID id, const wxString &title,
                      const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize);
    ~kro_dialogwindows() override;

    // Every control from the store, in the load order, with the enabled
    // states that follow from the loaded values.
    void load_settings(kro_config &cfg);
    // Every stored control to the store, in the write order (the dialog's
    // own position is the caller's); sets restart_requested when "Remove
    // Window Decoration(r)" differs from what was loaded.
    void store_settings(kro_config &cfg);

    // "Window UI": 6999, 7001 (enabling of the four spin controls), 7003 to
    // 7009 (the main window moves and sizes at once).
    void on_window_ui_mode(wxCommandEvent &event);
    void on_main_window_spin(wxSpinEvent &event);
    // "Window Output": "do!" moves and sizes the output window at once.
    void on_output_do(wxCommandEvent &event);
    virtual void on_different_rendersize(wxCommandEvent &event);
    // Runs the dome calibration wizard; when "Activate Dome Correction" is
    // ticked and the wizard returned, the notice to restart.
    virtual void on_dome_wizard(wxCommandEvent &event);
    // "Startup Actions": the set path and its "..." only for "Specific Set".
    void on_startup_set_choice(wxCommandEvent &event);
    void choose_default_clip(wxCommandEvent &event);
    void choose_startup_showfile(wxCommandEvent &event);
    void choose_startup_set(wxCommandEvent &event);

    // What the live moves act on: the main window (the parent unless the
    // caller says otherwise) and the output window (none unless set).
    wxWindow *output_window = nullptr;
    std::function<void(const wxPoint &position, const wxSize &client_size)> move_main_window;
    // The wizard the dome page's button runs.
    std::function<int()> dome_wizard;

    // "Window UI"
    wxRadioButton *remember_geometry;
    wxRadioButton *specify_geometry;
    wxSpinCtrl *main_x;
    wxSpinCtrl *main_y;
    wxSpinCtrl *main_width;
    wxSpinCtrl *main_height;
    wxCheckBox *lock_window;
    wxPanel *window_ui_page;
    // "Window Output"
    wxCheckBox *open_output_window;
    wxCheckBox *remove_decoration;
    wxSpinCtrl *output_width;
    wxSpinCtrl *output_height;
    wxSpinCtrl *output_x;
    wxSpinCtrl *output_y;
    wxButton *output_do;
    wxCheckBox *different_rendersize;
    wxSpinCtrl *render_width;
    wxSpinCtrl *render_height;
    wxScrolledWindow *window_output_page;
    // "Misc"
    wxTextCtrl *default_clip;
    wxButton *default_clip_button;
    wxComboBox *wheel_target;
    wxSlider *fader_sensitivity;
    wxTextCtrl *latitude;
    wxTextCtrl *longitude;
    wxSpinCtrl *suntimes_offset;
    wxTextCtrl *daily_trigger_time;
    wxCheckBox *show_splash;
    wxCheckBox *tiny_output_cursor;
    wxCheckBox *ask_for_alternative_path;
    wxPanel *misc_page;
    // "SDI Output"
    wxCheckBox *sdi_enable;
    wxChoice *sdi_signal_format;
    wxChoice *sdi_data_format;
    wxChoice *sdi_sync_source;
    wxChoice *sdi_sync_type;
    wxChoice *sdi_safe_area;
    wxButton *sdi_reopen;
    wxButton *sdi_state_info;
    wxPanel *sdi_page;
    // "Dome Calibration"
    wxCheckBox *dome_correction;
    wxButton *dome_wizard_button;
    wxPanel *dome_page;
    // "Startup Actions"
    wxCheckBox *kiosk_mode;
    wxTextCtrl *startup_showfile;
    wxButton *startup_showfile_button;
    wxRadioBox *startup_set_type;
    wxTextCtrl *startup_set_path;
    wxButton *startup_set_button;
    wxTextCtrl *startup_command;
    wxPanel *startup_page;
    // "Layers"
    wxRadioBox *layer_scale_mode;
    wxRadioBox *layer_repeat_mode;
    wxChoice *layer_blend_mode;
    wxTextCtrl *layer_positions;
    wxSpinCtrl *layer_fadein;
    wxSlider *layer_opacity;
    wxCheckBox *layer_affect_preload;
    wxCheckBox *layer_affect_preload_no_opacity;
    wxCheckBox *clip_affect_preload;
    wxPanel *layers_page;
    // "Set"
    wxSpinCtrl *track_fadein;
    wxPanel *set_page;
    // "Track"
    wxSpinCtrl *track_count;
    wxCheckBox *crossfade_on_start;
    wxPanel *track_page;
    // "Preload/Playlist"
    wxSpinCtrl *preload_cols;
    wxSpinCtrl *preload_rows;
    wxSpinCtrl *playlist_cols;
    wxSpinCtrl *playlist_cues;
    wxSpinCtrl *playlist_max_fade;
    wxCheckBox *playlist_undo;
    wxPanel *preload_playlist_page;

    wxNotebook *notebook;
    wxButton *ok_button;
    wxButton *cancel_button;
    // Set by store_settings when a change needs a restart to act.
    bool restart_requested = false;

private:
    void build_window_pages();
    void build_misc_pages();
    void bind_settings();
    // At least the size the pages' controls need.
    void fit_to_content();
    const kro_setting_binding &binding(const std::string &section, const std::string &key) const;
    // Fills the path field from the file dialog; Cancel leaves it.
    void choose_into(wxTextCtrl *field, const wxString &title, const wxString &file, const wxString &wildcard);

    std::vector<kro_setting_binding> bindings;
    bool loaded_remove_decoration = false;

    wxDECLARE_EVENT_TABLE();
};
