// The cache walk and deletion on real folders, and "Cache and File
// Settings" built for real, run modally, with the store read back.
#include "dialogs/kro_dialogfilecache.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "kro_modal_operator.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "media/kro_cached_media.h"
#include "widgets/kro_asker.h"

namespace fs = std::filesystem;
using kro_dialog_test::choose;
using kro_dialog_test::click;
using kro_dialog_test::control;
using kro_dialog_test::modal_operator;

namespace {

// A cache root as the media cache and the encoder leave it, with what does
// not belong to the layout beside it:
//   root/a/{1.krc, 2.krc, krovideoinfo.krovideoinfo, deep/3.krc}
//   root/b/4.krc, root/top.krc, root/notes.txt
//   root/linked -> outside/ (holding x.krc), root/link.krc -> outside/target.krc
struct cache_tree_fixture {
    // Everything is created under one temporary folder, with "outside" as a sibling of "root". The
    // two links therefore lead out of the cache root while their targets stay within reach of the
    // checks.
    cache_tree_fixture()
    {
        // create_directories makes missing parents too, so "root/a/deep" also yields "root" and
        // "root/a".
        for (const char *folder : {"root/a/deep", "root/b", "outside"})
            fs::create_directories(dir.file(folder));
        for (const char *file : {"root/a/1.krc", "root/a/2.krc", "root/a/krovideoinfo.krovideoinfo",
                                 "root/a/deep/3.krc", "root/b/4.krc", "root/top.krc", "root/notes.txt",
                                 "outside/x.krc", "outside/target.krc"})
            kro_test::write_file(dir.file(file), "chunk");
        fs::create_directory_symlink(dir.file("outside"), dir.file("root/linked"));
        fs::create_symlink(dir.file("outside/target.krc"), dir.file("root/link.krc"));
    }
    std::string root() const { return dir.file("root"); }
    std::string at(const std::string &relative) const { return dir.file(relative); }
    // Looks at the entry itself and not through it: a link counts as present even when its target
    // is gone, and as absent once unlinked though the target remains. An error other than "not
    // found" counts as present, so a failed lookup can't pass for a deletion.
    bool exists(const std::string &relative) const
    {
        std::error_code ec;
        return fs::symlink_status(dir.file(relative), ec).type() != fs::file_type::not_found;
    }
    kro_test::temp_dir dir;
};

// The deletion in a process that may not write into read-only folders (the
// tests may run as root, whom no mode stops): its result as the child saw it.
kro_cache_deletion delete_unprivileged(const std::string &root, const std::string &path)
{
    // channel[0] is the end the parent reads, channel[1] the end the child writes.
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The group has to change first, because after setuid has given up root the process may no
        // longer call setgid. A run that is not root skips both calls and deletes as itself.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        kro_cache_deletion result;
        kro_delete_cache_entry(root, path, result);
        // The result travels as lines: the failure count, the first failure, then one kept path
        // per line. An empty first failure still takes its line, so the kept paths start at the
        // third line in either case.
        std::string text = std::to_string(result.failed) + "\n" + result.first_failure + "\n";
        for (const std::string &kept : result.kept)
            text += kept + "\n";
        const ssize_t written = write(channel[1], text.data(), text.size());
        // _exit ends the child without running the exit handlers and static destructors it
        // inherited from the test process. A short or failed write gives status 3, which makes the
        // parent discard the text.
        _exit(written == ssize_t(text.size()) ? 0 : 3);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file
    // and would hang.
    close(channel[1]);
    std::string text;
    char buffer[4096];
    // The pipe is drained before waitpid. In the other order, a child with more text than the pipe
    // holds would block in write while the parent waits for it to exit.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    kro_cache_deletion result;
    std::istringstream lines(text);
    std::string line;
    // A child that was killed, left with a nonzero status or sent nothing yields a default result,
    // with no kept folders, so the caller's checks for kept folders fail.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::getline(lines, line))
        return result;
    result.failed = std::stoi(line);
    std::getline(lines, result.first_failure);
    while (std::getline(lines, line))
        result.kept.insert(line);
    return result;
}

}  // namespace

TEST(CacheFiles, TheListingFollowsTheCacheLayout)
{
    cache_tree_fixture tree;
    // The root is passed with a trailing slash, yet the expected paths below hold a single slash
    // between root and entry.
    const kro_cache_listing listing = kro_list_cache(tree.root() + "/");
    // An assertion that ends the test, since the checks below index folders[0] and folders[1].
    ASSERT_EQ(listing.folders.size(), 2u) << "a linked folder is not listed, nor a deeper one";
    EXPECT_EQ(listing.folders[0].path, tree.at("root/a"));
    // The video info file is left out, and so is deep/3.krc, which lies one level too far down.
    EXPECT_EQ(listing.folders[0].files, (std::vector<std::string>{tree.at("root/a/1.krc"), tree.at("root/a/2.krc")}));
    EXPECT_EQ(listing.folders[1].path, tree.at("root/b"));
    EXPECT_EQ(listing.folders[1].files, std::vector<std::string>{tree.at("root/b/4.krc")});
    // A linked file is listed in the root where a linked folder is not. notes.txt is absent
    // because only .krc names count.
    EXPECT_EQ(listing.root_files, (std::vector<std::string>{tree.at("root/link.krc"), tree.at("root/top.krc")}));

    // A missing folder gives an empty listing, not an exception.
    EXPECT_TRUE(kro_list_cache(tree.at("no such folder/")).folders.empty());
    // A root such as "/" lists one level and walks no deeper.
    const kro_cache_listing top = kro_list_cache("/");
    EXPECT_FALSE(top.folders.empty());
    // The search starts at position 1 to pass over the leading slash: "/usr" has no further slash,
    // while "/usr/lib" would be found out at position 4.
    for (const kro_cache_listing::folder &folder : top.folders)
        EXPECT_EQ(folder.path.find('/', 1), std::string::npos) << folder.path;
}

TEST(CacheFiles, DeletingTheRootRemovesOnlyChunkFilesAndFoldersLeftEmpty)
{
    cache_tree_fixture tree;
    kro_cache_deletion result;
    // Root and entry name the same folder, one with a trailing slash and one without. The deletion
    // has to recognise them as equal, or it would refuse the root as a foreign entry.
    kro_delete_cache_entry(tree.root() + "/", tree.root(), result);
    EXPECT_EQ(result.failed, 0) << result.first_failure;
    // root/b goes because 4.krc was all it held. root/a loses both chunk files but stays, as it
    // still holds the info file and "deep".
    for (const char *gone : {"root/a/1.krc", "root/a/2.krc", "root/b/4.krc", "root/b", "root/top.krc",
                             "root/link.krc"})
        EXPECT_FALSE(tree.exists(gone)) << gone;
    // Leaving these behind is no failure: the count checked above is 0 although root/a and the
    // root could not be emptied.
    for (const char *kept : {"root/a/krovideoinfo.krovideoinfo", "root/a/deep/3.krc", "root/notes.txt",
                             "root/linked", "outside/x.krc", "outside/target.krc"})
        EXPECT_TRUE(tree.exists(kept)) << kept;
    EXPECT_EQ(kro_test::read_file(tree.at("outside/target.krc")), "chunk") << "a link goes, never its target";
}

TEST(CacheFiles, EntriesOutsideTheRootOrReachedByALinkAreNeverTouched)
{
    // One tree serves all rows. That works because refused entries change nothing, and the two
    // accepted rows concern only link.krc and a file that never existed.
    cache_tree_fixture tree;
    struct row {
        // Relative to the temporary folder, not to the cache root, so that rows can name entries
        // outside it.
        const char *entry;
        bool refused;
    };
    // "root/../outside/x.krc" begins with the root's own path, so comparing prefixes alone would
    // let it through.
    const row rows[] = {
        {"root/linked", true},              // a link is no chunk folder
        {"root/linked/x.krc", true},        // nor is the folder it reaches
        {"root/../outside/x.krc", true},    // a path climbing out
        {"outside/target.krc", true},
        {"root/a/krovideoinfo.krovideoinfo", true},  // no chunk file
        {"root/link.krc", false},           // the link itself is unlinked
        {"root/a/missing.krc", false},      // missing: nothing to do
    };
    for (const row &r : rows) {
        // A fresh result for each row, so that the count of 0 or 1 belongs to this entry alone.
        kro_cache_deletion result;
        kro_delete_cache_entry(tree.root(), tree.at(r.entry), result);
        EXPECT_EQ(result.failed, r.refused ? 1 : 0) << r.entry << ": " << result.first_failure;
    }
    EXPECT_TRUE(tree.exists("outside/x.krc"));
    EXPECT_TRUE(tree.exists("outside/target.krc"));
    EXPECT_TRUE(tree.exists("root/a/krovideoinfo.krovideoinfo"));
    EXPECT_FALSE(tree.exists("root/link.krc"));
}

TEST(CacheFiles, AFolderThatRefusesADeleteIsReportedOnceAndKept)
{
    // When run as root, the folders must be handed to the user the child becomes, so a failing
    // chown ends the test. Without root the chown may fail harmlessly, because the child then
    // keeps the identity that created the folders.
    cache_tree_fixture tree;
    // Reachable for the unprivileged deleter; the folder "a" read-only.
    for (const std::string &path : {tree.dir.path(), tree.root(), tree.at("root/a"), tree.at("root/b")})
        ASSERT_EQ(chown(path.c_str(), 65534, 65534) == 0 || geteuid() != 0, true);
    chmod(tree.dir.path().c_str(), 0755);
    // Unlinking a file needs write permission on its folder, not on the file. Mode 0555 still lets
    // the child list "a" but makes both of its chunk files undeletable.
    chmod(tree.at("root/a").c_str(), 0555);
    const kro_cache_deletion result = delete_unprivileged(tree.root(), tree.root());
    // Write permission returns before any check, so the folder can be emptied again whatever the
    // checks find.
    chmod(tree.at("root/a").c_str(), 0755);
    EXPECT_EQ(result.failed, 2) << "both chunk files of the read-only folder";
    // The path ends in a slash, so the message must name something inside "a", not the folder
    // itself. Which of the two files failed first is left open.
    EXPECT_NE(result.first_failure.find(tree.at("root/a/")), std::string::npos) << result.first_failure;
    EXPECT_TRUE(result.kept.count(tree.at("root/a")));
    // The root is reported as kept as well, since a folder inside it could not go; root/b was
    // removed and so must not appear.
    EXPECT_TRUE(result.kept.count(tree.root()));
    EXPECT_FALSE(result.kept.count(tree.at("root/b")));
    EXPECT_TRUE(tree.exists("root/a/1.krc"));
    EXPECT_FALSE(tree.exists("root/b"));
}

// --- the dialog

namespace {

// Answers the folder chooser; every other question is cancelled.
struct folder_asker : kro_asker {
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_CANCEL; }
    // A fixed size keeps the answer independent of the screen the tests run on.
    wxSize display_size() override { return wxSize(1920, 1080); }
    // "folder" works both ways: on entry it holds the place to start in, on return the choice. An
    // empty answer stands for Cancel and leaves it as it was.
    bool choose_folder(const wxString &message, wxString &folder) override
    {
        asked = message;
        started_in = folder;
        if (answer.empty())
            return false;
        folder = answer;
        return true;
    }
    wxString answer, asked, started_in;
};

class GuiFileCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body, so no dialog is built
        // without a toolkit.
        ASSERT_TRUE(kro_test::start_toolkit());
        install_upward_hooks();
        // The former asker is remembered and put back in TearDown, because this one is a member
        // and dies with the fixture.
        previous = set_asker(&asker);
        // Removing the sections makes a test start from defaults, whatever was stored before it.
        for (const char *section : {"/filecache/", "/dialogFilecache/", "/media/mediafilesettings/"})
            cfg->remove_section(section);
    }
    void TearDown() override { set_asker(previous); }
    // What the store holds, without writing a default.
    std::string stored(const std::string &section, const std::string &key)
    {
        const TiXmlElement copy = cfg->get_section_copy(section);
        const char *value = copy.Attribute(key.c_str());
        return value ? value : "(none)";
    }
    // The cast to a reference throws std::bad_cast for any other dialog, so a wrong window can't
    // be examined by mistake.
    static kro_dialogfilecache &as_dialog(wxDialog &d) { return dynamic_cast<kro_dialogfilecache &>(d); }

    // The order of these members matters: cache_home takes its path from dir, and the variable is
    // set before cfg is constructed.
    kro_test::temp_dir dir;
    kro_test::env_scope cache_home{"XDG_CACHE_HOME", dir.file("xdg")};
    singleton_ref<kro_config> cfg;
    folder_asker asker;
    kro_asker *previous = nullptr;
};

}  // namespace

TEST_F(GuiFileCache, AnEmptyStoreOpensOnTheAbsoluteFolderAndWritesTheDefaults)
{
    // With the file gone, finding it again inside the step proves that opening the dialog wrote
    // it.
    std::remove(cfg->file_path().c_str());
    const std::string folder = dir.file("xdg") + "/Kroventis/cache/";
    modal_operator person;
    // The step runs while the dialog is shown modally, and the id it returns is what run_settings
    // gives back.
    person.steps = {{[&](wxDialog &d) {
        kro_dialogfilecache &dialog = as_dialog(d);
        EXPECT_EQ(dialog.GetTitle(), "Cache and File Settings");
        EXPECT_EQ(control<wxRadioBox>(d, "usecache"), dialog.cache_mode);
        EXPECT_EQ(dialog.cache_mode->GetSelection(), 2);
        EXPECT_EQ(dialog.folder_field->GetValue(), folder);
        EXPECT_FALSE(dialog.folder_field->IsEditable()) << "typed text would be dropped";
        EXPECT_TRUE(kro_test::file_exists(cfg->file_path())) << "written when the list is filled";
        return int(wxID_CANCEL);
    }}};
    EXPECT_EQ(kro_dialogfilecache::run_settings(nullptr), wxID_CANCEL);
    ASSERT_EQ(person.titles.size(), 1u);
    // The defaults are in the store although the dialog was cancelled: they are written on
    // opening, not by OK.
    EXPECT_EQ(stored("/filecache/", "usecache"), "2");
    EXPECT_EQ(stored("/filecache/", "abspath"), folder);
    EXPECT_EQ(stored("/filecache/", "relpath"), "cache");
}

TEST_F(GuiFileCache, TheModeDecidesWhatIsShownAndEnabled)
{
    cfg->set_string("/filecache/", "abspath", "/media/show cache/");
    cfg->set_string("/filecache/", "relpath", "chunks");
    // A decoy: the relative folder is read from "relpath", so this value must not turn up in the
    // field.
    cfg->set_string("/filecache/", "relative", "/unused/");
    kro_dialogfilecache dialog(nullptr);
    struct row {
        int mode;
        bool field, chooser_and_tree;
        const char *text;
    };
    // Mode 2 is the absolute folder, 1 the relative one and 0 shows no folder. In mode 1 the field
    // stays enabled, but the chooser and the tree do not.
    const row rows[] = {
        {2, true, true, "/media/show cache/"},
        {1, true, false, "chunks"},
        {0, false, false, ""},
    };
    for (const row &r : rows) {
        // Changing a radio box from code sends no event in wxWidgets, so the event type is passed
        // along for the dialog's handler to react.
        choose(*dialog.cache_mode, r.mode, wxEVT_RADIOBOX);
        EXPECT_EQ(dialog.folder_field->IsEnabled(), r.field) << r.mode;
        EXPECT_EQ(dialog.choose_folder->IsEnabled(), r.chooser_and_tree) << r.mode;
        EXPECT_EQ(dialog.cache_tree->IsEnabled(), r.chooser_and_tree) << r.mode;
        EXPECT_EQ(dialog.folder_field->GetValue(), r.text) << r.mode;
    }
}

TEST_F(GuiFileCache, AChosenFolderIsStoredAtOnceAndOkStoresModeAndPosition)
{
    cfg->set_int("/filecache/", "usecache", 1);
    cfg->set_string("/filecache/", "abspath", "/old/");
    cfg->set_int("/dialogFilecache/", "posx", 70);
    cfg->set_int("/dialogFilecache/", "posy", 80);
    // Given without a trailing slash; the field and the store are expected to hold "/new/cache/".
    asker.answer = "/new/cache";
    modal_operator person;
    person.steps = {{[&](wxDialog &d) {
        kro_dialogfilecache &dialog = as_dialog(d);
        EXPECT_EQ(dialog.cache_mode->GetSelection(), 1);
        // The dialog opens in mode 1, where the chooser button is disabled, so the mode has to
        // change before the click.
        choose(*dialog.cache_mode, 2, wxEVT_RADIOBOX);
        click(*control<wxButton>(d, "..."));
        EXPECT_EQ(dialog.folder_field->GetValue(), "/new/cache/");
        return int(wxID_CANCEL);
    }}};
    kro_dialogfilecache::run_settings(nullptr);
    EXPECT_EQ(asker.asked, "Select a new cache directory");
    EXPECT_EQ(asker.started_in, "/old/");
    EXPECT_EQ(stored("/filecache/", "abspath"), "/new/cache/") << "Cancel keeps the chosen folder";
    EXPECT_EQ(stored("/filecache/", "usecache"), "1") << "Cancel stores no mode";
    EXPECT_EQ(stored("/dialogFilecache/", "posx"), "70");

    wxPoint at;
    // Titles and steps are reset so that the same operator can answer a second dialog.
    person.titles.clear();
    person.steps = {{[&](wxDialog &d) {
        choose(*as_dialog(d).cache_mode, 0, wxEVT_RADIOBOX);
        d.Move(120, 130);
        // The position is read back and not assumed to be 120, 130, since a window manager may
        // place the window elsewhere.
        at = d.GetPosition();
        return int(wxID_OK);
    }}};
    EXPECT_EQ(kro_dialogfilecache::run_settings(nullptr), wxID_OK);
    EXPECT_EQ(stored("/filecache/", "usecache"), "0");
    EXPECT_EQ(stored("/dialogFilecache/", "posx"), std::to_string(at.x));
    EXPECT_EQ(stored("/dialogFilecache/", "posy"), std::to_string(at.y));
}

TEST_F(GuiFileCache, AStoredModeOutsideTheChoicesShowsTheAbsoluteFolder)
{
    // One past the last choice, one below the first, and one far beyond.
    for (int mode : {3, -1, 99}) {
        cfg->set_int("/filecache/", "usecache", mode);
        modal_operator person;
        // GetSelection returns -1 when nothing is selected, so -2 marks a step that never ran.
        int shown = -2;
        person.steps = {{[&](wxDialog &d) {
            shown = as_dialog(d).cache_mode->GetSelection();
            return int(wxID_OK);
        }}};
        kro_dialogfilecache::run_settings(nullptr);
        EXPECT_EQ(shown, 2) << mode;
        // OK replaces the invalid number with the choice that was shown.
        EXPECT_EQ(stored("/filecache/", "usecache"), "2") << mode;
    }
}

TEST_F(GuiFileCache, DeletedSettingsRowsRemoveExactlyTheirEntries)
{
    struct row {
        std::vector<long> selected;
        std::vector<std::string> left;  // element names, in order
    };
    // The first case guards against shifting indexes: once row 0 is removed, the former row 2 is
    // row 1, and deleting by the old number would miss it. The second case deletes with nothing
    // selected and must change nothing.
    const row rows[] = {
        {{0, 2}, {"_m_two_mov"}},
        {{}, {"_m_one_mov", "_m_two_mov", "_m_blank"}},
        {{2}, {"_m_one_mov", "_m_two_mov"}},  // the row without a file name removes only itself
    };
    for (const row &r : rows) {
        // Each case starts again from the same three entries, since the case before may have
        // removed some.
        cfg->remove_section("/media/mediafilesettings/");
        cfg->set_string("/media/mediafilesettings/_m_one_mov", "filename", "/m/one.mov");
        cfg->set_string("/media/mediafilesettings/_m_one_mov", "internal_externalcodec", "internal");
        cfg->set_string("/media/mediafilesettings/_m_two_mov", "filename", "/m/two.mov");
        cfg->set_string("/media/mediafilesettings/_m_two_mov", "internal_externalcodec", "external");
        // This entry gets no "filename", which gives a row with an empty first column that can
        // only be identified by its element name.
        cfg->set_string("/media/mediafilesettings/_m_blank", "internal_externalcodec", "read_as_pic");
        std::remove(cfg->file_path().c_str());
        kro_dialogfilecache dialog(nullptr);
        ASSERT_EQ(dialog.file_settings->GetItemCount(), 3);
        EXPECT_EQ(dialog.file_settings->GetItemText(1, 0), "/m/two.mov");
        EXPECT_EQ(dialog.file_settings->GetItemText(1, 1), "external");
        EXPECT_EQ(dialog.file_settings->GetItemText(2, 0), "");
        EXPECT_EQ(dialog.file_settings->GetColumnCount(), 2);
        for (long selected : r.selected)
            dialog.file_settings->SetItemState(selected, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // Removed once the dialog is built, so the file found after the click can only come from
        // the delete.
        std::remove(cfg->file_path().c_str());
        click(*control<wxButton>(dialog, "Delete selected settings"));
        EXPECT_TRUE(kro_test::file_exists(cfg->file_path())) << "saved again";
        // The element names run parallel to the rows. If the two fell out of step, a later delete
        // would remove the wrong entry.
        EXPECT_EQ(dialog.file_setting_elements, r.left);
        EXPECT_EQ(dialog.file_settings->GetItemCount(), int(r.left.size()));
        // Reads the store itself, so the check doesn't rely on what the dialog believes it
        // removed.
        const TiXmlElement section = cfg->get_section_copy("/media/mediafilesettings/");
        std::vector<std::string> names;
        for (const TiXmlElement *e = section.FirstChildElement(); e; e = e->NextSiblingElement())
            names.push_back(e->ValueStr());
        EXPECT_EQ(names, r.left);
    }
}

TEST_F(GuiFileCache, TheTreeListsTheCacheAndDeleteRemovesTheSelectedEntries)
{
    cache_tree_fixture tree;
    // Stored before the dialog is built, because the tree is filled from this folder during
    // construction.
    cfg->set_string("/filecache/", "abspath", tree.root() + "/");
    kro_dialogfilecache dialog(nullptr);
    wxTreeCtrl &view = *dialog.cache_tree;
    const wxTreeItemId top = view.GetRootItem();
    EXPECT_EQ(view.GetItemText(top), tree.root() + "/");
    // "false" counts direct children only; the chunk files under a and b are left out.
    EXPECT_EQ(view.GetChildrenCount(top, false), 4u) << "a, b, and the root's two chunk files";
    wxTreeItemIdValue cookie;
    const wxTreeItemId a = view.GetFirstChild(top, cookie);
    const wxTreeItemId b = view.GetNextChild(top, cookie);
    EXPECT_EQ(view.GetItemText(a), tree.at("root/a"));
    EXPECT_EQ(view.GetChildrenCount(a, false), 2u);

    // The tree allows several selected items, so the second SelectItem adds to the first: one
    // whole folder and one single file are deleted by the same click.
    view.SelectItem(b);
    view.SelectItem(view.GetFirstChild(a, cookie));
    click(*control<wxButton>(dialog, "Delete"));
    EXPECT_FALSE(tree.exists("root/b"));
    EXPECT_FALSE(tree.exists("root/a/1.krc"));
    EXPECT_TRUE(tree.exists("root/a/2.krc"));
    // Of the four children only b is gone; "a" stays with 2.krc under it.
    EXPECT_EQ(view.GetChildrenCount(top, false), 3u);
    EXPECT_EQ(view.GetChildrenCount(a, false), 1u);

    // Clears what is still selected, so that the next delete concerns the root alone.
    view.UnselectAll();
    view.SelectItem(top);
    click(*control<wxButton>(dialog, "Delete"));
    // The root's item goes although its folder remains on disk with notes.txt in it: an item stays
    // only when something could not be deleted.
    EXPECT_FALSE(view.GetRootItem().IsOk()) << "the tree is empty";
    EXPECT_TRUE(tree.exists("root/a/krovideoinfo.krovideoinfo"));
    EXPECT_TRUE(tree.exists("outside/x.krc"));
}

// A chunk folder swapped for a link once listed: its delete is refused,
// reported once in the log window, and its item stays.
TEST_F(GuiFileCache, ARefusedDeleteIsLoggedOnceAndKeepsItsItem)
{
    cache_tree_fixture tree;
    cfg->set_string("/filecache/", "abspath", tree.root() + "/");
    kro_dialogfilecache dialog(nullptr);
    // Done after the dialog has listed the cache, so its item still carries the path root/b, which
    // now leads outside.
    fs::rename(tree.at("root/b"), tree.at("root/b_moved"));
    fs::create_directory_symlink(tree.at("outside"), tree.at("root/b"));
    wxTreeCtrl &view = *dialog.cache_tree;
    wxTreeItemIdValue cookie;
    const wxTreeItemId top = view.GetRootItem();
    view.GetFirstChild(top, cookie);
    const wxTreeItemId b = view.GetNextChild(top, cookie);
    ASSERT_EQ(view.GetItemText(b), tree.at("root/b"));
    view.SelectItem(b);
    // The cookie stands after b, so the next child is the first of the root's files.
    view.SelectItem(view.GetNextChild(top, cookie));  // root/link.krc, which goes
    kro_test::error_capture log;
    kro_log_sink *previous_sink = kro_set_log_sink(&log);
    click(*control<wxButton>(dialog, "Delete"));
    // Restored before the first assertion: a failing ASSERT leaves the test at once, and the sink
    // would still point to the local "log".
    kro_set_log_sink(previous_sink);
    ASSERT_EQ(log.logged.size(), 1u);
    // The count is 1 because link.krc was unlinked without trouble and only b was refused.
    EXPECT_EQ(log.logged[0], "1 cache entry could not be deleted, the first: " + tree.at("root/b") +
                                 " (a link, which is never followed)");
    EXPECT_EQ(view.GetItemText(view.GetFirstChild(top, cookie)), tree.at("root/a"));
    EXPECT_EQ(view.GetItemText(view.GetNextChild(top, cookie)), tree.at("root/b")) << "kept";
    EXPECT_EQ(view.GetChildrenCount(top, false), 3u) << "a, b and top.krc";
    EXPECT_TRUE(tree.exists("outside/x.krc"));
    // The real folder, now under another name, keeps its chunk file: the delete goes by the listed
    // path.
    EXPECT_TRUE(tree.exists("root/b_moved/4.krc"));
    EXPECT_FALSE(tree.exists("root/link.krc"));
}
