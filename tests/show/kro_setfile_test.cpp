// The set file: its bytes, what reading applies, the start-up set and the
// backup of "Load Set".
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/kro_platformutils.h"

#include "kro_set_fixture.h"

namespace {

using SetFile = set_test<>;

std::string cwd()
{
    char buffer[4096];
    // getcwd returns null when the path does not fit the buffer or cannot be found out. A
    // std::string must not be built from null, so that case becomes an empty string.
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The names come in readdir's order, which is not defined, so the tests here compare with a single
// name or ask for an empty list. A folder that cannot be opened gives an empty list as well.
std::vector<std::string> folder_entries(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A patch whose preview is already stored, so that its bytes are fixed.
kro_patch &add_stored_patch(kro_set &s, const char *title)
{
    // InsertEndChild stores a copy of the element it is given, so the tree is built from the
    // inside out: the picture gets its data before it goes into the track, and the track its
    // picture before it goes into the patch.
    TiXmlElement e("KroventisPatch_V2_0");
    e.SetAttribute("title", title);
    TiXmlElement t("Track");
    TiXmlElement pic("PreviewPic");
    pic.SetAttribute("data", "AAAA");
    t.InsertEndChild(pic);
    e.InsertEndChild(t);
    auto *p = new kro_patch;
    p->read_element(e);
    s.patches.push_back(kro_wptr<kro_patch>(p));
    return *p;
}

TEST_F(SetFile, IsWrittenWithoutDeclarationAndParsesAsXml)
{
    add_stored_patch(*set, "Intro");
    ASSERT_TRUE(set->write_set_file(folder->file("show.krs")));
    const std::string text = kro_test::read_file(folder->file("show.krs"));
    // rfind with position 0 can match only at the start of the text, so this is a prefix test: an
    // XML declaration or a blank line before the root would give npos.
    EXPECT_EQ(text.rfind("<KroventisSet_V2_0>\n    <Environment>\n        <Tracks>\n            <Track ", 0), 0u)
        << text;
    EXPECT_NE(text.find("        <Render />\n    </Environment>\n"), std::string::npos) << text;
    // The expected mode name is taken from the list the manager loaded, or is empty when there is
    // none, so the test does not depend on the wording of the wipe modes.
    const std::string mode = manager->wipe_mode_names.IsEmpty() ? "" : manager->wipe_mode_names[0].utf8_string();
    // A patch read from an element is expected with its title first; one made new has the title
    // last, as the next test shows.
    const std::string patch = "    <KroventisPatch_V2_0 title=\"Intro\" fade_in_mode=\"" + mode +
                              "\" fade_in_time=\"2000\" keep_running=\"0\">\n"
                              "        <Track>\n"
                              "            <PreviewPic data=\"AAAA\" />\n"
                              "        </Track>\n"
                              "    </KroventisPatch_V2_0>\n"
                              "</KroventisSet_V2_0>\n";
    // The subtraction below is unsigned: with a text shorter than the patch it would wrap round to
    // a huge position and substr would throw.
    ASSERT_GE(text.size(), patch.size());
    EXPECT_EQ(text.substr(text.size() - patch.size()), patch);
    // A parser other than the program's own has to accept the file. xmllint must be installed
    // where the tests run.
    EXPECT_EQ(kro_test::run_shell("xmllint --noout '" + folder->file("show.krs") + "'"), 0);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(folder_entries(folder->path()), std::vector<std::string>{"show.krs"});
    // Written again, the file keeps the mode it was given.
    chmod(folder->file("show.krs").c_str(), 0664);
    ASSERT_TRUE(set->write_set_file(folder->file("show.krs")));
    struct stat st {};
    ASSERT_EQ(stat(folder->file("show.krs").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions. chmod ignores the
    // umask, so 0664 is exact, while a file created anew under a umask of 022 would show 0644
    // here.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(SetFile, ANewPatchIsWrittenWithItsAttributesInOrder)
{
    kro_patch &p = add_patch("Verse", {0});
    p.keep_running_toggle.set_value(1);
    ASSERT_TRUE(set->write_set_file(folder->file("new.krs")));
    const std::string text = kro_test::read_file(folder->file("new.krs"));
    EXPECT_NE(text.find("<KroventisPatch_V2_0 fade_in_mode=\""), std::string::npos);
    // The two searches leave out the mode's value between them, since that depends on the wipe
    // modes loaded.
    EXPECT_NE(text.find("fade_in_time=\"2000\" keep_running=\"1\" title=\"Verse\">"), std::string::npos);
}

TEST_F(SetFile, ASetWithoutPatchesStillRestoresItsEnvironment)
{
    track(0).set_value(0.25f);
    ASSERT_TRUE(set->write_set_file(folder->file("empty.krs")));
    // The value is moved away after the write, so the 0.25 found below can come only from the
    // file.
    track(0).set_value(0.9f);
    EXPECT_TRUE(set->read_set_file(folder->file("empty.krs")));
    EXPECT_FLOAT_EQ(track(0).get_value(), 0.25f);
    EXPECT_EQ(set->patch_count(), 0u);
}

TEST_F(SetFile, TrackElementsGoToTheTracksInOrderWhateverTheirName)
{
    // The position of an element counts, not its name: in the first case Other stands second, so
    // its 0.2 goes to the second track. With a single element the second track has nothing to take
    // and keeps the 0.77 it had before the read.
    struct {
        const char *tracks;
        float first, second;
    } cases[] = {
        {"<Track Value=\"0.1\"/><Other Value=\"0.2\"/><Track Value=\"0.3\"/>", 0.1f, 0.2f},
        {"<Track Value=\"0.4\"/>", 0.4f, 0.77f},
        {"<Other Value=\"0.5\"/><Track Value=\"0.6\"/>", 0.6f, 0.77f},
    };
    // Uncoupled, so that each value is the element's own.
    manager->set_crossfade_member(manager->track(0), false);
    manager->set_crossfade_member(manager->track(1), false);
    for (const auto &c : cases) {
        // Both tracks start each case from 0.77, so a value left by the case before cannot pass
        // for one that was read or kept.
        track(0).set_value(0.77f);
        track(1).set_value(0.77f);
        kro_test::write_file(folder->file("t.krs"), std::string("<KroventisSet_V2_0><Environment><Tracks>") +
                                                        c.tracks + "</Tracks><Render/></Environment>"
                                                        "<KroventisPatch_V2_0 title=\"x\"/></KroventisSet_V2_0>");
        EXPECT_TRUE(set->read_set_file(folder->file("t.krs"))) << c.tracks;
        EXPECT_FLOAT_EQ(track(0).get_value(), c.first) << c.tracks;
        EXPECT_FLOAT_EQ(track(1).get_value(), c.second) << c.tracks;
    }
    EXPECT_EQ(set->patch_count(), 3u);  // read without clearing: appended
}

TEST_F(SetFile, ReadingReportsUnreadableFilesAndWrongRoots)
{
    capture_log log;
    EXPECT_FALSE(set->read_set_file(folder->file("missing.krs")));
    EXPECT_TRUE(log.contains("Cannot load set: "));
    kro_test::write_file(folder->file("old.krs"), "<KroventisSet_V1_0/>");
    EXPECT_FALSE(set->read_set_file(folder->file("old.krs")));
    EXPECT_TRUE(log.contains("Version should be KroventisSet_V2_0 element not found"));
}

TEST_F(SetFile, StartUpSetFollowsTheType)
{
    singleton_ref<kro_config> cfg;
    capture_log log;
    // Type 1 without a last set: silent.
    set->load_startup_set();
    EXPECT_TRUE(log.lines.empty());
    // Type 2 with an empty path reads nothing, with a missing one reports.
    cfg->set_int("/windows/defaultset/", "type", 2);
    cfg->set_string("/windows/defaultset/", "defaultsetpath", "");
    set->load_startup_set();
    // The log is not cleared within this test, so the silent cases have to run before the load
    // that reports.
    EXPECT_TRUE(log.lines.empty());
    cfg->set_string("/windows/defaultset/", "defaultsetpath", folder->file("nowhere.krs"));
    set->load_startup_set();
    EXPECT_TRUE(log.contains("Cannot load set: "));
    // Type 2 writes no last set.
    add_patch("A");
    set->save_last_set();
    EXPECT_FALSE(kro_test::file_exists(".lastset.krs"));
    // The set is the same as for the save just before; the type alone decides that the file
    // appears this time.
    cfg->set_int("/windows/defaultset/", "type", 1);
    set->save_last_set();
    EXPECT_TRUE(kro_test::file_exists(".lastset.krs"));
    // Emptied first, so that the title found after loading must come from the last set on disk.
    set->clear();
    set->load_startup_set();
    EXPECT_EQ(titles(), std::vector<std::string>{"A"});
}

TEST_F(SetFile, ADamagedLastSetIsReportedAndKeptAside)
{
    // Both elements are left open, so the text cannot be parsed.
    kro_test::write_file(".lastset.krs", "<KroventisSet_V2_0><Environment>");
    capture_log log;
    set->load_startup_set();
    EXPECT_TRUE(log.contains("Cannot load set: "));
    EXPECT_TRUE(log.contains(".lastset.krs.damaged"));
    EXPECT_EQ(kro_test::read_file(".lastset.krs.damaged"), "<KroventisSet_V2_0><Environment>");
    // A new last set takes the usual name, and the copy put aside must still hold the damaged text
    // afterwards.
    set->save_last_set();
    EXPECT_EQ(kro_test::read_file(".lastset.krs.damaged"), "<KroventisSet_V2_0><Environment>");
    EXPECT_TRUE(kro_test::file_exists(".lastset.krs"));
}

TEST_F(SetFile, AThrowingWriterReportsAndLeavesTheFolderAndFileAlone)
{
    kro_test::write_file(folder->file("keep.krs"), "old");
    add_patch("A");
    set->patches.push_back(kro_wptr<kro_patch>());  // an empty entry throws "Null pointer"
    // The working folder is compared before and after, because a writer that changes it has to
    // change it back on the failing path too.
    const std::string before = cwd();
    capture_log log;
    EXPECT_FALSE(set->write_set_file(folder->file("keep.krs")));
    EXPECT_EQ(cwd(), before);
    EXPECT_TRUE(log.contains("Cannot save set"));
    EXPECT_EQ(kro_test::read_file(folder->file("keep.krs")), "old");
    // The single name shows that the failed write left no temporary file beside its target.
    EXPECT_EQ(folder_entries(folder->path()), std::vector<std::string>{"keep.krs"});
    // Without the empty entry the next write can fail only because its folder does not exist.
    set->patches.pop_back();
    EXPECT_FALSE(set->write_set_file(folder->file("no/such/folder/x.krs")));
}

TEST_F(SetFile, LoadSetRestoresTheBackupWhenCancelledOrWrong)
{
    // The backup's private folder is made here, to be seen gone afterwards.
    const std::string temporary = folder->file("tmp");
    mkdir(temporary.c_str(), 0700);
    const char *saved_tmpdir = getenv("TMPDIR");
    // setenv may invalidate the pointer getenv returned, so the text is copied first. Later the
    // pointer is only tested for null, which tells an unset variable from an empty one.
    const std::string saved = saved_tmpdir ? saved_tmpdir : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    add_patch("A");
    add_patch("B");
    kro_test::write_file(folder->file("wrong.krs"), "<Other/>");
    asker.files = {};  // cancelled
    EXPECT_FALSE(set->load_dialog());
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));
    asker.files = {wxString(folder->file("wrong.krs"))};
    capture_log log;
    EXPECT_FALSE(set->load_dialog());
    EXPECT_TRUE(log.contains("Version should be"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));

    ASSERT_TRUE(set->write_set_file(folder->file("other.krs")));
    // C is added after the file was written with A and B. Loading must give exactly A and B:
    // appending would give A, B, C, A, B, and a restored backup A, B, C.
    add_patch("C");
    asker.files = {wxString(folder->file("other.krs"))};
    EXPECT_TRUE(set->load_dialog());
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));
    // Looked at before TMPDIR is put back, while the temporary root still belongs to this test.
    EXPECT_TRUE(folder_entries(kro_temporary_root()).empty());
    if (saved_tmpdir)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(SetFile, LoadFileClearsAndNamesTheDocument)
{
    wxString named;
    set_hooks.set_document_name = [&](const wxString &n) { named = n; };
    add_patch("A");
    ASSERT_TRUE(set->write_set_file(folder->file("a.krs")));
    EXPECT_EQ(named, folder->file("a.krs"));
    // The write has already reported the same name, so it is cleared to make the load's own report
    // visible.
    named.clear();
    EXPECT_TRUE(set->load_file(folder->file("a.krs")));
    // load_file replaces the patches: A is still in the set when it starts, and appending as
    // read_set_file does would give A twice.
    EXPECT_EQ(titles(), std::vector<std::string>{"A"});
    EXPECT_EQ(named, folder->file("a.krs"));
}

}  // namespace

TEST_F(SetFile, SetsBeyondTheReadersLimitsAreRefusedWithTheirName)
{
    for (const kro_test::xml_limit_case &c : kro_test::xml_limit_cases()) {
        const std::string path = folder->file(c.name + ".krs");
        kro_test::write_xml_limit_case(path, c, "KroventisSet_V2_0");
        // Made anew for each case, so a message from an earlier file cannot satisfy a later check.
        capture_log log;
        const bool read = set->read_set_file(path);
        // A case without a refusal text lies within the limits and must be read. Otherwise the
        // text is the reason expected after the file's path in the message.
        if (c.refusal) {
            EXPECT_FALSE(read) << c.name;
            EXPECT_TRUE(log.contains("Cannot load set: " + path + ": " + c.refusal)) << c.name;
        } else {
            EXPECT_TRUE(read) << c.name;
        }
    }
}
