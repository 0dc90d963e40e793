// Reading 10000 "PlaylistItem" elements into a cel (every attribute checked
// and converted into its field) against TinyXML walking the same elements'
// attributes and touching each value, in the same run. Both sides read back
// a byte of what they took. The goal is a ratio of 3 or less.
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "playlist/kro_playlist.h"
#include "playlist/kro_playlistcontainer.h"
#include "playlist/kro_playlistitem.h"

namespace {

constexpr int element_count = 10000;

// A column element of cels as a playlist file holds them, the values varied.
TiXmlElement &column()
{
    static TiXmlElement made = [] {
        TiXmlElement c("Column");
        kro_playlist playlist;
        kro_playlistcontainer page(&playlist, 1, 1);
        kro_playlistitem &cel = *page.cel_at(0, 0).get_or_null();
        for (int i = 0; i < element_count; ++i) {
            kro_playlistitem_state s = cel.get_state();
            s.Type = 1 + i % 10;
            s.PreloadIndex = i % 250 + 1;
            s.FadeInTime = 250 * (i % 9);
            s.FadeTargetValue = (i % 100) / 100.0;
            s.CondDateToken = 1700000000000 + int64_t(i) * 1000;
            s.comment = "Cue " + std::to_string(i);
            s.IOCommand = i % 3 ? "" : "midi 1/7 0.9";
            cel.set_state(s);
            cel.save(&c);
        }
        return c;
    }();
    return made;
}

void BM_load_cels(benchmark::State &state)
{
    TiXmlElement &c = column();
    kro_playlist playlist;
    kro_playlistcontainer page(&playlist, 1, 1);
    kro_playlistitem &cel = *page.cel_at(0, 0).get_or_null();
    int64_t sum = 0;
    for (auto _ : state) {
        for (const TiXmlElement *e = c.FirstChildElement(); e; e = e->NextSiblingElement()) {
            cel.load(e);
            sum += cel.settings().PreloadIndex + cel.label.length();
        }
        benchmark::DoNotOptimize(sum);
    }
    if (sum == 0)
        state.SkipWithError("nothing was read");
}
BENCHMARK(BM_load_cels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_walk_attributes(benchmark::State &state)
{
    TiXmlElement &c = column();
    int64_t sum = 0;
    for (auto _ : state) {
        for (const TiXmlElement *e = c.FirstChildElement(); e; e = e->NextSiblingElement())
            for (const TiXmlAttribute *a = e->FirstAttribute(); a; a = a->Next())
                sum += static_cast<unsigned char>(a->Value()[0]) + static_cast<unsigned char>(a->Name()[0]);
        benchmark::DoNotOptimize(sum);
    }
    if (sum == 0)
        state.SkipWithError("nothing was walked");
}
BENCHMARK(BM_walk_attributes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_playlistitem_config");
    if (!folder.ok() || chdir(folder.path().c_str()) != 0)
        return 1;
    kro_bench::pair_reporter reporter("BM_load_cels", "BM_walk_attributes");
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    const std::string label =
        std::to_string(element_count) + " PlaylistItem elements loaded / their attributes walked";
    kro_bench::print_ratio(label.c_str(), kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms),
                           3.0);
    return 0;
}
