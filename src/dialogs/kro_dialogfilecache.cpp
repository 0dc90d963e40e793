/*
 * Shows where media cache files are kept, lists and deletes them, and removes stored per-file
 * settings. kro_list_cache walks the cache folder one level deep, and fill_cache_tree turns the
 * listing into tree items that each carry their path. Deleting goes the other way: selected items
 * become paths, kro_delete_cache_entry checks each against the root and removes it, and a
 * kro_cache_deletion gathers failures. prune then takes out of the tree what the kept set does not
 * name. Paths are compared as text, so both sides must pass through normalised or canonical first.
 */
#include "dialogs/kro_dialogfilecache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_startupchecks.h"
#include "dialogs/kro_settingsdialog.h"
#include "media/kro_cached_media.h"
#include "widgets/kro_asker.h"

namespace {

// The event table finds its handlers by these ids. The folder field and the tree have ids but no
// entry there.
enum {
    id_cache_mode = 20018,
    id_folder_field = 20019,
    id_choose_folder = 20020,
    id_cache_tree = 20021,
    id_delete_cache_files = 6999,
    id_delete_file_settings = 7001,
};

// Used both to list the settings and to remove them; the element names kept for the rows are
// relative to this section.
const char *const file_settings_section = "/media/mediafilesettings/";

// One slash between names, none at the end ("/" stays "/").
std::string normalised(const std::string &path)
{
    // "/a//b/" becomes "/a/b" and "//" becomes "/". Dots and links are left as they are; canonical
    // resolves those.
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".". The path should be
// normalised, because a trailing slash would make "/a/" its own child.
std::string parent_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The root folder is a special case, as "/" plus "/x" would give "//x" and no longer match a
// normalised path.
std::string joined(const std::string &folder, const std::string &name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Looks at the ending alone and is case-sensitive, so a full path can be passed as well as a bare
// name.
bool is_chunk_name(const std::string &name)
{
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".krc") == 0;
}

// The canonical form of a path that exists; empty when it cannot be resolved.
std::string canonical(const std::string &path)
{
    // realpath leaves the reason in errno on failure; kro_delete_cache_entry reads it right after
    // the call.
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// lstat makes a link to a folder fail this test, which keeps listing and deleting from walking out
// through links.
bool is_real_folder(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Counts each failure but words just the first, which is what the log line shows. The holders are
// the folders above the entry: they go into kept as well, so that the tree keeps the branch
// leading to whatever could not be deleted.
void note_failure(kro_cache_deletion &result, const std::string &entry, const std::string &reason,
                  const std::vector<std::string> &holders)
{
    if (result.failed++ == 0)
        result.first_failure = entry + " (" + reason + ")";
    result.kept.insert(entry);
    result.kept.insert(holders.begin(), holders.end());
}

// Whatever remains of a folder that rmdir may not take: it still holds
// other files, or it is the root of a file system.
bool folder_may_stay(int error)
{
    // ENOTEMPTY and EEXIST both mean files remain, depending on the system. ENOENT means the
    // folder is already gone, and EBUSY covers a mount point.
    return error == ENOTEMPTY || error == EEXIST || error == ENOENT || error == EBUSY;
}

// Unlinks the chunk files of the open folder fd (shown as path); with
// descend, empties its sub-folders (never links) the same way and removes
// those left empty. Takes fd.
void delete_chunks_in(int fd, const std::string &path, bool descend, std::vector<std::string> holders,
                      kro_cache_deletion &result)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        // The error text is made before close, which could overwrite errno. fdopendir takes the
        // descriptor only on success, so it has to be closed by hand here.
        note_failure(result, path, std::strerror(errno), holders);
        close(fd);
        return;
    }
    // holders is a copy for this call, so adding this folder does not change the caller's list.
    holders.push_back(path);
    // Names are collected first and removed after the loop, because it is unspecified what readdir
    // returns once entries change during the scan.
    std::vector<std::string> files, folders;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // The entry is looked up through the open folder, not by path, so path serves just for
        // messages and the kept set. An entry that vanished meanwhile is skipped.
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (descend)
                folders.push_back(name);
        } else if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && is_chunk_name(name)) {
            files.push_back(name);
        }
    }
    // unlinkat removes a link itself and not its target. A file that is already gone counts as
    // deleted.
    for (const std::string &name : files)
        if (unlinkat(dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT)
            note_failure(result, joined(path, name), std::strerror(errno), holders);
    for (const std::string &name : folders) {
        const std::string sub_path = joined(path, name);
        // O_NOFOLLOW and O_DIRECTORY make the open fail if the folder was replaced by a link or a
        // file since it was examined.
        const int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            if (errno != ENOENT)
                note_failure(result, sub_path, std::strerror(errno), holders);
            continue;
        }
        // Passing false stops at this level: a folder inside a chunk folder is left alone, and
        // then rmdir leaves the chunk folder in place too.
        delete_chunks_in(sub, sub_path, false, holders, result);
        if (unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0 && !folder_may_stay(errno))
            note_failure(result, sub_path, std::strerror(errno), holders);
    }
    // Also closes fd, which the directory stream owns since fdopendir.
    closedir(dir);
}

// Ties a tree item to its path. The tree control owns the object and deletes it with the item.
class cache_item_data : public wxTreeItemData {
public:
    explicit cache_item_data(const std::string &path) : path(path) {}
    std::string path;
};

std::string item_path(const wxTreeCtrl &tree, const wxTreeItemId &item)
{
    // An invalid item or one without data yields an empty path, since dynamic_cast passes null
    // through.
    const auto *data = dynamic_cast<const cache_item_data *>(tree.GetItemData(item));
    return data ? data->path : std::string();
}

// Searches depth first and compares the stored text exactly, so the path must be spelled as the
// item holds it. An invalid item means not found.
wxTreeItemId find_item(const wxTreeCtrl &tree, const wxTreeItemId &from, const std::string &path)
{
    if (!from.IsOk())
        return wxTreeItemId();
    if (item_path(tree, from) == path)
        return from;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(from, cookie); child.IsOk(); child = tree.GetNextChild(from, cookie))
        if (wxTreeItemId found = find_item(tree, child, path))
            return found;
    return wxTreeItemId();
}

}  // namespace

// --- the walk

wxDirTraverserKRC::wxDirTraverserKRC(const std::string &root, kro_cache_listing &listing)
    : root(normalised(root)), listing(listing)
{
}

// Accepts real folders directly below the root. wxDIR_IGNORE keeps the walk out of deeper folders
// and links but goes on with the siblings, so the listing has one level of folders.
wxDirTraverseResult wxDirTraverserKRC::OnDir(const wxString &dirname)
{
    const std::string path = normalised(dirname.utf8_string());
    if (parent_of(path) != root || !is_real_folder(path))
        return wxDIR_IGNORE;
    listing.folders.push_back({path, {}});
    // An index stays valid when a later push_back moves the vector's contents; a pointer would
    // not.
    current_folder = int(listing.folders.size()) - 1;
    return wxDIR_CONTINUE;
}

wxDirTraverseResult wxDirTraverserKRC::OnFile(const wxString &filename)
{
    const std::string path = normalised(filename.utf8_string());
    struct stat st {};
    // Links are listed as entries in their own right, and anything else that is not a regular file
    // is passed over without ending the walk.
    if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return wxDIR_CONTINUE;
    const std::string folder = parent_of(path);
    // The root test comes first because current_folder still names the last folder visited when
    // files of the root are met.
    if (folder == root)
        listing.root_files.push_back(path);
    else if (current_folder >= 0 && listing.folders[size_t(current_folder)].path == folder)
        listing.folders[size_t(current_folder)].files.push_back(path);
    return wxDIR_CONTINUE;
}

kro_cache_listing kro_list_cache(const std::string &root)
{
    kro_cache_listing listing;
    // A root that is itself a link is accepted as long as it resolves; a missing one ends here
    // with an empty listing.
    if (!is_real_folder(normalised(root)) && canonical(root).empty())
        return listing;
    wxLogNull quiet;  // an unreadable folder lists nothing, without a box
    wxDir dir(wxString::FromUTF8(normalised(root)));
    if (!dir.IsOpened())
        return listing;
    wxDirTraverserKRC traverser(root, listing);
    // The pattern filters files, not folders, so folders without any matching file are reported to
    // OnDir too.
    dir.Traverse(traverser, "*.krc", wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN | wxDIR_NO_FOLLOW);
    // Directory order is arbitrary, so folders and files are sorted to give the tree a steady
    // order.
    std::sort(listing.root_files.begin(), listing.root_files.end());
    std::sort(listing.folders.begin(), listing.folders.end(),
              [](const kro_cache_listing::folder &a, const kro_cache_listing::folder &b) { return a.path < b.path; });
    for (kro_cache_listing::folder &folder : listing.folders)
        std::sort(folder.files.begin(), folder.files.end());
    return listing;
}

// --- deleting

void kro_delete_cache_entry(const std::string &root, const std::string &path, kro_cache_deletion &result)
{
    const std::string root_path = normalised(root);
    const std::string entry = normalised(path);
    // The root is compared in resolved form, so a root reached through a link still matches the
    // folders below it.
    const std::string canonical_root = canonical(root_path);
    // A cache folder that no longer exists has nothing to delete, so ENOENT is not a failure.
    if (canonical_root.empty()) {
        if (errno != ENOENT)
            note_failure(result, entry, std::strerror(errno), {});
        return;
    }
    // Choosing the root empties it and its direct sub-folders of chunk files. The resolved path is
    // opened, since the root may be a link, while messages and kept entries use the spelling the
    // tree knows.
    if (entry == root_path) {
        const int fd = open(canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            note_failure(result, entry, std::strerror(errno), {});
            return;
        }
        delete_chunks_in(fd, root_path, true, {}, result);
        if (rmdir(canonical_root.c_str()) != 0 && !folder_may_stay(errno))
            note_failure(result, root_path, std::strerror(errno), {});
        return;
    }
    struct stat st {};
    if (lstat(entry.c_str(), &st) != 0) {
        // An entry may already be gone because its folder was deleted earlier in the same
        // selection, so this is no failure.
        if (errno != ENOENT)
            note_failure(result, entry, std::strerror(errno), {root_path});
        return;
    }
    const std::string folder = parent_of(entry);
    // st comes from lstat, so a link to a folder does not enter this branch and is judged with the
    // files below.
    if (S_ISDIR(st.st_mode)) {
        // A chunk folder: a real folder of the root itself.
        if (canonical(folder) != canonical_root) {
            note_failure(result, entry, "outside the cache folder", {root_path});
            return;
        }
        const int fd = open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT)
                note_failure(result, entry, std::strerror(errno), {root_path});
            return;
        }
        // delete_chunks_in takes over fd, so there is no close here.
        delete_chunks_in(fd, entry, false, {root_path}, result);
        if (rmdir(entry.c_str()) != 0 && !folder_may_stay(errno))
            note_failure(result, entry, std::strerror(errno), {root_path});
        return;
    }
    // A chunk file of the root or of one of its real chunk folders.
    const bool in_root = canonical(folder) == canonical_root;
    // With the root "/c", "/c/clip/0.krc" passes because the parent of "/c/clip" is the root.
    // "/c/a/b/0.krc" does not, as it lies one level too deep.
    const bool in_chunk_folder = !in_root && is_real_folder(folder) && canonical(parent_of(folder)) == canonical_root;
    if (!in_root && !in_chunk_folder) {
        note_failure(result, entry, "outside the cache folder", {root_path});
        return;
    }
    // A link whose name ends in ".krc" passes and is unlinked itself, its target untouched. Other
    // links and files of other kinds or names stay and are noted as failures.
    if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || !is_chunk_name(entry)) {
        note_failure(result, entry, S_ISLNK(st.st_mode) ? "a link, which is never followed" : "not a cache file",
                     {root_path, folder});
        return;
    }
    if (unlink(entry.c_str()) != 0 && errno != ENOENT)
        note_failure(result, entry, std::strerror(errno), {root_path, folder});
}

// --- the dialog

wxBEGIN_EVENT_TABLE(kro_dialogfilecache, wxDialog)
    EVT_RADIOBOX(id_cache_mode, kro_dialogfilecache::on_cache_mode)
    EVT_BUTTON(id_choose_folder, kro_dialogfilecache::on_choose_folder)
    EVT_BUTTON(id_delete_cache_files, kro_dialogfilecache::on_delete_cache_files)
    EVT_BUTTON(id_delete_file_settings, kro_dialogfilecache::on_delete_file_settings)
wxEND_EVENT_TABLE()

kro_dialogfilecache::kro_dialogfilecache(wxWindow *parent, wxWindowID id, const wxString &, const wxPoint &position,
                                         const wxSize &size)
    : wxDialog(parent, id, wxGetTranslation("Cache and File Settings"), position, size, wxDEFAULT_DIALOG_STYLE,
               "dialog")
{
    auto *notebook = new wxNotebook(this, wxID_ANY);
    auto *path_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto *management_page =
        new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto *files_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);

    auto *tree_box = new wxStaticBoxSizer(
        wxVERTICAL, management_page,
        wxGetTranslation("Current Cached Media (Imagesequences have relative paths and do not show up here!)"));
    auto *files_box = new wxStaticBoxSizer(
        wxVERTICAL, files_page,
        wxGetTranslation("These are stored settings for specific files. To change a setting, delete it here and "
                         "reload the media file"));

    wxArrayString modes;
    modes.Add(wxGetTranslation("No Filecache"));
    modes.Add(wxGetTranslation("Relative Cachefolder to Clip"));
    modes.Add(wxGetTranslation("Absolute Cachefolder"));
    cache_mode = new wxRadioBox(path_page, id_cache_mode, wxGetTranslation("Cache path setting"), wxDefaultPosition,
                                wxDefaultSize, modes, 1, wxRA_SPECIFY_COLS, wxDefaultValidator, "usecache");
    // Read-only: what is typed there would never be stored.
    folder_field = new wxTextCtrl(path_page, id_folder_field, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_READONLY, wxDefaultValidator, "folder");
    choose_folder = new wxButton(path_page, id_choose_folder, "...", wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "...");
    // wxTR_MULTIPLE lets several items be selected, including a folder together with files inside
    // it; on_delete_cache_files copes with that overlap.
    cache_tree = new wxTreeCtrl(tree_box->GetStaticBox(), id_cache_tree, wxDefaultPosition, wxDefaultSize,
                                wxSUNKEN_BORDER | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_MULTIPLE,
                                wxDefaultValidator, "cachetree");
    delete_cache_files = new wxButton(tree_box->GetStaticBox(), id_delete_cache_files, wxGetTranslation("Delete"),
                                      wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "Delete");
    file_settings = new wxListCtrl(files_box->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxLC_REPORT | wxSUNKEN_BORDER, wxDefaultValidator, "mediafilesettings");
    delete_file_settings =
        new wxButton(files_box->GetStaticBox(), id_delete_file_settings, wxGetTranslation("Delete selected settings"),
                     wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "Delete selected settings");

    SetSize(800, 500);
    cache_mode->SetToolTip(wxGetTranslation(
        "'No Filecache' will directly load from media files, if possible (does not work with image sequences)\n"
        "'Relative Cachefolder' will create a folder relative to media file. Use this if you have different clips "
        "with the same name\n'Absolute' is the recommended default."));
    folder_field->SetToolTip(wxGetTranslation("Enter cachefolder here"));
    choose_folder->SetToolTip(wxGetTranslation("Press button to choose a folder"));
    cache_tree->SetToolTip(wxGetTranslation(
        "You can see and delete unused cache files here\nAbsolute cache mode (see previous tab) only!"));
    cache_mode->SetSelection(0);
    folder_field->SetMinSize(wxSize(300, -1));

    // The first row holds the mode box and two spacers, the second a spacer, the folder field and
    // the button. Column 1 grows, so the field takes the extra width.
    auto *grid = new wxFlexGridSizer(2, 3, 5, 5);
    grid->AddGrowableCol(1);
    grid->Add(cache_mode, 0, 0, 0);
    grid->Add(300, 20);
    grid->Add(20, 20);
    grid->Add(20, 20);
    grid->Add(folder_field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    grid->Add(choose_folder, 0, wxALIGN_CENTER_VERTICAL);
    path_page->SetSizer(grid);

    tree_box->Add(cache_tree, 1, wxEXPAND | wxALL, 5);
    tree_box->Add(delete_cache_files, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    management_page->SetSizer(tree_box);
    files_box->Add(file_settings, 1, wxEXPAND);
    files_box->Add(delete_file_settings, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 2);
    files_page->SetSizer(files_box);

    notebook->AddPage(path_page, wxGetTranslation("Cache Path"));
    notebook->AddPage(management_page, wxGetTranslation("Cache Management"));
    notebook->AddPage(files_page, wxGetTranslation("File Specific Settings"));
    kro_settings_dialog_layout(*this, *notebook);
    Layout();
    Centre(wxBOTH);

    // Both fills need the finished controls. The mode box and the folder field still hold
    // placeholders until run_settings loads the stored mode.
    fill_cache_tree();
    fill_file_settings();
}

kro_dialogfilecache::~kro_dialogfilecache() = default;

int kro_dialogfilecache::run_settings(wxWindow *parent)
{
    kro_dialogfilecache dialog(parent);
    singleton_ref<kro_config> cfg;
    // The media cache knows the modes 0 to 2; anything else shows its default.
    int mode = cfg->get_int("/filecache/", "usecache", 2);
    if (mode < 0 || mode > 2)
        mode = 2;
    dialog.cache_mode->SetSelection(mode);
    // SetSelection sends no event, so on_cache_mode is called with a blank one to set the folder
    // text and the enabled states.
    wxCommandEvent shown;
    dialog.on_cache_mode(shown);
    dialog.Move(dialog_position("Filecache"));
    const int result = dialog.ShowModal();
    // Without OK the mode and the dialog's place are not stored. A folder chosen meanwhile stays,
    // because on_choose_folder writes it at once.
    if (result != wxID_OK)
        return result;
    store_dialog_position("Filecache", dialog.GetPosition());
    cfg->set_int("/filecache/", "usecache", dialog.cache_mode->GetSelection());
    return result;
}

void kro_dialogfilecache::fill_cache_tree()
{
    std::string root;
    {
        singleton_ref<kro_config> cfg;
        root = kro_cached_media::stored_absolute_cache_folder(*cfg);
    }
    // Remembers the root the tree was filled from. Deletion uses this one and not the configured
    // folder, which on_choose_folder may have changed since.
    tree_root = root;
    const wxTreeItemId top = cache_tree->AddRoot(wxString::FromUTF8(root), -1, -1, new cache_item_data(root));
    const kro_cache_listing listing = kro_list_cache(root);
    for (const kro_cache_listing::folder &folder : listing.folders) {
        const wxTreeItemId item =
            cache_tree->AppendItem(top, wxString::FromUTF8(folder.path), -1, -1, new cache_item_data(folder.path));
        // Files hang below their folder's item, so pruning a folder item takes its files along.
        for (const std::string &file : folder.files)
            cache_tree->AppendItem(item, wxString::FromUTF8(file), -1, -1, new cache_item_data(file));
    }
    for (const std::string &file : listing.root_files)
        cache_tree->AppendItem(top, wxString::FromUTF8(file), -1, -1, new cache_item_data(file));
    cache_tree->Expand(top);
}

// Brings the folder field, the button and the tree in line with the mode. It reads the mode from
// the control and not from the event, because other methods call it with a blank event.
void kro_dialogfilecache::on_cache_mode(wxCommandEvent &event)
{
    event.Skip();
    const int mode = cache_mode->GetSelection();
    if (mode < 0 || mode > 2)
        return;
    std::string relative, absolute;
    {
        singleton_ref<kro_config> cfg;
        relative = kro_cached_media::stored_relative_cache_folder(*cfg);
        absolute = kro_cached_media::stored_absolute_cache_folder(*cfg);
    }
    // Mode 0 shows an empty disabled field and mode 1 the relative folder. Mode 2 shows the
    // absolute one and alone enables the button and the tree.
    folder_field->Enable(mode != 0);
    choose_folder->Enable(mode == 2);
    cache_tree->Enable(mode == 2);
    folder_field->ChangeValue(mode == 0 ? wxString() : wxString::FromUTF8(mode == 1 ? relative : absolute));
}

void kro_dialogfilecache::on_choose_folder(wxCommandEvent &event)
{
    event.Skip();
    wxString folder;
    {
        singleton_ref<kro_config> cfg;
        folder = wxString::FromUTF8(kro_cached_media::stored_absolute_cache_folder(*cfg));
    }
    // The stored folder goes in as the starting point and the same variable brings back the
    // choice. Cancelling or an empty answer changes nothing.
    if (!current_asker().choose_folder(wxGetTranslation("Select a new cache directory"), folder) || folder.empty())
        return;
    // The folder is stored with a trailing slash: "/data/cache" is written as "/data/cache/".
    if (!folder.EndsWith("/"))
        folder += "/";
    {
        singleton_ref<kro_config> cfg;
        cfg->set_string("/filecache/", "abspath", folder.utf8_string());
    }
    // Refreshes the shown path, since the field does not follow the configuration by itself.
    wxCommandEvent shown;
    on_cache_mode(shown);
}

void kro_dialogfilecache::prune(const wxTreeItemId &item, const std::set<std::string> &kept)
{
    // Children are gathered before any is deleted, because deleting during GetFirstChild and
    // GetNextChild would break the iteration.
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = cache_tree->GetFirstChild(item, cookie); child.IsOk();
         child = cache_tree->GetNextChild(item, cookie))
        children.push_back(child);
    for (const wxTreeItemId &child : children)
        prune(child, kept);
    // A kept entry brings its holders into the set, so a parent is not deleted while a child below
    // it must stay. The item's path is normalised because the root may be stored with a trailing
    // slash, while kept holds it without one.
    if (!kept.count(normalised(item_path(*cache_tree, item))))
        cache_tree->Delete(item);
}

void kro_dialogfilecache::on_delete_cache_files(wxCommandEvent &)
{
    wxArrayTreeItemIds selected;
    cache_tree->GetSelections(selected);
    // Paths are kept instead of item ids, since pruning one item can delete another selected one
    // and leave its id stale.
    std::vector<std::string> paths;
    for (const wxTreeItemId item : selected)
        paths.push_back(item_path(*cache_tree, item));
    kro_cache_deletion result;
    // The deletions finish before the tree is touched, so kept already holds the failures of the
    // whole selection when pruning starts.
    for (const std::string &path : paths)
        kro_delete_cache_entry(tree_root, path, result);
    // An item gone with an earlier folder is found no more.
    for (const std::string &path : paths)
        if (wxTreeItemId item = find_item(*cache_tree, cache_tree->GetRootItem(), path))
            prune(item, result.kept);
    if (result.failed > 0)
        log_error(std::to_string(result.failed) + (result.failed == 1 ? " cache entry" : " cache entries") +
                  " could not be deleted, the first: " + result.first_failure);
}

void kro_dialogfilecache::on_delete_file_settings(wxCommandEvent &)
{
    {
        singleton_ref<kro_config> cfg;
        // Starting at -1 finds the first selected row, and -1 comes back when there are no more.
        // The rows do not change inside the loop, so they still match file_setting_elements until
        // the refill.
        for (long row = file_settings->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
             row = file_settings->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            if (size_t(row) < file_setting_elements.size())
                cfg->remove_child_element(file_settings_section, file_setting_elements[size_t(row)]);
    }
    // Runs after the block has released its reference to the configuration; it saves the removal
    // and rebuilds the rows.
    fill_file_settings();
}

void kro_dialogfilecache::fill_file_settings()
{
    // ClearAll removes the columns along with the rows, so they are inserted again. The element
    // names are cleared with them, as both must stay in step.
    file_settings->ClearAll();
    file_setting_elements.clear();
    file_settings->InsertColumn(0, wxGetTranslation("Filename"), wxLIST_FORMAT_LEFT);
    file_settings->InsertColumn(1, wxGetTranslation("Codec"), wxLIST_FORMAT_LEFT);
    singleton_ref<kro_config> cfg;
    cfg->save();  // reports its own failure
    // The children are read from this copy, so it has to live until the loop is done.
    const TiXmlElement section = cfg->get_section_copy(file_settings_section);
    for (const TiXmlElement *child = section.FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char *name = child->Attribute("filename");
        const char *codec = child->Attribute("internal_externalcodec");
        // Inserting at the current count appends, so the new row's number equals the position its
        // element name gets in file_setting_elements. A missing attribute shows as empty text and
        // the row is still added, which keeps the two aligned.
        const long row = file_settings->InsertItem(file_settings->GetItemCount(), wxString::FromUTF8(name ? name : ""));
        file_settings->SetItem(row, 1, wxString::FromUTF8(codec ? codec : ""));
        file_setting_elements.push_back(child->ValueStr());
    }
    file_settings->SetColumnWidth(0, wxLIST_AUTOSIZE);
    file_settings->SetColumnWidth(1, wxLIST_AUTOSIZE);
}
