// The grabbers' per-frame work on the software renderer. A 128 x 128
// Art-Net DMX grabber's whole frame (read-back, colour matrix, element
// texture, Art-Net block queued and flushed without a node) against
// glReadPixels alone of the same size from a framebuffer object, the floor
// of any read-back; the goal is a ratio of 2 or less. The read-back alone
// at 1280 x 720 against glReadPixels of that size; the goal is 1.5 or less.
// The read-back alone at 128 x 128 shows the frame's own share. A 1280 x 720
// pixel-server grabber's GUI-thread frame (read-back, frame record, hand-over
// to its connection, whose server on loopback reads every record) against
// glReadPixels of that size; the goal is 1.5 or less. Its argument 0 runs the
// record and the hand-over alone, the frame's own share. A 1280 x 720
// network grabber's GUI-thread frame (read-back, pixels handed to its running
// stream) against glReadPixels of that size; the goal is 1.5 or less. Each
// side proves its work by the first byte it read.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "grabbers/kro_keystone2grabber_dmx.h"
#include "grabbers/kro_keystone2grabber_pixelserver.h"
#include "grabbers/kro_keystone2grabber_ipsink.h"
#include "grabbers/kro_rtspserver.h"
#include "io/kro_iodmx.h"
#include "media/kro_globalmediacache.h"
#include "platform/kro_tcp.h"

namespace {

double frame_ms = 0, floor_128_ms = 0, readback_ms = 0, floor_720_ms = 0, pixelserver_ms = 0;
double network_frame_ms = 0;

// The picture grabbed: a gradient of the size, red 200 everywhere.
struct source_picture {
    explicit source_picture(int w, int h)
    {
        glEnableClientState(GL_VERTEX_ARRAY);  // as the canvas's start-up leaves it
        std::vector<unsigned char> texels(std::size_t(w) * h * 4);
        for (std::size_t i = 0; i < texels.size(); i += 4) {
            texels[i] = 200;
            texels[i + 1] = uint8_t(i / 4);
            texels[i + 2] = 7;
            texels[i + 3] = 255;
        }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        kro_keystone2grabber::output_texture_binder = [this] {
            glBindTexture(GL_TEXTURE_2D, texture);
            return true;
        };
    }
    ~source_picture()
    {
        kro_keystone2grabber::output_texture_binder = nullptr;
        glDeleteTextures(1, &texture);
    }
    GLuint texture = 0;
};

// The whole picture at the grab size.
void span_everything(kro_keystone2grabber &g)
{
    g.transX = g.transY = 0;
    g.pivots[1]->transX = 0;
    g.pivots[1]->transY = 1;
    g.pivots[2]->transX = 1;
    g.pivots[2]->transY = 0;
    g.pivots[0]->transX = 0;
    g.pivots[0]->transY = 0;
}

void BM_dmx_grabber_frame_128(benchmark::State &state)
{
    kro_bench::context();
    source_picture picture(128, 128);
    kro_iodmx dmx;
    global_iodmx = &dmx;
    kro_keystone2grabber_dmx g;
    g.dmx_sendtype = kro_keystone2grabber_dmx::send_artnet;
    g.colormatrix.damp_up.set_value(10);
    span_everything(g);
    g.set_grab_size(128, 128);
    std::vector<uint8_t> first(128 * 128 * 4);
    int clock = 0;
    for (auto _ : state) {
        show_clock_ms = clock += 40;
        g.before_draw_and_render();
        dmx.flush_artnet();
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
    }
    g.copy_pixels(first.data());
    if (first[0] != 200)
        state.SkipWithError(("read back " + std::to_string(first[0]) + "," + std::to_string(first[1]) + "," + std::to_string(first[2]) + "," + std::to_string(first[3]) + ", not 200").c_str());
    global_iodmx = nullptr;
}
BENCHMARK(BM_dmx_grabber_frame_128)->Unit(benchmark::kMillisecond)->UseRealTime();

// glReadPixels alone from a w x h framebuffer object filled once.
void read_pixels_floor(benchmark::State &state, int w, int h)
{
    kro_bench::context();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    {
        FramebufferObject fbo;
        fbo.bind();
        fbo.attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture);
        glViewport(0, 0, w, h);
        glClearColor(200 / 255.0f, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        std::vector<uint8_t> pixels(std::size_t(w) * h * 4);
        for (auto _ : state) {
            glFinish();
            glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
            benchmark::ClobberMemory();
        }
        if (pixels[2] != 200)
            state.SkipWithError(("read back " + std::to_string(pixels[2]) + ", not 200").c_str());
        fbo_reset_bind_stack();
    }
    glDeleteTextures(1, &texture);
}

void BM_read_pixels_128(benchmark::State &state) { read_pixels_floor(state, 128, 128); }
BENCHMARK(BM_read_pixels_128)->Unit(benchmark::kMillisecond)->UseRealTime();

// The base read-back: the rectangle scaled into a pooled target and read.
struct plain_grabber : kro_keystone2grabber {
    void save(TiXmlNode *) override {}
    void load(TiXmlElement *, intptr_t) override {}
    void before_draw_and_render() override { read_output_back(); }
};

void BM_readback_1280x720(benchmark::State &state)
{
    kro_bench::context();
    source_picture picture(1280, 720);
    plain_grabber g;
    span_everything(g);
    g.set_grab_size(1280, 720);
    for (auto _ : state) {
        g.before_draw_and_render();
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
    }
    if (g.framebuffer.read_back()[2] != 200)
        state.SkipWithError("the read-back is not the picture");
}
BENCHMARK(BM_readback_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_readback_128(benchmark::State &state)
{
    kro_bench::context();
    source_picture picture(128, 128);
    plain_grabber g;
    span_everything(g);
    g.set_grab_size(128, 128);
    for (auto _ : state) {
        g.before_draw_and_render();
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
    }
}
BENCHMARK(BM_readback_128)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_read_pixels_1280x720(benchmark::State &state) { read_pixels_floor(state, 1280, 720); }
BENCHMARK(BM_read_pixels_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pixel server on loopback that reads every record of the grab size and
// keeps the red of the first pixel of the first, counting the whole records.
struct draining_server {
    explicit draining_server(std::size_t size) : record_size(size)
    {
        peer = std::thread([this] {
            std::optional<kro_tcp_stream> s = listener.accept_next(20000, stop);
            if (!s)
                return;
            std::vector<uint8_t> buffer(1 << 20);
            std::size_t at = 0;  // offset inside the current record
            for (;;) {
                const long n = s->read_some(buffer.data(), buffer.size(), -1, stop);
                if (n <= 0)
                    return;
                for (std::size_t i = 0, got = std::size_t(n); i < got;) {
                    const std::size_t take = std::min(got - i, record_size - at);
                    if (records == 0 && at <= 4 && 4 < at + take)
                        first_red = buffer[i + 4 - at];
                    at += take;
                    i += take;
                    if (at == record_size) {
                        at = 0;
                        ++records;
                    }
                }
            }
        });
    }
    ~draining_server()
    {
        stop.stop();
        peer.join();
    }
    const std::size_t record_size;
    kro_tcp_stop stop;
    kro_tcp_listener listener{0x7F000001, 0};
    std::atomic<int> first_red{-1};
    std::atomic<long> records{0};
    std::thread peer;
};

void BM_pixelserver_grabber_frame_1280x720(benchmark::State &state)
{
    kro_bench::context();
    source_picture picture(1280, 720);
    draining_server server(4 + 4 * 1280 * 720);
    {
        singleton_ref<kro_config> cfg;
        cfg->set_int("/io/pixelserver", "server_port", server.listener.bound_port());
        cfg->set_string("/io/pixelserver", "server_host", "127.0.0.1");
    }
    kro_keystone2grabber_pixelserver g;
    span_everything(g);
    g.kro_keystone2grabber::set_grab_size(1280, 720);
    g.connect_to_server();
    for (int i = 0; i < 2000 && !g.connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!g.connected()) {
        state.SkipWithError("no connection to the server");
        return;
    }
    int clock = 0;
    const bool read_back = state.range(0) != 0;
    if (!read_back) {
        // One read-back, taken by the server before the hand-overs alone.
        g.before_draw_and_render();
        for (int i = 0; i < 2000 && server.records.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto _ : state) {
        show_clock_ms = clock += 40;
        if (read_back)
            g.before_draw_and_render();
        else
            g.hand_over_frame(uint32_t(clock));
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
    }
    for (int i = 0; i < 2000 && server.records.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (server.first_red.load() != 200)
        state.SkipWithError(("the server read " + std::to_string(server.first_red.load()) + ", not 200").c_str());
    state.counters["dropped"] = double(g.dropped_frames());
}
BENCHMARK(BM_pixelserver_grabber_frame_1280x720)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_network_grabber_frame_1280x720(benchmark::State &state)
{
    kro_bench::context();
    source_picture picture(1280, 720);
    // The stream runs, to loopback: the frame hands its pixels to it.
    kro_rtspserver server{0};
    global_rtspserver = &server;
    kro_keystone2grabber_ipsink::destination = "127.0.0.1";
    {
        kro_keystone2grabber_ipsink g;
        span_everything(g);
        g.set_grab_size(1280, 720);
        for (int i = 0; i < 2000 && g.stream_url_now().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (g.stream_url_now().empty())
            state.SkipWithError("the stream did not start");
        for (auto _ : state) {
            g.before_draw_and_render();
            kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
        }
        std::vector<uint8_t> first(std::size_t(1280) * 720 * 4);
        g.copy_pixels(first.data());
        if (first[0] != 200)
            state.SkipWithError("the read-back is not the picture");
    }
    kro_keystone2grabber_ipsink::destination = kro_keystone2grabber_ipsink::stream_group;
    global_rtspserver = nullptr;
}
BENCHMARK(BM_network_grabber_frame_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

struct reporter : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.benchmark_name();
            const double ms = r.GetAdjustedRealTime();
            if (name == "BM_dmx_grabber_frame_128/real_time")
                frame_ms = ms;
            else if (name == "BM_read_pixels_128/real_time")
                floor_128_ms = ms;
            else if (name == "BM_readback_1280x720/real_time")
                readback_ms = ms;
            else if (name == "BM_read_pixels_1280x720/real_time")
                floor_720_ms = ms;
            else if (name == "BM_pixelserver_grabber_frame_1280x720/1/real_time")
                pixelserver_ms = ms;
            else if (name == "BM_network_grabber_frame_1280x720/real_time")
                network_frame_ms = ms;
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_grabber_bench");
    if (!folder.ok())
        return 1;
    reporter report;
    kro_bench::run_with_widget_registry(argc, argv, report);
    kro_bench::print_ratio("DMX grabber frame 128 x 128 / glReadPixels 128 x 128", frame_ms, floor_128_ms, 2);
    kro_bench::print_ratio("read-back 1280 x 720 / glReadPixels 1280 x 720", readback_ms, floor_720_ms, 1.5);
    kro_bench::print_ratio("pixel-server grabber frame 1280 x 720 / glReadPixels 1280 x 720", pixelserver_ms,
                           floor_720_ms, 1.5);
    kro_bench::print_ratio("network grabber frame 1280 x 720 / glReadPixels 1280 x 720", network_frame_ms,
                           floor_720_ms, 1.5);
    return 0;
}
