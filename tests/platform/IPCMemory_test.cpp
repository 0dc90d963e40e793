/*
 * Exercises memory blocks that are files mapped under a name, each with a named semaphore as its
 * lock. The fixture points the class at a fresh folder and tag before a test makes its first
 * block. Tests then open a block, often twice in one process so that two objects act as its two
 * sides, and compare what the class says with the file on disk. They go from making and locking a
 * block, through refusing, growing and adopting files that already exist, to a file that is cut or
 * removed while mapped.
 */
#include "platform/IPCMemory.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace {

// Each test keeps its blocks in its own folder and its semaphores under its
// own tag.
class IPCMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Semaphore names are shared by the whole system, unlike the folder. The process id keeps
        // parallel runs apart, the counter the tests of one run.
        tag = "ipct" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        IPCMemory::set_folder(dir.path(), tag);
    }
    void TearDown() override
    {
        // Named semaphores outlive the process until they are unlinked. This happens while the tag
        // is still set, since the names are built from it. For a name the test never used the call
        // just fails, which is ignored.
        for (const char *name : {"blk", "other", "cnt"})
            sem_unlink(IPCMemory::semaphore_name(name).c_str());
        IPCMemory::set_folder("/tmp", "");
    }
    static struct stat stat_of(const std::string &path)
    {
        // lstat looks at a symlink itself and not at its target. A missing path leaves the zeros
        // in place.
        struct stat st {};
        lstat(path.c_str(), &st);
        return st;
    }

    kro_test::temp_dir dir{"kro_ipc"};
    std::string tag;
    // Static because GoogleTest makes a new fixture object for each test, and a plain member would
    // start from 0 every time.
    static int counter;
};
int IPCMemoryTest::counter = 0;

TEST_F(IPCMemoryTest, CreatesOwnerOnlyBlockAndLockAtOne)
{
    IPCMemory block("blk", 5000, -1);
    ASSERT_TRUE(block.ok()) << block.error();
    EXPECT_FALSE(block.existed());
    const struct stat st = stat_of(dir.file("blk"));
    EXPECT_EQ(st.st_size, 5000);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // On Linux a named semaphore is a file in /dev/shm with the prefix "sem.". The substr drops
    // the leading slash of the name.
    EXPECT_EQ(stat_of("/dev/shm/sem." + IPCMemory::semaphore_name("blk").substr(1)).st_mode & 0777, 0600u);
    EXPECT_EQ(block.count(), 1);
    // The last byte shows that the full length is mapped. Reading it back through the second
    // object shows that both share the same memory.
    block.data()[4999] = 7;

    IPCMemory again("blk", 5000, -1);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.existed());
    EXPECT_EQ(again.data()[4999], 7);
    // A lock, not a counter: opening never posts.
    EXPECT_EQ(again.count(), 1);
    ASSERT_TRUE(again.try_lock());
    EXPECT_FALSE(block.try_lock());
    EXPECT_FALSE(block.try_lock(3, 1));
    again.unlock();
    EXPECT_EQ(block.count(), 1);
}

TEST_F(IPCMemoryTest, RefusesWhatItDidNotMakeAndLeavesItAlone)
{
    struct planted {
        const char *name;
        std::function<void(const std::string &)> plant;
    };
    // Has the right size and mode, so a block opened through the symlink would look acceptable.
    // Only refusing the link itself keeps it out.
    const std::string target = dir.file("target");
    kro_test::write_file(target, std::string(8192, 'x'));
    chmod(target.c_str(), 0600);
    const std::vector<planted> cases{
        {"symlink", [&](const std::string &p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }},
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"mode 0666",
         [](const std::string &p) {
             kro_test::write_file(p, std::string(8192, 'y'));
             chmod(p.c_str(), 0666);
         }},
        {"short file",
         [](const std::string &p) {
             kro_test::write_file(p, std::string(100, 'y'));
             chmod(p.c_str(), 0600);
         }},
        {"another user's file",
         [](const std::string &p) {
             kro_test::write_file(p, std::string(8192, 'y'));
             chmod(p.c_str(), 0600);
             // Size and mode fit here, which leaves the owner as the only reason to refuse.
             ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
         }},
    };
    for (const planted &c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a file away.
        if (std::string(c.name) == "another user's file" && geteuid() != 0)
            continue;
        const std::string path = dir.file("blk");
        unlink(path.c_str());
        c.plant(path);
        const struct stat before = stat_of(path);
        // Only regular files are read: opening a fifo for reading would wait for a writer that
        // never comes.
        const std::string content = S_ISREG(before.st_mode) ? kro_test::read_file(path) : "";
        IPCMemory block("blk", 8192, -1);
        EXPECT_FALSE(block.ok());
        EXPECT_FALSE(block.error().empty());
        const struct stat after = stat_of(path);
        // The mode includes the file type, so a fifo or symlink replaced by a regular file would
        // show up here too.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(kro_test::read_file(path), content);
        }
    }
    EXPECT_EQ(kro_test::read_file(target), std::string(8192, 'x'));
}

TEST_F(IPCMemoryTest, NamesThatCouldReachAnotherPathAreRefused)
{
    // Slashes, dots, spaces and the empty name are refused. Letters, digits, "_" and "-" pass, and
    // 31 characters are not too long.
    for (const char *name : {"../x", "a/b", "", ".", "x y", "sem.x"}) {
        IPCMemory block(name, 64, -1);
        EXPECT_FALSE(block.ok()) << name;
    }
    EXPECT_TRUE(IPCMemory::name_allowed(std::string(31, 'a')));
    EXPECT_TRUE(IPCMemory::name_allowed("cam_2-x"));
}

TEST_F(IPCMemoryTest, CountLeftAboveOneIsBroughtBackToOne)
{
    const std::string name = IPCMemory::semaphore_name("cnt");
    // With a count of 4, four holders could take the lock at once. O_EXCL makes sure the semaphore
    // is new and really starts at 4.
    sem_t *old = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 4);
    ASSERT_NE(old, SEM_FAILED);
    IPCMemory block("cnt", 64, -1);
    ASSERT_TRUE(block.ok()) << block.error();
    EXPECT_EQ(block.count(), 1);
    sem_close(old);
}

TEST_F(IPCMemoryTest, ShortBlockGrowsOnlyWhenAsked)
{
    {
        // The inner scope closes the block but leaves its file of 1000 bytes, which is what the
        // next two attempts find.
        IPCMemory small("blk", 1000, -1);
        ASSERT_TRUE(small.ok());
    }
    IPCMemory refused("blk", 4096, -1);
    EXPECT_FALSE(refused.ok());
    IPCMemory grown;
    ASSERT_TRUE(grown.Create("blk", 4096, -1, true)) << grown.error();
    EXPECT_EQ(stat_of(dir.file("blk")).st_size, 4096);
    grown.data()[4095] = 1;  // mapped in full: no SIGBUS
}

TEST_F(IPCMemoryTest, ExistingBlockIsMappedAtTheLengthItsHeadGives)
{
    {
        IPCMemory made("blk", 300, -1);
        ASSERT_TRUE(made.ok());
        made.data()[0] = 200;
    }
    IPCMemory adopted;
    // The callback gets the first bytes and the file's length and returns the length to map, or 0
    // to refuse. Here the file has 300 bytes and its first byte says 200, so 200 are mapped
    // although 5000 were asked for.
    ASSERT_TRUE(adopted.Create("blk", 5000, -1, false,
                               [](const uint8_t *head, size_t length, uint64_t file) -> uint64_t {
                                   return length >= 1 && head[0] <= file ? head[0] : 0;
                               }));
    EXPECT_EQ(adopted.size(), 200u);
    IPCMemory refused;
    EXPECT_FALSE(refused.Create("blk", 64, -1, false, [](const uint8_t *, size_t, uint64_t) -> uint64_t { return 0; }));
}

}  // namespace

namespace {

// A block cut short by its producer: before a read intact() says so, and a
// read that runs into the cut is caught, gives zeros and marks the block.
TEST_F(IPCMemoryTest, ABlockCutShortIsSeenBeforeAReadAndCaughtDuringOne)
{
    // Three pages of 4096 bytes. Cutting the file to one page leaves the mapping in place with
    // nothing behind the other two, and touching those raises SIGBUS.
    const size_t size = 3 * 4096;
    IPCMemory block;
    ASSERT_TRUE(block.Create("blk", size, -1));
    block.watch_for_faults();
    std::memset(block.data(), 7, size);
    EXPECT_TRUE(block.intact());
    EXPECT_FALSE(block.broken());

    ASSERT_EQ(truncate(block.path(), 4096), 0);
    EXPECT_FALSE(block.intact());
    // Filled with 1, so a 0 at the end proves that the copy ran on past the fault and did not stop
    // there. The block's first byte was 7 before and reads 0 afterwards.
    std::vector<unsigned char> copy(size, 1);
    std::memcpy(copy.data(), block.data(), size);
    EXPECT_TRUE(block.broken());
    EXPECT_FALSE(block.intact());
    // The whole block reads as zeros from the fault on.
    EXPECT_EQ(copy[size - 1], 0);
    EXPECT_EQ(block.data()[0], 0);
    block.Close();

    // A block opened again is watched afresh.
    ASSERT_EQ(truncate(dir.file("blk").c_str(), off_t(size)), 0);
    IPCMemory again;
    ASSERT_TRUE(again.Create("blk", size, -1));
    again.watch_for_faults();
    EXPECT_TRUE(again.intact());
    EXPECT_FALSE(again.broken());

    // A block replaced under its name is no longer the one we read.
    ASSERT_EQ(unlink(dir.file("blk").c_str()), 0);
    // The mapping itself outlives the unlink, so intact() has to look at what the name leads to
    // now and not only at the mapped file's length.
    EXPECT_FALSE(again.intact());
}

}  // namespace
