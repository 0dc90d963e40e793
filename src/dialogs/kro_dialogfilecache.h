#pragma once
// "Cache and File Settings": where the media cache keeps its chunk files (no
// cache, a folder beside each clip, one absolute folder), the chunk files of
// the absolute folder with their deletion, and the answers stored per media
// file ("/media/mediafilesettings/") with theirs. Only the mode and the
// dialog's position wait for OK; a chosen folder and the deletions act at
// once.
//
// The absolute folder holds one chunk folder per medium with that medium's
// "*.krc" files; the tree lists that much and no deeper: the root, its chunk
// folders with their chunk files, and chunk files lying in the root itself
// under the root. Symbolic links to folders are neither listed nor entered.
#include <set>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/dir.h>
#include <wx/treebase.h>

class wxButton;
class wxListCtrl;
class wxRadioBox;
class wxTextCtrl;
class wxTreeCtrl;

// The chunk files below a cache root, as the tree shows them; paths are
// full, folders and files in name order.
struct kro_cache_listing {
    struct folder {
        std::string path;
        std::vector<std::string> files;
    };
    std::vector<std::string> root_files;
    std::vector<folder> folders;
};

// Fills a listing while wxDir walks the cache root for "*.krc": every chunk
// folder of the root becomes a folder of the listing, and its chunk files
// are listed under it; deeper folders are not entered.
class wxDirTraverserKRC : public wxDirTraverser {
public:
    wxDirTraverserKRC(const std::string &root, kro_cache_listing &listing);
    wxDirTraverseResult OnFile(const wxString &filename) override;
    wxDirTraverseResult OnDir(const wxString &dirname) override;

private:
    std::string root;  // without a trailing "/"
    kro_cache_listing &listing;
    int current_folder = -1;  // index into listing.folders, -1 before the first
};

// The listing of a cache root; empty when the folder cannot be read.
kro_cache_listing kro_list_cache(const std::string &root);

// What deleting cache entries did.
struct kro_cache_deletion {
    int failed = 0;                  // entries that stayed because a delete failed
    std::string first_failure;       // the first of them, with the reason
    std::set<std::string> kept;      // those entries and the folders holding them
};

// Deletes path, an entry of the listing of root: for the root or a chunk
// folder its chunk files (and the root's chunk folders' files), then each
// folder left empty; for a chunk file the file. Nothing outside the root's
// canonical path is touched, no symbolic link is followed (a linked chunk
// file is unlinked itself), only files named "*.krc" that are regular files
// or links are unlinked, and folders go only by rmdir when empty. A missing
// entry counts as deleted.
void kro_delete_cache_entry(const std::string &root, const std::string &path, kro_cache_deletion &result);

class kro_dialogfilecache : public wxDialog {
public:
    // The title is always "Cache and File Settings". Lists the absolute
    // cache folder ("abspath", its default written when missing) and the
    // stored per-file settings, saving the configuration file.
    kro_dialogfilecache(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                        const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);
    ~kro_dialogfilecache() override;

    // The file cache command behind the password: opens on the stored mode
    // at the stored position, and on OK stores the position and the mode.
    // Returns how the dialog ended.
    static int run_settings(wxWindow *parent);

    // The folder field and the enable states for the selected mode.
    void on_cache_mode(wxCommandEvent &event);
    // A new absolute folder, stored at once.
    void on_choose_folder(wxCommandEvent &event);
    // Deletes the selected tree entries; a failure is reported once and
    // leaves its entry listed.
    void on_delete_cache_files(wxCommandEvent &event);
    // Removes the selected rows' entries, then lists again.
    void on_delete_file_settings(wxCommandEvent &event);
    // Saves the configuration file and lists "/media/mediafilesettings/".
    void fill_file_settings();

    wxRadioBox *cache_mode = nullptr;
    wxTextCtrl *folder_field = nullptr;
    wxButton *choose_folder = nullptr;
    wxTreeCtrl *cache_tree = nullptr;
    wxButton *delete_cache_files = nullptr;
    wxListCtrl *file_settings = nullptr;
    wxButton *delete_file_settings = nullptr;

    // The element name of each row of file_settings, in row order.
    std::vector<std::string> file_setting_elements;

private:
    void fill_cache_tree();
    // Deletes the item's children not in kept, and the item too unless it or
    // a child is kept.
    void prune(const wxTreeItemId &item, const std::set<std::string> &kept);

    std::string tree_root;

    wxDECLARE_EVENT_TABLE();
};
