// A clip's information reply on the real reply channel, heard by an outside
// peer on 127.0.0.1.
#include <chrono>
#include <thread>

#include "app/kro_hooks.h"
#include "clips/kro_clip.h"
#include "kro_osc_fixture.h"
#include "kro_test_support.h"

using namespace osc_test;

namespace {

// Runs a clip of its own with the real hooks installed. The hooks are global, so SetUp saves them
// for TearDown to put back, and the clip is destroyed first, while the OSC object it replies
// through is still there.
class OscClipInfo : public osc_test_base {
protected:
    void SetUp() override
    {
        osc_test_base::SetUp();
        saved_hooks = clip_show_hooks;
        install_upward_hooks();  // the clip's replies go to the OSC object
        start_osc();
        clip = std::make_unique<kro_clip>();
    }
    void TearDown() override
    {
        clip.reset();
        clip_show_hooks = saved_hooks;
        osc_test_base::TearDown();
    }
    void request(const char *command)
    {
        const std::string data = packet([&](osc::OutboundPacketStream &p) {
            p << osc::BeginMessage("/kro/track/active/layer/active/clip") << command << osc::EndMessage;
        });
        // The received message points into data rather than copying it, so data has to live until
        // receive_osc has returned.
        osc::ReceivedMessage m{osc::ReceivedPacket(data.data(), osc::osc_bundle_element_size_t(data.size()))};
        EXPECT_TRUE(clip->receive_osc(m, wxString()));
    }
    kro_clip_show_hooks saved_hooks;
    std::unique_ptr<kro_clip> clip;
};

}  // namespace

TEST_F(OscClipInfo, RepliesOnlyWhileTheChannelIsOn)
{
    udp_peer peer(reply_port);
    ASSERT_TRUE(peer.bound());
    set("/osc/", "sendingreply", false);
    request("clipinfo");
    request("clear");
    EXPECT_TRUE(peer.receive(200).empty());

    set("/osc/", "sendingreply", true);
    // The command is matched without regard to case, and the reply has to equal the packet the
    // clip builds, byte for byte.
    request("ClipInfo");
    EXPECT_EQ(peer.receive(), clip->clip_info_packet("/kro/track/active/layer/active/clip", wxString()));
}

TEST_F(OscClipInfo, OscdumpHearsTheBundle)
{
    if (kro_test::run_shell("command -v oscdump >/dev/null") != 0)
        GTEST_SKIP() << "needs liblo-tools";
    kro_test::temp_dir dir;
    const std::string out = dir.file("dump.txt");
    const std::string pid_file = dir.file("pid");
    // The subshell puts oscdump in the background and stores its process id for the kill below. -L
    // makes it write line by line, so the file can be read while it runs.
    ASSERT_EQ(kro_test::run_shell("(oscdump -L " + std::to_string(reply_port) + " > " + out + " 2>&1 & echo $! > " +
                                  pid_file + ")"),
              0);
    set("/osc/", "sendingreply", true);
    std::string dumped;
    // Datagrams sent before oscdump listens are lost, so the request is repeated for up to 50 *
    // 100 ms.
    for (int i = 0; i < 50 && dumped.find("/kro/reply") == std::string::npos; ++i) {
        request("clipinfo");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dumped = kro_test::read_file(out);
    }
    kro_test::run_shell("kill $(cat " + pid_file + ")");
    // The type tags stand for a string, a time tag, four integers and two strings.
    EXPECT_NE(dumped.find("/kro/reply stiiiiss \"/kro/track/active/layer/active/clip\""), std::string::npos)
        << dumped;
    EXPECT_NE(dumped.find("0 0 0 0 \"empty\" \"empty\""), std::string::npos) << dumped;
}
