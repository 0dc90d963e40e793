#include "app/kro_startupguard.h"
#include "core/kro_framestate.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace fs = std::filesystem;
using kro_test::file_exists;
using kro_test::read_file;
using kro_test::write_file;

namespace {

class KroStartupGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        fs::remove_all(config_dir(), ec);
        fs::create_directories(config_dir(), ec);
        fs::remove(marker(), ec);
    }
    void TearDown() override { SetUp(); }

    static std::string config_dir() { return kro_test::resources_dir() + "/config"; }
    static std::string config(const std::string &name) { return config_dir() + "/" + name; }
    static std::string marker() { return kro_test::work_dir() + "/.kro_running"; }
    static std::string settings(const std::string &stability, const std::string &misc)
    {
        return "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>"
               "<stability " + stability + " /><windows><misc " + misc + " /></windows>"
               "</Configuration0></KroventisConfiguration20>\n";
    }
};

}  // namespace

TEST_F(KroStartupGuard, NormalRunLeavesNoMarkerAndBothCopies)
{
    const std::string before = settings("loglevel=\"1\"", "kiosk_mode=\"0\"");
    write_file(config("config.xml"), before);

    crash_marker_and_config_copy();
    EXPECT_STREQ(crash_marker_path, marker().c_str());
    EXPECT_FALSE(crash_marker_found);
    EXPECT_TRUE(file_exists(marker()));
    EXPECT_EQ(read_file(config("config_startup_copy.xml")), before);

    const std::string after = settings("loglevel=\"1\" runcount=\"1\"", "kiosk_mode=\"0\"");
    write_file(config("config.xml"), after);
    rotate_config_at_exit();
    EXPECT_FALSE(file_exists(marker()));
    EXPECT_FALSE(file_exists(config("config_startup_copy.xml")));
    EXPECT_EQ(read_file(config("config-last-known-good-startup.xml")), before);
    EXPECT_EQ(read_file(config("config-last-known-good-shutdown.xml")), after);
}

TEST_F(KroStartupGuard, MarkerLeftByAKilledRunIsFoundAtTheNextStart)
{
    write_file(config("config.xml"), settings("loglevel=\"1\"", ""));
    crash_marker_and_config_copy();
    EXPECT_FALSE(crash_marker_found);
    // No rotate: the run was killed.
    crash_marker_and_config_copy();
    EXPECT_TRUE(crash_marker_found);
    EXPECT_TRUE(file_exists(marker()));
    rotate_config_at_exit();
    EXPECT_FALSE(file_exists(marker()));
}

TEST_F(KroStartupGuard, NoMarkerWithLoggingOffOrInKioskMode)
{
    for (const std::string &file : {settings("loglevel=\"0\"", ""), settings("loglevel=\"2\"", "kiosk_mode=\"1\"")}) {
        write_file(marker(), "");  // an old marker is neither seen nor removed
        write_file(config("config.xml"), file);
        crash_marker_and_config_copy();
        EXPECT_FALSE(crash_marker_found);
        EXPECT_STREQ(crash_marker_path, "");
        rotate_config_at_exit();
        EXPECT_TRUE(file_exists(marker()));
    }
}

TEST_F(KroStartupGuard, MissingConfigurationGivesNoStartupCopy)
{
    crash_marker_and_config_copy();
    EXPECT_FALSE(file_exists(config("config_startup_copy.xml")));
    write_file(config("config-last-known-good-startup.xml"), "older");
    rotate_config_at_exit();
    // An older copy stays when there was nothing to copy.
    EXPECT_EQ(read_file(config("config-last-known-good-startup.xml")), "older");
}
