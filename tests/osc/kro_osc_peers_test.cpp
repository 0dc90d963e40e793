// Who may talk to the OSC object and which files a peer may have loaded.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/kro_peeraccess.h"
#include "kro_osc_fixture.h"
#include "kro_test_support.h"

using namespace osc_test;

namespace {

// Checks the two gates a peer has to pass: the address list that decides whose datagrams reach the
// queue, and the folder check that decides which files a received message may have loaded. The
// tests write their settings through kro_config and compare tables of peers or paths with the
// verdicts. Where log records count, a capturing sink is in place before the step that may write
// them.
class OscPeers : public osc_test_base {};

long ip(const char *dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return long(ntohl(a.s_addr));
}

}  // namespace

TEST_F(OscPeers, AllowListTable)
{
    singleton_ref<kro_config> cfg;
    // Five entries in three notations, split by commas or blanks: a full address, a prefix length
    // and a leading part. "bogus" and the prefix length 40, above the 32 bits of an address, are
    // the two that get reported.
    cfg->set_string("/osc/receiving/", "allowed_peers", "10.0.0.7, 192.168.1.0/24 172.16. bogus 10.1.2.3/40");
    set("/osc/", "receive", false);
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    start_osc();
    kro_set_log_sink(previous);
    EXPECT_EQ(errors.errors.size(), 2u) << "the two entries that are no address";
    struct row {
        const char *peer;
        bool allowed;
    } rows[] = {
        {"10.0.0.7", true},    {"10.0.0.8", false},      {"192.168.1.200", true}, {"192.168.2.1", false},
        {"172.16.9.9", true},  {"172.17.0.1", false},    {"127.0.0.1", true},     {"10.0.0.70", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(global_osc->peer_allowed(ip(r.peer)), r.allowed) << r.peer;
    EXPECT_TRUE(global_osc->peer_allowed(-1)) << "packets made inside";
}

TEST_F(OscPeers, AnUnlistedPeerIsDroppedBeforeTheQueueAndLoggedOnce)
{
    singleton_ref<kro_config> cfg;
    cfg->set_string("/osc/receiving/", "allowed_peers", "10.9.9.9");
    cfg->set_int("/osc/receiving/", "address", -1);
    start_osc();
    capture_log log;
    // 127.0.0.5 is not listed; it is one of this machine's own addresses
    // only for a socket bound to it, which the route to it does not pick.
    udp_peer stranger(0, "127.0.0.5");
    const std::string data = packet([](auto &p) { p << osc::BeginMessage("/kro/t/a") << 0.5f << osc::EndMessage; });
    stranger.send_to(receive_port, data);
    stranger.send_to(receive_port, data);
    udp_peer own;
    own.send_to(receive_port, data);
    ASSERT_TRUE(wait_queued(1));
    // The refused datagrams were sent first; the pause gives a late one time to show up in the
    // count below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(global_osc->queued_packets(), 1u);
    size_t refusals = 0;
    for (const std::string &line : log.lines)
        refusals += line.find("127.0.0.5 refused") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
}

TEST_F(OscPeers, ConfinementTable)
{
    kro_test::temp_dir top;
    const std::string base = top.file("shows"), outside = top.file("elsewhere");
    std::filesystem::create_directories(base + "/sub");
    std::filesystem::create_directories(outside);
    kro_test::write_file(base + "/sub/show.kshow", "x");
    kro_test::write_file(outside + "/secret.kshow", "x");
    // The link lies inside the allowed folder but leads out of it, so link/secret.kshow is refused
    // only when links are resolved before the folders are compared.
    std::filesystem::create_directory_symlink(outside, base + "/link");
    singleton_ref<kro_config> cfg;
    cfg->set_string_array("/osc/", "load_folders", {base});
    // A file need not exist to be allowed, as not-yet.kshow shows. The path made with base + "x"
    // shares the text of the allowed folder without lying in it, so the comparison has to respect
    // the folder boundary.
    struct row {
        std::string path;
        bool allowed;
    } rows[] = {
        {base + "/sub/show.kshow", true},
        {base + "/sub/../sub/show.kshow", true},
        {base + "/sub/not-yet.kshow", true},
        {base + "/../elsewhere/secret.kshow", false},
        {base + "/link/secret.kshow", false},
        {outside + "/secret.kshow", false},
        {"/etc/passwd", false},
        {base + "x/show.kshow", false},
        {"", false},
    };
    for (const row &r : rows) {
        std::string why;
        EXPECT_EQ(kro_peer_path_allowed(r.path, why), r.allowed) << r.path;
        // A reason is given exactly when the path is refused.
        EXPECT_EQ(why.empty(), r.allowed) << r.path;
    }
    // A relative path counts from the working folder, the default folder.
    cfg->remove_section("/osc/load_folders");
    cfg->set_string_array("/osc/", "load_folders", {});
    std::string why;
    EXPECT_TRUE(kro_peer_path_allowed("some/show.kshow", why));
    EXPECT_FALSE(kro_peer_path_allowed("../show.kshow", why));
}

TEST_F(OscPeers, KeystoneFilesOutsideTheFoldersAreRefusedAndReported)
{
    kro_test::temp_dir top;
    singleton_ref<kro_config> cfg;
    cfg->set_string_array("/osc/", "load_folders", {top.path()});
    set("/osc/", "receive", false);
    start_osc();
    std::vector<std::pair<std::string, bool>> shows;
    osc_shell_hooks.load_showfile = [&](const wxString &path, const auto &check) {
        std::string why;
        shows.emplace_back(path.utf8_string(), check(path, why));
    };
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    set("/osc/", "receive", true);
    for (const char *address : {"/kro/master/load_keystonefile", "/kro/master/load_showfile"}) {
        const std::string data = packet([&](auto &p) { p << osc::BeginMessage(address) << "/etc/x.xml" << osc::EndMessage; });
        global_osc->push_packet(data.data(), int(data.size()), kro_osc_endpoint{0x7f000009, 1});
    }
    global_osc->service();
    kro_set_log_sink(previous);
    // A peer's error is a record of the log window, never the operator's.
    EXPECT_TRUE(errors.errors.empty());
    // Two files are refused, but only the keystone file is logged by the OSC side.
    ASSERT_EQ(errors.logged.size(), 1u);
    EXPECT_NE(errors.logged[0].find("Keystone file /etc/x.xml not loaded: "), std::string::npos);
    EXPECT_EQ(shows, (std::vector<std::pair<std::string, bool>>{{"/etc/x.xml", false}}))
        << "the shell gets the check for the show and its members";
}
