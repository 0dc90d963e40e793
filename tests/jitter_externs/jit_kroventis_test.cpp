/*
 * Sends matrices through the loaded Jitter plug-in and reads the result back from shared memory,
 * as a reader in another process would. Each test makes plug-in objects through the fake host,
 * sends them frames and then opens the control block and a channel's data block by name to compare
 * entries and pixels. Plug-in and test share only the block folder and the block and semaphore
 * names, so the folder has to be set for both before the first object is made. Cleanup after each
 * test removes the blocks and semaphores, so that no test sees another's frames.
 */
#include "jit_kroventis.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_fakejitterhost.h"
#include "kro_test_support.h"
#include "media/kro_bridgeformat.h"
#include "platform/IPCMemory.h"

namespace {

// The plug-in, loaded once into the fake host. It compiles its own copy of
// IPCMemory, so the test's folder reaches it through the environment.
class JitKroventis : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder outlives this function and stays in place for all tests of the
        // suite.
        static kro_test::temp_dir blocks{"kro_jit"};
        folder = blocks.path();
        // Set before the load below, so the value is there however early the plug-in looks for it.
        setenv("KROVENTIS_TEST_IPC_FOLDER", folder.c_str(), 1);
        // The tag is the last part of the path: "/tmp/kro_jitX1" gives "kro_jitX1". Without a
        // slash, npos + 1 wraps to 0 and the whole string is taken.
        const std::string tag = folder.substr(folder.find_last_of('/') + 1);
        IPCMemory::set_folder(folder, tag);
        ASSERT_EQ(kro_fakehost::load(KRO_BINARY_DIR "/lib/jit.kroventis.so"), "");
    }
    void TearDown() override
    {
        // The objects go first, while their blocks and semaphores still have names. Unlinking a
        // channel that was not opened merely fails, and the result is ignored.
        for (void *object : objects)
            kro_fakehost::free_object(object);
        sem_unlink(IPCMemory::semaphore_name(kro_jitter_bridge_name).c_str());
        for (int k = 0; k < 4; ++k) {
            sem_unlink(IPCMemory::semaphore_name(kro_jitter_channel_name(k)).c_str());
            unlink((folder + "/" + kro_jitter_channel_name(k)).c_str());
        }
        unlink((folder + "/" + kro_jitter_bridge_name).c_str());
    }
    void *make(const std::vector<std::string> &arguments)
    {
        // The fixture owns the object and frees it in TearDown, so tests must not free it. EXPECT
        // is used because ASSERT cannot leave a function that returns a value.
        void *object = kro_fakehost::new_object(arguments);
        EXPECT_NE(object, nullptr);
        objects.push_back(object);
        return object;
    }
    // What a reader sees: the control block and channel k's data block.
    kro_jitter_entry entry(int k)
    {
        // Opened anew on each call, so the entry shows the block as it is now.
        IPCMemory control(kro_jitter_bridge_name, kro_jitter_control_size, -1);
        return kro_read_jitter_entry(control.data(), k);
    }
    std::vector<uint8_t> data(int k, size_t length)
    {
        IPCMemory block(kro_jitter_channel_name(k).c_str(), kro_jitter_data_size, -1);
        return std::vector<uint8_t>(block.data(), block.data() + length);
    }

    static std::string folder;
    std::vector<void *> objects;
};
std::string JitKroventis::folder;

TEST_F(JitKroventis, IndexArgumentIsClippedToTheFourChannels)
{
    const struct {
        const char *given;
        long index;
    } cases[] = {{"7", 3}, {"-1", 0}, {"2", 2}};
    // "7" lies above the last channel and becomes 3, "-1" becomes 0, and "2" passes unchanged.
    for (const auto &c : cases)
        EXPECT_EQ(kro_fakehost::attribute_long(make({"@index", c.given}), "index"), c.index) << c.given;
    EXPECT_EQ(kro_fakehost::attribute_long(make({}), "index"), 0);
    void *object = make({});
    // The limit also holds for a later change of the attribute, not just for the creation
    // argument.
    kro_fakehost::set_attribute_long(object, "index", 12);
    EXPECT_EQ(kro_fakehost::attribute_long(object, "index"), 3);
}

TEST_F(JitKroventis, CreationWritesTheTableAndDataBlocks)
{
    make({});
    IPCMemory control(kro_jitter_bridge_name, kro_jitter_control_size, -1);
    ASSERT_TRUE(control.ok());
    // The zeros matter: bytes that kro_write_jitter_control leaves alone must be zero in the block
    // too.
    std::vector<uint8_t> golden(kro_jitter_control_size, 0);
    kro_write_jitter_control(golden.data());
    EXPECT_EQ(std::vector<uint8_t>(control.data(), control.data() + kro_jitter_control_size), golden);
    // One object with index 0 is enough to create the data blocks of all four channels at full
    // size.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(kro_test::read_file(folder + "/" + kro_jitter_channel_name(k)).size(), kro_jitter_data_size);
    EXPECT_EQ(control.count(), 1);
}

TEST_F(JitKroventis, RejectedMatricesLeaveTheirMarkAndTheirCode)
{
    void *object = make({"@index", "1"});
    kro_fakehost::matrix good;
    good.width = 16;
    good.height = 8;
    good.fill(1, 2, 3, 4);
    ASSERT_EQ(kro_fakehost::send_matrix(object, &good), 0);

    struct bad {
        const char *name;
        t_jit_err code;
        void (*spoil)(kro_fakehost::matrix &);
    };
    // Each entry spoils one property after fill, so cells keeps its 16 x 8 pixels. The 1024 x 768
    // case therefore has to be refused before any pixel is read.
    const std::vector<bad> cases{
        {"1024 x 768", JIT_ERR_OUT_OF_BOUNDS, [](kro_fakehost::matrix &m) { m.width = 1024, m.height = 768; }},
        {"3 planes", JIT_ERR_MISMATCH_PLANE, [](kro_fakehost::matrix &m) { m.planes = 3; }},
        {"float32", JIT_ERR_MISMATCH_TYPE, [](kro_fakehost::matrix &m) { m.type = "float32"; }},
        {"3 dimensions", JIT_ERR_MISMATCH_DIM, [](kro_fakehost::matrix &m) { m.dimcount = 3; }},
        {"no data", JIT_ERR_INVALID_INPUT, [](kro_fakehost::matrix &m) { m.no_data = true; }},
    };
    for (const bad &c : cases) {
        kro_fakehost::matrix m;
        m.width = 16;
        m.height = 8;
        m.fill(9, 9, 9, 9);
        c.spoil(m);
        EXPECT_EQ(kro_fakehost::send_matrix(object, &m), c.code) << c.name;
        EXPECT_EQ(entry(1).width, 555) << c.name;
        EXPECT_EQ(entry(1).height, 666) << c.name;
        EXPECT_EQ(m.lock_state, 0) << c.name;  // the matrix's lock is restored
        // The reader keeps the last accepted frame.
        EXPECT_EQ(data(1, 4), (std::vector<uint8_t>{1, 2, 3, 4})) << c.name;
    }
    EXPECT_EQ(kro_fakehost::send_matrix(object, nullptr), JIT_ERR_INVALID_PTR);
}

TEST_F(JitKroventis, PaddedRowsAreCopiedDenselyAndTheLastWriterWins)
{
    void *first = make({"@index", "2"});
    void *second = make({"@index", "2"});
    kro_fakehost::matrix m;
    m.width = 640;
    m.height = 480;
    // 2560 bytes of pixels and 64 of padding make a stride of 2624. Row 1 starts with 3, so dense
    // byte 2560 must be 3; a copy that took the padding along would put 0 there.
    m.row_stride = 640 * 4 + 64;
    m.fill(0, 0, 0, 0);
    for (long y = 0; y < m.height; ++y)
        for (long x = 0; x < m.width * 4; ++x)
            m.cells[size_t(y * m.row_stride + x)] = uint8_t(x + 3 * y);
    ASSERT_EQ(kro_fakehost::send_matrix(first, &m), 0);
    EXPECT_EQ(entry(2).width, 640);
    EXPECT_EQ(entry(2).height, 480);
    std::vector<uint8_t> dense(size_t(640) * 480 * 4);
    for (size_t y = 0; y < 480; ++y)
        for (size_t x = 0; x < 640 * 4; ++x)
            dense[y * 640 * 4 + x] = uint8_t(x + 3 * y);
    EXPECT_EQ(data(2, dense.size()), dense);

    kro_fakehost::matrix last;
    // 1023 is the largest side accepted here, next to the refused 1024. The frame fills 1023 *
    // 1023 * 4 = 4186116 bytes.
    last.width = 1023;
    last.height = 1023;
    last.fill(200, 100, 50, 25);
    ASSERT_EQ(kro_fakehost::send_matrix(second, &last), 0);
    EXPECT_EQ(entry(2).width, 1023);
    EXPECT_EQ(data(2, size_t(1023) * 1023 * 4), last.cells);
}

TEST_F(JitKroventis, AnObjectMadeWhileTheReaderHoldsTheControlBlockOpensItsChannelLater)
{
    IPCMemory reader(kro_jitter_bridge_name, kro_jitter_control_size, -1);
    // Taken before the object exists, so its creation cannot get the control block.
    ASSERT_TRUE(reader.try_lock());
    void *object = make({"@index", "3"});
    EXPECT_FALSE(kro_test::file_exists(folder + "/" + kro_jitter_channel_name(3)));
    kro_fakehost::matrix m;
    m.width = 4;
    m.height = 4;
    m.fill(7, 7, 7, 7);
    EXPECT_EQ(kro_fakehost::send_matrix(object, &m), JIT_ERR_GENERIC);
    reader.unlock();
    // The same frame now succeeds: sending repeats the opening that failed at creation.
    ASSERT_EQ(kro_fakehost::send_matrix(object, &m), 0);
    EXPECT_EQ(entry(3).name, "kroventis-jitter-bridge3");
    EXPECT_EQ(data(3, 64), m.cells);
    EXPECT_EQ(reader.count(), 1);
}

TEST_F(JitKroventis, SemaphoresStayLocksOverManyFramesOfBothSides)
{
    void *object = make({"@index", "0"});
    kro_fakehost::matrix m;
    m.width = 64;
    m.height = 32;
    m.fill(1, 2, 3, 4);
    ASSERT_EQ(kro_fakehost::send_matrix(object, &m), 0);
    IPCMemory control(kro_jitter_bridge_name, kro_jitter_control_size, -1);
    // Opened after the first frame, when the channel's block is sure to exist.
    IPCMemory block(kro_jitter_channel_name(0).c_str(), 64 * 32 * 4, -1);
    std::atomic<int> highest{0};
    std::thread reader([&] {
        for (int frame = 0; frame < 1000; ++frame) {
            if (block.try_lock())
                block.unlock();
            if (frame % 100 == 0 && control.try_lock(10, 1))
                control.unlock();
            highest = std::max({highest.load(), block.count(), control.count()});
        }
    });
    for (int frame = 0; frame < 1000; ++frame) {
        const t_jit_err result = kro_fakehost::send_matrix(object, &m);
        // JIT_ERR_GENERIC is allowed because the reader may hold a lock at that moment; the frame
        // is then dropped.
        EXPECT_TRUE(result == 0 || result == JIT_ERR_GENERIC);
        highest = std::max({highest.load(), block.count(), control.count()});
    }
    reader.join();
    // A count of 2 would mean one unlock too many, and both sides could then enter at once.
    EXPECT_LE(highest.load(), 1);
    EXPECT_EQ(block.count(), 1);
    EXPECT_EQ(control.count(), 1);
}

}  // namespace
