// Eight cached 1920 x 1080 DXT1 streams, one frame each per iteration,
// through kro_cached_media::upload_frame (slot lookup, the user's texture
// from the pool, LZF unpack, compressed upload), against liblzf's unpack of
// the same payloads plus glCompressedTexSubImage2D into eight textures made
// beforehand, in the same run. Each iteration ends on both sides with the
// centre texel of all eight textures drawn and read back, checked against
// the frame's DXT1 colour (which waits for the uploads). The goal is a ratio
// of 1.2 or less.
//
//   build/bin/kro_cacheupload_bench        (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include <liblzf/lzf.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "core/kro_framestate.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_dxt.h"
#include "media/kro_mediauser.h"
#include "media/kro_pooledmedia.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_widgetregistry.h"


namespace {

constexpr int W = 1920, H = 1080, streams = 8, frames = 8;

// A cached movie whose slots point at packed payloads, as a loaded chunk's do.
class cached_stream : public kro_pooledmedia {
public:
    int kind() override { return kro_kind_quicktime; }
    bool open(const std::string &) override { return true; }
    bool load_frame(int, int) override { return true; }
    int64_t source_time(long) override { return 0; }
};

class quiet_user : public kro_media_user {
public:
    void reset_controls() override {}
    bool chunks_needed(std::vector<long> &, int) override { return false; }
};

// DXT1 frames of a moving pattern, LZF-packed as the chunk files hold them.
std::vector<std::vector<uint8_t>> packed_frames()
{
    std::vector<std::vector<uint8_t>> out;
    std::mt19937 rng(11);
    std::vector<uint8_t> pixels(size_t(W) * H * 4), blocks(size_t(W) * H / 2);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t *p = &pixels[(size_t(y) * W + x) * 4];
                p[0] = uint8_t(128 + 100 * std::sin((x + 9 * f) * 0.01 + y * 0.003) + int(rng() % 5));
                p[1] = uint8_t(128 + 90 * std::cos((y + 5 * f) * 0.013));
                p[2] = uint8_t((x / 8 + y / 4 + f) & 0xFF);
                p[3] = 255;
            }
        dxt_compress(pixels.data(), blocks.data(), W, H, kro_dxt_dxt1, 1);
        std::vector<uint8_t> packed;
        pack_frame(blocks.data(), unsigned(blocks.size()), packed);
        out.push_back(std::move(packed));
    }
    return out;
}

struct scene {
    // The program's one GL context, current before the first texture is made.
    kro_headless_gl &gl = kro_bench::context();
    std::vector<std::vector<uint8_t>> payloads = packed_frames();
    std::vector<std::unique_ptr<cached_stream>> media;
    quiet_user users[streams];
    std::vector<GLuint> plain_textures;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(size_t(W) * H / 2);
    // Each frame's centre colour, decoded from its blocks.
    std::vector<std::array<unsigned char, 3>> centres;

    scene()
    {
        widget_registry = new kro_widgetregistry();
        for (int s = 0; s < streams; ++s) {
            media.emplace_back(new cached_stream);
            media.back()->set_format(W, H, frames, 40.0f, false, false);
            for (int f = 0; f < frames; ++f)
                media.back()->frame(f)->set_packed(payloads[size_t(f)].data(), int(payloads[size_t(f)].size()),
                                                   kro_frame_dxt1);
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, W, H, 0, W * H / 2, nullptr);
            plain_textures.push_back(texture);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        std::vector<uint8_t> blocks(size_t(W) * H / 2);
        for (const std::vector<uint8_t> &payload : payloads) {
            unpack_frame(payload.data(), unsigned(payload.size()), blocks.data(), unsigned(blocks.size()));
            centres.emplace_back();
            kro_bench::dxt1_texel(blocks.data(), W, W / 2, H / 2, centres.back().data());
        }
    }
};


scene *shared_scene = nullptr;

// The centre texel of every stream's texture is the frame's.
bool read_back(benchmark::State &state, const std::vector<GLuint> &textures, int frame)
{
    return kro_bench::read_back_texels(state, textures, W / 2, H / 2, shared_scene->centres[size_t(frame)].data(), 8);
}

void BM_upload_frame(benchmark::State &state)
{
    int frame = 0;
    std::vector<GLuint> uploaded(streams);
    for (auto _ : state) {
        for (int s = 0; s < streams; ++s) {
            unsigned texture = unsigned(frame);
            uploaded[size_t(s)] = shared_scene->media[size_t(s)]->upload_frame(texture, &shared_scene->users[s], 1);
        }
        const bool passed = read_back(state, uploaded, frame);
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        if (!passed)
            return;
        frame = (frame + 1) % frames;
        frame_counter += 1;
    }
}

void BM_lzf_and_compressed_upload(benchmark::State &state)
{
    int frame = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> &payload = shared_scene->payloads[size_t(frame)];
        for (int s = 0; s < streams; ++s) {
            const unsigned n = lzf_decompress(payload.data(), unsigned(payload.size()), shared_scene->scratch.data(),
                                              unsigned(shared_scene->scratch.size()));
            benchmark::DoNotOptimize(n);
            glBindTexture(GL_TEXTURE_2D, shared_scene->plain_textures[size_t(s)]);
            glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, W * H / 2,
                                      shared_scene->scratch.data());
        }
        if (!read_back(state, shared_scene->plain_textures, frame))
            return;
        frame = (frame + 1) % frames;
    }
}

}  // namespace

BENCHMARK(BM_upload_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lzf_and_compressed_upload)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // A configuration store of its own, never the build's.
    kro_bench::private_folder folder("kro_cacheupload_bench", true);
    if (!folder.ok())
        return 1;

    shared_scene = new scene;
    // The measured path must really deliver the frame: read one back.
    {
        unsigned texture = 3;
        const unsigned target = shared_scene->media[0]->upload_frame(texture, &shared_scene->users[0], 1);
        std::vector<uint8_t> expected(size_t(W) * H / 2), uploaded(expected.size());
        unpack_frame(shared_scene->payloads[3].data(), unsigned(shared_scene->payloads[3].size()), expected.data(),
                     unsigned(expected.size()));
        glBindTexture(GL_TEXTURE_2D, target);
        glGetCompressedTexImage(GL_TEXTURE_2D, 0, uploaded.data());
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        if (uploaded != expected) {
            std::fprintf(stderr, "upload_frame did not deliver frame 3\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_upload_frame", "BM_lzf_and_compressed_upload");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("upload_frame / lzf unpack + compressed upload (8 streams)",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 1.2);
    return 0;
}
