#pragma once
// "Kiosk Mode": the way out of kiosk mode and between the prepared shows.
// The shows are listed in "kioskmode.xml" of the working folder, read anew
// each time the dialog opens:
//
//     <anyroot>
//       <anyname EntryTitle="Gala" EntryCommand="midi 1/7 0.9"
//                EntryDescription="The gala show" />
//       ...
//     </anyroot>
//
// Every child element of the root is one entry, in document order; a
// missing attribute is empty text. "Select" asks the settings password, runs
// the entry's command as simulated device events and closes; "End Kiosk
// Mode" checks the typed password and closes, granting the leave only when
// it unlocks. A file that is missing, malformed or over the reader's limits
// gives an empty list (logged once); End Kiosk Mode still works.
#include <string>
#include <vector>

#include <wx/dialog.h>

class wxButton;
class wxChoice;
class wxTextCtrl;

struct t_kiosk_mode_entry {
    std::string title, command, description;
};

class kro_dialog_kioskmode : public wxDialog {
public:
    // The file the list is read from, relative to the working folder.
    static const char *const file_name;

    // The title is always "Kiosk Mode".
    kro_dialog_kioskmode(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                         const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                         long style = wxDEFAULT_DIALOG_STYLE);

    // The entries of the file; empty (and why says so) when it cannot be used.
    static std::vector<t_kiosk_mode_entry> read_entries(const std::string &path, std::string &why);

    void on_show_selected(wxCommandEvent &event);
    void on_select(wxCommandEvent &event);
    void on_end_kiosk_mode(wxCommandEvent &event);

    std::vector<t_kiosk_mode_entry> entries;
    // Set by End Kiosk Mode when the password unlocked.
    bool leave_granted = false;

    wxChoice *show_list = nullptr;
    wxTextCtrl *description = nullptr;
    wxButton *select_button = nullptr;
    wxTextCtrl *password_field = nullptr;
    wxButton *end_button = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};
