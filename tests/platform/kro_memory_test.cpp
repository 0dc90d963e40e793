/*
 * Checks that the free memory reported lies above zero and within the machine's total, which is
 * totalram times mem_unit bytes.
 */
#include "platform/kro_memory.h"

#include <sys/sysinfo.h>

#include <gtest/gtest.h>

TEST(FreeMemory, IsAPartOfTheMachinesMemory)
{
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    const long long total = static_cast<long long>(info.totalram) * static_cast<long long>(info.mem_unit);
    const long long available = kro_free_memory_bytes();
    EXPECT_GT(available, 0);
    EXPECT_LE(available, total);
}
