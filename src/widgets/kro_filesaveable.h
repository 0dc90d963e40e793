#pragma once
// Mixin of objects with a file of their own (show file, set, playlist,
// preload bank, keystone, mappings, fixtures, the media open dialog). It
// remembers the last file per kind across runs in "/filesaving/lastfile/",
// opens the dialogs where the user left them, adds the kind's extension to
// names typed without one and calls the object's own save and load.
//
// The dialogs go through the asker (kro_asker.h); GUI thread only.
#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/string.h>

class kro_filesaveable {
public:
    // key names the kind: the section of the remembered file and the keys of
    // the dialog position; message is the dialog title (already translated).
    kro_filesaveable(const wxString &key, const wxString &wildcard, const wxString &message, bool multiple = false);
    // Writes the remembered file back to the configuration.
    virtual ~kro_filesaveable();

    virtual bool save_file(const wxFileName &) { return true; }
    virtual bool load_file(const wxFileName &) { return true; }
    virtual bool load_files(const wxArrayString &) { return true; }

    // Shows the open or save dialog; false when cancelled (nothing changes).
    bool choose_file(bool open, bool overwrite_prompt);
    // Loads the file at path; a missing file is asked for with the open dialog,
    // except for a peer's request, which is refused with a report.
    bool load_from(const wxString &path);
    // With choose_only the chosen file is only remembered, not loaded.
    bool load_dialog(bool choose_only);
    // Saves to the remembered file, asking for a name while still untitled.
    bool save(bool overwrite_prompt);
    bool save_as_dialog();
    // Saves to path (with the kind's extension added to a file name that
    // lacks it); the remembered file and the untitled state stay.
    bool save_to(const wxString &path);

    wxString current_file() const;
    // Whether the thread is inside a load the operator started from the open
    // dialog: only such a load asks the operator for files it misses.
    static bool in_dialog_load();
    const wxFileName &get_remembered_file() const { return remembered_file; }
    const wxArrayString &get_chosen_files() const { return chosen_files; }
    bool is_untitled() const { return untitled; }
    // Whether a peer's request loaded the file: the operator's next plain
    // save then asks where to write.
    bool is_peer_loaded() const { return peer_loaded; }
    const wxString &get_wildcard() const { return wildcard; }

    // The extension a wildcard names after its first (or last) "*": ".png"
    // for "*.png"; empty when it names none ("*", "*.*").
    static wxString wildcard_extension(const wxString &wildcard, bool first);

protected:
    // Loads the remembered file, then the chosen ones; titled on success.
    bool load_remembered();

    wxString message;
    wxString wildcard;
    wxString key;
    wxFileName remembered_file;
    int32_t multiple;
    wxArrayString chosen_files;
    bool untitled = true;
    bool peer_loaded = false;
};
