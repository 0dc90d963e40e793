// OSC input against its floors. Latency: a datagram sent to the receive
// socket until the widget holds its value, with the queue drained by frames
// at 25 a second, against a bare UDP round on the loopback; the goal is a
// 99th percentile within one frame period. Drain: 1000 queued messages
// handled by one service call, against resolving the same paths and setting
// the values directly; the goal is at most 3 times that.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"
#include <osc/OscOutboundPacketStream.h>

#include "core/kro_config.h"
#include "osc/kro_osc.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"
#include "widgets/kro_widgetresolver.h"

using steady = std::chrono::steady_clock;

namespace {

constexpr double frame_ms = 40.0;
constexpr int receive_port = 47311;

double latency_p99_ms = 0, round_p99_ms = 0;
// latency_p99_ms includes the frame loop's lateness: each frame runs when the
// loop wakes past its due time, as the program's frames do on this machine.
// path_p99_ms is the same without that wake-up delay (the OSC path alone).
double path_p99_ms = 0;
double drain_ns = 0, direct_ns = 0;
// A datagram's value until a peer hears the state mirror send it, p99, and
// the most frames the mirror sent it after the frame that set it.
double mirror_p99_ms = 0;
long mirror_late_frames = -1;

class bench_widget : public kro_widget {
public:
    int get_type_code() override { return 3; }
};

int udp_socket_bound(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

void send_to(int fd, int port, const char *data, size_t size)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

double p99(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}

std::string message(const char *address, float value)
{
    char buffer[256];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginMessage(address) << value << osc::EndMessage;
    return std::string(p.Data(), p.Size());
}

// The datagram that sets the other of two values, once a random moment
// inside the coming frame period (which next_frame then ends) has come.
std::string next_datagram(float &value, steady::time_point &next_frame, std::mt19937 &random)
{
    value = value > 0.5f ? 0.25f : 0.75f;
    next_frame += std::chrono::microseconds(int64_t(frame_ms * 1000));
    std::this_thread::sleep_until(next_frame - std::chrono::microseconds(random() % int64_t(frame_ms * 1000)));
    return message("/kro/bench/value", value);
}

struct osc_setup {
    bench_widget widget;
    osc_setup()
    {
        singleton_ref<kro_config> cfg;
        cfg->set_bool("/osc/", "receive", true);
        cfg->set_int("/osc/receiving/", "port", receive_port);
        cfg->set_int("/osc/receiving/", "address", 0x7f000001);
        widget_registry->register_name("/kro/bench/value", kro_wptr<kro_widget>(&widget));
        global_osc = new kro_osc;
    }
    ~osc_setup()
    {
        delete global_osc;
        global_osc = nullptr;
    }
};

// One sample per iteration: a datagram at a random moment of the frame,
// frames every 40 ms until the value shows.
void BM_datagram_to_widget_at_25fps(benchmark::State &state)
{
    osc_setup setup;
    const int out = udp_socket_bound(0);
    std::mt19937 random(7);
    std::vector<double> samples, path_samples;
    float value = 0;
    auto next_frame = steady::now();
    for (auto _ : state) {
        const std::string data = next_datagram(value, next_frame, random);
        const auto start = steady::now();
        send_to(out, receive_port, data.data(), data.size());
        double path_ms = 0;
        for (int frames = 0; frames < 25; ++frames) {
            std::this_thread::sleep_until(next_frame);
            const auto frame_start = steady::now();
            global_osc->service();
            path_ms = std::chrono::duration<double, std::milli>(next_frame - start).count() +
                      std::chrono::duration<double, std::milli>(steady::now() - frame_start).count();
            if (setup.widget.get_value() == value)
                break;
            next_frame += std::chrono::microseconds(int64_t(frame_ms * 1000));
        }
        path_samples.push_back(path_ms);
        const double ms = std::chrono::duration<double, std::milli>(steady::now() - start).count();
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
    }
    close(out);
    latency_p99_ms = p99(samples);
    path_p99_ms = p99(path_samples);
    state.counters["p99_ms"] = latency_p99_ms;
    state.counters["p99_path_ms"] = path_p99_ms;
    state.counters["goal_ms"] = frame_ms;
}
BENCHMARK(BM_datagram_to_widget_at_25fps)->UseManualTime()->Iterations(250)->Unit(benchmark::kMillisecond);

// The state mirror: a datagram sets a widget whose value sorts after 200
// values that change in every frame (more than one mirror bundle holds), and
// a peer listens for the mirror. One sample per iteration: a datagram at a
// random moment of the frame, frames every 40 ms until the peer hears the
// value.
void BM_datagram_to_mirror_at_25fps(benchmark::State &state)
{
    osc_setup setup;
    const int peer = udp_socket_bound(receive_port + 3), out = udp_socket_bound(0);
    {
        singleton_ref<kro_config> cfg;
        cfg->set_bool("/osc/", "send", true);
        cfg->set_int("/osc/sending/", "port", receive_port + 3);
        cfg->set_string("/osc/sending/", "address", "127.0.0.1");
    }
    int frame = 0;
    global_osc->collect_values = [&](std::map<std::string, float> &values) {
        for (int i = 0; i < 200; ++i)
            values["/kro/track/1/layer/" + std::to_string(100 + i) + "/clip/position"] = float(frame) / 1000.0f;
        values["/kro/x/bench"] = setup.widget.get_value();
    };
    // Whether the peer heard the widget's value since the last call.
    const auto heard = [peer] {
        bool found = false;
        char buffer[9000];
        for (;;) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return found;
            const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            found = found || (n > 0 && std::string(buffer, size_t(n)).find("/kro/x/bench") != std::string::npos);
        }
    };
    std::mt19937 random(11);
    std::vector<double> samples;
    float value = 0;
    auto next_frame = steady::now();
    for (auto _ : state) {
        const std::string data = next_datagram(value, next_frame, random);
        heard();
        const auto start = steady::now();
        send_to(out, receive_port, data.data(), data.size());
        long since_set = -1;
        for (int frames = 0; frames < 25; ++frames) {
            std::this_thread::sleep_until(next_frame);
            ++frame;
            global_osc->service();
            if (since_set >= 0)
                ++since_set;
            else if (setup.widget.get_value() == value)
                since_set = 0;
            // The mirror leaves before service returns; the loopback
            // delivers it at once.
            if (heard())
                break;
            next_frame += std::chrono::microseconds(int64_t(frame_ms * 1000));
        }
        mirror_late_frames = std::max(mirror_late_frames, since_set);
        const double ms = std::chrono::duration<double, std::milli>(steady::now() - start).count();
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
    }
    close(out);
    close(peer);
    {
        singleton_ref<kro_config> cfg;
        cfg->set_bool("/osc/", "send", false);
    }
    mirror_p99_ms = p99(samples);
    state.counters["p99_ms"] = mirror_p99_ms;
    state.counters["late_frames"] = double(mirror_late_frames);
}
BENCHMARK(BM_datagram_to_mirror_at_25fps)->UseManualTime()->Iterations(250)->Unit(benchmark::kMillisecond);

// The floor: one datagram to a socket that echoes it at once.
void BM_bare_udp_round(benchmark::State &state)
{
    const int a = udp_socket_bound(receive_port + 1), b = udp_socket_bound(receive_port + 2);
    std::thread echo([b] {
        char buffer[512];
        for (;;) {
            const ssize_t n = recv(b, buffer, sizeof buffer, 0);
            if (n <= 1)
                return;
            send_to(b, receive_port + 1, buffer, size_t(n));
        }
    });
    const std::string data = message("/kro/bench/value", 0.5f);
    std::vector<double> samples;
    char buffer[512];
    for (auto _ : state) {
        const auto start = steady::now();
        send_to(a, receive_port + 2, data.data(), data.size());
        recv(a, buffer, sizeof buffer, 0);
        const double ms = std::chrono::duration<double, std::milli>(steady::now() - start).count();
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
    }
    send_to(a, receive_port + 2, "x", 1);
    echo.join();
    close(a);
    close(b);
    round_p99_ms = p99(samples);
    state.counters["p99_ms"] = round_p99_ms;
}
BENCHMARK(BM_bare_udp_round)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

struct widget_paths {
    std::vector<std::unique_ptr<bench_widget>> widgets;
    std::vector<std::string> paths;
    widget_paths()
    {
        for (int i = 0; i < 1000; ++i) {
            widgets.push_back(std::make_unique<bench_widget>());
            paths.push_back("/kro/bench/w" + std::to_string(i));
            widget_registry->register_name(wxString::FromUTF8(paths.back()), kro_wptr<kro_widget>(widgets.back().get()));
        }
    }
};

void BM_drain_1000_messages(benchmark::State &state)
{
    singleton_ref<kro_config> cfg;
    cfg->set_bool("/osc/", "receive", false);
    kro_osc osc;
    cfg->set_bool("/osc/", "receive", true);
    widget_paths w;
    std::vector<std::string> messages;
    for (size_t i = 0; i < w.paths.size(); ++i)
        messages.push_back(message(w.paths[i].c_str(), float(i % 100) / 100.0f));
    double total = 0;
    for (auto _ : state) {
        for (const std::string &m : messages)
            osc.push_packet(m.data(), int(m.size()), kro_osc_endpoint{0x7f000009, 1});
        const auto start = steady::now();
        osc.service();
        const double s = std::chrono::duration<double>(steady::now() - start).count();
        state.SetIterationTime(s);
        total += s;
    }
    drain_ns = total / double(state.iterations()) * 1e9;
}
BENCHMARK(BM_drain_1000_messages)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_resolve_and_set_1000(benchmark::State &state)
{
    widget_paths w;
    std::vector<wxString> paths;
    for (const std::string &p : w.paths)
        paths.push_back(wxString::FromUTF8(p));
    double total = 0;
    for (auto _ : state) {
        const auto start = steady::now();
        singleton_ref<kro_widgetresolver> resolver;
        for (size_t i = 0; i < paths.size(); ++i) {
            kro_wptr<kro_widget> widget = resolver->resolve_path(paths[i]);
            widget->set_value(float(i % 100) / 100.0f);
        }
        const double s = std::chrono::duration<double>(steady::now() - start).count();
        state.SetIterationTime(s);
        total += s;
    }
    direct_ns = total / double(state.iterations()) * 1e9;
}
BENCHMARK(BM_resolve_and_set_1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    // A configuration store of its own, never the build's.
    kro_bench::private_folder folder("kro_osc_bench");
    if (!folder.ok())
        return 1;
    widget_registry = new kro_widgetregistry();
    {
        // One reference for the whole run, so that the settings made by the
        // benchmarks stay in the store.
        singleton_ref<kro_config> cfg;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    delete widget_registry;
    widget_registry = nullptr;
    if (latency_p99_ms > 0) {
        std::printf("datagram to widget at 25 fps: p99 %.2f ms with the frame loop's lateness (what an operator "
                    "sees), %.2f ms without it; bare UDP round p99 %.3f ms\n",
                    latency_p99_ms, path_p99_ms, round_p99_ms);
        kro_bench::print_ratio("latency with the loop's lateness, p99 / frame period", latency_p99_ms, frame_ms, 1);
        kro_bench::print_ratio("latency without the loop's lateness, p99 / frame period", path_p99_ms, frame_ms, 1);
    }
    if (mirror_p99_ms > 0) {
        std::printf("datagram to the state mirror at 25 fps (a value sorting after 200 that change every frame): "
                    "p99 %.2f ms; sent at most %ld frame(s) after the frame that set it (goal 0)\n",
                    mirror_p99_ms, mirror_late_frames);
        kro_bench::print_ratio("mirror latency with the loop's lateness, p99 / frame period", mirror_p99_ms, frame_ms,
                               1);
    }
    kro_bench::print_ratio("drain of 1000 messages / direct resolve and set", drain_ns, direct_ns, 3);
    return 0;
}
