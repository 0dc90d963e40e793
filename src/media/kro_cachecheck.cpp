/*
 * Decides whether a medium's chunk files can be used as they are and, if not, which ones to
 * compress. scan_cache walks the chunks and returns the first frames of the unusable ones;
 * finish_cache_check stores that list, sets the medium's completeness and settles quality and size
 * before anything is queued. check_cache runs both in one go, but a caller may scan on another
 * thread and hand the result to finish_cache_check on the GUI thread.
 */
#include "media/kro_cachecheck.h"

#include <sys/stat.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <algorithm>
#include <cstdio>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_peeraccess.h"
#include "media/kro_cached_media.h"
#include "media/kro_cachechunk.h"
#include "media/kro_compressthread.h"
#include "widgets/kro_asker.h"

std::function<void(double progress, const std::string &text)> cache_check_progress;

namespace {

// Result of the latest finish_cache_check; missing_chunks hands out a reference to it, so the next
// check changes what a holder of that reference sees.
std::vector<long> missing;

// Pixels per second each quality compresses, for the estimate.
constexpr double quality_throughput[4] = {5242880.0, 1920000.0, 409600.0, 26214400.0};
const char *const quality_names[4] = {"Very Fast", "Fast", "Excellent", "Lossless"};

}  // namespace

bool file_modification_ms(const std::string &path, int64_t &ms)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return true;
}

int64_t compression_estimate_ms(int quality, int width, int height, int frames)
{
    if (quality < 0 || quality > 3)
        return 0;
    // For quality 1 and 100 frames of 1920 x 1080, a frame takes 2073600 x 1000 / 1920000 = 1080
    // ms, so the result is 108000, shown as "00:01:48". Doubles keep the products from overflowing
    // int.
    return int64_t(double(frames) * (double(width) * double(height) * 1000.0 / quality_throughput[quality]));
}

std::string compression_estimate_text(int64_t milliseconds)
{
    const int64_t seconds = milliseconds / 1000;
    char text[32];
    // Minutes and seconds wrap at 60 but hours do not: 360000 seconds give "100:00:00".
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(seconds / 3600),
                  (long long)(seconds / 60 % 60), (long long)(seconds % 60));
    return text;
}

std::string compression_quality_name(int quality)
{
    return quality >= 0 && quality <= 3 ? quality_names[quality] : "";
}

const std::vector<long> &missing_chunks() { return missing; }

void queue_missing_chunks(kro_cached_media *medium, const std::vector<long> &first_frames)
{
    if (!compress_thread)
        return;
    for (long first : first_frames)
        compress_thread->queue_chunk(medium, first);
}

long missing_frame_count(kro_cached_media *medium, const std::vector<long> &first_frames)
{
    long frames = 0;
    // The last chunk may be short: of 120 frames, the chunk that starts at 100 adds 20.
    for (long first : first_frames)
        frames += std::min<long>(long(medium->frame_count) - first, kro_chunk_frames);
    return frames;
}

void check_cache(bool &proceed, kro_cached_media *medium)
{
    finish_cache_check(proceed, medium, scan_cache(medium));
}

std::vector<long> scan_cache(kro_cached_media *medium)
{
    std::vector<long> stale;
    const bool shows_progress = wxThread::IsMain();
    double progress = 0;
    const double step = 400.0 / double(medium->frame_count);
    for (long frame = 0; frame < long(medium->frame_count); frame += kro_chunk_frames) {
        const std::string path = chunk_file_path(medium->cache_folder, frame);
        int64_t written = 0;
        std::string damage;
        // The time is compared only once it could be read. A chunk exactly as old as its source
        // still counts as fresh.
        bool usable = file_modification_ms(path, written) && medium->source_time(frame) <= written;
        // A chunk cut short or damaged in its header is built again.
        if (usable && !chunk_file_looks_whole(path, chunk_facts_of(*medium, frame), damage)) {
            log_message("cache chunk %s is built again: %s", path.c_str(), damage.c_str());
            usable = false;
        }
        if (!usable)
            stale.push_back(frame);
        // With 50 frames to a chunk, this is true for every eighth chunk.
        if (frame % 400 == 0) {
            progress += step;
            if (shows_progress && cache_check_progress)
                cache_check_progress(progress, wxGetTranslation("Check Cache: ").utf8_string() + path);
        }
    }
    return stale;
}

// proceed starts out true and is cleared on each path that declines. The list and the completeness
// are set before the first return, so they also hold for a check off the GUI thread, which then
// ends with proceed true and nothing queued.
void finish_cache_check(bool &proceed, kro_cached_media *medium, const std::vector<long> &scanned)
{
    proceed = true;
    missing = scanned;
    const bool complete = missing.empty();
    medium->set_cache_complete(complete);
    if (complete || !wxThread::IsMain())
        return;

    singleton_ref<kro_config> cfg;
    kro_compression_request request;
    request.file_name = wxString::FromUTF8(medium->display_name());
    medium->get_frame_size(request.width, request.height);
    // Stored values are clamped because they may lie outside the range that the quality table has
    // entries for.
    request.quality = std::clamp(cfg->get_int("/compression/", "quality", 0), 0, 3);
    request.frames_per_second = std::clamp(cfg->get_int("/compression/", "framespersecond", 0), 0, 5);
    if (kro_in_peer_request()) {
        // A peer's request asks the operator nothing: the stored settings
        // hold, and a size they cannot compress is the peer's error.
        if (request.quality > 2 || (request.width % 4 == 0 && request.height % 4 == 0)) {
            medium->set_lossless(request.quality == 3);
            queue_missing_chunks(medium, missing);
            return;
        }
        log_error("not compressing " + medium->display_name() +
                  ": compressed media must be multiple of four in width and height");
        proceed = false;
        return;
    }
    // Frames go on while the dialog and its questions wait (they rest when
    // asked inside a frame).
    question_frames_scope frames;
    if (!current_asker().compression_settings(request)) {
        proceed = false;
        return;
    }
    // The question comes above 1024 x 1024 pixels: 1280 x 720 passes silently, 1920 x 1080 asks.
    // The cast makes the product 64 bits wide.
    if (request.quality == 3 && int64_t(request.width) * request.height > 1048576) {
        const int answer = current_asker().message_box(
            wxGetTranslation("Large media but 'lossless' chosen - \nyou may experience performance "
                             "problems\nStill want to use lossless?"),
            wxGetTranslation("Lossless?"), wxYES_NO | wxCANCEL);
        if (answer == wxID_CANCEL) {
            proceed = false;
            return;
        }
        // No falls back to quality 0, which must then pass the multiple-of-four test below.
        if (answer == wxID_NO)
            request.quality = 0;
    }
    // Settings are stored only once the size fits them, so a refused choice does not become the
    // next default. The lossless flag is set before queueing because chunk_header_for derives the
    // codec tag from it.
    if (request.quality > 2 || (request.width % 4 == 0 && request.height % 4 == 0)) {
        cfg->set_int("/compression/", "quality", request.quality);
        cfg->set_int("/compression/", "framespersecond", request.frames_per_second);
        medium->set_lossless(request.quality == 3);
        queue_missing_chunks(medium, missing);
        return;
    }
    current_asker().message_box(wxGetTranslation("Compressed media must be multiple of four in width and "
                                                 "height.\nUse 'Lossless' or rescale media."),
                                wxGetTranslation("Wrong media size"), wxOK);
    proceed = false;
}
