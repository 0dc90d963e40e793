#pragma once
// The shader management dialog: the effect packs of the effects folder with
// their state, toggled between active and inactive by a double click (which
// adds or removes the leading "_" of the shown name), and the download of
// packs from a pack server. The dialog only edits the shown names; the
// command that opens it (run) renames the files after OK and reloads the
// effects.
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/weakref.h>

class wxComboBox;
class wxButton;
class wxListCtrl;
class wxListEvent;
class kro_dialog_downloading;

// The state of a pack file, by its name.
enum class kro_shader_state { active, inactive, system };
kro_shader_state kro_shader_state_of(const std::string &file_name);
// "active", "inactive" or "system".
const char *kro_shader_state_word(kro_shader_state state);
// The other name of a pack: without its leading "_" (the text after the
// first "_") or with one.
std::string kro_shader_toggled_name(const std::string &file_name);
// The plain files of the folder whose names end with ".fxpack" (letter case
// ignored), hidden ones left out, sorted; empty when the folder does not open.
std::vector<std::string> kro_shader_pack_files(const std::string &folder);

// One rename that carries a toggled row out.
struct kro_shader_rename {
    std::string from, to;
};
// The renames for the rows' wanted names in the folder (ending with "/"):
// none for a name that exists there already or that is not a plain file name.
std::vector<kro_shader_rename> kro_shader_rename_plan(const std::string &folder, const std::vector<std::string> &rows);

class kro_dialog_shaders : public wxDialog {
public:
    enum { id_list = 20011, id_update = 20012, id_server = 20013 };

    // The title is always "Shader Management".
    kro_dialog_shaders(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                       const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);

    // A double click on a row toggles its shown name; a name with "sys" in
    // it is refused.
    void on_item_activated(wxListEvent &event);
    // Fetches the server's packs into the folder, showing the progress
    // dialog while the worker runs; frames go on meanwhile.
    void on_update_shaders(wxCommandEvent &event);

    // The shown names of the rows, in order.
    std::vector<std::string> row_names() const;

    // The whole command: lists the folder's packs, shows the dialog modally
    // at the stored place of "Shader" and, after OK, stores the place,
    // renames the toggled packs and calls reload.
    static void run(wxWindow *parent, const std::string &effects_folder, const std::function<void()> &reload);

    wxListCtrl *list = nullptr;
    wxButton *update = nullptr;
    wxComboBox *server = nullptr;
    // Where downloaded packs go (ending with "/").
    std::string effects_folder;
    // The progress dialog while a download runs.
    wxWeakRef<kro_dialog_downloading> progress;
};
