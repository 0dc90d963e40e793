#include "widgets/kro_filesaveable.h"

#include <wx/app.h>
#include <wx/filedlg.h>

kro_filesaveable::kro_filesaveable(const wxString &message, const wxString &wildcard, const wxString &key,
                                   bool multiple)
    : message(message), wildcard(wildcard), key(key), multiple(multiple)
{
}

kro_filesaveable::~kro_filesaveable() {}

wxString kro_filesaveable::current_file() const
{
    return remembered_file.IsOk() ? remembered_file.GetFullPath() : wxString();
}

bool kro_filesaveable::choose_file()
{
    if (!wxTheApp)
        return false;
    wxFileDialog dialog(wxTheApp->GetTopWindow(), message, remembered_file.GetPath(), remembered_file.GetFullName(),
                        wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST | (multiple ? wxFD_MULTIPLE : 0));
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen_files.Clear();
    if (multiple)
        dialog.GetPaths(chosen_files);
    else
        chosen_files.Add(dialog.GetPath());
    if (chosen_files.IsEmpty())
        return false;
    remembered_file = wxFileName(chosen_files[0]);
    return true;
}

bool kro_filesaveable::load_from(const wxString &path)
{
    if (wxFileName::FileExists(path))
        remembered_file = wxFileName(path);
    else if (!choose_file())
        return false;
    if (!load_file(remembered_file))
        return false;
    untitled = false;
    after_load();
    modified = false;
    return true;
}

bool kro_filesaveable::load_dialog(bool choose_only)
{
    const wxFileName previous = remembered_file;
    if (!choose_file()) {
        remembered_file = previous;
        return false;
    }
    if (choose_only)
        return true;
    const bool ok = multiple ? load_files(chosen_files) : load_file(remembered_file);
    if (ok) {
        untitled = false;
        after_load();
        modified = false;
    }
    return ok;
}

bool kro_filesaveable::save_to(const wxString &path)
{
    const wxFileName file(path);
    if (!save_file(file))
        return false;
    remembered_file = file;
    untitled = false;
    modified = false;
    return true;
}

bool kro_filesaveable::save(bool prompt)
{
    if (remembered_file.IsOk() && remembered_file.FileExists())
        return save_to(remembered_file.GetFullPath());
    if (!prompt)
        return false;
    return save_as_dialog();
}

bool kro_filesaveable::save_as_dialog()
{
    if (!wxTheApp)
        return false;
    wxFileDialog dialog(wxTheApp->GetTopWindow(), message, remembered_file.GetPath(), remembered_file.GetFullName(),
                        wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    return save_to(dialog.GetPath());
}
