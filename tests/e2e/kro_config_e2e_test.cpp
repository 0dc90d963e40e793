// Starts the real program on configuration folders that a crash, a hand edit
// or a second instance left in a bad state, and checks from outside (its
// stderr and the files of the folder) that the settings survive.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

using kro_e2e::program_run;
using kro_test::file_exists;
using kro_test::read_file;
using kro_test::write_file;

namespace {

std::string good_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<stability show_message_during_startup=\"1\" loglevel=\"1\" />"
           "<performance framerate=\"8\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1000\" posY=\"50\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

std::string deeply_nested()
{
    std::string text = "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>";
    for (int i = 0; i < 40000; ++i)
        text += "<a>";
    return text;
}

class KroConfigE2e : public kro_e2e::program_test {
protected:
    KroConfigE2e() : program_test(deeply_nested()) {}
    std::string marker() const { return work() + "/.kro_running"; }
};

}  // namespace

TEST_F(KroConfigE2e, DeeplyNestedConfigIsKeptAsideAndTheRunStartsFromTheGoodCopy)
{
    write_file(config("config-last-known-good-shutdown.xml"), good_config());
    program_run run(work(), resources());
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    const std::string err = run.err();
    EXPECT_NE(err.find("nested deeper than 16 levels"), std::string::npos) << err;
    EXPECT_NE(err.find("restored from config-last-known-good-shutdown.xml"), std::string::npos) << err;
    // Reported before there were windows, shown once the main window is up.
    EXPECT_FALSE(kro_e2e::wait_for_window_starting(run, "Kroventis: ", 60).id.empty()) << run.err();
    EXPECT_EQ(kro_e2e::count_of(run.err(), "nested deeper than 16 levels"), 1u) << run.err();
    ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();

    EXPECT_EQ(read_file(config("config.xml.damaged")), deeply_nested());
    const std::string saved = read_file(config("config.xml"));
    EXPECT_NE(saved.find("framerate=\"8\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("runcount=\"1\""), std::string::npos) << saved;
    EXPECT_EQ(read_file(config("config-last-known-good-startup.xml")), good_config());
    EXPECT_EQ(read_file(config("config-last-known-good-shutdown.xml")), saved);
}

TEST_F(KroConfigE2e, DamagedConfigWithoutCopiesStartsFromDefaults)
{
    write_file(config("config.xml"), "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0><2x");
    program_run run(work(), resources());
    ASSERT_TRUE(run.wait_for_err("settings start from their defaults", 60)) << run.err();
    // Started: the main window shows (the defaults keep the splash a while).
    bool shown = false;
    for (int i = 0; i < 600 && !shown && run.running(); ++i) {
        for (const kro_e2e::x_window &w : kro_e2e::windows_of(run.id()))
            shown |= w.name.rfind("Kroventis Taravox Multihead Edition", 0) == 0;
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(shown) << run.err();
    // Past the splash's hold of start-up before asking to quit.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_TRUE(file_exists(config("config.xml.damaged")));
    EXPECT_NE(read_file(config("config.xml")).find("runcount=\"1\""), std::string::npos);
}

TEST_F(KroConfigE2e, SecondInstanceOnOneFolderIsRefused)
{
    write_file(config("config.xml"), good_config());
    program_run first(work(), resources());
    ASSERT_TRUE(first.wait_for_err("Init protocol: init gl", 120)) << first.err();
    const std::string startup_copy = read_file(config("config_startup_copy.xml"));

    program_run second(work(), resources());
    // The refusal is shown in a box; once it is closed, the start ends.
    const kro_e2e::x_window box = kro_e2e::wait_for_window_starting(second, "Kroventis: Start refused", 60);
    ASSERT_FALSE(box.id.empty()) << second.err();
    kro_e2e::request_close(box.id);
    int status = -1;
    for (int i = 0; i < 300 && second.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = second.stop(SIGKILL, 10);
    EXPECT_EQ(status, 3) << second.err();
    EXPECT_NE(second.err().find("already running"), std::string::npos) << second.err();
    EXPECT_NE(second.err().find("(process " + std::to_string(first.id()) + ")"), std::string::npos)
        << second.err();
    EXPECT_EQ(second.out().find("previous run did not end normally"), std::string::npos) << second.out();
    EXPECT_EQ(second.err().find("Init protocol"), std::string::npos);
    // The first run's files are as it left them.
    EXPECT_TRUE(file_exists(marker()));
    EXPECT_EQ(read_file(config("config_startup_copy.xml")), startup_copy);
    EXPECT_EQ(read_file(config("config.xml")), good_config());

    ASSERT_EQ(first.stop(SIGTERM, 60), 0) << first.err();
    EXPECT_FALSE(file_exists(marker()));
    EXPECT_NE(read_file(config("config.xml")).find("runcount=\"1\""), std::string::npos);
}
