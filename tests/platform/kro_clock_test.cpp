#include "platform/kro_clock.h"

#include <gtest/gtest.h>

#include <sched.h>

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
