/*
 * A worker thread repeats pass(), which lists the media and has load_ahead read the chunks their
 * clips need next. pass_lock guards the list and is held during each medium's visit, so release()
 * blocks until that visit ends. It is taken before the registry's lock, which the snapshot
 * callback takes inside it.
 */
#include "media/kro_queueingcacheloader.h"

#include <algorithm>
#include <chrono>

#include "media/kro_cached_media.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"

namespace {
constexpr auto pause = std::chrono::milliseconds(10);
}

kro_queueingcacheloader::kro_queueingcacheloader(std::function<void(std::vector<kro_cached_media *> &)> snapshot)
    : take_snapshot(std::move(snapshot))
{
}

kro_queueingcacheloader::~kro_queueingcacheloader() { stop(); }

void kro_queueingcacheloader::start()
{
    if (worker.joinable())
        return;
    stopping = false;
    worker = std::thread([this] { run(); });
}

void kro_queueingcacheloader::stop()
{
    // The flag is checked between media, so joining waits for the visit in progress, disk reads
    // included.
    stopping = true;
    if (worker.joinable())
        worker.join();
}

void kro_queueingcacheloader::release(kro_cached_media *medium)
{
    std::lock_guard<std::mutex> guard(pass_lock);
    // Nulling the entry instead of erasing it keeps the indices of the running pass valid.
    std::replace(snapshot.begin(), snapshot.end(), medium, static_cast<kro_cached_media *>(nullptr));
}

int kro_queueingcacheloader::load_ahead(kro_cached_media *medium)
{
    if (!medium || medium->kind() > 3 || medium->frame_count == 0)
        return 0;
    std::vector<long> first_frames;
    medium->collect_needed_chunks(first_frames);
    int read = 0;
    for (long first : first_frames) {
        if (first < 0 || first >= long(medium->frame_count))
            continue;
        // The chunk's first frame stands for the whole chunk: if it is packed, the chunk counts as
        // loaded.
        if (kro_frame_format_is_packed(medium->frame(first)->get_format()))
            continue;
        if (read_chunk(medium, double(first)))
            ++read;
    }
    return read;
}

int kro_queueingcacheloader::pass()
{
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(pass_lock);
        snapshot.clear();
        if (take_snapshot)
            take_snapshot(snapshot);
        count = snapshot.size();
    }
    int read = 0;
    for (size_t i = 0; i < count && !stopping; ++i) {
        // Sleeping without the lock gives release() a chance to get in between media; 100 media
        // take at least a second.
        std::this_thread::sleep_for(pause);
        std::lock_guard<std::mutex> guard(pass_lock);
        if (i < snapshot.size() && snapshot[i])
            read += load_ahead(snapshot[i]);
    }
    std::lock_guard<std::mutex> guard(pass_lock);
    snapshot.clear();
    return read;
}

void kro_queueingcacheloader::run()
{
    while (!stopping) {
        std::this_thread::sleep_for(pause);
        pass();
    }
}
