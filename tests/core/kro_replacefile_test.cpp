#include "core/kro_replacefile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_source_scan.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// Writes past this many bytes fail with EFBIG while it lives, as on a full disk.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }

private:
    rlimit saved{};
    sighandler_t previous = SIG_DFL;
};

}  // namespace

// The replacement keeps the old file's mode whatever the process's umask,
// and a write that fails leaves the old file whole and no temporary behind.
TEST(ReplaceFile, KeepsMode0644AndTheOldFileWhenTheWriteFails)
{
    kro_test::temp_dir dir("kro_replace");
    const std::string file = dir.file("show.kroshowfile");
    kro_test::write_file(file, "old");
    chmod(file.c_str(), 0644);
    const mode_t umask_before = umask(077);
    EXPECT_EQ(kro_replace_file(file, "new"), "");
    umask(umask_before);
    EXPECT_EQ(kro_test::read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0644u);

    std::string why;
    {
        file_size_limit limit(4);
        why = kro_replace_file(file, std::string(4096, 'x'));
    }
    EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
    EXPECT_EQ(kro_test::read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0644u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"show.kroshowfile"});
}

// A replacement written piece by piece shows under its name only once
// committed; one given up, or never committed, leaves the old file alone.
TEST(ReplaceFile, APieceByPieceReplacementShowsOnlyWhenCommitted)
{
    kro_test::temp_dir dir("kro_replace");
    const std::string file = dir.file("0.kro");
    kro_test::write_file(file, "old");
    {
        kro_replacement_file replacement;
        ASSERT_EQ(replacement.open(file, 0644), "");
        std::fputs("half", replacement.stream());
        EXPECT_EQ(kro_test::read_file(file), "old");
    }
    EXPECT_EQ(kro_test::read_file(file), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"0.kro"});

    kro_replacement_file replacement;
    ASSERT_EQ(replacement.open(file, 0644), "");
    std::fputs("whole", replacement.stream());
    EXPECT_EQ(replacement.commit(), "");
    EXPECT_EQ(replacement.stream(), nullptr);
    EXPECT_EQ(kro_test::read_file(file), "whole");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"0.kro"});
    EXPECT_NE(replacement.commit(), "") << "a second commit has nothing to commit";
}

// A damaged file is moved aside under a name no earlier copy holds.
TEST(ReplaceFile, KeepAsideNeverOverwritesAnEarlierCopy)
{
    kro_test::temp_dir dir("kro_replace");
    const std::string file = dir.file(".lastset.krs");
    kro_test::write_file(file, "first");
    EXPECT_EQ(kro_keep_aside(file), file + ".damaged");
    kro_test::write_file(file, "second");
    EXPECT_EQ(kro_keep_aside(file), file + ".damaged-2");
    EXPECT_EQ(kro_test::read_file(file + ".damaged"), "first");
    EXPECT_EQ(kro_test::read_file(file + ".damaged-2"), "second");
    EXPECT_EQ(kro_keep_aside(file), "") << "nothing left to move";
}

// A rename that would land on an existing file changes nothing.
TEST(ReplaceFile, RenameNoReplaceMovesOnlyOntoAFreeName)
{
    kro_test::temp_dir dir("kro_replace");
    kro_test::write_file(dir.file("Blur.fxpack"), "on");
    kro_test::write_file(dir.file("_Blur.fxpack"), "off");
    EXPECT_NE(kro_rename_no_replace(dir.file("Blur.fxpack"), dir.file("_Blur.fxpack")), "");
    EXPECT_EQ(kro_test::read_file(dir.file("_Blur.fxpack")), "off");
    EXPECT_EQ(kro_test::read_file(dir.file("Blur.fxpack")), "on");
    EXPECT_NE(kro_rename_no_replace(dir.file("gone.fxpack"), dir.file("new.fxpack")), "");
    EXPECT_EQ(kro_rename_no_replace(dir.file("Blur.fxpack"), dir.file("Sharp.fxpack")), "");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"Sharp.fxpack", "_Blur.fxpack"}));
}

// Every file of the user's is written through the one writer of src/core/:
// nothing else renames files over others or makes temporary files.
TEST(ReplaceFile, IsTheOnlyWriterThatRenamesOrMakesTemporaryFiles)
{
    const std::vector<std::string> calls = kro_source_scan::lines_calling(
        std::regex(R"((\b|::)(rename|renameat2?|mkstemps?|mkostemps?|tmpnam|tempnam)\s*\()"),
        [](const std::string &file) { return file.rfind("core/", 0) == 0; },
        [](const std::string &) { return false; });
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
}
