// jit.kroventis handling one 1023 x 1023 x 4 char matrix per iteration
// (control and data semaphores, the entry, the copy into the data block),
// loaded into the fake host, against memcpy of the same bytes into a buffer
// of the same size, in the same run. Goal: <= 1.1 x memcpy. Before
// measuring, the data block is read back to prove the matrix arrived.
//
//   build/bin/kro_jitkroventis_bench
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kro_fakejitterhost.h"
#include "media/kro_bridgeformat.h"
#include "platform/IPCMemory.h"

namespace {

kro_fakehost::matrix *input = nullptr;
void *object = nullptr;
std::vector<uint8_t> *target = nullptr;

void BM_matrix(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(kro_fakehost::send_matrix(object, input));
}

void BM_memcpy(benchmark::State &state)
{
    for (auto _ : state) {
        std::memcpy(target->data(), input->cells.data(), input->cells.size());
        benchmark::DoNotOptimize(target->data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_matrix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_jitkroventis_bench");
    if (!folder.ok())
        return 1;
    const std::string blocks = folder.path() + "/blocks";
    std::system(("mkdir -p '" + blocks + "'").c_str());
    setenv("KROVENTIS_TEST_IPC_FOLDER", blocks.c_str(), 1);
    const std::string tag = blocks.substr(blocks.find_last_of('/') + 1);
    IPCMemory::set_folder(blocks, tag);
    const std::string why = kro_fakehost::load(KRO_BINARY_DIR "/lib/jit.kroventis.so");
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    object = kro_fakehost::new_object({"@index", "1"});
    kro_fakehost::matrix m;
    m.width = 1023;
    m.height = 1023;
    m.fill(0, 0, 0, 0);
    for (size_t i = 0; i < m.cells.size(); ++i)
        m.cells[i] = uint8_t(i * 5 + i / 3000);
    input = &m;
    std::vector<uint8_t> scratch(kro_jitter_data_size);
    target = &scratch;
    if (kro_fakehost::send_matrix(object, input) != 0)
        return 1;
    {
        IPCMemory block(kro_jitter_channel_name(1).c_str(), kro_jitter_data_size, -1);
        if (!block.ok() || std::memcmp(block.data(), m.cells.data(), m.cells.size()) != 0) {
            std::fprintf(stderr, "the matrix did not reach its data block\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_matrix", "BM_memcpy");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("jit.kroventis matrix / memcpy (1023 x 1023 x 4)", kro_bench::median(reporter.first_ms),
                           kro_bench::median(reporter.second_ms), 1.1);
    kro_fakehost::free_object(object);
    sem_unlink(IPCMemory::semaphore_name(kro_jitter_bridge_name).c_str());
    for (int k = 0; k < 4; ++k)
        sem_unlink(IPCMemory::semaphore_name(kro_jitter_channel_name(k)).c_str());
    return 0;
}
