#pragma once
// The compressor thread: builds the disk cache of movies and picture
// folders. The cache check queues the chunks a medium lacks; the thread
// takes them one at a time, has the medium decode each frame, compresses it
// to DXT (or keeps it lossless) and writes the chunk file through
// kro_chunk_writer, so a stop or failure leaves no partial file.
//
// The thread never touches widgets: progress and cache completion are queued
// under the task lock and applied on the GUI thread by
// apply_pending_reports (the registry's housekeeping).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class kro_cached_media;

struct t_cachetask {
    bool suspended = false;
    int total = 0;  // frames queued so far
    int done = 0;   // frames written so far
    std::set<long> chunks;  // first frames still waiting
};

class kro_compressthread {
public:
    kro_compressthread();
    ~kro_compressthread();  // stops and joins
    kro_compressthread(const kro_compressthread &) = delete;
    kro_compressthread &operator=(const kro_compressthread &) = delete;

    void start();
    void stop();

    // Queues the chunk holding the frame (kinds up to 3 only).
    void queue_chunk(kro_cached_media *medium, long frame);
    // Forgets the medium's task and reports; returns once the thread has let
    // go of the medium (a chunk in progress is abandoned). Call before the
    // medium is deleted.
    void remove_medium(kro_cached_media *medium);
    // The first task in map order that is not suspended: its medium and its
    // smallest waiting first frame (kept queued while the medium is opening).
    // A task with no chunks left is erased and gives false.
    bool next_job(kro_cached_media *&medium, long &frame);
    int active_task_count();
    void set_suspended(kro_cached_media *medium, bool suspended);
    // One frame of the medium was written.
    void report_progress(kro_cached_media *medium);
    // A copy of the task map.
    std::map<kro_cached_media *, t_cachetask> tasks_copy();

    // Writes the queued chunk of frame first now, on the calling thread;
    // false when it failed (reported). The thread's work for one job.
    bool compress_chunk(kro_cached_media *medium, long first);

    // What the GUI thread applies: media whose cache completed, and
    // progress (medium, total, done) for the compression list.
    struct progress_report {
        kro_cached_media *medium;
        int total, done;
        std::string source_file;
    };
    void apply_pending_reports();
    // Hears every progress report on the GUI thread (the compression list
    // and the remote reply); may be unset.
    std::function<void(const progress_report &)> on_progress;

private:
    void run();
    bool should_abandon(kro_cached_media *medium);

    std::mutex task_lock;
    std::map<kro_cached_media *, t_cachetask> tasks;
    std::vector<progress_report> pending_progress;     // under task_lock
    std::vector<kro_cached_media *> pending_complete;  // under task_lock
    kro_cached_media *working_on = nullptr;            // under task_lock
    kro_cached_media *abandoned = nullptr;             // under task_lock
    std::condition_variable released;

    std::thread worker;
    std::atomic<bool> stopping{false};
};

// The registry's compressor; null while there is none.
extern kro_compressthread *compress_thread;
