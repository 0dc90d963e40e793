// DXT compression of one 1920 x 1080 frame of ffmpeg's testsrc2 pattern: the
// real-time coder and the encoder's "Fast" coder against stb_dxt (the fast
// reference, block by block) and libsquish's fastest setting (range fit),
// same picture, same run. One-thread figures compare one
// worker with libsquish on one thread: the program starts itself again with
// OMP_NUM_THREADS=1 so that libsquish's OpenMP coder uses a single thread.
#include <benchmark/benchmark.h>
#include <squish.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kro_bench_support.h"
#include "media/kro_dxt.h"

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace {

// Times several DXT coders on one shared picture and prints how the real-time coder fares against
// the reference coders. Each benchmark function compresses the same pixels in its timed loop, and
// most then decode their last output and store its PSNR in a shared map. The reporter keeps each
// run's times under the benchmark's registered name. After the runs, main looks up times and PSNR
// figures by these strings, so registrations, record names and lookups must agree.
constexpr int width = 1920, height = 1080;

// RGBA bytes of the pattern's first frame, alpha 255.
const std::vector<uint8_t> &picture()
{
    // The static is filled on the first call and shared by every later one, so ffmpeg runs once
    // and all coders get identical pixels.
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> v(size_t(width) * height * 4);
        const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080 "
                                    "-frames:v 1 -pix_fmt rgba -f rawvideo -";
        FILE *pipe = popen(command.c_str(), "r");
        // Raw RGBA output has no header, so a full frame is exactly 1920 * 1080 * 4 = 8294400
        // bytes. A pipe that did not open counts as 0 bytes and ends in the same error as a short
        // frame.
        const size_t got = pipe ? std::fread(v.data(), 1, v.size(), pipe) : 0;
        if (pipe)
            pclose(pipe);
        if (got != v.size()) {
            std::fprintf(stderr, "ffmpeg could not make the testsrc2 frame\n");
            std::exit(1);
        }
        return v;
    }();
    return pixels;
}

double rgb_psnr(const std::vector<uint8_t> &blocks, int squish_format)
{
    std::vector<uint8_t> decoded(picture().size());
    squish::DecompressImage(decoded.data(), width, height, blocks.data(), squish_format);
    double se = 0;
    // Every fourth byte is alpha and is left out, which is why the divisor counts 3 samples a
    // pixel.
    for (size_t i = 0; i < decoded.size(); ++i)
        if (i % 4 != 3) {
            const double d = double(decoded[i]) - double(picture()[i]);
            se += d * d;
        }
    return 10.0 * std::log10(255.0 * 255.0 / (se / (double(width) * height * 3)));
}

// PSNR per coder, for the summary.
std::map<std::string, double> psnr;

// Called after the timed loop, so decoding does not count towards the coder's time. The library
// may run a benchmark function several times while it settles the iteration count; the last call's
// figure stays in the map.
void record(benchmark::State &state, const std::string &name, const std::vector<uint8_t> &out, int squish_format)
{
    state.counters["psnr_db"] = psnr[name] = rgb_psnr(out, squish_format);
}

void ours(benchmark::State &state, int type)
{
    const int workers = int(state.range(0));
    const uint8_t *source = picture().data();
    // One byte a pixel is what DXT5 needs: 480 * 270 blocks of 16 bytes = 2073600. DXT1 takes 8
    // bytes a block and fills only the first half.
    std::vector<uint8_t> out(size_t(width) * height);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dxt_compress(source, out.data(), width, height, type, workers));
        // Makes the compiler assume the output is read, so the stores into it cannot be dropped as
        // unused.
        benchmark::ClobberMemory();
    }
    // Builds keys such as "dxt1/1", coder and worker count, which main uses to find the one-worker
    // figures.
    const std::string name = std::string(type == kro_dxt_dxt1 ? "dxt1" : type == kro_dxt_dxt5 ? "dxt5" : "ycocg") +
                             "/" + std::to_string(workers);
    // YCoCg output gets no PSNR: libsquish would decode its channels as they stand, and comparing
    // those with RGB would mean nothing.
    if (type != kro_dxt_ycocg_dxt5)
        record(state, name, out, type == kro_dxt_dxt1 ? squish::kDxt1 : squish::kDxt5);
}

// The real-time coder's slice function on one instruction set (0 SSE2,
// 1 AVX2, 2 AVX-512), one thread; the widest the processor has is what
// dxt_compress uses.
void instruction_set(benchmark::State &state)
{
    const int vectors = int(state.range(0));
    const bool alpha = state.range(1) != 0;
    // Checked before any coding, since running instructions the processor lacks would kill the
    // whole program.
    if (vectors > dxt_widest_vectors()) {
        state.SkipWithError("the processor lacks this instruction set");
        return;
    }
    const uint8_t *source = picture().data();
    std::vector<uint8_t> out(size_t(width) * height);
    for (auto _ : state) {
        // The last argument is the length of one source row in bytes, 1920 * 4 = 7680.
        benchmark::DoNotOptimize(compress_slice_on(vectors, alpha, source, out.data(), width, height, width * 4));
        benchmark::ClobberMemory();
    }
}

void fast_quality(benchmark::State &state)
{
    const uint8_t *source = picture().data();
    // Half a byte a pixel, exactly the DXT1 size: 129600 blocks * 8 = 1036800 bytes.
    std::vector<uint8_t> out(size_t(width) * height / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(compress_dxt1_image(source, width, height, out.data()));
        benchmark::ClobberMemory();
    }
    record(state, "fast", out, squish::kDxt1);
}

void squish_range_fit(benchmark::State &state, int flags)
{
    const uint8_t *source = picture().data();
    std::vector<uint8_t> out(size_t(width) * height);
    for (auto _ : state) {
        // The range fit flag only steers the compressor; the decoder needs just the format, so
        // record gets the plain flags.
        squish::CompressImage(source, width, height, out.data(), flags | squish::kColourRangeFit);
        benchmark::ClobberMemory();
    }
    record(state, flags == squish::kDxt1 ? "squish_dxt1" : "squish_dxt5", out, flags);
}

// stb_dxt's coder over the whole picture, one 4 x 4 block at a time, in the
// block order of the others' output.
void stb_dxt(benchmark::State &state, bool alpha)
{
    const uint8_t *source = picture().data();
    std::vector<uint8_t> out(size_t(width) * height);
    const size_t block_bytes = alpha ? 16 : 8;
    for (auto _ : state) {
        uint8_t *dest = out.data();
        uint8_t block[64];
        // Width and height are both multiples of 4, so no block reaches past the picture's edge.
        // Another size would need its edge blocks padded.
        for (int by = 0; by < height; by += 4)
            for (int bx = 0; bx < width; bx += 4) {
                // Gathers four rows of 4 pixels into 64 contiguous bytes. For by = 4, bx = 8, row
                // = 1 the source offset is (5 * 1920 + 8) * 4 = 38432.
                for (int row = 0; row < 4; ++row)
                    std::memcpy(block + row * 16, source + (size_t(by + row) * width + bx) * 4, 16);
                stb_compress_dxt_block(dest, block, alpha ? 1 : 0, STB_DXT_NORMAL);
                dest += block_bytes;
            }
        benchmark::ClobberMemory();
    }
    record(state, alpha ? "stb_dxt5" : "stb_dxt1", out, alpha ? squish::kDxt5 : squish::kDxt1);
}

// Keeps each run's mean time next to the console output.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Aggregates such as means over repetitions are left out, and so is a run skipped before
        // its loop, which has no iterations. With repetitions the last one's time stays.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
                processor_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;            // milliseconds
    std::map<std::string, double> processor_times;  // milliseconds of the benchmark's thread
};

// A value equal to the limit counts as met. For PSNR differences at_most is false: with a limit of
// -1.5, a gap of -1.2 dB passes and -1.8 dB fails.
void goal(const char *what, double value, const char *unit, double limit, bool at_most)
{
    const bool met = at_most ? value <= limit : value >= limit;
    std::printf("%-52s %8.2f %-3s goal %s %.2f %s: %s\n", what, value, unit, at_most ? "<=" : ">=", limit, unit,
                met ? "met" : "NOT met");
}

}  // namespace

// The library joins function, capture name and argument into "ours/dxt1/1", the string main looks
// up. Options that extend the name, such as UseRealTime, would make that lookup miss.
BENCHMARK_CAPTURE(ours, dxt1, kro_dxt_dxt1)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, dxt5, kro_dxt_dxt5)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, ycocg_dxt5, kro_dxt_ycocg_dxt5)->Arg(1)->Unit(benchmark::kMillisecond);
// Six runs, each set with and without alpha, named like "instruction_set/vectors:1/alpha:0"; the
// last loop in main rebuilds these names.
BENCHMARK(instruction_set)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"vectors", "alpha"})->Unit(benchmark::kMillisecond);
BENCHMARK(fast_quality)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stb_dxt, dxt1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stb_dxt, dxt5, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(squish_range_fit, dxt1, squish::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(squish_range_fit, dxt5, squish::kDxt5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // libgomp reads its thread count when it loads: set it, then start again.
    const char *omp = std::getenv("OMP_NUM_THREADS");
    // The restarted program finds the value "1" and goes on, so this happens once at most. It must
    // come before benchmark::Initialize, which takes its own flags out of argv.
    if (!omp || std::strcmp(omp, "1") != 0) {
        setenv("OMP_NUM_THREADS", "1", 1);
        // Returns only on failure, so the lines below it are the error path.
        execv("/proc/self/exe", argv);
        std::perror("cannot start again with OMP_NUM_THREADS=1");
        return 1;
    }
    // Makes the frame up front, so a missing ffmpeg ends the program before any benchmark starts.
    picture();
    benchmark::Initialize(&argc, argv);
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Gives -1 for a benchmark that was filtered out or skipped; the checks for > 0 below rely on
    // it.
    auto time_of = [&](const char *name) {
        auto it = reporter.times.find(name);
        return it == reporter.times.end() ? -1.0 : it->second;
    };
    const double dxt1 = time_of("ours/dxt1/1"), dxt5 = time_of("ours/dxt5/1"), fast = time_of("fast_quality");
    const double squish1 = time_of("squish_range_fit/dxt1"), squish5 = time_of("squish_range_fit/dxt5");
    const double stb1 = time_of("stb_dxt/dxt1"), stb5 = time_of("stb_dxt/dxt5");
    std::printf("\nOne thread, 1920 x 1080 testsrc2 (libsquish range fit with OMP_NUM_THREADS=1):\n");
    kro_bench::print_ratio("real-time DXT1 time / stb_dxt time", dxt1, stb1, 1.0);
    kro_bench::print_ratio("real-time DXT5 time / stb_dxt time", dxt5, stb5, 1.0);
    kro_bench::print_ratio("real-time DXT1 time / libsquish range fit time", dxt1, squish1, 1.0);
    kro_bench::print_ratio("real-time DXT5 time / libsquish range fit time", dxt5, squish5, 1.0);
    // The count check comes first because psnr[name] would insert a 0 for a coder that did not
    // run.
    for (const char *name : {"dxt1/1", "stb_dxt1", "squish_dxt1", "dxt5/1", "stb_dxt5", "squish_dxt5"})
        if (psnr.count(name))
            std::printf("%-52s %8.2f dB\n", (std::string("PSNR of ") + name).c_str(), psnr[name]);
    if (psnr.count("dxt1/1") && psnr.count("stb_dxt1"))
        goal("real-time DXT1 PSNR - stb_dxt PSNR", psnr["dxt1/1"] - psnr["stb_dxt1"], "dB", -1.5, false);
    if (dxt1 > 0)
        goal("real-time DXT1, one thread", dxt1, "ms", 3.0, true);
    if (psnr.count("dxt1/1") && psnr.count("squish_dxt1"))
        goal("real-time DXT1 PSNR - libsquish range fit PSNR", psnr["dxt1/1"] - psnr["squish_dxt1"], "dB", -1.5,
             false);
    if (dxt5 > 0)
        goal("real-time DXT5, one thread", dxt5, "ms", 5.0, true);
    // One worker codes on the calling thread: its processor time is the
    // coder's own, which a machine busy with other work stretches the least.
    const auto processor_time_of = [&](const char *name) {
        auto it = reporter.processor_times.find(name);
        return it == reporter.processor_times.end() ? -1.0 : it->second;
    };
    if (processor_time_of("ours/dxt1/1") > 0)
        goal("real-time DXT1, one thread, processor time", processor_time_of("ours/dxt1/1"), "ms", 3.0, true);
    if (processor_time_of("ours/dxt5/1") > 0)
        goal("real-time DXT5, one thread, processor time", processor_time_of("ours/dxt5/1"), "ms", 5.0, true);
    const char *const set_names[] = {"SSE2", "AVX2", "AVX-512"};
    // The number indexes set_names and is also the argument instruction_set was run with, so both
    // must keep the same order.
    for (int vectors = 0; vectors <= 2; ++vectors)
        for (int alpha = 0; alpha <= 1; ++alpha) {
            const std::string name =
                "instruction_set/vectors:" + std::to_string(vectors) + "/alpha:" + std::to_string(alpha);
            const double t = time_of(name.c_str());
            if (t > 0)
                std::printf("%-52s %8.2f ms (processor time %.2f ms)%s\n",
                            (std::string(alpha ? "DXT5" : "DXT1") + " on " + set_names[vectors] + " alone").c_str(), t,
                            processor_time_of(name.c_str()), vectors == dxt_widest_vectors() ? ", the one in use" : "");
        }
    if (fast > 0)
        std::printf("%-52s %8.2f ms (processor time %.2f ms)\n", "encoder \"Fast\" DXT1, one thread", fast,
                    processor_time_of("fast_quality"));
    // 37 dB corresponds to a mean squared error of about 13 per colour sample.
    if (psnr.count("fast"))
        goal("encoder \"Fast\" PSNR on testsrc2", psnr["fast"], "dB", 37.0, false);
    return 0;
}
