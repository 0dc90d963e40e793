#pragma once
// The compressor thread: builds the disk cache of movies and picture
// folders. The cache check queues the chunks a medium lacks; the thread
// takes them one at a time, has the medium decode each frame, compresses it
// to DXT (or keeps it lossless) and writes the chunk file through
// kro_chunk_writer, so a stop or failure leaves no partial file.
//
// The thread never touches widgets: task changes, progress and cache
// completion are queued under the task lock and applied on the GUI thread by
// apply_pending_reports (the registry's housekeeping), which hands them to
// the hooks below and sends each progress report as the remote reply
// "compressionstatus".
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
    // Queued last for a peer's load: its failures are log records, never
    // boxes on the operator's screen.
    bool for_peer = false;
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
    // Inverts the task's suspension (a task is made for an unknown medium).
    void toggle_suspended(kro_cached_media *medium);
    // One frame of the medium was written.
    void report_progress(kro_cached_media *medium);
    // A copy of the task map.
    std::map<kro_cached_media *, t_cachetask> tasks_copy();

    // Writes the queued chunk of frame first now, on the calling thread;
    // false when it failed (reported). The thread's work for one job. A
    // chunk that lies wholly past the frames the movie really holds (cut
    // short of its stated length) is one information record, no failure.
    bool compress_chunk(kro_cached_media *medium, long first);

    // What the GUI thread applies: the task map when it changed, progress
    // (medium, total, done) and media whose cache completed.
    struct progress_report {
        kro_cached_media *medium;
        int total, done;
        std::string source_file;
    };
    void apply_pending_reports();

private:
    void run();
    bool should_abandon(kro_cached_media *medium);

    std::mutex task_lock;
    std::map<kro_cached_media *, t_cachetask> tasks;
    std::vector<progress_report> pending_progress;     // under task_lock
    std::vector<kro_cached_media *> pending_complete;  // under task_lock
    // The task map as the last change left it; a later job may empty it
    // before the GUI thread looks, and the list still shows the task.
    std::optional<std::map<kro_cached_media *, t_cachetask>> changed_tasks;  // under task_lock
    kro_cached_media *working_on = nullptr;            // under task_lock
    kro_cached_media *abandoned = nullptr;             // under task_lock
    std::condition_variable released;

    std::thread worker;
    std::atomic<bool> stopping{false};
};

// The OSC bundle of one progress report: time tag 1 (at once) around the
// message "/kro/reply" with the time tag 1, "compressionstatus", the source
// file's full path and done / total as a float. Returns its size in the
// buffer, 0 when it does not fit.
std::size_t compression_status_packet(const std::string &source_file, int done, int total, char *buffer,
                                      std::size_t capacity);

// Where the compressor's reports go, installed by the shell; each is called
// on the GUI thread and may be unset.
struct kro_compression_hooks {
    // The task map changed (a chunk was queued, a medium removed).
    std::function<void(const std::map<kro_cached_media *, t_cachetask> &)> tasks_changed;
    // A frame of the medium was written.
    std::function<void(const kro_compressthread::progress_report &)> progress;
    // Sends an OSC packet as the program's reply.
    std::function<void(const void *packet, std::size_t size)> send_reply;
};
extern kro_compression_hooks compression_hooks;

// The registry's compressor; null while there is none.
extern kro_compressthread *compress_thread;
