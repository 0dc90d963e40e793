/*
 * Checks how a show's path decides what gets loaded, how a name for writing receives its
 * extension, and how a list of member paths goes to XML and comes back. The tests that touch the
 * disk work in a temporary folder of their own. A read or write that fails has to return false
 * with a reason in the error string; the tests also check that a refused read leaves the caller's
 * members alone and a failed write leaves what stood at the path.
 */
#include "app/kro_showfile.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace {

// One value per member, picked to strain the XML round trip: a space, a relative path, a non-ASCII
// letter, an empty entry, and quotes, an ampersand and angle brackets that need escaping in an
// attribute.
kro_showfile_members seven_paths()
{
    kro_showfile_members m;
    m[kro_showfile_member::set] = "/shows/a b/opening.krs";
    m[kro_showfile_member::preload] = "relative/bank.kropreload";
    m[kro_showfile_member::playlist] = "/shows/list.kroplaylist";
    // A plain narrow literal would be converted by the current locale, which could spoil the
    // umlaut.
    m[kro_showfile_member::keystone] = wxString::FromUTF8("/shows/bühne.krokeystone2");
    m[kro_showfile_member::midi] = "";
    m[kro_showfile_member::dmx] = "/shows/\"quoted\" & <odd>.dmxmappings";
    m[kro_showfile_member::keyboard] = "/shows/keys.keyboardmappings";
    return m;
}

}  // namespace

TEST(KroShowfile, TheNameDecidesWhatIsLoaded)
{
    struct row {
        const char *path;
        kro_show_kind kind;
    };
    // Case matters, and whatever matches no other rule counts as a list. Only the ending is
    // compared: night.kroshowfile contains ".kro" but is no packed show.
    const row rows[] = {
        {"", kro_show_kind::none},
        {"/shows/opening.krs", kro_show_kind::set},
        {"/shows/openingkrs", kro_show_kind::set},  // no dot needed
        {"/shows/opening.KRS", kro_show_kind::showfile_list},
        {"/shows/packed.kro", kro_show_kind::packed_show},
        {"/shows/packed.KRO", kro_show_kind::showfile_list},
        {"/shows/night.kroshowfile", kro_show_kind::showfile_list},
        {"/shows/night.xml", kro_show_kind::showfile_list},
    };
    for (const row &r : rows)
        EXPECT_EQ(show_kind_of(r.path), r.kind) << r.path;
}

TEST(KroShowfile, TheExtensionIsAddedUnlessTheNameHoldsIt)
{
    struct row {
        const char *given, *written;
    };
    // The extension's text counts wherever it stands in the path, even in a folder name or before
    // ".bak"; otherwise it is appended after whatever ending is there.
    const row rows[] = {
        {"/shows/night", "/shows/night.kroshowfile"},
        {"/shows/night.xml", "/shows/night.xml.kroshowfile"},
        {"/shows/night.kroshowfile", "/shows/night.kroshowfile"},
        {"/shows/night.kroshowfile.bak", "/shows/night.kroshowfile.bak"},
        {"/kroshowfiles/night", "/kroshowfiles/night"},
    };
    for (const row &r : rows)
        EXPECT_EQ(showfile_target_name(r.given), r.written) << r.given;
}

TEST(KroShowfile, AWrittenListReadsBackAsValidXml)
{
    kro_test::temp_dir dir;
    const std::string path = dir.file("night.kroshowfile");
    std::string error;
    ASSERT_TRUE(write_showfile_members(path, seven_paths(), error)) << error;

    kro_showfile_members back;
    ASSERT_TRUE(read_showfile(path, back, error)) << error;
    EXPECT_EQ(back.paths, seven_paths().paths);

    const std::string text = kro_test::read_file(path);
    // With a start position of 0, rfind can match only at the very beginning, so this is a
    // starts-with test.
    EXPECT_EQ(text.rfind("<kro_showfile kro_showfile=\"2614\">", 0), 0u) << "no declaration, root first:\n" << text;
    const size_t set = text.find("setfile="), playlist = text.find("playlistfile="), keystone = text.find("keystonefile=");
    // A missing setfile or playlistfile yields npos, the largest size_t, and fails these
    // comparisons as well.
    EXPECT_LT(set, playlist);
    EXPECT_LT(playlist, keystone);
    // An outside parser judges the file, so a mistake shared by writer and reader would still
    // show. The machine needs xmllint installed.
    EXPECT_EQ(kro_test::run_shell("xmllint --noout " + path + " 2>/dev/null"), 0) << text;
}

TEST(KroShowfile, ListsOfAnyOrderAndExtraContentAreRead)
{
    kro_test::temp_dir dir;
    const std::string path = dir.file("x.kroshowfile");
    kro_test::write_file(path, "<?xml version=\"1.0\"?><kro_showfile><extra/><showfilemembers keyboardfile=\"k\" "
                               "other=\"1\" setfile=\"s\"><child/></showfilemembers></kro_showfile>");
    kro_showfile_members m;
    std::string error;
    ASSERT_TRUE(read_showfile(path, m, error)) << error;
    EXPECT_EQ(m[kro_showfile_member::set], "s");
    EXPECT_EQ(m[kro_showfile_member::keyboard], "k");
    // An attribute that is absent reads as an empty path and is no error.
    EXPECT_EQ(m[kro_showfile_member::preload], "");
}

TEST(KroShowfile, WhatIsNoListSaysWhy)
{
    kro_test::temp_dir dir;
    struct row {
        const char *name, *content;
    };
    // A null content means that the file is not created. The other rows are text that is no XML,
    // the right element under a wrong root, and the right root without the element.
    const row rows[] = {
        {"missing.kroshowfile", nullptr},
        {"text.kroshowfile", "not xml at all <"},
        {"other.kroshowfile", "<kro_set><showfilemembers setfile=\"s\"/></kro_set>"},
        {"bare.kroshowfile", "<kro_showfile kro_showfile=\"2614\"/>"},
    };
    for (const row &r : rows) {
        if (r.content)
            kro_test::write_file(dir.file(r.name), r.content);
        kro_showfile_members m;
        m[kro_showfile_member::set] = "kept";
        std::string error;
        EXPECT_FALSE(read_showfile(dir.file(r.name), m, error)) << r.name;
        EXPECT_FALSE(error.empty()) << r.name;
        EXPECT_EQ(m[kro_showfile_member::set], "kept") << r.name;
    }
}

TEST(KroShowfile, AFailedWriteKeepsWhatWasThere)
{
    kro_test::temp_dir dir;
    // A folder under the target name makes the write fail even for a privileged user, whom
    // permission bits would not stop.
    const std::string folder = dir.file("night.kroshowfile");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string error;
    EXPECT_FALSE(write_showfile_members(folder, seven_paths(), error));
    EXPECT_FALSE(error.empty());
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

TEST(KroShowfile, ListsBeyondTheReadersLimitsAreRefusedBeforeParsing)
{
    kro_test::temp_dir dir;
    for (const kro_test::xml_limit_case &c : kro_test::xml_limit_cases()) {
        const std::string path = dir.file(c.name + ".kroshowfile");
        kro_test::write_xml_limit_case(path, c, "kro_showfile");
        kro_showfile_members m;
        std::string error;
        EXPECT_FALSE(read_showfile(path, m, error)) << c.name;  // no showfilemembers at any depth
        // A case with refusal text must fail with it. One without lies inside the limits, so it is
        // parsed and fails merely for lacking the element.
        if (c.refusal)
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
        else
            EXPECT_EQ(error, "has no showfilemembers element") << c.name;
    }
}
