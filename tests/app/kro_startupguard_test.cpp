/*
 * Plays program runs by calling crash_marker_and_config_copy for the start and
 * rotate_config_at_exit for the end, and checks the files they leave. A start takes the lock,
 * replaces a damaged config.xml from a good copy, looks for an old marker, sets its own and copies
 * the configuration. The exit removes the marker and turns the start copy and the present
 * config.xml into the two last-known-good files. Both calls share state within the process, so
 * their order matters: a start without its exit stands for a killed run.
 */
#include "app/kro_startupguard.h"
#include "core/kro_framestate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_error.h"

#include "kro_test_support.h"

namespace fs = std::filesystem;
using kro_test::file_exists;
using kro_test::read_file;
using kro_test::write_file;

namespace {

// Gives each test an empty config folder, no marker, and a sink that collects logged errors.
class KroStartupGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleaning here as well as in TearDown covers files left by a test process that died
        // midway.
        clean();
        previous_sink = kro_set_log_sink(&capture);
    }
    void TearDown() override
    {
        kro_set_log_sink(previous_sink);
        clean();
    }
    // The error_code overloads keep a missing file from throwing. The marker lies outside the
    // config folder and has to be removed separately.
    static void clean()
    {
        std::error_code ec;
        fs::remove_all(config_dir(), ec);
        fs::create_directories(config_dir(), ec);
        fs::remove(marker(), ec);
    }
    static std::vector<std::string> entries()
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(config_dir()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Sets a file's modification time to seconds before now.
    static void age(const std::string &path, int seconds)
    {
        // Good copies are ranked by modification time. Two files written back to back may carry
        // nearly equal times, so a test that needs a clear order moves one into the past.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    }

    kro_test::error_capture capture;
    kro_log_sink *previous_sink = nullptr;

    static std::string config_dir() { return kro_test::resources_dir() + "/config"; }
    static std::string config(const std::string &name) { return config_dir() + "/" + name; }
    static std::string marker() { return kro_test::work_dir() + "/.kro_running"; }
    // Both arguments are raw attribute text: loglevel="1" and kiosk_mode="0" give a stability
    // element and a misc element with those attributes, and an empty string gives an element with
    // none.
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

    // Stands for a save during the run. As the two texts differ, the checks below can tell the
    // startup copy, taken before it, from the shutdown copy, taken at the exit.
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
    // The first start's marker is still on disk, so the second reports it and keeps one in place
    // for its own run.
    EXPECT_TRUE(crash_marker_found);
    EXPECT_TRUE(file_exists(marker()));
    rotate_config_at_exit();
    EXPECT_FALSE(file_exists(marker()));
}

TEST_F(KroStartupGuard, NoMarkerWithLoggingOffOrInKioskMode)
{
    // Either setting is enough by itself: the second file has logging on but kiosk mode set.
    for (const std::string &file : {settings("loglevel=\"0\"", ""), settings("loglevel=\"2\"", "kiosk_mode=\"1\"")}) {
        write_file(marker(), "");  // an old marker is neither seen nor removed
        write_file(config("config.xml"), file);
        crash_marker_and_config_copy();
        EXPECT_FALSE(crash_marker_found);
        // An empty path says that this run has no marker of its own, and the exit leaves the old
        // file where it is.
        EXPECT_STREQ(crash_marker_path, "");
        rotate_config_at_exit();
        EXPECT_TRUE(file_exists(marker()));
    }
}

TEST_F(KroStartupGuard, MissingConfigurationGivesNoStartupCopy)
{
    crash_marker_and_config_copy();
    EXPECT_FALSE(file_exists(config("config_startup_copy.xml")));
    // Written after the start, so the exit finds this older copy but no startup copy to replace it
    // with.
    write_file(config("config-last-known-good-startup.xml"), "older");
    rotate_config_at_exit();
    // An older copy stays when there was nothing to copy.
    EXPECT_EQ(read_file(config("config-last-known-good-startup.xml")), "older");
}

TEST_F(KroStartupGuard, DamagedStartBeginsFromTheNewestGoodCopy)
{
    const std::string older = settings("loglevel=\"1\" which=\"startup\"", "");
    const std::string newer = settings("loglevel=\"1\" which=\"shutdown\"", "");
    write_file(config("config-last-known-good-startup.xml"), older);
    write_file(config("config-last-known-good-shutdown.xml"), newer);
    // Makes the shutdown copy clearly the newest, so it is the one to be restored.
    age(config("config-last-known-good-startup.xml"), 60);
    const std::string damaged = "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0><2x";
    write_file(config("config.xml"), damaged);

    ASSERT_TRUE(crash_marker_and_config_copy());
    EXPECT_EQ(read_file(config("config.xml")), newer);
    EXPECT_EQ(read_file(config("config.xml.damaged")), damaged);
    // An ASSERT, because the next line indexes the first error.
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_NE(capture.errors[0].find("restored from config-last-known-good-shutdown.xml"), std::string::npos)
        << capture.errors[0];
    rotate_config_at_exit();
    // The startup copy is taken after the restore, so it is the restored text that replaces the
    // older one here.
    EXPECT_EQ(read_file(config("config-last-known-good-startup.xml")), newer);

    // A second damaged start keeps the first damaged file, and skips a copy
    // that does not load for the next newest.
    write_file(config("config.xml"), "second damage");
    // The newest copy is now one that does not load, so the search has to go on to the startup
    // copy, which is 60 seconds older.
    write_file(config("config-last-known-good-shutdown.xml"), "<?xml");
    write_file(config("config-last-known-good-startup.xml"), older);
    age(config("config-last-known-good-startup.xml"), 60);
    capture.errors.clear();
    ASSERT_TRUE(crash_marker_and_config_copy());
    EXPECT_EQ(read_file(config("config.xml.damaged")), damaged);
    // The name config.xml.damaged is taken already, so the second file gets a numbered name.
    EXPECT_EQ(read_file(config("config.xml.damaged-2")), "second damage");
    EXPECT_EQ(read_file(config("config.xml")), older);
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_NE(capture.errors[0].find("restored from config-last-known-good-startup.xml"), std::string::npos)
        << capture.errors[0];
    rotate_config_at_exit();
}

TEST_F(KroStartupGuard, RunFromDefaultsKeepsTheGoodCopies)
{
    const std::string good = settings("loglevel=\"1\"", "kiosk_mode=\"0\"");
    // The first pass has no config.xml and two good copies. The second has junk in config.xml, an
    // empty shutdown copy and a good startup copy.
    for (const bool damaged : {false, true}) {
        clean();
        write_file(config("config-last-known-good-startup.xml"), good);
        if (damaged) {
            // No copy loads: the run starts from defaults and may replace them.
            write_file(config("config-last-known-good-shutdown.xml"), "");
            write_file(config("config.xml"), "junk");
        } else {
            write_file(config("config-last-known-good-shutdown.xml"), good);
        }
        ASSERT_TRUE(crash_marker_and_config_copy());
        {
            singleton_ref<kro_config> cfg;
            cfg->set_int("/stability/", "runcount", 1);
            // If the save failed, the text read back below would not be the run's own, so the test
            // stops here.
            ASSERT_TRUE(cfg->save());
        }
        const std::string saved = read_file(config("config.xml"));
        rotate_config_at_exit();
        EXPECT_EQ(read_file(config("config-last-known-good-startup.xml")), good) << damaged;
        // This is where the passes differ: the shutdown copy takes the saved text in the second
        // pass but stays untouched in the first.
        EXPECT_EQ(read_file(config("config-last-known-good-shutdown.xml")), damaged ? saved : good);
        // The next run began from a file: its exit writes both as usual.
        ASSERT_TRUE(crash_marker_and_config_copy());
        rotate_config_at_exit();
        // Nothing is saved between this start and its exit, so both copies hold the same text.
        EXPECT_EQ(read_file(config("config-last-known-good-startup.xml")), saved);
        EXPECT_EQ(read_file(config("config-last-known-good-shutdown.xml")), saved);
    }
}

TEST_F(KroStartupGuard, CopiesAreReplacedWholeAndStaleTemporariesRemoved)
{
    write_file(config("config.xml"), settings("loglevel=\"1\"", ""));
    write_file(config("config-last-known-good-shutdown.xml"), "old");
    // A link to the old copy: a copy written in place would change it too.
    fs::create_hard_link(config("config-last-known-good-shutdown.xml"), config("old-link"));
    // A temporary's name is its target's name, then .tmp and two numbers. Only those of the
    // guard's own files are removed; notes.xml.tmp1_2 fits the pattern but must stay.
    for (const char *stale : {"config.xml.tmp123_4", "config-last-known-good-shutdown.xml.tmp9_0",
                              "config_startup_copy.xml.tmp77_12"})
        write_file(config(stale), "half");
    write_file(config("notes.xml.tmp1_2"), "not ours");

    ASSERT_TRUE(crash_marker_and_config_copy());
    rotate_config_at_exit();
    EXPECT_EQ(read_file(config("old-link")), "old");
    EXPECT_EQ(read_file(config("config-last-known-good-shutdown.xml")), read_file(config("config.xml")));
    // The complete listing also shows that the startup copy is gone and that the lock file stays
    // after the exit.
    EXPECT_EQ(entries(), (std::vector<std::string>{"config-last-known-good-shutdown.xml",
                                                   "config-last-known-good-startup.xml", "config.xml",
                                                   "kroventis.lock", "notes.xml.tmp1_2", "old-link"}));
}

TEST_F(KroStartupGuard, SecondInstanceIsRefusedAndTouchesNothing)
{
    const std::string before = settings("loglevel=\"1\"", "kiosk_mode=\"0\"");
    write_file(config("config.xml"), before);
    write_file(config("config_startup_copy.xml"), "the first run's copy");
    // The first instance: another open file of the lock, as another process has.
    int first = open(config("kroventis.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(first, 0);
    ASSERT_EQ(flock(first, LOCK_EX | LOCK_NB), 0);
    // The guard takes the number for its message from the lock file: "4242\n" becomes "(process
    // 4242)".
    ASSERT_EQ(write(first, "4242\n", 5), 5);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(crash_marker_and_config_copy());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("already running"), std::string::npos) << err;
    EXPECT_NE(err.find("(process 4242)"), std::string::npos) << err;
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_NE(capture.errors[0].find("already running"), std::string::npos);
    EXPECT_FALSE(crash_marker_found);
    EXPECT_FALSE(file_exists(marker()));
    // After a refused start the exit must do nothing. Otherwise it would turn the first run's
    // startup copy into a last-known-good file and take it away from that run.
    rotate_config_at_exit();
    EXPECT_EQ(read_file(config("config.xml")), before);
    EXPECT_EQ(read_file(config("config_startup_copy.xml")), "the first run's copy");
    EXPECT_FALSE(file_exists(config("config-last-known-good-shutdown.xml")));

    // Once the first has ended, a start goes through.
    close(first);
    EXPECT_TRUE(crash_marker_and_config_copy());
    EXPECT_TRUE(file_exists(marker()));
    rotate_config_at_exit();
}
