// The playlist's per-frame update with a new MIDI time code each frame, on
// three pages of 2000 cues whose every tenth comment is a time code, against
// what the same search costs done plainly: one POSIX regexec of the incoming
// text and one std::map lookup per page over the same comment texts. Every
// comment has fired before the timing starts, so both sides find the same
// row (the greatest comment reached) and nothing fires. The goal is a ratio
// of 3 or less.
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include <regex.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "playlist/kro_playlist.h"
#include "playlist/kro_playlistcontainer.h"

namespace {

constexpr int page_count = 3;
constexpr int cue_count = 2000;

std::string timecode(long frame)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld:%02ld", frame / 90000 % 24, frame / 1500 % 60,
                  frame / 25 % 60, frame % 25);
    return text;
}

// The comment of a row: a time code every tenth row, one second apart.
std::string comment_of(int page, int row)
{
    return row % 10 == 0 ? timecode(long(row / 10 + page) * 25) : "Cue " + std::to_string(row);
}

// The frame after the last comment of every page.
constexpr long first_frame = long(cue_count / 10 + page_count) * 25;

struct playlist_scene {
    std::unique_ptr<kro_playlist> playlist = std::make_unique<kro_playlist>();
    playlist_scene()
    {
        playlist->delete_pages();
        for (int p = 0; p < page_count; ++p) {
            kro_playlistcontainer &page = playlist->add_page(1, cue_count);
            for (int r = 0; r < cue_count; ++r)
                page.set_row_comment(r, wxString::FromUTF8(comment_of(p, r)));
        }
        // Every comment fires once, in order, before the timing.
        for (long frame = 0; frame <= first_frame; ++frame) {
            playlist->set_timecode_text(timecode(frame));
            playlist->update();
        }
    }
};

void BM_playlist_update(benchmark::State &state)
{
    playlist_scene scene;
    long frame = first_frame;
    int64_t sum = 0;
    for (auto _ : state) {
        scene.playlist->set_timecode_text(timecode(++frame));
        scene.playlist->update();
        sum += scene.playlist->pages[0]->current_cue;
    }
    benchmark::DoNotOptimize(sum);
    // The active page has fired its last time code row; the others stand on theirs.
    for (size_t p = 0; p < scene.playlist->pages.size(); ++p)
        if (scene.playlist->pages[p]->current_cue != cue_count - 10 + (p == 0 ? 1 : 0))
            state.SkipWithError("a page does not stand on its last time code");
}
BENCHMARK(BM_playlist_update)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_regex_and_map(benchmark::State &state)
{
    regex_t expression;
    regcomp(&expression, "[0-9][0-9]:[0-5][0-9]:[0-5][0-9]:[0-3][0-9]", REG_EXTENDED | REG_NOSUB);
    std::vector<std::map<std::string, int>> pages(page_count);
    for (int p = 0; p < page_count; ++p)
        for (int r = 0; r < cue_count; ++r)
            if (regexec(&expression, comment_of(p, r).c_str(), 0, nullptr, 0) == 0)
                pages[size_t(p)][comment_of(p, r)] = r;
    long frame = first_frame;
    int64_t sum = 0;
    for (auto _ : state) {
        const std::string text = timecode(++frame);
        if (regexec(&expression, text.c_str(), 0, nullptr, 0) != 0)
            continue;
        for (const auto &rows : pages) {
            auto reached = rows.upper_bound(text);
            if (reached != rows.begin())
                sum += std::prev(reached)->second + 1;
        }
    }
    benchmark::DoNotOptimize(sum);
    regfree(&expression);
    if (sum / std::max<int64_t>(state.iterations(), 1) != int64_t(page_count) * (cue_count - 10 + 1))
        state.SkipWithError("the plain search found other rows");
}
BENCHMARK(BM_regex_and_map)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_playlist_config");
    if (!folder.ok() || chdir(folder.path().c_str()) != 0)
        return 1;
    kro_bench::pair_reporter reporter("BM_playlist_update", "BM_regex_and_map");
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    kro_bench::print_ratio("playlist update with a time code on 3 pages of 2000 cues / regexec and map lookups",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 3.0);
    return 0;
}
