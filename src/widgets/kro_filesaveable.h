#pragma once
// Mixin of objects with a file of their own: remembers the current file and
// offers the open and save dialogs of the object's kind.
#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/string.h>

class kro_filesaveable {
public:
    kro_filesaveable(const wxString &message, const wxString &wildcard, const wxString &key, bool multiple = false);
    virtual ~kro_filesaveable();

    virtual bool save_file(const wxFileName &) { return true; }
    virtual bool load_file(const wxFileName &) { return true; }
    virtual bool load_files(const wxArrayString &) { return true; }
    // Runs after a successful load.
    virtual void after_load() {}

    bool load_from(const wxString &path);
    bool load_dialog(bool choose_only);
    bool save(bool prompt);
    bool save_as_dialog();
    bool save_to(const wxString &path);
    // The file-open dialog; false when cancelled.
    virtual bool choose_file();

    wxString current_file() const;
    bool is_modified() const { return modified; }
    void set_modified(bool on) { modified = on; }

protected:
    wxString message, wildcard, key;
    wxFileName remembered_file;
    bool multiple;
    wxArrayString chosen_files;
    bool untitled = true;
    bool modified = false;
};
