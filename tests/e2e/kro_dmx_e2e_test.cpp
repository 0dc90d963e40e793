// Starts the real program with Art-Net on and a DMX mapping line to the
// track manager, and drives it from the OLA daemon: a channel set with
// ola_set_dmx moves the track manager, which the program's state mirror
// tells oscdump. OLA broadcasts and binds port 6454 itself, so the daemon
// and oscdump run in one network namespace and the program in another,
// joined by a veth pair.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_netns.h"
#include "kro_test_support.h"

namespace {

const char *const ola_address = "10.78.0.1";
const char *const node_address = "10.78.0.2";

int mirror_port() { return 32000 + int(getpid() % 500) * 2; }

using kro_test::wait_until;

// Channel 1 of universe 1 (subnet 0, port 1) drives the track manager; the
// mirror goes to oscdump in the daemon's namespace.
std::string dmx_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<io><dmx><artnet open_artnet=\"1\" networkinterface=\"" + std::string(node_address) +
           "\" subnet=\"0\" port=\"1\" /></dmx></io>"
           "<dmx currentconfig=\"0\"><config0>"
           "<iomapline keyA=\"0\" keyB=\"1\" receiver=\"/kro/trackmanager\" delta=\"0\" time=\"0\" type=\"1\" />"
           "</config0></dmx>"
           "<osc send=\"1\"><sending port=\"" + std::to_string(mirror_port()) + "\" address=\"" + ola_address +
           "\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class DmxE2e : public kro_e2e::program_test {
protected:
    DmxE2e() : program_test(dmx_config()) {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        if (!kro_e2e::on_path("olad") || !kro_e2e::on_path("oscdump"))
            GTEST_SKIP() << "needs ola and liblo-tools";
        const std::string id = std::to_string(getpid());
        ola_ns = "kdmxeo" + id;
        node_ns = "kdmxen" + id;
        ASSERT_TRUE(kro_test::make_veth_namespaces(ola_ns, ola_address, node_ns, node_address))
            << "the test makes network namespaces and needs root";
        made_namespaces = true;
        // Outside the working folder, which the daemon (running as nobody)
        // may not enter.
        ola_dir = ola_tmp.path();
        chmod(ola_dir.c_str(), 0777);
        kro_test::write_ola_artnet_config(ola_dir, ola_address, 0);
    }
    void TearDown() override
    {
        if (made_namespaces)
            kro_test::delete_namespaces(ola_ns, node_ns);
    }

    std::string in_ola(const std::string &command) const { return "ip netns exec " + ola_ns + " " + command; }

    std::unique_ptr<kro_e2e::program_run> start_program()
    {
        return kro_e2e::start_in_namespace(node_ns, work(), resources());
    }

    kro_test::temp_dir ola_tmp{"kro_ola_e2e"};
    std::string ola_ns, node_ns, ola_dir;
    bool made_namespaces = false;
};

}  // namespace

TEST_F(DmxE2e, OlaMovesAMappedTrackManagerSeenInTheMirror)
{
    kro_e2e::background_process mirror(in_ola("oscdump -L " + std::to_string(mirror_port())), work() + "/mirror.txt");
    std::unique_ptr<kro_e2e::program_run> program = start_program();
    ASSERT_NE(program, nullptr);
    ASSERT_FALSE(kro_e2e::wait_for_canvas(*program, 120).id.empty()) << program->err();
    // The track manager's value picks the active track of the two: 0 the
    // first, 0.5 the second. Mirrored from the first frames on.
    const std::string first = "/kro/trackmanager f 0.000000", second = "/kro/trackmanager f 0.500000";
    ASSERT_TRUE(wait_until([&] { return mirror.out().find(first) != std::string::npos; }, 30))
        << mirror.out() << program->err();

    // Started after the program, so that its start-up poll finds our node.
    kro_e2e::background_process ola(in_ola("setpriv --reuid=65534 --regid=65534 --clear-groups olad -c " + ola_dir +
                          " -l 1 --no-register-with-dns-sd"),
                   work() + "/olad.txt");
    std::string devices;
    ASSERT_TRUE(wait_until(
        [&] { return kro_test::run_capture(in_ola("ola_dev_info"), &devices) && devices.find(": ArtNet") != std::string::npos; }, 15));
    // "Device N: ArtNet [address]"
    const size_t name = devices.find(": ArtNet");
    const std::string device = devices.substr(devices.rfind(' ', name) + 1, name - devices.rfind(' ', name) - 1);
    ASSERT_TRUE(kro_test::run_capture(in_ola("ola_patch -d " + device + " -p 0 -u 1"))) << devices;
    ASSERT_TRUE(kro_test::run_capture(in_ola("ola_set_dmx -u 1 -d 128,0,0")));
    EXPECT_TRUE(wait_until([&] { return mirror.out().find(second) != std::string::npos; }, 20))
        << mirror.out() << program->err() << kro_e2e::command_output(in_ola("ola_dev_info"));
    ASSERT_TRUE(kro_test::run_capture(in_ola("ola_set_dmx -u 1 -d 0,0,0")));
    EXPECT_TRUE(wait_until([&] { return kro_e2e::count_of(mirror.out(), first) == 2; }, 20)) << mirror.out();
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->err().find("artnet"), std::string::npos) << program->err();
}
