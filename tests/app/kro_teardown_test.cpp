/*
 * Runs four teardown steps, three of which throw, and checks that teardown_step catches and logs
 * each failure and lets the following steps go ahead.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kroGLCanvas.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "kro_test_support.h"

namespace {

using error_capture = kro_test::error_capture;

}  // namespace

TEST(KroTeardown, FailingStepIsReportedAndTheNextStepsStillRun)
{
    singleton_ref<kro_config> cfg;
    // Clears the stored error counts, so that errors from earlier tests have no part in this one.
    cfg->set_int("/stability/", "lasterrcount", 0);
    cfg->set_int("/stability/", "allerrcount", 0);
    cfg->set_string("/stability/", "lasterror", "noerror");
    error_capture capture;
    kro_log_sink *previous = kro_set_log_sink(&capture);

    std::vector<std::string> ran;
    // The type thrown decides the message: a C string and a std::exception supply the text after
    // "failed:", while an int has none, so that line ends at "failed".
    teardown_step("midi", [&] {
        ran.push_back("midi");
        throw "port busy";
    });
    teardown_step("dmx", [&] {
        ran.push_back("dmx");
        throw std::runtime_error("no interface");
    });
    teardown_step("keyboard", [&] {
        ran.push_back("keyboard");
        throw 42;
    });
    teardown_step("configuration save", [&] { ran.push_back("save"); });
    kro_set_log_sink(previous);

    EXPECT_EQ(ran, (std::vector<std::string>{"midi", "dmx", "keyboard", "save"}));
    EXPECT_EQ(capture.errors, (std::vector<std::string>{"shutdown: midi failed: port busy",
                                                        "shutdown: dmx failed: no interface",
                                                        "shutdown: keyboard failed"}));
}
