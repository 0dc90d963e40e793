// The sequencer's two per-frame costs against the work they stand on:
// 64 sequences setting their receivers (curve, address and resolution)
// against resolving the same 64 paths and setting the values directly; and
// the strip of a section after a 2 s pause (128 columns composed and
// uploaded) against one upload of the whole 512 x 128 texture. Each side
// reads a value or a pixel back, so nothing is optimised away.
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "kro_bench_support.h"
#include "playlist/kro_sequencer.h"
#include "show/kro_patch.h"
#include "widgets/kro_widgetresolver.h"

namespace {

class receiver_widget : public kro_widget {
public:
    int get_type_code() override { return 23; }
};

constexpr int sequence_count = 64;

// 64 sequences over 8 containers, each driving a layer widget of its own
// name; the path roots find those widgets as the show model would.
struct sequence_scene {
    // Declared before the sequencer and so destroyed after it: the receivers outlive the sequences
    // that drive them.
    std::map<wxString, std::unique_ptr<receiver_widget>> receivers;
    std::unique_ptr<kro_sequencer> sequencer;
    std::vector<std::unique_ptr<kro_patch>> patches;
    // Plain pointers to sequences held by the timeline's containers, kept so the timed loop need
    // not walk the containers.
    std::vector<kro_sequence *> sequences;
    std::vector<wxString> paths;

    sequence_scene()
    {
        // Stands in for the show model: looks a widget up by the last part of its path,
        // "Receiver19" for example, and gives an empty pointer for an unknown name. It captures
        // this, so the scene must stay at its address while the root is set.
        path_roots.tracks = [this](const t_widget_path &p) -> kro_wptr<kro_widget> {
            auto it = receivers.find(p.child);
            return it == receivers.end() ? kro_wptr<kro_widget>() : kro_wptr<kro_widget>(it->second.get());
        };
        sequencer = std::make_unique<kro_sequencer>();
        kro_timeline &t = *sequencer->timelines[0];
        for (int c = 0; c < 8; ++c) {
            patches.push_back(std::make_unique<kro_patch>());
            t.add_sequence_container(kro_wptr<kro_patch>(patches.back().get()));
            for (int k = 0; k < 8; ++k) {
                // A new container is expected to bring its first sequence along, which k = 0 uses;
                // seven more are added, making 8 in each of the 8 containers.
                if (k > 0)
                    t.containers.back()->sequences.push_back(new kro_sequence);
                kro_sequence *s = t.containers.back()->sequences.back();
                // Numbers run from 0 to 63 without repeats: c = 2 and k = 3 give Receiver19.
                const wxString name = wxString::Format("Receiver%d", c * 8 + k);
                // The entry has to be in the list before it can be selected by its text. The list
                // is static, shared by all sequences, and outlives the scene.
                kro_sequence::receiver_entries.Add("Layer 1 - " + name);
                s->receiver_choice.set_selection_by_text("Layer 1 - " + name);
                receivers[name] = std::make_unique<receiver_widget>();
                paths.push_back("/kro/track/active/layer/active/" + name);
                sequences.push_back(s);
            }
        }
    }
    // The root's function holds a pointer to this scene and must not be called once the scene is
    // gone.
    ~sequence_scene() { path_roots.tracks = nullptr; }
};

void BM_sequences_set_position(benchmark::State &state)
{
    sequence_scene scene;
    double p = 0;
    for (auto _ : state) {
        // Moves on in every iteration, so the sequences never get the same position twice running.
        p += 0.001;
        for (kro_sequence *s : scene.sequences)
            s->set_position(p);
        benchmark::DoNotOptimize(scene.receivers.begin()->second->get_value());
    }
}

void BM_resolve_and_set_value(benchmark::State &state)
{
    sequence_scene scene;
    // Taken once outside the loop, so only resolving and setting are timed.
    singleton_ref<kro_widgetresolver> resolver;
    float v = 0;
    for (auto _ : state) {
        v += 0.001f;
        for (const wxString &path : scene.paths)
            if (kro_widget *w = resolver->resolve_path(path).get_or_null())
                w->set_value(v);
        benchmark::DoNotOptimize(scene.receivers.begin()->second->get_value());
    }
}

// Reads the whole of level 0 back as RGBA and returns byte 20, the red of the sixth texel in the
// first row. The buffer is sized for spectrum_width x 128 texels; a larger texture would overrun
// it. The texture stays bound.
unsigned char read_texel(unsigned texture)
{
    static std::vector<unsigned char> bytes(size_t(kro_timelinesection::spectrum_width) * 128 * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    return bytes[5 * 4];
}

void BM_strip_after_pause(benchmark::State &state)
{
    kro_bench::context();
    kro_timelinesection section;
    section.update_strip();  // takes the texture
    for (auto _ : state) {
        // Set again before each update, so every iteration handles a full pause. At 120 BPM 2000
        // ms are 4 beats, which makes 32 columns a beat.
        section.scaled_step = 2000;  // 128 columns at 120 BPM
        section.update_strip();
        // Waits for the GL to finish, so the upload itself is timed and not just its queuing.
        glFinish();
    }
    benchmark::DoNotOptimize(read_texel(section.spectrum_texture()));
}

void BM_whole_texture_upload(benchmark::State &state)
{
    kro_bench::context();
    // RGB, three bytes a pixel. The upload below reads 512 x 128 x 3 = 196608 bytes, so
    // spectrum_width must not be less than 512.
    std::vector<unsigned char> pixels(size_t(kro_timelinesection::spectrum_width) * 128 * 3, 51);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only allocates the storage, so the loop times the transfer without a reallocation.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (auto _ : state) {
        // Changes the data before each upload; the byte wraps from 255 to 0.
        pixels[0]++;
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 128, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
    }
    benchmark::DoNotOptimize(read_texel(texture));
    glDeleteTextures(1, &texture);
}

// Keeps the real time per iteration of every case by name.
class case_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Mean and deviation rows are left out, as they would distort the median. A median row
        // does no harm: 1, 2, 3, 4, 5 with their median 3 added still have 3 in the middle. The
        // key is the bare function name, without the "/real_time" that UseRealTime appends.
        for (const Run &run : runs)
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median")
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    double median_of(const std::string &name) { return kro_bench::median(times[name]); }
    std::map<std::string, std::vector<double>> times;
};

}  // namespace

// Real time, because waiting in glFinish may use little processor time.
BENCHMARK(BM_sequences_set_position)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_resolve_and_set_value)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_strip_after_pause)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_whole_texture_upload)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_sequencer_bench");
    case_reporter reporter;
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    // Both sides set 64 values per iteration, so the times compare directly.
    kro_bench::print_ratio("64 sequences set / their paths resolved and set",
                           reporter.median_of("BM_sequences_set_position"), reporter.median_of("BM_resolve_and_set_value"),
                           1.5);
    kro_bench::print_ratio("strip after a 2 s pause / one upload of the whole texture",
                           reporter.median_of("BM_strip_after_pause"), reporter.median_of("BM_whole_texture_upload"), 2.0);
    return 0;
}
