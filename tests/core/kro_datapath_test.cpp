// The user's data folder: XDG_DATA_HOME when it is absolute, else the home
// folder's ".local/share"; folders made 0755 with their parents.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/kro_datapath.h"
#include "kro_test_support.h"

TEST(DataPath, FollowsAnAbsoluteXdgDataHomeElseTheHomeFolder)
{
    // HOME is fixed so that the fallback paths expected below do not depend on who runs the test.
    kro_test::env_scope home("HOME", "/home/operator");
    // A relative value and an empty one are both passed over, so "relative/data" leaves no trace
    // in the result.
    const struct {
        const char *xdg, *expected;
    } cases[] = {
        {"/srv/data", "/srv/data/Kroventis/domecalibration/warpmap.png"},
        {"relative/data", "/home/operator/.local/share/Kroventis/domecalibration/warpmap.png"},
        {"", "/home/operator/.local/share/Kroventis/domecalibration/warpmap.png"},
    };
    for (const auto &c : cases) {
        kro_test::env_scope xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(kro_data_path("domecalibration/warpmap.png"), c.expected) << c.xdg;
    }
}

TEST(DataPath, MakesItsFoldersWithTheirParentsAs0755)
{
    kro_test::temp_dir dir;
    kro_test::env_scope xdg("XDG_DATA_HOME", dir.path() + "/deep/er");
    ASSERT_EQ(kro_make_data_folder("domecalibration"), "");
    EXPECT_EQ(kro_make_data_folder("domecalibration"), "") << "an existing folder is fine";
    // An empty name gives the program's own folder, so the list runs from a created parent through
    // that folder to the requested one.
    for (const std::string &folder : {dir.path() + "/deep", kro_data_path(""), kro_data_path("domecalibration")}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
    }
    // A plain file stands where a parent folder is needed, so the call fails and returns a text
    // that is not empty.
    kro_test::write_file(kro_data_path("plain"), "x");
    EXPECT_NE(kro_make_data_folder("plain/sub"), "");
}
