#pragma once
// What the OSC tests share: a fresh OSC object on 127.0.0.1 with the
// settings of each test, widgets found by name that record the order in
// which they were set, a UDP listener with a time-out standing in for a
// peer, and packets built in the system's own form.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "kro_widget_fixture.h"
#include "osc/kro_osc.h"
#include "widgets/kro_widgetregistry.h"

namespace osc_test {

constexpr long loopback = 0x7f000001;

// A port of this test run's own range, a new one at every call, skipping
// ports that a test running beside this one holds for UDP now.
inline int next_port()
{
    static int n = 0;
    for (int tries = 0;; ++tries) {
        const int port = 20000 + int(getpid() % 900) * 40 + (n++ % 40);
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (probe >= 0)
            close(probe);
        if (free || tries >= 40)
            return port;
    }
}

// A peer on 127.0.0.x: receives with a time-out and sends datagrams.
class udp_peer {
public:
    explicit udp_peer(int port = 0, const char *address = "127.0.0.1")
    {
        socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        const int on = 1;
        setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok = bind(socket_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~udp_peer() { close(socket_fd); }
    bool bound() const { return ok; }
    int fd() const { return socket_fd; }

    // The next datagram within the time; empty on time-out.
    std::string receive(int timeout_ms = 2000)
    {
        pollfd p{socket_fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return {};
        std::string data(65536, '\0');
        const ssize_t n = recv(socket_fd, &data[0], data.size(), 0);
        data.resize(n > 0 ? size_t(n) : 0);
        return data;
    }
    void send_to(int port, const std::string &data, const char *address = "127.0.0.1")
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        sendto(socket_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }

private:
    int socket_fd = -1;
    bool ok = false;
};

// A packet as a byte string: build it with the stream.
inline std::string packet(const std::function<void(osc::OutboundPacketStream &)> &build)
{
    std::vector<char> buffer(70000);
    osc::OutboundPacketStream p(buffer.data(), buffer.size());
    build(p);
    return std::string(p.Data(), p.Size());
}

// The messages of a received packet, bundles flattened, as "address" plus
// the arguments printed one by one ("s:text", "i:3", "f:0.5", "h:40", "t:1").
inline std::vector<std::vector<std::string>> messages_of(const std::string &data)
{
    std::vector<std::vector<std::string>> out;
    std::function<void(const osc::ReceivedMessage &)> add = [&](const osc::ReceivedMessage &m) {
        std::vector<std::string> line{m.AddressPattern()};
        for (auto a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a) {
            if (a->IsString())
                line.push_back(std::string("s:") + a->AsString());
            else if (a->IsInt32())
                line.push_back("i:" + std::to_string(a->AsInt32()));
            else if (a->IsInt64())
                line.push_back("h:" + std::to_string(a->AsInt64()));
            else if (a->IsFloat())
                line.push_back("f:" + std::to_string(a->AsFloat()));
            else if (a->IsTimeTag())
                line.push_back("t:" + std::to_string(a->AsTimeTag()));
            else
                line.push_back(std::string(1, a->TypeTag()));
        }
        out.push_back(line);
    };
    std::function<void(const osc::ReceivedBundle &)> walk = [&](const osc::ReceivedBundle &b) {
        for (auto e = b.ElementsBegin(); e != b.ElementsEnd(); ++e) {
            if (e->IsBundle())
                walk(osc::ReceivedBundle(*e));
            else
                add(osc::ReceivedMessage(*e));
        }
    };
    osc::ReceivedPacket p(data.data(), osc::osc_bundle_element_size_t(data.size()));
    if (p.IsBundle())
        walk(osc::ReceivedBundle(p));
    else
        add(osc::ReceivedMessage(p));
    return out;
}

// A widget that records every message it is handed and takes them all.
struct message_probe : probe_widget {
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &id) override
    {
        ++received;
        ids.push_back(id.utf8_string());
        args = int(message.ArgumentCount());
        for (auto a = message.ArgumentsBegin(); a != message.ArgumentsEnd(); ++a)
            if (a->IsBlob()) {
                const void *data;
                osc::osc_bundle_element_size_t size;
                a->AsBlob(data, size);
                blob = std::string(static_cast<const char *>(data), size_t(size));
            }
        if (on_receive)
            on_receive();
        return true;
    }
    int received = 0;
    int args = 0;
    std::vector<std::string> ids;
    std::string blob;
    std::function<void()> on_receive;
};

class osc_test_base : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // Held for the whole test: the last reference would drop the store
        // and with it every setting made here.
        config_hold = std::make_unique<singleton_ref<kro_config>>();
        receive_port = next_port();
        reply_port = next_port();
        singleton_ref<kro_config> cfg;
        cfg->set_bool("/osc/", "receive", true);
        cfg->set_bool("/osc/rs232/", "receive_osc_rs232", false);
        cfg->set_bool("/osc/rs232/", "translate_int", false);
        cfg->set_bool("/osc/", "dump_received", false);
        cfg->set_bool("/osc/", "send", false);
        cfg->set_bool("/osc/", "sendingreply", false);
        cfg->set_bool("/osc/broadcast/", "timesync", false);
        cfg->set_bool("/osc/broadcast/", "force_listen_timesync_regardless_ip", false);
        cfg->set_bool("/osc/broadcast/", "distribute_io_events", false);
        cfg->set_int("/osc/receiving/", "port", receive_port);
        cfg->set_int("/osc/receiving/", "address", int(loopback));
        cfg->set_string("/osc/receiving/", "allowed_peers", "");
        cfg->set_int("/osc/sendingreply/", "port", reply_port);
        cfg->set_string("/osc/sendingreply/", "address", "127.0.0.1");
        cfg->set_int("/osc/sending/", "port", reply_port);
        cfg->set_string("/osc/sending/", "address", "127.0.0.1");
        cfg->set_string("/osc/broadcast/", "address", "127.0.0.1");
        cfg->set_string("/osc/broadcast/", "pool_peers", "");
        cfg->set_int("/osc/broadcast/", "max_clock_step_ms", 1000);
        cfg->set_string("/osc/sending/", "filter_out", "");
        cfg->set_int("/performance/", "framerate", 25);
        app_shutting_down = false;
        show_clock_ms = 0;
        saved_hooks = osc_shell_hooks;
        osc_shell_hooks = kro_osc_shell_hooks{};
        osc_shell_hooks.set_show_clock = [this](int ms) { clock_sets.push_back(ms); };
        // As the shell does: the frame that syncs the clock runs on it.
        osc_shell_hooks.move_show_clock = [this](int ms) {
            clock_sets.push_back(ms);
            show_clock_ms = ms;
        };
        osc_shell_hooks.stopwatch_ms = [this] { return stopwatch; };
    }
    void TearDown() override
    {
        stop_osc();
        osc_shell_hooks = saved_hooks;
        drop_widgets();
        config_hold.reset();
        widget_test::TearDown();
    }
    void start_osc()
    {
        stop_osc();
        global_osc = new kro_osc;
    }
    void stop_osc()
    {
        kro_osc *gone = global_osc;
        global_osc = nullptr;
        delete gone;
    }
    // Waits until the queue holds n datagrams.
    bool wait_queued(size_t n, int timeout_ms = 3000)
    {
        for (int t = 0; t < timeout_ms; t += 5) {
            if (global_osc->queued_packets() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // A widget reached at the path.
    void name(const char *path, kro_widget &w) { widget_registry->register_name(path, kro_wptr<kro_widget>(&w)); }
    void set(const char *section, const char *key, bool v)
    {
        singleton_ref<kro_config> cfg;
        cfg->set_bool(section, key, v);
    }
    void set_text(const char *section, const char *key, const std::string &v)
    {
        singleton_ref<kro_config> cfg;
        cfg->set_string(section, key, v);
    }

    // Widgets of the fixture go before the registry does.
    virtual void drop_widgets() {}

    std::unique_ptr<singleton_ref<kro_config>> config_hold;
    int receive_port = 0, reply_port = 0;
    std::vector<int> clock_sets;
    long stopwatch = 0;
    kro_osc_shell_hooks saved_hooks;
};

}  // namespace osc_test
