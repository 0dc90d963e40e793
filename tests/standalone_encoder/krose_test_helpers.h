#pragma once
// Shared by the encoder's tests: movies made by the ffmpeg command line, a
// stand-in for the worker thread, and the main program's chunk reader.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "media/kro_cachechunk.h"
#include "standalone_encoder/krose_compressjob.h"

namespace krose_test {

// A movie of the lavfi test pattern with the frame number burnt in (when the
// font is installed). codec_options default to MPEG-4 video in an AVI.
std::string make_movie(const std::string &path, int frames, int width, int height, int rate = 25,
                       const std::string &codec_options = "-c:v mpeg4 -q:v 3");
// ffmpeg's own decode of every frame of a movie (or picture), 32-bit
// blue-green-red-alpha; bottom row first when flipped is set.
std::string ffmpeg_frames(const std::string &movie, bool flipped);

// Points "/filecache/" "abspath" at a folder for the duration of a test and
// holds a reference to the store so that the job sees the change.
class cache_path_setting {
public:
    explicit cache_path_setting(const std::string &folder);
    ~cache_path_setting();

private:
    std::string previous;
};

// Stands in for the worker: counts cancellation checks, records events.
class fake_host : public krose_jobhost {
public:
    explicit fake_host(int threads = 2) : threads(threads) {}
    bool job_cancelled() override;
    void post_job_event(wxEventType type, const wxString &text) override;
    int compressor_count() override { return threads; }
    void set_active_compressors(int count) override { active = count; }

    int threads;
    int cancel_after_checks = -1;  // -1: never
    int checks = 0;
    int active = 0;
    std::vector<std::string> progress;
    std::vector<std::string> remaining;
};

struct chunk_file {
    std::string bytes;
    kro_chunk_contents contents;
    // Record k unpacked to the given size (empty when it does not unpack).
    std::vector<uint8_t> record(size_t k, size_t unpacked_size) const;
};
// Reads a chunk file with the main program's record walk.
chunk_file read_chunk_file(const std::string &path, long first, long frame_count);

}  // namespace krose_test
