/*
 * Lists the effect packs of a folder, lets the operator toggle their names and renames the files
 * once the dialog is accepted. The state of a pack is carried by its file name alone, so the
 * helper functions work on plain strings and need no dialog. Static run drives the whole sequence:
 * it fills the rows from kro_shader_pack_files, shows the dialog, then compares the row texts with
 * the disk through kro_shader_rename_plan. The list's first column is therefore the working state;
 * double clicks change it and touch no file.
 */
#include "dialogs/kro_dialog_shaders.h"

#include <algorithm>
#include <cctype>

#include <dirent.h>
#include <sys/stat.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "core/kro_error.h"
#include "core/kro_replacefile.h"
#include "core/kro_startupchecks.h"
#include "dialogs/kro_dialog_downloading.h"

namespace {

// The pack server the box offers; any other is typed by the operator.
const char *const default_server = "localhost";

// Compares the last seven characters without regard to case, so "Glow.FXPACK" matches. The length
// test must come first, or the iterator would start before the name. The casts are needed because
// tolower is undefined for negative char values.
bool is_pack_file_name(const std::string &name)
{
    static const std::string extension = ".fxpack";
    if (name.size() < extension.size())
        return false;
    return std::equal(extension.begin(), extension.end(), name.end() - extension.size(),
                      [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

// Names get appended to the folder path, so anything that could point elsewhere is refused: an
// empty name, the dot entries and a slash. A zero byte would cut the path short at c_str().
bool is_plain_file_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// lstat does not follow links, so a dangling link also counts as a taken name.
bool exists(const std::string &path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

}  // namespace

// The underscore is tested first, so "_sysGlow.fxpack" is inactive rather than system. compare
// copes with names shorter than the prefix, including an empty one.
kro_shader_state kro_shader_state_of(const std::string &file_name)
{
    if (file_name.compare(0, 1, "_") == 0)
        return kro_shader_state::inactive;
    if (file_name.compare(0, 3, "sys") == 0 || file_name == "0-No-Effect.fxpack")
        return kro_shader_state::system;
    return kro_shader_state::active;
}

const char *kro_shader_state_word(kro_shader_state state)
{
    switch (state) {
    case kro_shader_state::inactive:
        return "inactive";
    case kro_shader_state::system:
        return "system";
    case kro_shader_state::active:
        break;
    }
    return "active";
}

std::string kro_shader_toggled_name(const std::string &file_name)
{
    return file_name.compare(0, 1, "_") == 0 ? file_name.substr(1) : "_" + file_name;
}

// Names come back without the folder and in byte order, which puts capitals before "_" and "_"
// before small letters.
std::vector<std::string> kro_shader_pack_files(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat status {};
        // stat follows links, so a link to a regular file is listed as well, while a folder named
        // like a pack is not.
        if (name[0] == '.' || !is_pack_file_name(name) || stat((prefix + name).c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Works from the wanted names alone and recovers the present name by toggling back. If
// "Glow.fxpack" is on disk and the row says "_Glow.fxpack", the plan holds Glow.fxpack to
// _Glow.fxpack. The folder must already end with a slash, as the names are simply appended.
std::vector<kro_shader_rename> kro_shader_rename_plan(const std::string &folder, const std::vector<std::string> &rows)
{
    std::vector<kro_shader_rename> plan;
    for (const std::string &wanted : rows) {
        // An untouched row, or one toggled twice, still names a file on disk and drops out here.
        if (!is_plain_file_name(wanted) || exists(folder + wanted))
            continue;
        const std::string current = kro_shader_toggled_name(wanted);
        // Toggling the name "_" gives an empty string, which would leave just the folder as the
        // source.
        if (!is_plain_file_name(current))
            continue;
        plan.push_back({folder + current, folder + wanted});
    }
    return plan;
}

kro_dialog_shaders::kro_dialog_shaders(wxWindow *parent, wxWindowID id, const wxString &, const wxPoint &position,
                                       const wxSize &)
    : wxDialog(parent, id, "Shader Management", position, wxSize(900, 500))
{
    auto *main = new wxBoxSizer(wxVERTICAL);
    auto *box = new wxStaticBoxSizer(
        wxVERTICAL, this, wxGetTranslation("Installed Shaders (Effects). Doubleclick to toggle activation. (r)"));
    list = new wxListCtrl(box->GetStaticBox(), id_list, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    box->Add(list, 1, wxEXPAND | wxALL, 5);
    main->Add(box, 1, wxEXPAND | wxALL, 5);

    auto *download_row = new wxBoxSizer(wxHORIZONTAL);
    update = new wxButton(this, id_update, wxGetTranslation("Update Shaders From"));
    download_row->Add(update, 0, wxALL, 5);
    wxArrayString servers;
    servers.Add(default_server);
    server = new wxComboBox(this, id_server, default_server, wxDefaultPosition, wxSize(300, -1), servers,
                            wxCB_DROPDOWN);
    server->SetSelection(0);
    download_row->Add(server, 1, wxALL, 5);
    main->Add(download_row, 0, wxEXPAND | wxALL, 5);

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    auto *ok = new wxButton(this, wxID_OK, wxGetTranslation("OK"));
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, wxGetTranslation("Cancel")), 0, wxALL, 5);
    main->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    SetSizer(main);
    SetSize(wxSize(900, 500));
    ok->SetDefault();
    ok->SetFocus();
    Centre();

    list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &kro_dialog_shaders::on_item_activated, this);
    update->Bind(wxEVT_BUTTON, &kro_dialog_shaders::on_update_shaders, this);
}

void kro_dialog_shaders::on_item_activated(wxListEvent &event)
{
    const long row = event.GetIndex();
    if (row < 0 || row >= list->GetItemCount())
        return;
    const std::string name = list->GetItemText(row).utf8_string();
    if (name.find("sys") != std::string::npos) {
        report_error("Please do not delete or alter this system shader");
        return;
    }
    // The state column keeps the word the row had when the dialog opened.
    list->SetItemText(row, wxString::FromUTF8(kro_shader_toggled_name(name)));
}

void kro_dialog_shaders::on_update_shaders(wxCommandEvent &)
{
    // The download dialog runs while events are still handled, so this handler could be entered
    // again; a live progress dialog blocks a second download.
    if (progress)
        return;
    kro_dialog_downloading dialog(this, wxID_ANY, server->GetValue().Strip(wxString::both));
    // The weak reference clears itself when the local dialog is destroyed at the end of this
    // function, so nothing has to reset it.
    progress = &dialog;
    update->Enable(false);
    dialog.run(effects_folder);
    update->Enable(true);
}

// Reads the names back from the control, since the toggled names are held nowhere else.
std::vector<std::string> kro_dialog_shaders::row_names() const
{
    std::vector<std::string> names;
    for (long row = 0; row < list->GetItemCount(); ++row)
        names.push_back(list->GetItemText(row).utf8_string());
    return names;
}

void kro_dialog_shaders::run(wxWindow *parent, const std::string &effects_folder, const std::function<void()> &reload)
{
    const std::string folder =
        effects_folder.empty() || effects_folder.back() == '/' ? effects_folder : effects_folder + "/";
    // The title never shows: the dialog puts its own.
    kro_dialog_shaders dialog(parent, wxID_ANY, "Shaders");
    dialog.effects_folder = folder;
    dialog.list->ClearAll();
    dialog.list->InsertColumn(0, "Shader name");
    dialog.list->InsertColumn(1, "active/inactive/system");
    long row = 0;
    for (const std::string &name : kro_shader_pack_files(folder)) {
        dialog.list->InsertItem(row, wxString::FromUTF8(name));
        dialog.list->SetItem(row, 1, kro_shader_state_word(kro_shader_state_of(name)));
        ++row;
    }
    dialog.list->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
    // Fitting to the contents needs at least one row; with none, the header text sets the width.
    dialog.list->SetColumnWidth(0, row > 0 ? wxLIST_AUTOSIZE : wxLIST_AUTOSIZE_USEHEADER);
    dialog.Move(dialog_position("Shader"));
    // Cancelling drops the toggles: no place is stored, no file renamed and no reload made.
    if (dialog.ShowModal() != wxID_OK)
        return;
    store_dialog_position("Shader", dialog.GetPosition());
    for (const kro_shader_rename &rename : kro_shader_rename_plan(folder, dialog.row_names())) {
        // Each rename stands alone: a failure is reported and the loop goes on. The no-replace
        // call also covers a target that appeared after the plan was made.
        const std::string why = kro_rename_no_replace(rename.from, rename.to);
        if (!why.empty())
            report_error("cannot rename " + rename.from + " to " + rename.to + ": " + why);
    }
    // The callback may be empty. When set, it runs after each accepted dialog, even if no file was
    // renamed.
    if (reload)
        reload();
}
