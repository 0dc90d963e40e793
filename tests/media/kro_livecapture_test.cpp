/*
 * Checks kro_livecapture against a fake device that is put behind the capture backend, first
 * without graphics and then with frames drawn through the conversion effect. A test queues frames
 * in fake_device; the capture thread, started when a user is announced, waits on the device,
 * fetches and converts them, or the test calls poll_frame itself. Opening hands the device over to
 * the medium, so the fixtures keep only a raw pointer to it. That pointer is good for as long as
 * the medium lives, and the queue and fault flags behind it are shared with the thread under the
 * device's lock.
 */
#include "media/kro_livecapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_platformutils.h"
#include "effects/kro_effectregistry.h"
#include "kro_conversion_probe.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "platform/kro_videocapture.h"

namespace {

// One frame as a device delivers it.
struct fake_frame {
    std::string fourcc;
    std::string bytes;
};

// YUYV bytes of one colour (BT.601, limited range).
std::string yuyv_frame(int w, int h, int r, int g, int b)
{
    // The added 0.5 makes the cut to int round to nearest. For the colour 200, 40, 90 used below
    // this gives y 96, u 126 and v 195.
    const int y = int(16 + 0.257 * r + 0.504 * g + 0.098 * b + 0.5);
    const int u = int(128 - 0.148 * r - 0.291 * g + 0.439 * b + 0.5);
    const int v = int(128 + 0.439 * r - 0.368 * g - 0.071 * b + 0.5);
    std::string frame;
    // Four bytes describe two pixels that share u and v, hence half as many rounds as pixels: 16
    // by 8 gives 64 groups, or 256 bytes.
    for (int i = 0; i < w * h / 2; ++i)
        frame += {char(y), char(u), char(y), char(v)};
    return frame;
}

// A device behind the capture layer: frames the test queues, a rate, and
// faults on request.
class fake_device : public kro_videocapture {
public:
    int width() const override { return w; }
    int height() const override { return h; }
    void data_rate(int &ms, int &fps) override
    {
        ms = ms_per_frame;
        fps = fps_fixed;
    }
    bool set_standard(int s, std::string &) override
    {
        standard = s;
        return true;
    }
    // Returns 1 when fetch should be called and 0 after a timeout. A lost device also answers 1 at
    // once, because the error itself is delivered by fetch.
    int wait(int timeout_ms) override
    {
        std::unique_lock<std::mutex> guard(lock);
        ++waits;
        if (gone)
            return 1;
        if (stalled || queue.empty()) {
            // The lock is given up before the sleep, so the test can push frames or set a fault
            // while the thread waits.
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return 0;
        }
        return 1;
    }
    // Returns 1 with a frame, 0 when none is waiting and a negative errno on failure. The queued
    // count includes the frame being handed out.
    int fetch(int &queued) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (gone) {
            failed_call = "VIDIOC_DQBUF";
            return -ENODEV;
        }
        if (queue.empty())
            return 0;
        queued = int(queue.size());
        // convert reads this copy later without the lock, so fetch and convert have to be called
        // from the same thread.
        held = queue.front();
        queue.pop_front();
        ++fetched;
        return 1;
    }
    bool convert(uint8_t *argb, std::string &why) override
    {
        return converter.convert(held.fourcc, reinterpret_cast<const uint8_t *>(held.bytes.data()), held.bytes.size(),
                                 w, h, argb, why);
    }
    int release() override { return 0; }

    void push(const fake_frame &frame)
    {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(frame);
    }

    int w = 16, h = 8;
    int ms_per_frame = 40, fps_fixed = 0;
    int standard = -1;
    std::mutex lock;
    std::deque<fake_frame> queue;
    fake_frame held;
    // Atomic because tests read them while the capture thread is counting.
    std::atomic<int> fetched{0}, waits{0};
    // Plain flags: set them before the device is opened, or under the lock once the thread runs,
    // since wait and fetch read them there.
    bool stalled = false, gone = false;
    kro_capture_converter converter;
};

class LiveCapture : public ::testing::Test {
protected:
    LiveCapture()
    {
        cfg->set_string("/media/live/", "input_standard", "pal");
        cfg->set_int("/media/live/", "max_frame_queue", 5);
        videocapture_backend().list = [] {
            return std::vector<kro_capture_device>{{"Fake Camera", "/dev/video0", true},
                                                    {"Busy Camera", "/dev/video1", false}};
        };
        // Succeeds once per test: the prepared device is moved out, and a further open finds next
        // empty and fails like an unknown name.
        videocapture_backend().open = [this](const std::string &name, std::string &call,
                                             std::string &why) -> std::unique_ptr<kro_videocapture> {
            if (name != "Fake Camera" || !next) {
                call = "open";
                why = "no such device";
                return nullptr;
            }
            // The pointer is taken before the move, as next is empty afterwards.
            device = next.get();
            return std::move(next);
        };
        previous = kro_set_log_sink(&capture);
    }
    ~LiveCapture() override
    {
        // The open function captures this fixture, so it must not stay installed after the fixture
        // is gone.
        reset_videocapture_backend();
        kro_set_log_sink(previous);
    }
    std::unique_ptr<fake_device> next = std::make_unique<fake_device>();
    fake_device *device = nullptr;
    singleton_ref<kro_config> cfg;
    kro_test::error_capture capture;
    kro_log_sink *previous = nullptr;
};

}  // namespace

TEST_F(LiveCapture, PollIntervalsAndStandards)
{
    // The interval is half the frame time, kept between 10 and 100 ms: 40 gives 20, 250 would give
    // 125 and is cut to 100, 15 is raised to 10. Without a frame time the rate counts, in 16.16
    // fixed point: 25 << 16 is 25 frames a second, so 40 ms and again 20.
    const struct {
        int ms, fps, interval;
    } intervals[] = {{40, 0, 20}, {250, 0, 100}, {15, 0, 10}, {0, 0, 10}, {0, 25 << 16, 20}, {0, 1 << 16, 100}};
    for (const auto &c : intervals)
        EXPECT_EQ(kro_livecapture::poll_interval_for(c.ms, c.fps), c.interval) << c.ms << " " << c.fps;
    // Only the exact lower-case words are known; other text, "NTSC" included, gives 0.
    const struct {
        const char *text;
        int standard;
    } standards[] = {{"pal", 1}, {"secam", 2}, {"ntsc", 3}, {"NTSC", 0}, {"", 0}};
    for (const auto &c : standards)
        EXPECT_EQ(kro_livecapture::standard_for(c.text), c.standard) << c.text;
}

TEST_F(LiveCapture, DevicesListedAreTheAvailableOnes)
{
    wxArrayString names;
    EXPECT_TRUE(kro_livecapture::list_devices(names));
    // The backend lists two devices, but the busy one is marked as not available and is left out.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "Fake Camera");
}

TEST_F(LiveCapture, TheBridgeDeviceShowsTheVirtualOutputWithoutAThread)
{
    kro_livecapture::virtual_output_texture = [] { return 4242u; };
    kro_livecapture bridge;
    // The fixture's backend refuses this name, so success means that the bridge does not go
    // through it.
    ASSERT_TRUE(bridge.open("Kroventis_01"));
    EXPECT_EQ(bridge.get_width(), 640);
    EXPECT_EQ(bridge.get_height(), 480);
    EXPECT_EQ(bridge.frame_count, 50u);
    EXPECT_FLOAT_EQ(bridge.frame_period, 40.0f);
    EXPECT_FALSE(bridge.thread_running());
    EXPECT_EQ(bridge.conversion_shader_name(), "0-No-Effect");
    // On a real device 0.6 means play, as the next test shows; here it must not start a thread.
    double speed = 0.6;
    bridge.set_speed(nullptr, speed);
    EXPECT_FALSE(bridge.thread_running());
    unsigned texture = 0;
    // The number comes back from the hook, so the picture is the virtual output's own texture and
    // not one made by the medium.
    EXPECT_EQ(bridge.upload_frame(texture, nullptr, 0), 4242u);
    kro_livecapture::virtual_output_texture = nullptr;
}

TEST_F(LiveCapture, SpeedsPlayOrStopAndTheQueueIsCutShort)
{
    next->ms_per_frame = 40;
    cfg->set_string("/media/live/", "input_standard", "NTSC");
    kro_livecapture live;
    ASSERT_TRUE(live.open("Fake Camera")) << live.error_text;
    // The device starts with -1, so 0 also shows that the standard was passed on at all.
    EXPECT_EQ(device->standard, 0);  // the exact text only
    EXPECT_EQ(live.poll_interval(), 20);
    EXPECT_EQ(live.conversion_shader_name(), "sys_jitter");
    EXPECT_TRUE(live.paused());
    // set_speed rewrites its argument: above 0.5 becomes 1.0 and plays, while 0.5 and below
    // becomes 0.0 and pauses.
    const struct {
        double in, out;
        bool paused;
    } speeds[] = {{0.4, 0.0, true}, {0.6, 1.0, false}, {0.5, 0.0, true}, {2.0, 1.0, false}};
    for (const auto &c : speeds) {
        double speed = c.in;
        live.set_speed(nullptr, speed);
        EXPECT_EQ(speed, c.out) << c.in;
        EXPECT_EQ(live.paused(), c.paused) << c.in;
    }
    // The last row left the input playing, so it is the loss of the last user that pauses it here.
    live.users_changed(0);
    EXPECT_TRUE(live.paused());
    // The thread must be out of the way, or it would take frames from the queue that poll_frame is
    // about to read.
    live.stop();

    // Eight frames waiting, five allowed: three are dropped and the fourth shown.
    for (int i = 0; i < 8; ++i)
        device->push({"YUYV", yuyv_frame(16, 8, i * 30, 0, 0)});
    bool got = false;
    // The limit of 5 is set by the fixture. The fetches report 8, 7, 6 and 5 frames waiting; the
    // first three are over the limit and dropped, the fourth is kept, so four stay queued.
    EXPECT_EQ(live.poll_frame(got), 0);
    EXPECT_TRUE(got);
    EXPECT_EQ(device->fetched.load(), 4);
    EXPECT_EQ(device->queue.size(), 4u);
}

TEST_F(LiveCapture, AnUnknownDeviceFailsWithOneLine)
{
    kro_livecapture live;
    EXPECT_FALSE(live.open("Nobody's Camera"));
    ASSERT_EQ(capture.logged.size(), 1u);
    // The line is put together from the device name, the failed call and the reason, the last two
    // filled in by the backend's open function.
    EXPECT_EQ(capture.logged[0], "live input: Nobody's Camera: open: no such device");
}

TEST_F(LiveCapture, ADeviceThatGoesAwayEndsItsThreadWithOneReport)
{
    kro_livecapture live;
    ASSERT_TRUE(live.open("Fake Camera"));
    live.users_changed(1);
    device->push({"YUYV", yuyv_frame(16, 8, 200, 0, 0)});
    // Waits for a fetched frame, so that the device disappears while the thread is working and not
    // before it has started.
    ASSERT_TRUE(kro_test::wait_until([&] {
        std::lock_guard<std::mutex> guard(device->lock);
        return device->fetched >= 1;
    }, 30));
    {
        std::lock_guard<std::mutex> guard(device->lock);
        device->gone = true;
    }
    // Nobody calls stop here: the thread has to end by itself after the failed fetch.
    ASSERT_TRUE(kro_test::wait_until([&] { return !live.thread_running(); }, 30));
    // Leaves time for a second report, so that the count of one below means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(capture.logged.size(), 1u);
    EXPECT_EQ(capture.logged[0], "live input: Fake Camera: VIDIOC_DQBUF: No such device");
}

TEST_F(LiveCapture, StopReturnsWithinAPollIntervalAlsoWhenTheDeviceStalls)
{
    next->ms_per_frame = 250;  // the longest interval: 100 ms
    next->stalled = true;
    auto live = std::make_unique<kro_livecapture>();
    ASSERT_TRUE(live->open("Fake Camera"));
    live->users_changed(1);
    // Makes sure the thread has entered the device's wait; otherwise the stop below might meet a
    // thread that is not yet blocked.
    ASSERT_TRUE(kro_test::wait_until([&] { return device->waits >= 1; }, 30));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the medium has to end its thread first. The device goes with it, so the raw
    // pointer must not be used after this line.
    live.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // One interval of the device's wait, with a generous margin for a busy machine.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// --- pictures through the conversion effect

namespace {

class GlLiveCapture : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        // The base goes first because it makes the GL context that the calls below need.
        with_gl_context<widget_test>::SetUp();
        reset_canvas_state();
        texture_pool().create_placeholders();
        const std::string shipped = resource_path("./effects/sys_jitter.fxpack");
        // The effect is copied to a folder of its own, so the registry made from it finds this one
        // and nothing else.
        ASSERT_EQ(kro_test::run_shell("cp '" + shipped + "' '" + effects.file("") + "'"), 0);
        registry = std::make_unique<kro_effectregistry>(effects.file(""));
        videocapture_backend().open = [this](const std::string &, std::string &,
                                             std::string &) -> std::unique_ptr<kro_videocapture> {
            // A new device for each open, unlike the fixture above, as the test opens one medium
            // per pixel format.
            auto made = std::make_unique<fake_device>();
            device = made.get();
            return made;
        };
    }
    void TearDown() override
    {
        // GL objects are released while the context still exists; the base, which takes it down,
        // comes last.
        registry.reset();
        reset_videocapture_backend();
        fbo_reset_bind_stack();
        texture_pool().purge_free_textures();
        with_gl_context<widget_test>::TearDown();
    }
    // The centre pixel of the medium's picture through its conversion.
    std::vector<int> drawn_centre(kro_livecapture &live)
    {
        const std::vector<uint8_t> rgba = drawn_through_conversion(*registry, live, 0);
        const int w = live.get_width(), h = live.get_height();
        // Four bytes per pixel, row by row: for 16 by 8 this is (4 * 16 + 8) * 4 = 288.
        const size_t at = (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2]};
    }
    kro_test::temp_dir dir{"kro_live_gl"};
    kro_test::temp_dir effects{"kro_live_fx"};
    std::unique_ptr<kro_effectregistry> registry;
    fake_device *device = nullptr;
};

std::string mjpeg_frame(const std::string &folder, int w, int h, int r, int g, int b)
{
    char colour[16];
    // The colour as ffmpeg reads it: 30, 180, 220 becomes 0x1eb4dc.
    std::snprintf(colour, sizeof colour, "0x%02x%02x%02x", r, g, b);
    const std::string path = folder + "/frame.jpg";
    // Needs the ffmpeg program on the path. The best quality setting keeps the coding loss small
    // enough for the narrow colour check below.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + std::string(colour) +
                                ":size=" + std::to_string(w) + "x" + std::to_string(h) +
                                " -frames:v 1 -q:v 1 -pix_fmt yuvj422p -f mjpeg '" + path + "'";
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(kro_test::run_shell(command), 0) << command;
    return kro_test::read_file(path);
}

}  // namespace

TEST_F(GlLiveCapture, YuyvAndMjpegFramesShowTheirColours)
{
    const struct {
        const char *fourcc;
        int r, g, b;
    } cases[] = {{"YUYV", 200, 40, 90}, {"MJPG", 30, 180, 220}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fourcc);
        kro_livecapture live;
        ASSERT_TRUE(live.open("Fake Camera"));
        const std::string bytes = std::string(c.fourcc) == "YUYV" ? yuyv_frame(16, 8, c.r, c.g, c.b)
                                                                  : mjpeg_frame(dir.path(), 16, 8, c.r, c.g, c.b);
        unsigned texture = 0;
        live.upload_frame(texture, nullptr, 0);  // makes the ring the frames go to
        // The frame is queued before a user is announced, so the thread finds it on its first
        // round.
        device->push({c.fourcc, bytes});
        live.users_changed(1);
        ASSERT_TRUE(kro_test::wait_until([&] { return live.frames_pushed() >= 1; }, 30));
        std::vector<int> shown;
        // The first upload may only stage the frame.
        for (int i = 0; i < 3; ++i)
            shown = drawn_centre(live);
        // The margin of 3 covers the rounding to YUV and back and the loss of the JPEG coding.
        EXPECT_NEAR(shown[0], c.r, 3);
        EXPECT_NEAR(shown[1], c.g, 3);
        EXPECT_NEAR(shown[2], c.b, 3);
    }
}
