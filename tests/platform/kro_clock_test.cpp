#include "platform/kro_clock.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <string>

// A program held to some of the machine's cores counts only those: the workers it starts per
// processor would otherwise crowd the cores it may use.
TEST(kro_processor_count, follows_the_affinity_mask)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(kro_processor_count(), CPU_COUNT(&before));

    int first = 0;
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(kro_processor_count(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

// The renderer's thread count follows the processors the program may use, at most the one
// asked, and a count the user set stays.
TEST(kro_hold_renderer_threads, sets_the_count_only_when_the_user_did_not)
{
    const char *before = std::getenv("LP_NUM_THREADS");
    const std::string kept = before ? before : "";
    unsetenv("LP_NUM_THREADS");
    EXPECT_TRUE(kro_hold_renderer_threads(1000));
    EXPECT_EQ(std::string(std::getenv("LP_NUM_THREADS")), std::to_string(kro_processor_count()));
    unsetenv("LP_NUM_THREADS");
    EXPECT_TRUE(kro_hold_renderer_threads(1));
    EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "1");
    setenv("LP_NUM_THREADS", "7", 1);
    EXPECT_FALSE(kro_hold_renderer_threads(2));
    EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "7");
    if (before)
        setenv("LP_NUM_THREADS", kept.c_str(), 1);
    else
        unsetenv("LP_NUM_THREADS");
}
