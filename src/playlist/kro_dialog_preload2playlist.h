#pragma once
// The playlist creation wizard: fills a column of the active page with
// trigger cels, one per preload place of a run ("Preload to Playlist") or
// one per line of a text ("Text to Playlist"). It gathers the values and
// checks none of them; the playlist reads them after "Create" and builds
// the cels. A text file dropped on the text field, or chosen with "...",
// is loaded into the field.
#include <string>

#include <wx/arrstr.h>
#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioBox;
class wxSpinCtrl;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;
class kro_filedroptarget;

// What the wizard's fill needs, read from the dialog after "Create" (or
// given directly).
struct kro_playlist_wizard_values {
    int wizard_type = 0;  // 0 preloads, 1 text
    bool clear_playlist = true;
    int column = 1;       // 1-based
    int start_preload = 1;
    int amount = 20;
    int fade_in_time = 1000, fade_out_time = 1000;  // ms
    wxString loop_mode = "oneshot";  // the choice's text as shown
    int fade_mode = 2;  // 0 "No Fade", 1 "Auto Crossfade", 2 "Manual Crossfade", 3 "Manual Crossfade, End loop"
    wxArrayString text_lines;
};

class kro_dialog_preload2playlist : public wxDialog {
public:
    // A text file loaded into the field holds at most this much.
    static constexpr long max_text_file_bytes = 1L << 20;

    // The title is always "Playlist Creation Wizard".
    kro_dialog_preload2playlist(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                                const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);
    ~kro_dialog_preload2playlist() override;

    // Enables the controls of the chosen wizard type.
    virtual void OnWizardType(wxCommandEvent &event);
    // Asks for a text file and loads it into the field.
    virtual void OnBrowse(wxCommandEvent &event);
    // Loads the first dropped file into the field.
    void OnFilesDropped(wxCommandEvent &event);

    // Empties text_lines, then holds the field's hard lines; an empty line
    // after the last line break is none. Their number.
    int collect_text_lines();
    // The file's text into the field; a file that cannot be read is
    // reported through the asker and the field stays.
    bool load_text_file(const wxString &path);
    // The values as the controls hold them (the text lines collected).
    kro_playlist_wizard_values values();

    // Reads a text file of at most max_text_file_bytes: UTF-8, else Latin-1,
    // with CR LF and CR made LF. False with the reason for a missing,
    // unreadable or larger file, or one holding a NUL byte.
    static bool read_text_file(const std::string &path, wxString &text, std::string &why);

    wxStaticBox *group_box = nullptr;
    wxStaticText *wizard_type_label = nullptr;
    wxRadioBox *wizard_type = nullptr;
    wxStaticText *action_label = nullptr;
    wxTextCtrl *text_field = nullptr;
    wxButton *browse_button = nullptr;
    wxStaticText *clear_label = nullptr;
    wxCheckBox *clear_playlist = nullptr;
    wxStaticText *column_label = nullptr;
    wxSpinCtrl *column = nullptr;
    wxStaticText *start_label = nullptr;
    wxSpinCtrl *start_preload = nullptr;
    wxStaticText *amount_label = nullptr;
    wxSpinCtrl *amount = nullptr;
    wxStaticText *fade_in_label = nullptr;
    wxSpinCtrl *fade_in_time = nullptr;
    wxStaticText *fade_out_label = nullptr;
    wxSpinCtrl *fade_out_time = nullptr;
    wxStaticText *loop_mode_label = nullptr;
    wxChoice *loop_mode = nullptr;
    wxRadioBox *fade_mode = nullptr;
    wxButton *create_button = nullptr;
    wxButton *cancel_button = nullptr;
    kro_filedroptarget *drop_target = nullptr;  // owned by text_field
    wxArrayString text_lines;

    enum : int { id_wizard_type = 6999, id_browse = 7001 };
};
