/*
 * Runs kro_timer through a subclass that counts frames instead of drawing them, and checks the
 * tick-to-frame ratio, stopping, holding and the lower limit of the stored frame rate.
 */
#include "app/kro_timer.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/kro_config.h"

namespace {

class counting_timer : public kro_timer {
public:
    // Stopping here matters: the running timer calls the overrides below, which must not happen
    // once this part of the object is destroyed.
    ~counting_timer() override { stop(); }
    std::atomic<int> posts{0};
    std::atomic<bool> held{false};
    int rate = 100;

protected:
    int read_framerate() override { return rate; }
    int read_mode() override { return 0; }
    bool frame_busy() override { return false; }
    bool ticks_held() override { return held.load(); }
    void post_frame() override { ++posts; }
};

bool wait_for(const std::function<bool()> &condition)
{
    // Gives up after 5000 pauses of at least a millisecond each, then tests the condition one last
    // time.
    for (int i = 0; i < 5000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

}  // namespace

TEST(KroTimer, PostsOneFramePerPeriodOfTicksAndStopsWhenAsked)
{
    counting_timer timer;
    timer.start();
    ASSERT_TRUE(timer.running());
    ASSERT_TRUE(wait_for([&] { return timer.ticks() >= 55; }));
    timer.stop();
    EXPECT_FALSE(timer.running());

    // Once stop has returned nothing runs any more, and every tick was tested.
    const int64_t ticks = timer.ticks();
    const int posts = timer.posts.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(timer.ticks(), ticks);
    EXPECT_EQ(timer.posts.load(), posts);
    // At 100 frames a second a period is 10 ticks: 55 ticks give 5 posts, with the remainder
    // dropped.
    EXPECT_EQ(posts, int(ticks / 10));
}

TEST(KroTimer, HeldTicksDoNotCount)
{
    counting_timer timer;
    timer.held = true;
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(timer.ticks(), 0);
    timer.held = false;
    EXPECT_TRUE(wait_for([&] { return timer.ticks() > 0; }));
}

TEST(KroTimer, FramerateBelowOneIsClampedAndWrittenBack)
{
    singleton_ref<kro_config> cfg;
    for (int stored : {0, -3}) {
        cfg->set_int("/performance/", "framerate", stored);
        EXPECT_EQ(read_clamped_framerate(), 1);
        // The default of 25 would show up if the clamped value had not been stored.
        EXPECT_EQ(cfg->get_int("/performance/", "framerate", 25), 1);
    }
    cfg->set_int("/performance/", "framerate", 30);
    EXPECT_EQ(read_clamped_framerate(), 30);
}
