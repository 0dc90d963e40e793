// The standalone encoder started as a user starts it, watched from outside.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace {

// The line of the X window tree that names a window with this title, or "".
std::string window_line(const std::string &title)
{
    kro_test::temp_dir dir("krose_e2e");
    const std::string listing = dir.file("tree.txt");
    if (kro_test::run_shell("xwininfo -root -tree > '" + listing + "' 2>/dev/null") != 0)
        return "";
    const std::string tree = kro_test::read_file(listing);
    const size_t at = tree.find("\"" + title + "\"");
    if (at == std::string::npos)
        return "";
    const size_t start = tree.rfind('\n', at);
    const size_t end = tree.find('\n', at);
    return tree.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

TEST(EncoderProgram, StartsWithItsWindowAndKeepsRunningUntilEnded)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "needs a display";
    const std::string program = kro_test::bin_dir() + "/krose_standaloneencoder";
    ASSERT_TRUE(kro_test::file_exists(program));
    const std::string title = "Kroventis Standalone Video Encoder";
    ASSERT_EQ(window_line(title), "") << "an encoder window is open already";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool exited = false;
    while (line.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        line = window_line(title);
    }
    EXPECT_FALSE(exited) << "the encoder ended by itself, status " << status;
    EXPECT_NE(line.find("834x463"), std::string::npos) << line;

    if (!exited) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    }
}
