/*
 * Runs the video bridge against frames that another process writes into a named shared block, and
 * reads the resulting GL texture back. The producer is a forked child: it gets one seed byte per
 * frame on a pipe and answers on a second pipe once the frame is in the block, so a test knows
 * without sleeping when it can look. Producer and bridge find each other by the block name, type
 * plus index, and agree on the sizes through the header in front of the pixels. The remaining
 * tests cover blocks that the bridge makes itself, finds left over or refuses, and the way
 * descriptions are opened through the media registry.
 */
#include "media/kro_videobridge.h"

#include <GL/glew.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_streamtexture.h"
#include "media/kro_texturepool.h"
#include "platform/IPCMemory.h"

namespace {

// Builds the XML that a bridge opens. Type and index together name the shared block, so "cam" and
// 2 lead to "cam2". The type is inserted without escaping and must hold no XML special characters.
std::string description(const std::string &type, int index, int channels, int w, int h)
{
    return "<KroventisBridge><Bridge type=\"" + type + "\" name=\"test\" index=\"" + std::to_string(index) +
           "\" channels=\"" + std::to_string(channels) + "\" sizeX=\"" + std::to_string(w) + "\" sizeY=\"" +
           std::to_string(h) + "\"/></KroventisBridge>";
}

// Pixels whose bytes differ along the row and between rows.
std::vector<uint8_t> frame_bytes(int w, int h, int channels, uint8_t seed)
{
    std::vector<uint8_t> bytes(size_t(w) * size_t(h) * size_t(channels));
    // The row term is needed: a row of 640 pixels with 4 channels has 2560 bytes, and 2560 * 13 =
    // 33280 is a multiple of 256, so without it every row would be the same and a shifted picture
    // would pass.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 13 + seed + i / (size_t(w) * size_t(channels)));
    return bytes;
}

// Another program on the machine: it makes the block with its header and
// writes one frame per line it reads on its pipe (the line's first byte
// is the frame's seed); end of the pipe ends it.
class producer_process {
public:
    producer_process(const std::string &block, int channels, int w, int h)
    {
        int to_child[2], from_child[2];
        EXPECT_EQ(pipe(to_child), 0);
        EXPECT_EQ(pipe(from_child), 0);
        child = fork();
        // The child leaves through _exit, so it neither runs the exit handlers inherited from the
        // test program nor flushes its copied output buffers.
        if (child == 0) {
            // The child must give up its copy of the writing end. While it held one, read would
            // never report the end of the pipe and stop would wait forever.
            close(to_child[1]);
            close(from_child[0]);
            IPCMemory memory;
            const uint64_t total = kro_bridge_header_size + uint64_t(w) * uint64_t(h) * uint64_t(channels);
            if (!memory.Create(block.c_str(), total, -1))
                _exit(3);
            // The header is written only into a block this process has made; a block that was
            // there already keeps its own.
            if (!memory.existed())
                kro_write_bridge_header(memory.data(), block, channels, w, h);
            char seed = 0;
            while (read(to_child[0], &seed, 1) == 1) {
                const std::vector<uint8_t> bytes = frame_bytes(w, h, channels, uint8_t(seed));
                // The lock is held for the whole copy, so a reader that takes the same lock never
                // gets half a frame.
                while (!memory.try_lock())
                    usleep(200);
                std::memcpy(memory.data() + kro_bridge_header_size, bytes.data(), bytes.size());
                memory.unlock();
                // The answer goes out after the unlock, so the test can read the block as soon as
                // write_frame returns.
                if (write(from_child[1], &seed, 1) != 1)
                    break;
            }
            _exit(0);
        }
        // With the child's ends closed here, a child that dies makes the read in write_frame
        // return 0 and fail the assertion instead of blocking.
        close(to_child[0]);
        close(from_child[1]);
        commands = to_child[1];
        replies = from_child[0];
    }
    ~producer_process() { stop(); }
    // Writes a frame and waits until it is in the block.
    void write_frame(uint8_t seed)
    {
        const char c = char(seed);
        ASSERT_EQ(write(commands, &c, 1), 1);
        char got = 0;
        ASSERT_EQ(read(replies, &got, 1), 1);
    }
    // Closing the command pipe has to come before waitpid, as it is what ends the child's loop.
    // The wait status is kept and child set to 0, so the later call from the destructor only
    // returns the stored value. A child that could not make its block ends with code 3 and gives a
    // nonzero status.
    int stop()
    {
        if (child <= 0)
            return status;
        close(commands);
        close(replies);
        waitpid(child, &status, 0);
        child = 0;
        return status;
    }

private:
    pid_t child = 0;
    int commands = -1, replies = -1, status = 0;
};

class GlVideoBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl.make_current();
        texture_pool().create_placeholders();
        static int counter = 0;
        // Semaphore names are shared by the whole machine, unlike the files in the temporary
        // folder, so the tag carries the process id and a counter to keep test runs and tests
        // apart. It is set before a producer is forked, which inherits it.
        tag = "kvb" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        IPCMemory::set_folder(blocks.path(), tag);
        previous = kro_set_log_sink(&capture);
    }
    void TearDown() override
    {
        // Named semaphores outlast the process until they are unlinked. Their names are formed
        // with the folder settings in force, so this has to run before set_folder changes them. A
        // test that uses a new block name has to add it here.
        for (const char *name : {"cam2", "odd0", "old1", "foreign3"})
            sem_unlink(IPCMemory::semaphore_name(name).c_str());
        IPCMemory::set_folder("/tmp", "");
        // The sink is put back before the capture member is destroyed, so that later log output
        // does not reach a dead object.
        kro_set_log_sink(previous);
        texture_pool().purge_free_textures();
    }
    std::string describe(const std::string &type, int index, int channels, int w, int h)
    {
        const std::string path = dir.file(type + ".krobridge");
        kro_test::write_file(path, description(type, index, channels, w, h));
        return path;
    }
    // The texture's bytes after enough uploads for the frame to pass the
    // stream's staging and buffers.
    std::vector<uint8_t> shown(kro_videobridge &bridge)
    {
        unsigned texture = 0;
        for (int i = 0; i < 3; ++i)
            bridge.upload_frame(texture, nullptr, 0);
        const int channels = bridge.header().channels;
        std::vector<uint8_t> bytes(size_t(bridge.get_width()) * size_t(bridge.get_height()) * size_t(channels));
        GLint alignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        // Rows have to be packed without padding. The picture 33 pixels wide with 3 channels has
        // 99 bytes a row; at an alignment of 4 GL would step by 100 and write past the end of the
        // vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, channels == 4 ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE, bytes.data());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        return bytes;
    }

    kro_test::gl_context gl;
    kro_test::temp_dir dir{"kro_bridge"};
    kro_test::temp_dir blocks{"kro_bridge_blocks"};
    std::string tag;
    kro_test::error_capture capture;
    kro_log_sink *previous = nullptr;
};

TEST_F(GlVideoBridge, ProducerFramesReachTheTextureAndFollowChanges)
{
    struct shape {
        const char *type;
        int index, channels, w, h;
    };
    // The second shape has 3 channels and an odd width, so its rows of 99 bytes would show a wrong
    // row alignment that the first one hides.
    for (const shape &s : {shape{"cam", 2, 4, 640, 480}, shape{"odd", 0, 3, 33, 9}}) {
        SCOPED_TRACE(s.type);
        const std::string block = std::string(s.type) + std::to_string(s.index);
        // The producer comes first, so it makes the block and the bridge joins one that already
        // has a header and a frame.
        producer_process producer(block, s.channels, s.w, s.h);
        producer.write_frame(1);
        kro_videobridge bridge;
        ASSERT_TRUE(bridge.open(describe(s.type, s.index, s.channels, s.w, s.h))) << bridge.error_text;
        EXPECT_EQ(bridge.kind(), kro_kind_videobridge);
        EXPECT_EQ(bridge.conversion_shader_name(), "0-No-Effect");
        EXPECT_EQ(bridge.get_width(), s.w);
        EXPECT_EQ(bridge.get_height(), s.h);
        EXPECT_EQ(bridge.block()->size(), 120 + uint64_t(s.w) * uint64_t(s.h) * uint64_t(s.channels));
        EXPECT_EQ(shown(bridge), frame_bytes(s.w, s.h, s.channels, 1));
        // The second frame is written while the bridge is open and must show up without opening it
        // again.
        producer.write_frame(77);
        EXPECT_EQ(shown(bridge), frame_bytes(s.w, s.h, s.channels, 77));
        EXPECT_EQ(producer.stop(), 0);
        // Once the producer has ended, no more than the bridge's own attachment may be counted.
        EXPECT_LE(bridge.block()->count(), 1);
    }
    EXPECT_TRUE(capture.errors.empty());
}

TEST_F(GlVideoBridge, TheProgramMakesAMissingBlockWithItsHeader)
{
    kro_videobridge bridge;
    ASSERT_TRUE(bridge.open(describe("cam", 2, 4, 640, 480))) << bridge.error_text;
    const std::string bytes = kro_test::read_file(blocks.file("cam2"));
    // 640 * 480 * 4 pixel bytes and the header of 120 make 1228920.
    ASSERT_EQ(bytes.size(), 1228920u);
    std::vector<uint8_t> golden(120);
    kro_write_bridge_header(golden.data(), "cam2", 4, 640, 480);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 120), golden);
    EXPECT_EQ(bridge.block()->count(), 1);
    EXPECT_EQ(bridge.stream_texture()->channels(), 4);
}

TEST_F(GlVideoBridge, ABlockLeftByAnEarlierRunKeepsItsOwnSizes)
{
    {
        // The producer ends with this scope, but its block stays behind with 40 x 20 pixels of 3
        // channels.
        producer_process producer("old1", 3, 40, 20);
        producer.write_frame(5);
    }
    kro_videobridge bridge;
    // The description asks for 640 x 480 with 4 channels; the header found in the block wins, so
    // the size stays 120 + 2400 bytes.
    ASSERT_TRUE(bridge.open(describe("old", 1, 4, 640, 480))) << bridge.error_text;
    EXPECT_EQ(bridge.get_width(), 40);
    EXPECT_EQ(bridge.get_height(), 20);
    EXPECT_EQ(bridge.block()->size(), 120u + 40 * 20 * 3);
    EXPECT_EQ(shown(bridge), frame_bytes(40, 20, 3, 5));
}

TEST_F(GlVideoBridge, BlocksThatAreNotABridgesAreRefused)
{
    // An unrelated program's file of the right name, and one whose header
    // claims more than the file holds.
    const std::string foreign = blocks.file("foreign3");
    kro_test::write_file(foreign, std::string(2000, 'z'));
    kro_videobridge bridge;
    EXPECT_FALSE(bridge.open(describe("foreign", 3, 4, 10, 10)));
    EXPECT_EQ(bridge.error_text, "cannot create ipc");
    // A refused file must come out unchanged, since it may belong to another program.
    EXPECT_EQ(kro_test::read_file(foreign), std::string(2000, 'z'));

    std::vector<uint8_t> header(120);
    kro_write_bridge_header(header.data(), "foreign3", 4, 100, 100);
    // The 500 bytes behind the header would be enough for the 10 x 10 x 4 = 400 described, but the
    // header claims 100 * 100 * 4 = 40000, and that is what gets the block refused.
    kro_test::write_file(foreign, std::string(header.begin(), header.end()) + std::string(500, 'q'));
    kro_videobridge claims_more;
    EXPECT_FALSE(claims_more.open(describe("foreign", 3, 4, 10, 10)));
    EXPECT_EQ(claims_more.error_text, "cannot create ipc");

    kro_videobridge unreadable;
    EXPECT_FALSE(unreadable.open(dir.file("missing.krobridge")));
    // A description that cannot be read leaves the text empty, which tells it apart from a block
    // that was refused.
    EXPECT_EQ(unreadable.error_text, "");
}

TEST_F(GlVideoBridge, TheRegistryOpensDescriptionsAsBridges)
{
    singleton_ref<kro_config> cfg;
    cfg->set_bool("/media/live/", "open", false);
    {
        kro_globalmediacache media;
        std::string path = describe("cam", 2, 4, 64, 48);
        kro_cached_media *medium = media.get_media(path, false, false);
        ASSERT_NE(medium, nullptr);
        EXPECT_EQ(medium->kind(), kro_kind_videobridge);
        std::string bad = dir.file("bad.krobridge");
        // The entry lacks sizeY, so the registry returns null and logs one error with the path and
        // the reason.
        kro_test::write_file(bad, "<KroventisBridge><Bridge type=\"cam\" sizeX=\"64\"/></KroventisBridge>");
        EXPECT_EQ(media.get_media(bad, false, false), nullptr);
    }
    cfg->set_bool("/media/live/", "open", true);
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_EQ(capture.errors[0], "not opening " + dir.file("bad.krobridge") + " -- No sizes, no type or typename too long");
}

}  // namespace
