// One 1920 x 1080 x 4 frame of a video bridge per iteration, against memcpy
// of the same bytes from the same shared block, in the same run: the
// hand-over (the medium's copy into the stream's mapped buffer, what the
// frame loop pays before the driver takes over) and the whole upload_frame
// with the texture upload and glFinish. Goals: hand-over <= 1.15 x memcpy,
// upload_frame <= 3 x memcpy. The memcpy writes, like the hand-over, into
// two mapped pixel-unpack buffers in turn, warmed by a first copy, with the
// same untimed texture upload between two copies. Beside
// them, the driver's own cost: a plain glTexSubImage2D of the same bytes into
// a texture of the stream's kind. Before measuring, a pixel of the texture is
// read back to prove the frame arrived; after, the references read back a
// byte of what they wrote.
//
//   build/bin/kro_videobridge_bench        (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "media/kro_globalmediacache.h"
#include "media/kro_streamtexture.h"
#include "media/kro_videobridge.h"
#include "platform/IPCMemory.h"

namespace {

constexpr int W = 1920, H = 1080;
constexpr size_t frame_size = size_t(W) * H * 4;

kro_videobridge *bridge = nullptr;
// A texture of the stream's kind for the references' uploads.
unsigned reference_texture = 0;

const uint8_t *frame_pixels() { return bridge->block()->data() + kro_bridge_header_size; }

// A byte away from the edges, the one the references read back.
constexpr size_t probe_at = (size_t(H / 2) * W + W / 3) * 4 + 2;

void BM_memcpy(benchmark::State &state)
{
    const uint8_t *pixels = frame_pixels();
    GLuint buffers[2] = {0, 0};
    uint8_t *to[2] = {nullptr, nullptr};
    glGenBuffers(2, buffers);
    for (int i = 0; i < 2; ++i) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[i]);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(frame_size), nullptr, GL_STREAM_DRAW);
        to[i] = static_cast<uint8_t *>(glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, GLsizeiptr(frame_size),
                                                        GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
    }
    if (to[0] && to[1]) {
        std::memcpy(to[0], pixels, frame_size);
        std::memcpy(to[1], pixels, frame_size);
        int k = 0;
        for (auto _ : state) {
            k ^= 1;
            std::memcpy(to[k], pixels, frame_size);
            benchmark::DoNotOptimize(to[k]);
            benchmark::ClobberMemory();
            // Between two copies the driver uploads a frame, as it does
            // between two hand-overs.
            state.PauseTiming();
            glBindTexture(GL_TEXTURE_2D, reference_texture);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, to[k ^ 1]);
            glFinish();
            state.ResumeTiming();
        }
        if (to[k][probe_at] != pixels[probe_at])
            state.SkipWithError("memcpy did not copy the frame");
    } else {
        state.SkipWithError("no mapped pixel buffer");
    }
    for (GLuint buffer : buffers) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(2, buffers);
}

void BM_texsubimage(benchmark::State &state)
{
    const uint8_t *pixels = frame_pixels();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, reference_texture);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
        glFinish();
    }
    std::vector<uint8_t> shown(frame_size);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, shown.data());
    if (shown[probe_at] != pixels[probe_at])
        state.SkipWithError("glTexSubImage2D did not deliver the frame");
}

void BM_handover(benchmark::State &state)
{
    kro_streamtexture *stream = bridge->stream_texture();
    IPCMemory *block = bridge->block();
    for (auto _ : state) {
        if (block->try_lock()) {
            stream->write(block->data() + kro_bridge_header_size, unsigned(frame_size), 0);
            block->unlock();
        }
        state.PauseTiming();
        stream->upload();
        glFinish();
        state.ResumeTiming();
    }
}

void BM_upload_frame(benchmark::State &state)
{
    for (auto _ : state) {
        unsigned texture = 0;
        bridge->upload_frame(texture, nullptr, 0);
        glFinish();
    }
}

// The median real time of every run by its benchmark's name.
class all_runs : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                ms[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
    }
    double median(const std::string &name) { return kro_bench::median(ms[name]); }
    std::map<std::string, std::vector<double>> ms;
};

}  // namespace

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_handover)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_upload_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_texsubimage)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_videobridge_bench");
    if (!folder.ok())
        return 1;
    kro_bench::context();
    const std::string blocks = folder.path() + "/blocks";
    const std::string tag = "kvbb" + std::to_string(getpid());
    std::system(("mkdir -p '" + blocks + "'").c_str());
    IPCMemory::set_folder(blocks, tag);
    const std::string description = folder.path() + "/bench.krobridge";
    {
        FILE *file = std::fopen(description.c_str(), "w");
        if (!file)
            return 1;
        std::fprintf(file, "<KroventisBridge><Bridge type=\"bench\" index=\"0\" channels=\"4\" sizeX=\"%d\" "
                           "sizeY=\"%d\"/></KroventisBridge>", W, H);
        std::fclose(file);
    }
    auto medium = std::make_unique<kro_videobridge>();
    if (!medium->open(description)) {
        std::fprintf(stderr, "the bridge did not open: %s\n", medium->error_text.c_str());
        return 1;
    }
    bridge = medium.get();
    uint8_t *pixels = bridge->block()->data() + kro_bridge_header_size;
    for (size_t i = 0; i < frame_size; ++i)
        pixels[i] = uint8_t(i * 7 + i / 4096);
    // The measured path must really deliver the frame: read a pixel back.
    {
        unsigned texture = 0;
        for (int i = 0; i < 3; ++i)
            bridge->upload_frame(texture, nullptr, 0);
        std::vector<uint8_t> shown(frame_size);
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, shown.data());
        const size_t at = (size_t(H / 2) * W + W / 3) * 4;
        if (std::memcmp(shown.data() + at, pixels + at, 4) != 0) {
            std::fprintf(stderr, "upload_frame did not deliver the frame\n");
            return 1;
        }
    }
    reference_texture = kro_globalmediacache::acquire_texture(W, H, kro_texture_lifetime::kept,
                                                              kro_texture_kind::uncompressed, GL_BGRA);
    benchmark::Initialize(&argc, argv);
    all_runs reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double copy = reporter.median("BM_memcpy");
    kro_bench::print_ratio("hand-over into the stream's buffer / memcpy (1920 x 1080 x 4)",
                           reporter.median("BM_handover"), copy, 1.15);
    kro_bench::print_ratio("upload_frame with the texture upload / memcpy", reporter.median("BM_upload_frame"), copy,
                           3.0);
    const double plain = reporter.median("BM_texsubimage");
    if (plain > 0 && copy > 0)
        std::printf("the driver's plain glTexSubImage2D of the frame / memcpy: %.3f (no goal: the floor under "
                    "upload_frame is memcpy + this)\n",
                    plain / copy);
    kro_globalmediacache::release_texture(reference_texture);
    medium.reset();
    sem_unlink(IPCMemory::semaphore_name("bench0").c_str());
    return 0;
}
