/*
 * Compresses the frames of cached media into chunk files on a worker thread. Queued frames are
 * gathered into one task per medium, as a set of chunk starts; the worker polls for a task that is
 * not suspended, takes one chunk and either reads it back from disk or builds it frame by frame.
 * Its results go the other way as pending reports, which apply_pending_reports hands to the hooks
 * on the caller's thread. One mutex guards the tasks, the pending reports and the note of which
 * medium is being worked on. A medium has to be taken out with remove_medium before it is deleted,
 * since that call waits for the worker to let go of it.
 */
#include "media/kro_compressthread.h"

#include <osc/OscOutboundPacketStream.h>
#include <squish.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_peeraccess.h"
#include "media/kro_cached_media.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_dxt.h"

kro_compressthread *compress_thread = nullptr;
kro_compression_hooks compression_hooks;

namespace {

// Raw frames above this size are dropped from their slot once written. A 1024 x 512 RGBA frame has
// exactly 2097152 bytes and is still kept.
constexpr int raw_release_bytes = 2097152;
constexpr auto slot_poll = std::chrono::milliseconds(100);
constexpr auto slot_wait = std::chrono::milliseconds(5000);

// "/a/clip.01.mov" gives "clip.01"; a name whose only dot comes first, such as ".clip", stays
// whole.
std::string stem_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A work buffer from the media blocks, given back at scope end.
struct work_buffer {
    explicit work_buffer(int bytes) : data(static_cast<uint8_t *>(media_block_allocate(bytes))) {}
    ~work_buffer()
    {
        if (data)
            media_block_release(data);
    }
    // A copy would release the same block a second time.
    work_buffer(const work_buffer &) = delete;
    work_buffer &operator=(const work_buffer &) = delete;
    uint8_t *data;
};

// The in-compression mark on the chunk's slots for the scope.
struct compression_marks {
    compression_marks(kro_cached_media *medium, long first) : medium(medium), first(first)
    {
        set(true);
    }
    // Runs on every way out of the scope, a break or an exception included, so no slot keeps the
    // mark after a failed chunk.
    ~compression_marks() { set(false); }
    void set(bool value)
    {
        for (long frame = first; frame < first + kro_chunk_frames && frame < long(medium->frame_count); ++frame)
            medium->frame(frame)->in_compression = value;
    }
    kro_cached_media *medium;
    long first;
};

}  // namespace

kro_compressthread::kro_compressthread() = default;

kro_compressthread::~kro_compressthread() { stop(); }

void kro_compressthread::start()
{
    if (worker.joinable())
        return;
    // Reset here so that the thread can be started again after a stop.
    stopping = false;
    worker = std::thread([this] { run(); });
}

void kro_compressthread::stop()
{
    // The worker looks at this between frames and while it waits for a slot, so the join lasts
    // until the step in hand is over. Tasks not yet done stay in the map.
    stopping = true;
    if (worker.joinable())
        worker.join();
}

void kro_compressthread::queue_chunk(kro_cached_media *medium, long frame)
{
    if (!medium || medium->kind() > 3 || frame < 0 || frame >= long(medium->frame_count))
        return;
    std::lock_guard<std::mutex> guard(task_lock);
    t_cachetask &task = tasks[medium];
    // The latest call decides for the medium's whole task, not just for its own chunk.
    task.for_peer = kro_in_peer_request();
    const long first = chunk_first_frame(frame);
    // A second frame of a chunk already queued adds nothing to the total. The medium's last chunk
    // counts only the frames it has: with 10 left from its first frame, the total grows by 10.
    if (task.chunks.insert(first).second)
        task.total += int(std::min<long>(long(medium->frame_count) - first, kro_chunk_frames));
    // A whole snapshot, replacing one not yet fetched, so the GUI thread gets just the newest
    // state.
    changed_tasks = tasks;
}

void kro_compressthread::remove_medium(kro_cached_media *medium)
{
    std::unique_lock<std::mutex> guard(task_lock);
    tasks.erase(medium);
    changed_tasks = tasks;
    auto gone = [medium](const progress_report &report) { return report.medium == medium; };
    pending_progress.erase(std::remove_if(pending_progress.begin(), pending_progress.end(), gone),
                           pending_progress.end());
    pending_complete.erase(std::remove(pending_complete.begin(), pending_complete.end(), medium),
                           pending_complete.end());
    // The wait gives up task_lock while it sleeps, which the worker needs to see the mark and to
    // clear working_on. Calling this on the worker itself would wait forever.
    if (working_on == medium) {
        abandoned = medium;
        released.wait(guard, [this, medium] { return working_on != medium; });
    }
}

bool kro_compressthread::next_job(kro_cached_media *&medium, long &frame)
{
    std::lock_guard<std::mutex> guard(task_lock);
    // The map is ordered by the media's addresses, so tasks are not served in the order they were
    // queued. Suspension is looked at here and not inside a chunk: a chunk already begun is
    // finished.
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        if (it->second.suspended)
            continue;
        // Only the worker erases a finished task, on the round after its last chunk, so
        // report_progress still finds the counts while that chunk is written. The erasure is not
        // published in changed_tasks.
        if (it->second.chunks.empty()) {
            tasks.erase(it);
            return false;
        }
        medium = it->first;
        frame = *it->second.chunks.begin();
        // While the medium is opening its chunk stays in the set; run drops the job and a later
        // round offers it again.
        if (!medium->opening)
            it->second.chunks.erase(it->second.chunks.begin());
        return true;
    }
    return false;
}

int kro_compressthread::active_task_count()
{
    std::lock_guard<std::mutex> guard(task_lock);
    int count = 0;
    // A task whose chunks are used up still counts until the worker erases it.
    for (auto &entry : tasks)
        count += entry.second.suspended ? 0 : 1;
    return count;
}

void kro_compressthread::set_suspended(kro_cached_media *medium, bool suspended)
{
    std::lock_guard<std::mutex> guard(task_lock);
    auto it = tasks.find(medium);
    if (it != tasks.end())
        it->second.suspended = suspended;
}

void kro_compressthread::toggle_suspended(kro_cached_media *medium)
{
    std::lock_guard<std::mutex> guard(task_lock);
    t_cachetask &task = tasks[medium];
    task.suspended = !task.suspended;
}

std::map<kro_cached_media *, t_cachetask> kro_compressthread::tasks_copy()
{
    std::lock_guard<std::mutex> guard(task_lock);
    return tasks;
}

void kro_compressthread::report_progress(kro_cached_media *medium)
{
    std::lock_guard<std::mutex> guard(task_lock);
    t_cachetask &task = tasks[medium];
    ++task.done;
    pending_progress.push_back({medium, task.total, task.done, medium->source_file});
    // The total may grow while the worker runs, so this compares with what is queued now, not with
    // the medium's frame count.
    if (task.done == task.total)
        pending_complete.push_back(medium);
}

void kro_compressthread::apply_pending_reports()
{
    std::vector<progress_report> progress;
    std::vector<kro_cached_media *> complete;
    std::optional<std::map<kro_cached_media *, t_cachetask>> changed;
    {
        // Everything is swapped out first and the hooks run without the lock, because a hook that
        // queued or removed a medium would otherwise lock the same mutex again and hang.
        std::lock_guard<std::mutex> guard(task_lock);
        progress.swap(pending_progress);
        complete.swap(pending_complete);
        changed.swap(changed_tasks);
    }
    // The rows first, so that the progress below finds them.
    if (changed && compression_hooks.tasks_changed)
        compression_hooks.tasks_changed(*changed);
    for (const progress_report &report : progress) {
        if (compression_hooks.progress)
            compression_hooks.progress(report);
        if (compression_hooks.send_reply) {
            char packet[8192];
            const std::size_t size =
                compression_status_packet(report.source_file, report.done, report.total, packet, sizeof packet);
            // A size of 0 means the packet could not be built; nothing is sent then.
            if (size)
                compression_hooks.send_reply(packet, size);
        }
    }
    // remove_medium takes a medium's reports out before it is deleted, and
    // it is deleted on this thread only: every medium here still lives.
    for (kro_cached_media *medium : complete)
        medium->set_cache_complete(true);
}

bool kro_compressthread::should_abandon(kro_cached_media *medium)
{
    if (stopping)
        return true;
    std::lock_guard<std::mutex> guard(task_lock);
    return abandoned == medium;
}

void kro_compressthread::run()
{
    while (!stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kro_cached_media *medium = nullptr;
        long first = 0;
        {
            // Taken and marked under one lock, so remove_medium sees it.
            if (!next_job(medium, first))
                continue;
            std::lock_guard<std::mutex> guard(task_lock);
            // next_job has released the lock, so the medium may have been removed since. The
            // lookup comes before medium->opening is read, so that a deleted medium is not
            // touched.
            if (!tasks.count(medium) || medium->opening)
                continue;
            working_on = medium;
        }
        try {
            compress_chunk(medium, first);
        } catch (...) {
            // An exception that left the thread function would end the whole program.
            report_error("compressor: the chunk of frame " + std::to_string(first) + " failed");
        }
        {
            std::lock_guard<std::mutex> guard(task_lock);
            // Both are cleared together: an abandoned mark left behind would also stop a later
            // medium that happened to get the same address.
            working_on = nullptr;
            abandoned = nullptr;
        }
        released.notify_all();
    }
}

bool kro_compressthread::compress_chunk(kro_cached_media *medium, long first)
{
    // Declared outside the block so that the scope, once entered, lasts until the function
    // returns.
    std::optional<kro_log_only_scope> unattended;
    {
        std::lock_guard<std::mutex> guard(task_lock);
        const auto task = tasks.find(medium);
        if (task != tasks.end() && task->second.for_peer)
            unattended.emplace();
    }
    if (read_chunk(medium, double(first)))
        return true;  // on disk already, and now in memory
    log_message("corrupt or missing cache, re-build");
    const int raw_bytes = medium->rgba_frame_bytes();
    const int dxt_bytes = int(medium->dxt_frame_bytes);
    const int width = medium->get_width(), height = medium->get_height();
    const bool lossless = medium->is_lossless();
    const bool alpha = medium->has_alpha();
    int quality = 0;
    {
        singleton_ref<kro_config> cfg;
        quality = cfg->get_int("/compression/", "quality", 0);
    }

    kro_chunk_writer writer;
    // Stays empty where the reason has already gone to the log; then only the closing summary is
    // reported.
    std::string failure;
    bool ok = writer.open(chunk_file_path(medium->cache_folder, first), chunk_header_for(*medium, first));
    if (!ok)
        failure = writer.error();
    // packed has the raw size because lossless frames go through it uncompressed; the DXT forms
    // need less.
    work_buffer source(ok ? raw_bytes : 0), packed(ok ? raw_bytes : 0);
    if (ok && (!source.data || !packed.data)) {
        failure = "compressor: no memory allocable";
        ok = false;
    }
    bool stopped = false;
    bool past_end = false;
    if (ok) {
        compression_marks marks(medium, first);
        // Each frame's progress is reported once the next one is written,
        // the chunk's last once the chunk is stored: the report of the
        // medium's last frame says that its cache is complete on disk.
        bool report_held = false;
        int previous_length = 0;  // of the last frame written, still in packed
        int stand_ins = 0;
        for (long frame = first; ok && frame < first + kro_chunk_frames; ++frame) {
            if (should_abandon(medium)) {
                stopped = true;
                break;
            }
            if (frame >= long(medium->frame_count))
                break;
            bool loaded = false;
            try {
                loaded = medium->load_frame(int(frame), 4);
            } catch (...) {
                failure = "compressor: _crm->loadFrame crashed, restart recommended";
                ok = false;
                break;
            }
            kro_cachedmediaframe *slot = medium->frame(frame);
            // Looks before it sleeps: a synchronous decode has filled it. A
            // load that failed has nothing on its way.
            const auto wait = loaded ? slot_wait : std::chrono::milliseconds(0);
            const auto deadline = std::chrono::steady_clock::now() + wait;
            while (slot->is_empty() && !stopped) {
                if (std::chrono::steady_clock::now() >= deadline)
                    break;
                std::this_thread::sleep_for(slot_poll);
                stopped = should_abandon(medium);
            }
            if (stopped)
                break;
            if (slot->is_empty() && previous_length > 0) {
                // A frame that does not decode (a movie cut short, a damaged
                // frame): the frame before it stands in, so the chunk keeps
                // the frames that do.
                if (stand_ins++ == 0)
                    log_message("frame %i of %s does not decode: the frame before it stands in", int(frame),
                                medium->display_name().c_str());
                if (!writer.write_frame(packed.data, unsigned(previous_length))) {
                    failure = writer.error();
                    ok = false;
                    break;
                }
                // The continue skips the end of the loop, so the report held for the frame before
                // is sent here.
                if (report_held)
                    report_progress(medium);
                report_held = true;
                continue;
            }
            // Frame 0 is left out: a movie without even its first frame is a failure to be
            // reported, not an early end.
            if (slot->is_empty() && frame == first && first > 0) {
                // Nothing of the chunk decodes: the movie ends before it.
                log_notice("Compression of %s frames %li-%li skipped: the movie ends before frame %li",
                           stem_of(medium->source_file).c_str(), first, first + kro_chunk_frames - 1, first);
                past_end = true;
                ok = false;
                break;
            }
            if (slot->is_empty()) {
                log_message("no frame data during compression of frame %i file %s", int(frame),
                            writer.path().c_str());
                ok = false;
                break;
            }
            const int format = slot->get_format();
            int length = 0;
            if (lossless) {
                // A copy of any other size leaves the length 0, which ends the chunk below.
                length = slot->copy_out(packed.data, raw_bytes) == raw_bytes ? raw_bytes : 0;
            } else if (format == kro_frame_dxt1 || format == kro_frame_dxt5) {
                length = slot->copy_out(packed.data, dxt_bytes) == dxt_bytes ? dxt_bytes : 0;
            } else if (slot->copy_out(source.data, raw_bytes) == raw_bytes) {
                // Slots hold BGRA; the coder takes RGBA.
                for (int i = 0; i < raw_bytes; i += 4) {
                    // Bytes 10, 20, 30 (blue, green, red) become 30, 20, 10.
                    std::swap(source.data[i], source.data[i + 2]);
                    if (!alpha || medium->kind() > 1)
                        source.data[i + 3] = 255;
                }
                // Cluster fit looks better but is much slower than range fit, so only quality 2
                // selects it.
                const int fit = quality == 2 ? squish::kColourClusterFit : squish::kColourRangeFit;
                squish_compress_picture(source.data, width, height, packed.data,
                                        fit | (alpha ? squish::kDxt5 : squish::kDxt1));
                length = dxt_bytes;
            }
            if (length <= 0) {
                log_message("no frame data during compression of frame %i file %s", int(frame),
                            writer.path().c_str());
                ok = false;
                break;
            }
            if (!writer.write_frame(packed.data, unsigned(length))) {
                failure = writer.error();
                ok = false;
                break;
            }
            previous_length = length;
            if (raw_bytes > raw_release_bytes && kro_frame_format_is_raw(slot->get_format()))
                slot->set_data(nullptr, 0, kro_frame_empty);
            // In a chunk of three frames, writing the second reports the first, writing the third
            // reports the second, and the commit below releases the third. A failed commit thus
            // holds the last report back.
            if (report_held)
                report_progress(medium);
            report_held = true;
        }
        if (ok && !stopped && !writer.commit()) {
            failure = writer.error();
            ok = false;
        }
        if (ok && !stopped && report_held)
            report_progress(medium);
    }
    if (stopped || !ok)
        writer.abandon();
    // Being stopped or running past the movie's end is no error: the chunk is given up without a
    // report to the user.
    if (stopped || past_end)
        return false;
    if (!ok) {
        if (!failure.empty())
            report_error(failure);
        report_error("Compression of " + stem_of(medium->source_file) + " frames " + std::to_string(first) + "-" +
                     std::to_string(first + kro_chunk_frames - 1) + " failed.\n" +
                     "Built in encoder failed. Please use the standalone encoder.");
    }
    return ok;
}

std::size_t compression_status_packet(const std::string &source_file, int done, int total, char *buffer,
                                      std::size_t capacity)
{
    try {
        osc::OutboundPacketStream out(buffer, capacity);
        // Time tag 1 means "immediately" in OSC. The last argument is a fraction, 50 of 200 frames
        // giving 0.25; a total of 0 gives 0 instead of a division by zero.
        out << osc::BeginBundle(1) << osc::BeginMessage("/kro/reply") << osc::TimeTag(1) << "compressionstatus"
            << source_file.c_str() << (total > 0 ? float(done) / float(total) : 0.0f) << osc::EndMessage
            << osc::EndBundle;
        return out.Size();
    } catch (const osc::Exception &) {
        return 0;  // a path too long for one packet
    }
}
