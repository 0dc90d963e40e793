// Remembered files, dialog positions and extensions of the file-saveable
// mixin, with a scripted asker; and the real dialogs under a display.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>

#include "core/kro_config.h"
#include "core/kro_peeraccess.h"
#include "kro_file_dialog_ender.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_filesaveable.h"

namespace {
// Answers file dialogs from a script and records what it was asked.
class scripted_asker : public kro_asker {
public:
    // One scripted outcome of a file dialog: confirmed or not, the chosen paths, and where the
    // dialog stood when it closed. The position has a default for tests that do not look at it.
    struct answer {
        bool ok;
        std::vector<wxString> paths;
        wxPoint position{10, 10};
    };
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        // Recorded before an answer is looked for, so cancelled dialogs count as requests too.
        requests.push_back(request);
        // No answer left means cancelled, with the reply untouched. Several tests rely on this to
        // look at a request alone.
        if (answers.empty())
            return false;
        answer a = answers.front();
        answers.pop_front();
        for (const wxString &p : a.paths)
            reply.paths.Add(p);
        reply.position = a.position;
        return a.ok;
    }
    int message_box(const wxString &, const wxString &, long) override { return wxID_OK; }
    wxSize display_size() override { return display; }

    std::deque<answer> answers;
    std::vector<kro_file_request> requests;
    // The position test calculates its limits from this size.
    wxSize display{1920, 1080};
};

// Records what the mixin hands to the object's own save and load.
class document : public kro_filesaveable {
public:
    // The key separates what is remembered: "set" leads to the section /filesaving/lastfile/set
    // and to the settings setposx and setposy.
    explicit document(const wxString &key = "set", const wxString &wildcard = "*.krs", bool multiple = false)
        : kro_filesaveable(key, wildcard, "Please Select a Set File", multiple)
    {
    }
    bool save_file(const wxFileName &file) override
    {
        // Logged whatever save_ok says, so the list holds attempts as well as successes. Nothing
        // is written to disk; a test that needs the file there creates it itself.
        saved.push_back(file.GetFullPath());
        return save_ok;
    }
    bool load_file(const wxFileName &file) override
    {
        loaded.push_back(file.GetFullPath());
        return load_ok;
    }
    bool load_files(const wxArrayString &files) override
    {
        // Keeps only the latest list, and succeeds even when load_ok is false.
        many = files;
        return true;
    }
    std::vector<wxString> saved, loaded;
    wxArrayString many;
    bool save_ok = true, load_ok = true;
};

class FileSaveable : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = set_asker(&asker);
        // The settings may still hold what another test stored, so both sections are emptied to
        // give every test a first run.
        cfg->remove_section("/filesaving/");
        cfg->remove_section("/filedialogproperties/");
    }
    void TearDown() override { set_asker(previous); }

    singleton_ref<kro_config> cfg;  // held, so that settings outlive each object
    scripted_asker asker;
    kro_asker *previous = nullptr;
};
}  // namespace

TEST_F(FileSaveable, DialogAddsTheFirstExtensionToNamesTypedWithout)
{
    // The first extension of the wildcard is added only to a name that has none: "*.krs" turns
    // show into show.krs but leaves show.txt alone, and "*" offers nothing to add. In a wildcard
    // with a description, the pattern still gives .krs.
    struct {
        const char *wildcard, *typed, *kept;
    } cases[] = {
        {"*.krs", "/shows/show", "/shows/show.krs"},
        {"*.krs", "/shows/show.txt", "/shows/show.txt"},
        {"*.png", "/masks/mask", "/masks/mask.png"},
        {"Set files (*.krs)|*.krs", "/shows/show", "/shows/show.krs"},
        {"*", "/shows/show", "/shows/show"},
    };
    for (const auto &c : cases) {
        document d("set", c.wildcard);
        asker.answers.push_back({true, {c.typed}});
        ASSERT_TRUE(d.load_dialog(true)) << c.wildcard;
        EXPECT_EQ(d.current_file(), c.kept) << c.wildcard << " " << c.typed;
        EXPECT_TRUE(d.loaded.empty());  // choosing only
    }
}

TEST_F(FileSaveable, SaveToLooksAtTheFileNameOnly)
{
    // A folder called shows.krs must not pass for the extension of the file show. The comparison
    // ignores case, so show.KRS does not become show.KRS.krs.
    struct {
        const char *path, *written;
    } cases[] = {
        {"/work/shows.krs/show", "/work/shows.krs/show.krs"},  // the folder holds the text
        {"/work/show", "/work/show.krs"},
        {"/work/show.krs", "/work/show.krs"},
        {"/work/show.KRS", "/work/show.KRS"},
    };
    document d("set", "Set files (*.krs)|*.krs");
    for (const auto &c : cases)
        EXPECT_TRUE(d.save_to(c.path));
    ASSERT_EQ(d.saved.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(d.saved[i], cases[i].written);
    // Four successful writes leave the document without a name of its own, and no dialog was
    // opened: save_to writes a copy and does not change which file is current.
    EXPECT_TRUE(d.is_untitled());
    EXPECT_EQ(d.current_file(), "");
    EXPECT_TRUE(asker.requests.empty());
}

TEST_F(FileSaveable, RemembersFileAndFolderPerKindAcrossObjects)
{
    {
        document first;
        first.load_dialog(false);  // first run: nothing remembered yet
        ASSERT_EQ(asker.requests.size(), 1u);
        EXPECT_EQ(asker.requests[0].folder, "");
        EXPECT_EQ(asker.requests[0].file, "");
        // The title is the constructor's text with a blank added.
        EXPECT_EQ(asker.requests[0].title, "Please Select a Set File ");
        EXPECT_EQ(asker.requests[0].style, long(wxFD_OPEN));
        asker.answers.push_back({true, {"/data/sets/mine.krs"}});
        ASSERT_TRUE(first.load_dialog(false));
        EXPECT_EQ(first.loaded, std::vector<wxString>{"/data/sets/mine.krs"});
    }
    // Name and folder are stored apart, the folder with a closing slash; the dialog request
    // further down gets it without one.
    EXPECT_EQ(cfg->get_string("/filesaving/lastfile/set", "lastfilename", "?"), "mine.krs");
    EXPECT_EQ(cfg->get_string("/filesaving/lastfile/set", "lastdirname", "?"), "/data/sets/");

    document other("playlist", "*.krp");
    other.load_dialog(false);
    EXPECT_EQ(asker.requests.back().folder, "");  // another kind remembers its own

    document again;
    // A new object of the same kind knows the file before any dialog was opened.
    EXPECT_EQ(again.current_file(), "/data/sets/mine.krs");
    again.load_dialog(false);
    EXPECT_EQ(asker.requests.back().folder, "/data/sets");
    EXPECT_EQ(asker.requests.back().file, "mine.krs");
}

TEST_F(FileSaveable, DialogPositionIsPulledOntoTheDisplayAndStored)
{
    cfg->set_int("filedialogproperties", "setposx", 5000);
    cfg->set_int("filedialogproperties", "setposy", -20);
    document d;
    asker.answers.push_back({true, {"/a/b.krs"}, wxPoint(300, 200)});
    ASSERT_TRUE(d.load_dialog(true));
    // The left edge may go no further than 100 pixels from the right end of the display: 5000
    // becomes 1920 - 100 = 1820. The slightly negative -20 passes unchanged.
    EXPECT_EQ(asker.requests[0].position, wxPoint(1820, -20));
    EXPECT_EQ(cfg->get_int("filedialogproperties", "setposx", 0), 300);
    EXPECT_EQ(cfg->get_int("filedialogproperties", "setposy", 0), 200);

    cfg->set_int("filedialogproperties", "setposx", 1000);
    cfg->set_int("filedialogproperties", "setposy", 1000);
    // Nothing is queued, so this dialog is cancelled, but its request still shows the position
    // worked out for it.
    d.load_dialog(true);
    // 1000 is within 1820 across, while down the limit is 1080 - 100 = 980.
    EXPECT_EQ(asker.requests[1].position, wxPoint(1000, 980));
    // A cancelled dialog stores nothing.
    EXPECT_EQ(cfg->get_int("filedialogproperties", "setposx", 0), 1000);
}

TEST_F(FileSaveable, LoadFromAsksOnlyForAMissingFile)
{
    kro_test::temp_dir dir;
    const std::string existing = dir.file("here.krs");
    kro_test::write_file(existing, "x");
    document d;
    ASSERT_TRUE(d.load_from(existing));
    EXPECT_TRUE(asker.requests.empty());
    // A single file reaches load_files too, as a list of one.
    EXPECT_EQ(d.many.size(), 1u);
    EXPECT_FALSE(d.is_untitled());

    document missing;
    EXPECT_FALSE(missing.load_from(dir.file("gone.krs")));  // cancelled
    EXPECT_EQ(asker.requests.size(), 1u);
    EXPECT_TRUE(missing.loaded.empty());
    EXPECT_TRUE(missing.is_untitled());

    asker.answers.push_back({true, {"/other/one.krs"}});
    // The operator confirms a file whose loading then fails. It becomes the current file, yet the
    // document stays untitled and load_files is not reached.
    missing.load_ok = false;
    EXPECT_FALSE(missing.load_from(dir.file("gone.krs")));
    EXPECT_EQ(missing.current_file(), "/other/one.krs");  // kept although the load failed
    EXPECT_TRUE(missing.is_untitled());
    EXPECT_TRUE(missing.many.IsEmpty());
}

TEST_F(FileSaveable, MultipleSelectionReachesLoadFiles)
{
    document footage("footage", "*", true);
    asker.answers.push_back({true, {"/m/a.mov", "/m/b.mov"}});
    ASSERT_TRUE(footage.load_dialog(false));
    EXPECT_EQ(asker.requests[0].style, long(wxFD_OPEN | wxFD_MULTIPLE));
    ASSERT_EQ(footage.many.size(), 2u);
    EXPECT_EQ(footage.many[1], "/m/b.mov");
    // load_file gets the first path only; the whole selection goes to load_files.
    EXPECT_EQ(footage.loaded, std::vector<wxString>{"/m/a.mov"});
}

TEST_F(FileSaveable, SaveAsksUntilTheFirstSuccessfulSaveOrSaveAs)
{
    kro_test::temp_dir dir;
    const wxString target = wxString::FromUTF8(dir.file("new").c_str());
    document d;
    // An untitled document has to ask, and the empty script cancels the dialog.
    EXPECT_FALSE(d.save(false));  // cancelled
    asker.answers.push_back({true, {target}});
    // The dialog is confirmed but the writing fails, which must not give the document a name.
    d.save_ok = false;
    EXPECT_FALSE(d.save(true));
    EXPECT_EQ(asker.requests[1].style, long(wxFD_SAVE | wxFD_OVERWRITE_PROMPT));
    EXPECT_TRUE(d.is_untitled());

    d.save_ok = true;
    asker.answers.push_back({true, {target}});
    ASSERT_TRUE(d.save_as_dialog());
    EXPECT_FALSE(d.is_untitled());  // named by the save as
    // The test document writes no file, so the test puts it where save as would have: a silent
    // save needs the file on disk. The name typed was new, the name saved is new.krs.
    kro_test::write_file(std::string((target + ".krs").utf8_str()), "saved");
    const size_t asked = asker.requests.size();
    ASSERT_TRUE(d.save(false));  // known and on disk: no question
    EXPECT_EQ(asker.requests.size(), asked);
    EXPECT_EQ(d.saved.back(), target + ".krs");
}

TEST_F(FileSaveable, AFileAPeerLoadedIsSavedOnlyWhereTheOperatorSays)
{
    kro_test::temp_dir dir;
    const std::string loaded = dir.file("peers.krs");
    kro_test::write_file(loaded, "x");
    document d;
    {
        // Whatever is loaded while this scope lives counts as loaded by a peer. It ends with the
        // block, so the saves below are the operator's.
        kro_peer_scope peer;
        ASSERT_TRUE(d.load_from(loaded));
    }
    EXPECT_TRUE(d.is_peer_loaded());
    // The file is known and on disk, which would otherwise be enough for a silent save; the peer
    // mark alone brings up the question.
    EXPECT_FALSE(d.save(false));  // asked, cancelled: nothing written
    ASSERT_EQ(asker.requests.size(), 1u);
    EXPECT_EQ(asker.requests[0].style, long(wxFD_SAVE | wxFD_OVERWRITE_PROMPT));
    EXPECT_EQ(asker.requests[0].file, "peers.krs");
    EXPECT_TRUE(d.saved.empty());

    const wxString chosen = wxString::FromUTF8(dir.file("mine.krs").c_str());
    asker.answers.push_back({true, {chosen}});
    ASSERT_TRUE(d.save(false));
    // Only the chosen path was written, never peers.krs, and the successful save takes the mark
    // away.
    EXPECT_EQ(d.saved, std::vector<wxString>{chosen});
    EXPECT_FALSE(d.is_peer_loaded());
    kro_test::write_file(dir.file("mine.krs"), "saved");
    ASSERT_TRUE(d.save(false));  // the operator's own file now: no question
    EXPECT_EQ(asker.requests.size(), 2u);

    // The operator's own load of the same file clears the mark.
    {
        kro_peer_scope peer;
        ASSERT_TRUE(d.load_from(loaded));
    }
    // Loaded again outside the scope, so the save after it goes to peers.krs without a question
    // and the count of requests stays at 2.
    ASSERT_TRUE(d.load_from(loaded));
    ASSERT_TRUE(d.save(false));
    EXPECT_EQ(asker.requests.size(), 2u);
    EXPECT_EQ(d.saved.back(), wxString::FromUTF8(loaded.c_str()));
}

// ---- the real dialogs under a display

namespace {
// Installs no scripted asker, so the dialogs are real ones, ended by file_dialog_ender. Without a
// display the tests are skipped rather than failed.
class GuiFileSaveable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!start_toolkit())
            GTEST_SKIP() << "no display";
        cfg->remove_section("/filesaving/");
    }
    singleton_ref<kro_config> cfg;
};
}  // namespace

TEST_F(GuiFileSaveable, DialogsOpenInTheRememberedFolder)
{
    kro_test::temp_dir dir;
    kro_test::write_file(dir.file("kept.krs"), "x");
    // Stored with the closing slash, as the mixin itself writes it; the dialogs are expected to
    // report the folder without it.
    cfg->set_string("/filesaving/lastfile/set", "lastdirname", dir.path() + "/");
    cfg->set_string("/filesaving/lastfile/set", "lastfilename", "kept.krs");
    document d;
    // The same ender cancels both dialogs, so its lists hold the open dialog at 0 and the save
    // dialog at 1.
    file_dialog_ender ender(wxID_CANCEL);
    EXPECT_FALSE(d.load_dialog(false));
    EXPECT_FALSE(d.save_as_dialog());
    ASSERT_EQ(ender.folders.size(), 2u);
    for (const wxString &folder : ender.folders)
        EXPECT_EQ(folder, wxString::FromUTF8(dir.path().c_str()));
    EXPECT_EQ(ender.names[1], "kept.krs");
    EXPECT_TRUE(d.loaded.empty());
    EXPECT_TRUE(d.saved.empty());
}

TEST_F(GuiFileSaveable, AConfirmedSaveDialogAddsTheExtensionAndSaves)
{
    kro_test::temp_dir dir;
    cfg->set_string("/filesaving/lastfile/set", "lastdirname", dir.path() + "/");
    // Remembered without an extension: the dialog is confirmed with the name it proposes, and .krs
    // from the wildcard is added afterwards.
    cfg->set_string("/filesaving/lastfile/set", "lastfilename", "fresh");
    document d;
    file_dialog_ender ender(wxID_OK);
    ASSERT_TRUE(d.save(false));
    ASSERT_EQ(d.saved.size(), 1u);
    EXPECT_EQ(d.saved[0], wxString::FromUTF8(dir.file("fresh.krs").c_str()));
    EXPECT_FALSE(d.is_untitled());
}
