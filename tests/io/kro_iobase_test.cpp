#include "io/kro_iobase.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "kro_test_support.h"

namespace {

using error_capture = kro_test::error_capture;

struct counting_device : kro_iobase {
    counting_device() : kro_iobase("Counter") {}
    void dispatch() override { ++ticks; }
    int ticks = 0;
};

}  // namespace

TEST(KroIoBase, DevicesAreTickedWhileTheyExist)
{
    counting_device *device = new counting_device;
    io_tick_all_devices();
    io_tick_all_devices();
    EXPECT_EQ(device->ticks, 2);
    const uintptr_t gone = reinterpret_cast<uintptr_t>(device);
    const size_t before = io_device_list().size();
    delete device;
    EXPECT_EQ(io_device_list().size(), before - 1);
    for (const kro_iobase *d : io_device_list())
        EXPECT_NE(reinterpret_cast<uintptr_t>(d), gone);
    io_tick_all_devices();  // nothing left to reach the deleted device
}

TEST(KroIoBase, SimulatedCommandsReportEachUnusablePiece)
{
    singleton_ref<kro_config> cfg;
    cfg->set_int("/stability/", "allerrcount", 0);
    cfg->set_string("/stability/", "lasterror", "noerror");
    error_capture capture;
    kro_log_sink *previous = kro_set_log_sink(&capture);
    io_simulate_commands("  Keyboard  , Nowhere a 0.5,\t");
    kro_set_log_sink(previous);
    EXPECT_EQ(capture.errors, (std::vector<std::string>{"simulate event: not enough arguments",
                                                        "simulate event: cannot read receiver Nowhere",
                                                        "simulate event: not enough arguments"}));
}
