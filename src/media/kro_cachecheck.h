#pragma once
// The cache check of a chunk-cached medium that opens: looks for every chunk
// file, marks the medium complete when all are there and newer than their
// source, and otherwise asks for the compression settings (through the
// asker) and queues the missing chunks for the compressor thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class kro_cached_media;

// The time a compression of frames of width x height at a quality (0 to 3)
// takes by the estimate's throughput; 0 for another quality.
int64_t compression_estimate_ms(int quality, int width, int height, int frames);
// The estimate as "%H:%M:%S".
std::string compression_estimate_text(int64_t milliseconds);
// The quality's name ("Very Fast", "Fast", "Excellent", "Lossless").
std::string compression_quality_name(int quality);

// The file's modification time in milliseconds since 1970; false when it
// cannot be read.
bool file_modification_ms(const std::string &path, int64_t &ms);

// Runs the check; proceed false when the medium must not open (declined,
// or a lossy quality for a size that is no multiple of 4). Off the GUI
// thread nothing is asked and nothing is queued. The same as
// finish_cache_check with the scan_cache of the medium.
void check_cache(bool &proceed, kro_cached_media *medium);
// The file part of the check, on any thread: the first frames of the chunks
// that are missing, older than their source, or cut short or damaged in
// their headers. Progress is shown on the GUI thread only.
std::vector<long> scan_cache(kro_cached_media *medium);
// The rest of the check with a scan's result: marks the medium complete or
// not, and on the GUI thread asks for the settings and queues the chunks.
void finish_cache_check(bool &proceed, kro_cached_media *medium, const std::vector<long> &scanned);
// The first frames the last check found missing or stale.
const std::vector<long> &missing_chunks();
// queue_chunk for each first frame, in list order.
void queue_missing_chunks(kro_cached_media *medium, const std::vector<long> &first_frames);
// Frames of the listed chunks: sum of min(frame count - first, 50).
long missing_frame_count(kro_cached_media *medium, const std::vector<long> &first_frames);

// Progress of the check (value 0 to 1, item text); the load-progress dialog
// takes it once there is one. Unset, progress goes nowhere.
extern std::function<void(double progress, const std::string &text)> cache_check_progress;
