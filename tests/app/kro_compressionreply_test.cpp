// The compressor's progress leaves the machine as the OSC reply
// "compressionstatus" once the shell has wired its hooks; oscdump on the
// loopback address is the peer that hears it.
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "media/kro_compressthread.h"
#include "osc/kro_osc.h"

namespace {

// oscdump listening on a port for the scope; its lines go to a file.
class osc_dump {
public:
    explicit osc_dump(const kro_test::temp_dir &dir)
        : port(kro_test::free_udp_port()), output(dir.file("dump.txt")), pid_file(dir.file("dump.pid"))
    {
        const std::string command = "oscdump -L " + std::to_string(port) + " > '" + output + "' 2>&1 & echo $! > '" +
                                    pid_file + "'";
        EXPECT_EQ(kro_test::run_shell(command), 0);
        // Bound before the first send: the port is no longer free.
        EXPECT_TRUE(kro_test::wait_until([&] { return !kro_test::udp_port_free(port); }, 60))
            << "oscdump never bound " << port;
    }
    ~osc_dump() { kro_test::run_shell("kill $(cat '" + pid_file + "') 2>/dev/null"); }

    // The lines holding the text, waiting up to the time for count of them.
    std::vector<std::string> lines_with(const std::string &text, size_t count, int seconds = 60) const
    {
        std::vector<std::string> found;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            found.clear();
            std::istringstream in(kro_test::read_file(output));
            for (std::string line; std::getline(in, line);)
                if (line.find(text) != std::string::npos)
                    found.push_back(line);
            if (found.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return found;
    }

    const int port;

private:
    std::string output, pid_file;
};

}  // namespace

TEST(CompressionReply, EachWrittenFrameIsRepliedUntilTheFractionIsOne)
{
    kro_test::temp_dir dir;
    osc_dump dump(dir);
    singleton_ref<kro_config> cfg;
    cfg->set_bool("/osc/", "sendingreply", true);
    cfg->set_string("/osc/sendingreply/", "address", "127.0.0.1");
    cfg->set_int("/osc/sendingreply/", "port", dump.port);
    install_upward_hooks();
    kro_osc osc;
    global_osc = &osc;

    kro_test_medium medium;
    ASSERT_TRUE(medium.set_format(8, 8, 4, 40.0f, false, false));
    medium.set_source_file(dir.file("stage one.mov"));
    kro_compressthread thread;
    thread.queue_chunk(&medium, 0);
    for (int i = 0; i < 4; ++i)
        thread.report_progress(&medium);
    thread.apply_pending_reports();

    const std::vector<std::string> replies = dump.lines_with("compressionstatus", 4);
    ASSERT_EQ(replies.size(), 4u) << kro_test::read_file(dir.file("dump.txt"));
    const char *const fractions[] = {"0.250000", "0.500000", "0.750000", "1.000000"};
    for (size_t i = 0; i < replies.size(); ++i) {
        const std::string &line = replies[i];
        // oscdump writes the bundle's time first, then the message.
        EXPECT_NE(line.find(" /kro/reply tssf 00000000.00000001 \"compressionstatus\" "), std::string::npos) << line;
        EXPECT_NE(line.find("\"" + dir.file("stage one.mov") + "\""), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 8), fractions[i]) << line;
    }

    // With replies off nothing more leaves.
    cfg->set_bool("/osc/", "sendingreply", false);
    thread.report_progress(&medium);
    thread.apply_pending_reports();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(dump.lines_with("compressionstatus", 5, 5).size(), 4u);  // waits its 5 s for a fifth
    global_osc = nullptr;
}
