// The DMX device's per-frame work. kro_iodmx::input_frame on a 512-byte frame
// that changes one channel each time (merge mode 4, one event posted)
// against a bare memcpy + memcmp of the frame, the least any input path
// does; the goal is a ratio of 3 or less. Flushing 16 queued 512-byte
// universes through the Art-Net node against 16 bare sendto calls of
// packets of the same size on the loopback; the goal is 1.5 or less.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "io/kro_artnetnode.h"
#include "io/kro_iodmx.h"
#include "platform/kro_udp.h"
#include "widgets/kro_widgetregistry.h"


namespace {

constexpr long loopback = 0x7F000001;
double input_ns = 0, copy_ns = 0, flush_ns = 0, sendto_ns = 0;

void BM_input_frame(benchmark::State &state)
{
    singleton_ref<kro_config> cfg;
    cfg->set_int("/io/dmx/", "dmx_merge_mode", 4);
    kro_iodmx dmx;
    std::vector<uint8_t> frame(512, 3);
    unsigned n = 0;
    for (auto _ : state) {
        frame[n++ % 512] ^= 1;
        dmx.input_frame(frame.data());
        if (n % 4096 == 0)
            dmx.dispatch();  // the events stay a frame's worth
    }
}
BENCHMARK(BM_input_frame);

void BM_copy_and_compare(benchmark::State &state)
{
    std::vector<uint8_t> frame(512, 3), raw(512), last(512);
    unsigned n = 0;
    for (auto _ : state) {
        frame[n++ % 512] ^= 1;
        std::memcpy(raw.data(), frame.data(), 512);
        benchmark::DoNotOptimize(std::memcmp(raw.data(), last.data(), 512));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_copy_and_compare);

kro_artnetnode::t_setup sink_setup(int port)
{
    kro_artnetnode::t_setup s;
    s.interface_address = s.broadcast_address = s.bind_address = loopback;
    s.listen_port = 0;
    s.send_port = port;
    return s;
}

void BM_flush_16_universes(benchmark::State &state)
{
    kro_udp_receiver sink(loopback, 0);  // never read: the system drops what overflows
    kro_iodmx dmx;
    if (!dmx.open_artnet(sink_setup(sink.bound_port()))) {
        state.SkipWithError("no node");
        return;
    }
    std::vector<uint8_t> data(512 * 16, 5);
    for (auto _ : state) {
        dmx.queue_artnet(0, int(data.size()), data.data());
        dmx.flush_artnet();
    }
}
BENCHMARK(BM_flush_16_universes);

void BM_16_sendto(benchmark::State &state)
{
    kro_udp_receiver sink(loopback, 0);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(sink.bound_port()));
    to.sin_addr.s_addr = htonl(uint32_t(loopback));
    std::vector<char> packet(kro_artnetnode::dmx_header_size + 512, 5);
    for (auto _ : state)
        for (int i = 0; i < 16; ++i)
            benchmark::DoNotOptimize(
                sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    close(fd);
}
BENCHMARK(BM_16_sendto);

struct reporter : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.benchmark_name();
            const double ns = r.GetAdjustedCPUTime();
            if (name == "BM_input_frame")
                input_ns = ns;
            else if (name == "BM_copy_and_compare")
                copy_ns = ns;
            else if (name == "BM_flush_16_universes")
                flush_ns = ns;
            else if (name == "BM_16_sendto")
                sendto_ns = ns;
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_dmx_bench");
    if (!folder.ok())
        return 1;
    reporter report;
    kro_bench::run_with_widget_registry(argc, argv, report);
    kro_bench::print_ratio("input_frame / memcpy + memcmp", input_ns, copy_ns, 3);
    kro_bench::print_ratio("flush of 16 universes / 16 sendto", flush_ns, sendto_ns, 1.5);
    return 0;
}
