/*
 * Plays both ends of the jitter bridge in one process: a producer creates the shared control and
 * channel blocks and writes sizes and cells, and a medium opens a channel by index or name and
 * reads them. The folder and semaphore tag are set before any block is made, because block names
 * are looked up through that process-wide setting. Refused opens are judged by the captured log,
 * without GL. The drawing tests add a GL context and an effect registry, so that a matrix is
 * uploaded, converted and read back as pixels.
 */
#include "media/kro_mediaclassjitter.h"

#include <GL/glew.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "kro_conversion_probe.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "media/kro_bridgeformat.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_streamtexture.h"
#include "media/kro_texturepool.h"
#include "platform/IPCMemory.h"

namespace {

// The blocks of one test, in its own folder under its own semaphore tag.
struct jitter_bridge_folder {
    jitter_bridge_folder()
    {
        // The process id keeps parallel test processes apart and the counter keeps the fixtures of
        // one process apart: the second folder of process 812 gets the tag kjm812-2.
        static int counter = 0;
        tag = "kjm" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        IPCMemory::set_folder(dir.path(), tag);
    }
    ~jitter_bridge_folder()
    {
        // Named semaphores live in the system and not in the temp folder, so they would outlast
        // the test. They are unlinked before the tag changes below, while the names still match;
        // unlinking one that was never made merely returns an error, which is ignored.
        sem_unlink(IPCMemory::semaphore_name(kro_jitter_bridge_name).c_str());
        for (int k = 0; k < 4; ++k)
            sem_unlink(IPCMemory::semaphore_name(kro_jitter_channel_name(k)).c_str());
        // The setting is static and would otherwise outlive this struct, leaving later tests
        // pointed at its folder.
        IPCMemory::set_folder("/tmp", "");
    }
    kro_test::temp_dir dir{"kro_jitter"};
    std::string tag;
};

// What the external does, in the test's own process: the control block,
// and channel k's size and cells.
struct test_producer {
    test_producer()
    {
        // EXPECT and not ASSERT: the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(control.Create(kro_jitter_bridge_name, kro_jitter_control_size, -1)) << control.error();
        kro_write_jitter_control(control.data());
    }
    // Every call publishes the size, but cells are copied only when given, so a send without them
    // changes the size and leaves the old cells in place. k must be 0 to 3.
    void send(int k, int w, int h, const std::vector<uint8_t> &cells = {})
    {
        kro_write_jitter_entry(control.data(), k, w, h);
        // The block is made on the first send with a fixed size, whatever w and h are, and is
        // reused by later sends. The cells must fit into it; nothing here checks that.
        if (!data[k]) {
            data[k] = std::make_unique<IPCMemory>();
            EXPECT_TRUE(data[k]->Create(kro_jitter_channel_name(k).c_str(), kro_jitter_data_size, -1, true));
        }
        // The lock is tried once without waiting: if the channel is held, the cells are dropped
        // although the new size is already published.
        if (!cells.empty() && data[k]->try_lock()) {
            std::memcpy(data[k]->data(), cells.data(), cells.size());
            data[k]->unlock();
        }
    }
    IPCMemory control;
    std::unique_ptr<IPCMemory> data[4];
};

// The sink is installed after capture has been built and taken out before capture is destroyed, so
// no log call reaches a dead sink.
class JitterBridge : public ::testing::Test {
protected:
    JitterBridge() { previous = kro_set_log_sink(&capture); }
    ~JitterBridge() override { kro_set_log_sink(previous); }
    std::vector<std::string> errors()
    {
        // The list is copied under the sink's mutex, so the caller can read it while other threads
        // still log.
        std::lock_guard<std::mutex> guard(capture.mutex);
        return capture.errors;
    }
    std::vector<std::string> logged()
    {
        std::lock_guard<std::mutex> guard(capture.mutex);
        return capture.logged;
    }
    jitter_bridge_folder folder;
    kro_test::error_capture capture;
    kro_log_sink *previous = nullptr;
};

TEST_F(JitterBridge, OpenErrorsSayWhatToDo)
{
    {
        kro_mediaclassjitter medium;
        // Channels run from 0 to 3. Opening by number and opening by name both end in the same
        // "too high" error.
        EXPECT_FALSE(medium.open_index(4));
        kro_mediaclassjitter named;
        EXPECT_FALSE(named.open("kroventis-jitter-bridge7"));
    }
    {
        // Started before the external: the control file is left for the
        // next start.
        kro_mediaclassjitter medium;
        EXPECT_FALSE(medium.open_index(0));
        EXPECT_TRUE(kro_test::file_exists(folder.dir.file("kroventis-jitter-bridge")));
    }
    // The control block exists from here on, so the next refusal comes from channel 1 having no
    // size and not from a missing producer.
    test_producer producer;
    {
        kro_mediaclassjitter medium;
        EXPECT_FALSE(medium.open_index(1));
    }
    {
        // The external holds the control block for longer than the open's
        // tries.
        producer.send(2, 64, 32);
        // Channel 2 has a valid size, so the held lock is the one thing that can refuse this open.
        ASSERT_TRUE(producer.control.try_lock());
        kro_mediaclassjitter medium;
        EXPECT_FALSE(medium.open_index(2));
        producer.control.unlock();
    }
    // The set's wrong channels are the operator's; the producer's state goes
    // to the log window only.
    const std::vector<std::string> expected{
        "jitter bridge: jitter bridge index is too high",
        "jitter bridge: jitter bridge index is too high",
    };
    EXPECT_EQ(errors(), expected);
    // One record for each failed open, in the order of the blocks above: no producer, no size on
    // channel 1, no lock for channel 2.
    const std::vector<std::string> producer_state{
        "jitter bridge: jitter must be started before kroventis",
        "jitter bridge: jitter must send video data before connect",
        "jitter bridge: connection lost please restart jitter & kro",
    };
    EXPECT_EQ(logged(), producer_state);
    // The open gave back what it took.
    EXPECT_EQ(producer.control.count(), 1);
}

TEST_F(JitterBridge, SizesOutOfRangeAreRefused)
{
    test_producer producer;
    // 1024 columns are too wide even with 10 rows; zero and negative sides are refused as well.
    // The last size has 10,000,000,000 cells, more than a 32-bit int holds, so the check must not
    // rest on a product that wraps.
    for (const auto &size : std::vector<std::pair<int, int>>{{1024, 10}, {10, 0}, {-5, 10}, {100000, 100000}}) {
        producer.send(0, size.first, size.second);
        kro_mediaclassjitter medium;
        EXPECT_FALSE(medium.open_index(0)) << size.first << " x " << size.second;
    }
    // A size out of range is reported just like a channel that has sent nothing, once per open.
    EXPECT_EQ(logged().size(), 4u);
    for (const std::string &e : logged())
        EXPECT_EQ(e, "jitter bridge: jitter must send video data before connect");
}

TEST(JitterBridgeKind, ClaimsTheFourChannelNames)
{
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(kro_media_kind_for_name(kro_jitter_channel_name(k)), &kro_mediaclassjitter_kind);
    // A digit from 0 to 3 is required: 4 is past the last channel, and the bare name belongs to
    // the control block.
    EXPECT_EQ(kro_media_kind_for_name("kroventis-jitter-bridge4"), nullptr);
    EXPECT_EQ(kro_media_kind_for_name("kroventis-jitter-bridge"), nullptr);
    EXPECT_EQ(kro_media_kind_of(kro_kind_jitter), &kro_mediaclassjitter_kind);
}

class GlJitterBridge : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        // The base class makes the GL context, which the placeholder textures need.
        with_gl_context<widget_test>::SetUp();
        reset_canvas_state();
        texture_pool().create_placeholders();
        previous = kro_set_log_sink(&capture);
        const std::string shipped = resource_path("./effects/sys_jitter.fxpack");
        // The registry is built on a private folder holding this one effect. If the copy fails,
        // SetUp stops with registry still null, which TearDown's reset accepts.
        ASSERT_EQ(kro_test::run_shell("cp '" + shipped + "' '" + effects.file("") + "'"), 0);
        registry = std::make_unique<kro_effectregistry>(effects.file(""));
    }
    void TearDown() override
    {
        // GL objects are released while the context is still there; the base TearDown comes last.
        registry.reset();
        kro_set_log_sink(previous);
        fbo_reset_bind_stack();
        texture_pool().purge_free_textures();
        with_gl_context<widget_test>::TearDown();
    }
    // The picture of the medium through its conversion, after one upload.
    std::vector<uint8_t> drawn(kro_cached_media &medium)
    {
        unsigned texture = 0;
        medium.upload_frame(texture, nullptr, 0);
        return drawn_through_conversion(*registry, medium, int(texture));
    }
    jitter_bridge_folder folder;
    kro_test::temp_dir effects{"kro_jitter_fx"};
    std::unique_ptr<kro_effectregistry> registry;
    kro_test::error_capture capture;
    kro_log_sink *previous = nullptr;
};

// A matrix whose top rows are one colour and bottom rows another, cells in
// plane order A, R, G, B.
std::vector<uint8_t> two_colour_matrix(int w, int h, const uint8_t top[3], const uint8_t bottom[3])
{
    std::vector<uint8_t> cells(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The split is h / 2 rounded down: with 16 rows, 0 to 7 are top and 8 to 15 bottom; an
            // odd height gives the extra row to the bottom.
            const uint8_t *c = y < h / 2 ? top : bottom;
            uint8_t *cell = cells.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
            cell[0] = 255;
            cell[1] = c[0];
            cell[2] = c[1];
            cell[3] = c[2];
        }
    return cells;
}

TEST_F(GlJitterBridge, ChannelShowsTheMatrixColoursUprightAndFollowsThem)
{
    test_producer producer;
    const int w = 33, h = 16;
    const uint8_t red[3] = {220, 20, 30}, blue[3] = {10, 40, 230}, green[3] = {30, 200, 60};
    producer.send(1, w, h, two_colour_matrix(w, h, red, blue));
    kro_mediaclassjitter medium;
    ASSERT_TRUE(medium.open("kroventis-jitter-bridge1"));
    EXPECT_EQ(medium.conversion_shader_name(), "sys_jitter");
    EXPECT_EQ(medium.get_width(), w);
    EXPECT_EQ(medium.get_height(), h);
    // Alpha is left out of the comparison. With w = 33, pixel (16, 15) starts at byte (15 * 33 +
    // 16) * 4 = 2044.
    const auto pixel = [&](const std::vector<uint8_t> &rgba, int x, int y) {
        const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 4;
        return std::vector<int>{rgba[at], rgba[at + 1], rgba[at + 2]};
    };
    std::vector<uint8_t> shown;
    for (int i = 0; i < 3; ++i)  // the first upload may only stage the frame
        shown = drawn(medium);
    // Row 0 of the matrix is the top of the picture (GL's last row).
    EXPECT_EQ(pixel(shown, w / 2, h - 1), (std::vector<int>{220, 20, 30}));
    EXPECT_EQ(pixel(shown, w / 2, 0), (std::vector<int>{10, 40, 230}));

    producer.send(1, w, h, two_colour_matrix(w, h, green, green));
    for (int i = 0; i < 3; ++i)
        shown = drawn(medium);
    EXPECT_EQ(pixel(shown, 3, 3), (std::vector<int>{30, 200, 60}));

    // A frame the writer holds is skipped: the last one stays.
    ASSERT_TRUE(producer.data[1]->try_lock());
    // The red cells are written while the lock stays taken, so an upload that ignored the lock
    // would turn the picture from green to red.
    std::memcpy(producer.data[1]->data(), two_colour_matrix(w, h, red, red).data(), size_t(w) * h * 4);
    for (int i = 0; i < 3; ++i)
        shown = drawn(medium);
    EXPECT_EQ(pixel(shown, 3, 3), (std::vector<int>{30, 200, 60}));
    producer.data[1]->unlock();
    // A skipped upload must not unlock what it did not lock, which would raise the count above 1.
    EXPECT_LE(producer.data[1]->count(), 1);
}

TEST_F(GlJitterBridge, RegistryOpensTheConfiguredChannelsIntoTheLiveList)
{
    test_producer producer;
    // Four rows of 4-byte cells make 16 bytes a column: channel 3 is 11 wide and gets 176 bytes.
    for (int k = 0; k < 4; ++k)
        producer.send(k, 8 + k, 4, std::vector<uint8_t>(size_t(8 + k) * 16, 0x80));
    producer.send(2, kro_jitter_rejected_width, kro_jitter_rejected_height);  // a rejected matrix: still a size
    singleton_ref<kro_config> cfg;
    cfg->set_bool("/media/live/", "open", false);
    // One more than there are channels: four open, and the fifth gives the single error expected
    // at the end.
    cfg->set_int("/media/jitter_bridges/", "open", 5);
    {
        // The channels are opened while the cache is constructed, so the producer's blocks and the
        // settings must be ready first.
        kro_globalmediacache media;
        for (int k = 0; k < 4; ++k) {
            std::string name = kro_jitter_channel_name(k);
            EXPECT_NE(media.live_list.Index(wxString(name)), wxNOT_FOUND) << name;
            kro_cached_media *medium = media.get_media(name, false, false);
            ASSERT_NE(medium, nullptr) << name;
            EXPECT_EQ(medium->kind(), kro_kind_jitter);
        }
        std::string rejected = "kroventis-jitter-bridge2";
        // Channel 2 was first announced 10 wide; 555 shows that the size sent last is the one
        // taken.
        EXPECT_EQ(media.get_media(rejected, false, false)->get_width(), 555);
    }
    // The config is shared by the whole process, so the switches are set back for later tests.
    cfg->set_int("/media/jitter_bridges/", "open", 0);
    cfg->set_bool("/media/live/", "open", true);
    std::lock_guard<std::mutex> guard(capture.mutex);
    EXPECT_EQ(capture.errors, std::vector<std::string>{"jitter bridge: jitter bridge index is too high"});
}

}  // namespace
