// The packed show file, checked against Python's zipfile both ways, and the
// path operations relative to its folder.
#include <algorithm>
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

// A member standing in for those above the set: it writes a fixed text and
// keeps what it read.
class fake_member : public kro_filesaveable {
public:
    // The extension of the pattern reappears in the archive, where this member's file is
    // kro_saved.kroplaylist.
    fake_member() : kro_filesaveable("test_member", "*.kroplaylist", "member") {}
    bool save_file(const wxFileName &file) override
    {
        // Returns before anything is written, so a failing member leaves no file of its own
        // behind.
        if (fail_write)
            return false;
        kro_test::write_file(file.GetFullPath().utf8_string(), content);
        return true;
    }
    bool load_file(const wxFileName &file) override
    {
        // The text and the count are kept before the result is given, so a load that reports
        // failure through fail_read is still recorded. A test can thus tell a member that failed
        // from one that was not asked.
        loaded = kro_test::read_file(file.GetFullPath().utf8_string());
        ++loads;
        return !fail_read;
    }
    std::string content = "<Playlist speed=\"2\" />\n";
    std::string loaded;
    int loads = 0;
    bool fail_write = false;
    bool fail_read = false;
};

// The order of the names is readdir's, so a list of two names is sorted before it is compared. An
// empty list also comes back for a folder that cannot be opened.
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

// Runs a script in the given folder and expects exit status 0, so a failing Python assert fails
// the test. The script is removed afterwards to keep it out of later folder listings. On failure
// ASSERT_EQ returns from this function only: the script stays and the calling test goes on.
void python(const std::string &folder, const std::string &script)
{
    const std::string file = folder + "/script.py";
    kro_test::write_file(file, "import zipfile, sys\n" + script);
    ASSERT_EQ(kro_test::run_shell("python3 '" + file + "'"), 0) << script;
    std::remove(file.c_str());
}

class ShowFile : public set_test<> {
protected:
    void SetUp() override
    {
        set_test<>::SetUp();
        saved_editor_hooks = editor_hooks;
        // Adds the fixture's member to those the set's own side supplies. The hook holds a pointer
        // to this fixture, so TearDown puts the old hooks back while the fixture still exists.
        editor_hooks.upper_show_members = [this](std::vector<kro_filesaveable *> &members) {
            members.push_back(&member);
        };
        set_hooks.set_document_name = [this](const wxString &n) { document = n.utf8_string(); };
        const char *t = std::getenv("TMPDIR");
        saved_tmpdir = t ? t : "";
        // Kept apart from the text, because an empty TMPDIR and an unset one must be restored
        // differently.
        had_tmpdir = t != nullptr;
        shows.reset(new kro_test::temp_dir("kro_shows"));
        temporary.reset(new kro_test::temp_dir("kro_showtmp"));
        setenv("TMPDIR", temporary->path().c_str(), 1);
    }
    void TearDown() override
    {
        // TMPDIR is put back before the folder it names is removed, so nothing that runs later is
        // pointed at a folder that is gone.
        if (had_tmpdir)
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        editor_hooks = saved_editor_hooks;
        shows.reset();
        temporary.reset();
        set_test<>::TearDown();
    }
    // The set as its own file would hold it, for comparing with the archive's member byte by byte.
    // The file is deleted again, so it does not show in folder listings. EXPECT is used because a
    // fatal assertion cannot stand in a function that returns a value.
    std::string set_bytes()
    {
        const std::string path = shows->file("alone.krs");
        EXPECT_TRUE(set->write_set_file(path));
        const std::string bytes = kro_test::read_file(path);
        std::remove(path.c_str());
        return bytes;
    }

    fake_member member;
    std::string document;
    kro_editor_hooks saved_editor_hooks;
    std::unique_ptr<kro_test::temp_dir> temporary, shows;
    std::string saved_tmpdir;
    bool had_tmpdir = false;
};

TEST_F(ShowFile, SavedArchiveHoldsEachMemberAsItsOwnFile)
{
    add_patch("A");
    const std::string own_set = set_bytes();
    // The fixed member names must not touch a user's files of the same name.
    kro_test::write_file(folder->file("kro_saved.krs"), "mine");
    kro_test::write_file(shows->file("victim"), "untouched");
    // The link has the fixed member name and lies directly in the TMPDIR folder. A save that wrote
    // kro_saved.krs there would follow it and overwrite the victim.
    ASSERT_EQ(symlink(shows->file("victim").c_str(), temporary->file("kro_saved.krs").c_str()), 0);

    const std::string archive = shows->file("show.kro");
    ASSERT_TRUE(editor->save_file(wxFileName(archive)));
    EXPECT_EQ(document, archive);
    EXPECT_EQ(editor->base_directory, shows->path());

    // testzip returns None when each entry's checksum is right, and comparing namelist fixes the
    // order of the members as well as their names. The members are unpacked with the prefix out_
    // so that they can be compared from here. The raw triple quotes spare the paths any escaping.
    python(shows->path(), "z = zipfile.ZipFile(r'''" + archive + "''')\n"
                          "assert z.testzip() is None\n"
                          "assert z.namelist() == ['kro_saved.krs', 'kro_saved.krotracks', 'kro_saved.kropreload', 'kro_saved.kroplaylist'], z.namelist()\n"
                          "assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())\n"
                          "for n in z.namelist(): open(r'''" + shows->path() + "/out_''' + n, 'wb').write(z.read(n))\n");
    EXPECT_EQ(kro_test::read_file(shows->file("out_kro_saved.krs")), own_set);
    EXPECT_EQ(kro_test::read_file(shows->file("out_kro_saved.kroplaylist")), member.content);

    EXPECT_EQ(kro_test::read_file(folder->file("kro_saved.krs")), "mine");
    EXPECT_EQ(kro_test::read_file(shows->file("victim")), "untouched");
    // The link planted above is still expected to lie in the TMPDIR folder, so the temporary root
    // listed here is not that folder itself.
    EXPECT_TRUE(folder_entries(kro_temporary_root()).empty());
    // Saved again, the archive keeps the mode it was given.
    chmod(archive.c_str(), 0664);
    ASSERT_TRUE(editor->save_file(wxFileName(archive)));
    struct stat st {};
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // The unpacked out_ files are still in this folder, so the listing is not compared as a whole.
    // The dot at the end of the pattern matches names that extend the archive's name, not show.kro
    // itself.
    for (const std::string &name : folder_entries(shows->path()))
        EXPECT_EQ(name.find("show.kro."), std::string::npos) << "a temporary left: " << name;

    // Loading it back leaves the same files alone and brings the set back.
    set->clear();
    // B is in the set when the load starts, so finding A alone shows that loading replaces the
    // patches instead of adding to them.
    add_patch("B");
    ASSERT_TRUE(editor->load_file(wxFileName(archive)));
    EXPECT_EQ(titles(), std::vector<std::string>{"A"});
    EXPECT_EQ(member.loaded, member.content);
    EXPECT_EQ(kro_test::read_file(folder->file("kro_saved.krs")), "mine");
    EXPECT_EQ(kro_test::read_file(shows->file("victim")), "untouched");
    EXPECT_TRUE(folder_entries(kro_temporary_root()).empty());
}

// What the tracks show is saved with the show though no patch holds it: the
// layers come back in their slots with their clips, and a track without
// layers in the show loses those it had.
TEST_F(ShowFile, TheTracksLayersAndClipsComeBackWithTheShow)
{
    ASSERT_GE(manager->tracks.size(), 2u);
    kro_track &first = *manager->track(0).get(), &second = *manager->track(1).get();
    kro_wptr<kro_clip> a = editor->create_clip_for_media(nullptr), b = editor->create_clip_for_media(nullptr);
    a->set_target_position(1.5f, 2.5f);
    // The two tracks use different slots, so layers that came back on the wrong track or in the
    // wrong slot would be noticed.
    first.place_clip(a, 0);
    second.place_clip(b, 3);
    const std::string archive = shows->file("live.kro");
    ASSERT_TRUE(editor->save_file(wxFileName(archive)));
    // With no patch in the set, the layers found after loading can come only from what the show
    // stores for the tracks.
    EXPECT_TRUE(set->patches.empty());

    first.release_all_layers();
    second.release_all_layers();
    kro_wptr<kro_clip> stray = editor->create_clip_for_media(nullptr);
    // Slot 5 is empty in the saved show, so the load has to take this layer away: the loop below
    // expects slot 0 alone on the first track.
    first.place_clip(stray, 5);
    // Counted after the stray clip was made. The load must add exactly two clips, one for each
    // saved layer, and the stray one stays in the list though its layer is gone.
    const size_t clips_before = editor->clips.size();
    ASSERT_TRUE(editor->load_file(wxFileName(archive)));
    EXPECT_EQ(document, archive);
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(bool(first.layer(slot)), slot == 0) << slot;
        EXPECT_EQ(bool(second.layer(slot)), slot == 3) << slot;
    }
    // Fatal, because the clips are dereferenced below and an empty slot would otherwise end the
    // whole test program.
    ASSERT_TRUE(first.layer(0)->clip);
    ASSERT_TRUE(second.layer(3)->clip);
    EXPECT_EQ(editor->clips.size(), clips_before + 2);
    // The clip stands where it stood.
    EXPECT_FLOAT_EQ(first.layer(0)->clip->current_x(), 1.5f);
    EXPECT_FLOAT_EQ(first.layer(0)->clip->current_y(), 2.5f);

    // A file of another kind changes no track.
    const std::string wrong = shows->file("wrong.krotracks");
    kro_test::write_file(wrong, "<KroventisSet_V2_0/>");
    capture_log log;
    EXPECT_FALSE(editor->live_tracks.load_file(wxFileName(wrong)));
    EXPECT_TRUE(log.contains("no KroventisTracks_V2_0 element"));
    EXPECT_TRUE(first.layer(0));
}

TEST_F(ShowFile, AMemberThatFailsToWriteFailsTheSaveAndKeepsTheOldFile)
{
    const std::string archive = shows->file("show.kro");
    kro_test::write_file(archive, "old show");
    // The other members can still be written. One failing member is enough to give up the archive,
    // and the message names its file.
    member.fail_write = true;
    capture_log log;
    EXPECT_FALSE(editor->save_file(wxFileName(archive)));
    EXPECT_TRUE(log.contains("kro_saved.kroplaylist could not be written"));
    EXPECT_EQ(kro_test::read_file(archive), "old show");
    EXPECT_EQ(folder_entries(shows->path()), std::vector<std::string>{"show.kro"});
    EXPECT_TRUE(folder_entries(kro_temporary_root()).empty());
    // The document is named only when a save succeeds, so the hook must not have been called here.
    EXPECT_EQ(document, "");
    member.fail_write = false;
    // The other way to fail: the members can be written again, but the folder for the archive does
    // not exist.
    EXPECT_FALSE(editor->save_file(wxFileName(shows->file("no/such/folder/show.kro"))));
    EXPECT_EQ(document, "");
}

TEST_F(ShowFile, LoadsAForeignArchiveAndIgnoresEveryOtherEntry)
{
    add_patch("Foreign");
    const std::string foreign_set = set_bytes();
    kro_test::write_file(shows->file("set.krs"), foreign_set);
    set->clear();
    // A patch that is not in the archive, so the load has to remove it.
    add_patch("Before");

    const std::string archive = shows->file("foreign.kro");
    // The set is deflated while the playlist is stored, since a ZipInfo made from a name alone
    // means no compression; the reader must take both. The other two members are left out, and the
    // load still succeeds. The three further names lead upwards, to an absolute path and into a
    // subfolder whose last part equals a real member's name.
    python(shows->path(), "z = zipfile.ZipFile(r'''" + archive + "''', 'w')\n"
                          "z.write(r'''" + shows->file("set.krs") + "''', 'kro_saved.krs', zipfile.ZIP_DEFLATED)\n"
                          "z.writestr(zipfile.ZipInfo('kro_saved.kroplaylist'), b'<Playlist stored=\"1\"/>')\n"
                          "for n in ['../evil', '/tmp/kro_evil_entry', 'sub/kro_saved.krs']:\n"
                          "    z.writestr(zipfile.ZipInfo(n), b'<Evil/>')\n"
                          "z.close()\n");
    ASSERT_TRUE(editor->load_file(wxFileName(archive)));
    EXPECT_EQ(titles(), std::vector<std::string>{"Foreign"});
    EXPECT_EQ(member.loaded, "<Playlist stored=\"1\"/>");
    EXPECT_EQ(document, archive);
    EXPECT_TRUE(folder_entries(kro_temporary_root()).empty());
    EXPECT_FALSE(kro_test::file_exists(shows->path() + "/../evil"));
    EXPECT_FALSE(kro_test::file_exists("/tmp/kro_evil_entry"));
    std::vector<std::string> left = folder_entries(shows->path());
    std::sort(left.begin(), left.end());
    // Nothing but the archive and the set it was made from is left: the helpers have removed
    // alone.krs and script.py.
    EXPECT_EQ(left, (std::vector<std::string>{"foreign.kro", "set.krs"}));
}

TEST_F(ShowFile, AnArchiveThatCannotBeReadChangesNothing)
{
    add_patch("A");
    ASSERT_TRUE(editor->save_file(wxFileName(shows->file("good.kro"))));
    const std::string good = kro_test::read_file(shows->file("good.kro"));
    kro_test::write_file(shows->file("plain.kro"), "<KroventisSet_V2_0/>");
    // A ZIP archive has its central directory at the end, so the first half has lost the list of
    // its entries.
    kro_test::write_file(shows->file("truncated.kro"), good.substr(0, good.size() / 2));
    // This archive is sound and holds a set that can be read, but the playlist's element is not
    // closed. As loads stays 0 below, the fault must be found before the playlist member is asked
    // to load.
    python(shows->path(), "z = zipfile.ZipFile(r'''" + shows->file("unparsed.kro") + "''', 'w')\n"
                          "z.writestr('kro_saved.krs', zipfile.ZipFile(r'''" + shows->file("good.kro") +
                              "''').read('kro_saved.krs'))\n"
                          "z.writestr('kro_saved.kroplaylist', b'<Playlist')\n"
                          "z.close()\n");
    // The save above has set the name, so a marker takes its place: any call of the hook by a
    // failing load would overwrite it.
    document = "before";
    member.loads = 0;
    // missing.kro is not created at all; the other three exist and fail at different stages.
    for (const char *name : {"plain.kro", "truncated.kro", "unparsed.kro", "missing.kro"}) {
        SCOPED_TRACE(name);
        capture_log log;
        EXPECT_FALSE(editor->load_file(wxFileName(shows->file(name))));
        EXPECT_TRUE(log.contains("Cannot load show file"));
        EXPECT_EQ(titles(), std::vector<std::string>{"A"});
        EXPECT_EQ(member.loads, 0);
        EXPECT_EQ(document, "before");
        EXPECT_TRUE(folder_entries(kro_temporary_root()).empty());
    }
}

TEST_F(ShowFile, AMemberBeyondTheReadersLimitsIsRefusedWithItsName)
{
    add_patch("A");
    for (const kro_test::xml_limit_case &c : kro_test::xml_limit_cases()) {
        // Cases without a refusal text are readable, so there is no message to expect.
        if (!c.refusal || c.name == "one_byte_too_large")
            continue;  // members are bounded by the archive's member limit first
        SCOPED_TRACE(c.name);
        const std::string member_file = shows->file(c.name + ".krs");
        kro_test::write_xml_limit_case(member_file, c, "KroventisSet_V2_0");
        const std::string archive = shows->file(c.name + ".kro");
        python(shows->path(), "z = zipfile.ZipFile(r'''" + archive + "''', 'w', zipfile.ZIP_DEFLATED)\n"
                              "z.write(r'''" + member_file + "''', 'kro_saved.krs')\n"
                              "z.close()\n");
        capture_log log;
        EXPECT_FALSE(editor->load_file(wxFileName(archive)));
        // The message leads from the outside in: the archive's path, the member's name, then the
        // reader's own reason.
        EXPECT_TRUE(log.contains("Cannot load show file " + archive + ": kro_saved.krs is not readable: " +
                                 c.refusal));
        EXPECT_EQ(titles(), std::vector<std::string>{"A"});
        EXPECT_TRUE(folder_entries(kro_temporary_root()).empty());
    }
}

TEST_F(ShowFile, AMemberThatFailsToReadStopsTheLoad)
{
    add_patch("A");
    ASSERT_TRUE(editor->save_file(wxFileName(shows->file("show.kro"))));
    document = "before";
    // Set after the save, so the archive is good and its members parse. The failure comes while
    // the members are being applied, not while they are checked, which is why the message asks for
    // a restart.
    member.fail_read = true;
    capture_log log;
    EXPECT_FALSE(editor->load_file(wxFileName(shows->file("show.kro"))));
    EXPECT_TRUE(log.contains("Could not load file, please restart"));
    EXPECT_EQ(titles(), std::vector<std::string>{"A"});  // read before the member that failed
    EXPECT_EQ(document, "before");
    EXPECT_TRUE(folder_entries(kro_temporary_root()).empty());
}

TEST_F(ShowFile, PathsFollowTheFolderOfTheLastShowFile)
{
    // shows/media/clip.mov below the archive, folder/other.mov elsewhere.
    ASSERT_EQ(mkdir(shows->file("media").c_str(), 0700), 0);
    kro_test::write_file(shows->file("media/clip.mov"), "m");
    kro_test::write_file(folder->file("other.mov"), "o");
    // Saving makes the archive's folder the base for the relative paths that follow.
    ASSERT_TRUE(editor->save_file(wxFileName(shows->file("show.kro"))));

    EXPECT_EQ(editor->make_relative_path(shows->file("media/clip.mov")), "media/clip.mov");
    const wxString elsewhere = editor->make_relative_path(folder->file("other.mov"));
    EXPECT_TRUE(elsewhere.StartsWith("../")) << elsewhere;
    // The way there and back must agree, for a file outside the base folder too.
    EXPECT_EQ(editor->resolve_relative_path(elsewhere), folder->file("other.mov"));
    // A file that does not exist is not made relative; its path comes back as it was given.
    EXPECT_EQ(editor->make_relative_path(shows->file("media/missing.mov")), shows->file("media/missing.mov"));

    // A relative path is made absolute when its file exists below the base folder. A missing
    // file's path comes back as stored, and an absolute path is left as it is.
    struct stored_case {
        std::string stored, resolved;
    } cases[] = {
        {"media/clip.mov", shows->file("media/clip.mov")},
        {"media/missing.mov", "media/missing.mov"},
        {shows->file("media/clip.mov"), shows->file("media/clip.mov")},
    };
    for (const stored_case &c : cases)
        EXPECT_EQ(editor->resolve_relative_path(c.stored).utf8_string(), c.resolved) << c.stored;
    // More ".." than the folder has levels is refused, even where a file exists.
    std::string climb;
    // One "../" for each slash climbs exactly to the root: a folder /a/b has two slashes, and
    // "../../" leads from it to "/".
    for (char ch : shows->path())
        if (ch == '/')
            climb += "../";
    // One step more than the folder has levels. The system would take ".." at the root as the root
    // itself and find the file, so the refusal must come from counting the steps. substr(1) drops
    // the leading slash, as the climb already ends in one.
    EXPECT_EQ(editor->resolve_relative_path(climb + "../" + folder->file("other.mov").substr(1)),
              climb + "../" + folder->file("other.mov").substr(1));
    EXPECT_EQ(editor->resolve_relative_path(climb + folder->file("other.mov").substr(1)), folder->file("other.mov"));

    // Saved elsewhere, later paths follow the new folder.
    ASSERT_TRUE(editor->save_file(wxFileName(folder->file("again.kro"))));
    // The same file needed "../" while the base was the shows folder; now its bare name is enough.
    EXPECT_EQ(editor->make_relative_path(folder->file("other.mov")), "other.mov");
}

}  // namespace
