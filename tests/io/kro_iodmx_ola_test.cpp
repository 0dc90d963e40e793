// The Art-Net node against the OLA daemon as the other node. OLA broadcasts
// and binds port 6454 itself, so each side runs in a network namespace of
// its own, joined by a veth pair: the daemon (as an unprivileged user) in
// one, the test's device in the other.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/kro_framestate.h"
#include "io/kro_iodmx.h"
#include "kro_io_fixture.h"
#include "kro_test_netns.h"
#include "kro_test_support.h"

namespace {

const char *const ola_address = "10.77.0.1";
const char *const node_address = "10.77.0.2";

// The order in a test matters: make_device() moves the test thread into the node's namespace
// before it opens sockets, while the daemon and its tools are started through ip netns exec and so
// do not depend on where the thread is.
class DmxOla : public io_test {
protected:
    void SetUp() override
    {
        io_test::SetUp();
        // The process id keeps the namespace names of two test runs at the same time apart.
        const std::string id = std::to_string(getpid());
        ola_ns = "kdmxo" + id;
        node_ns = "kdmxn" + id;
        ASSERT_TRUE(kro_test::make_veth_namespaces(ola_ns, ola_address, node_ns, node_address))
            << "the test makes network namespaces and needs root";
        config_dir = tmp.path();
        chmod(config_dir.c_str(), 0777);  // the daemon runs as nobody
        // This descriptor is the way back after setns(). It stays -1 when the assertion above ends
        // SetUp early, and TearDown checks for that.
        home_ns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        cfg->remove_section("/io/dmx/");
    }
    void TearDown() override
    {
        // The device closes its sockets first, then the thread goes home and the daemon ends, so
        // nothing of the test is still using the namespaces when they are deleted.
        dmx.reset();
        leave_node_namespace();
        stop_ola();
        if (home_ns >= 0)
            close(home_ns);
        kro_test::delete_namespaces(ola_ns, node_ns);
        io_test::TearDown();
    }

    // The daemon with only its Art-Net plug-in, bound to its veth address.
    void start_ola(int subnet)
    {
        kro_test::write_ola_artnet_config(config_dir, ola_address, subnet);
        ola_pid = fork();
        if (ola_pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // Each program in this chain replaces itself with the next, so ola_pid ends up as the
            // daemon's own process id and stop_ola() can signal it directly.
            execlp("ip", "ip", "netns", "exec", ola_ns.c_str(), "setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups", "olad", "-c", config_dir.c_str(), "-l", "1", "--no-register-with-dns-sd",
                   nullptr);
            // Reached only when exec fails. _exit skips the exit handlers and buffered output that
            // the child copied from the test process.
            _exit(127);
        }
        std::string devices;
        // Waits about ten seconds at most. An answer alone is not enough: the Art-Net device must
        // be listed, since ola_patch needs it.
        for (int i = 0; i < 100; ++i) {
            if (in_ola("ola_dev_info", &devices) && devices.find("ArtNet") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "olad did not come up: " << devices;
    }
    void stop_ola()
    {
        // kill() with -1 would signal every process it may reach, so a daemon that never started,
        // or a failed fork, must stop here.
        if (ola_pid <= 0)
            return;
        kill(ola_pid, SIGTERM);
        // Waiting for the exit frees the daemon's ports before a following start_ola() binds them
        // again.
        waitpid(ola_pid, nullptr, 0);
        ola_pid = -1;
    }
    bool in_ola(const std::string &command, std::string *output = nullptr)
    {
        return kro_test::run_capture("ip netns exec " + ola_ns + " " + command, output);
    }
    // The channels the daemon holds for one of its universes.
    std::vector<int> ola_universe(int universe)
    {
        std::string json;
        // The daemon's web server is asked on the loopback of its own namespace, so the request
        // has to run in there too.
        in_ola("python3 -c \"import urllib.request,sys;print(urllib.request.urlopen(sys.argv[1]).read().decode())\" "
               "'http://127.0.0.1:9090/get_dmx?u=" +
                   std::to_string(universe) + "'",
               &json);
        std::vector<int> values;
        // Takes the text between the brackets, so [255,0,128] gives three numbers. An answer
        // without brackets gives an empty list, which callers treat as not there yet.
        const size_t open = json.find('['), end = json.find(']');
        if (open == std::string::npos || end == std::string::npos)
            return values;
        std::stringstream list(json.substr(open + 1, end - open - 1));
        for (std::string item; std::getline(list, item, ',');)
            values.push_back(std::stoi(item));
        return values;
    }

    // The device with Art-Net on, made inside the node's namespace.
    void make_device(int port)
    {
        const std::string path = "/var/run/netns/" + node_ns;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // setns() moves only the calling thread. Sockets it opens and threads it starts from now
        // on belong to the node's namespace.
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
        close(fd);
        in_node_ns = true;
        cfg->set_bool("/io/dmx/artnet/", "open_artnet", true);
        cfg->set_string("/io/dmx/artnet/", "networkinterface", node_address);
        cfg->set_int("/io/dmx/artnet/", "subnet", 0);
        cfg->set_int("/io/dmx/artnet/", "port", port);
        dmx = std::make_unique<kro_iodmx>();
        // The constructor has read the switch by now; turning it off keeps later devices from
        // opening a node of their own.
        cfg->set_bool("/io/dmx/artnet/", "open_artnet", false);
        ASSERT_NE(dmx->artnet(), nullptr);
    }
    void leave_node_namespace()
    {
        if (in_node_ns)
            setns(home_ns, CLONE_NEWNET);
        in_node_ns = false;
    }

    kro_test::temp_dir tmp{"kro_ola"};
    std::string ola_ns, node_ns, config_dir;
    pid_t ola_pid = -1;
    int home_ns = -1;
    bool in_node_ns = false;
    std::unique_ptr<kro_iodmx> dmx;
};

// The values wrap like a uint8_t counter: bytes_from(512, 3) gives 0, 1, 2, and bytes_from(255, 2)
// gives 255, 0.
std::vector<int> bytes_from(int first, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back((first + i) & 255);
    return v;
}

// A list shorter than n is returned whole, so a short answer fails the comparison instead of being
// read past its end.
std::vector<int> prefix(const std::vector<int> &v, size_t n) { return {v.begin(), v.begin() + std::min(n, v.size())}; }

}  // namespace

// Input bytes are divided by 256, not 255: 255 becomes 0.99609375 and 128 becomes 0.5. Channels 2
// to 23 are sent as 0, which is no change, and so bring no event.
TEST_F(DmxOla, DataTheDaemonSendsToOurUniverseBecomesEvents)
{
    make_device(1);
    start_ola(0);  // its start-up poll finds our node
    ASSERT_TRUE(in_ola("ola_patch -d 1 -p 0 -u 1"));
    ASSERT_TRUE(in_ola("ola_patch -d 1 -p 1 -u 2"));
    ASSERT_TRUE(in_ola("ola_set_dmx -u 2 -d 77"));  // not our universe
    std::string channels = "255";
    for (int c = 2; c <= 24; ++c)
        channels += c == 24 ? ",128" : ",0";
    recording_listener listener;
    dmx->add_listener(&listener);
    ASSERT_TRUE(in_ola("ola_set_dmx -u 1 -d " + channels));
    // Polls for up to two seconds and stops at two events; a stray one delivered with them would
    // still fail the comparison below.
    for (int i = 0; i < 200 && listener.events.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dmx->dispatch();
    }
    EXPECT_EQ(listener.events, (std::vector<t_delivered>{{0, 1, 0.99609375f, io_event_value, io_device_dmx},
                                                         {0, 24, 0.5f, io_event_value, io_device_dmx}}));
    dmx->remove_listener(&listener);
}

// A frame longer than 512 bytes runs on into the next universe, and after 255 comes 0. With
// universe 255 and 1024 bytes, subnet 15 sees bytes 0 to 511 in its port 15, and subnet 0 sees
// bytes 512 to 1023 in its port 0.
TEST_F(DmxOla, QueuedFramesReachTheDaemonsUniverses)
{
    struct row {
        int subnet;  // of the daemon's ports
        int universe, length;
        std::vector<std::pair<int, int>> seen;  // the daemon's universe, first byte of ours in it
    };
    const row rows[] = {
        {0, 5, 512, {{5, 0}}},
        {0, 5, 513, {{5, 0}, {6, 512}}},
        {15, 255, 1024, {{15, 0}}},  // 255 is subnet 15, port 15
        {0, 255, 1024, {{0, 512}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.universe) + " " + std::to_string(r.length));
        // The subnet is part of the daemon's configuration, so each row needs a new daemon, while
        // the device is made once and kept.
        start_ola(r.subnet);
        int port = 0;
        for (const auto &s : r.seen)
            ASSERT_TRUE(in_ola("ola_patch -i -d 1 -p " + std::to_string(port++) + " -u " + std::to_string(s.first)));
        if (!dmx)
            make_device(9);
        std::vector<uint8_t> data(std::size_t(r.length));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i);
        dmx->queue_artnet(r.universe, r.length, data.data());
        dmx->dispatch();
        for (const auto &s : r.seen) {
            // For 513 bytes the second universe expects min(512, 513 - 512) = 1 byte. Only that
            // prefix is compared, as the daemon may hold more channels than were queued.
            const int expected = std::min(512, r.length - s.second);
            std::vector<int> got;
            for (int i = 0; i < 25 && got.size() < size_t(expected); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                got = ola_universe(s.first);
            }
            EXPECT_EQ(prefix(got, size_t(expected)), bytes_from(s.second, expected)) << "universe " << s.first;
        }
        stop_ola();
    }
}
