#pragma once
// The chunk loader thread: keeps the chunks ahead of every playing clip in
// memory. Each pass takes a snapshot of the registry's media (under the
// registry's lock), asks the attached clips of every chunk-cached medium
// which chunks they play next and reads those whose frames are not in
// memory yet. Playback itself never reads the disk.
//
// A medium of the snapshot stays alive until the pass is done with it: the
// registry calls release before it deletes a medium, which waits while the
// loader visits it and takes it out of the pass.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class kro_cached_media;

class kro_queueingcacheloader {
public:
    // snapshot fills the list with the registry's media in name order,
    // under the registry's lock.
    explicit kro_queueingcacheloader(std::function<void(std::vector<kro_cached_media *> &)> snapshot);
    ~kro_queueingcacheloader();  // stops and joins
    kro_queueingcacheloader(const kro_queueingcacheloader &) = delete;
    kro_queueingcacheloader &operator=(const kro_queueingcacheloader &) = delete;

    void start();
    void stop();
    // The medium leaves the pass in progress; returns once the loader no
    // longer uses it.
    void release(kro_cached_media *medium);
    // One pass over the registry's media, on the calling thread; the number
    // of chunks read.
    int pass();
    // Reads the chunks the medium's attached clips play next that are not in
    // memory; the number of chunks read.
    static int load_ahead(kro_cached_media *medium);

private:
    void run();

    std::function<void(std::vector<kro_cached_media *> &)> take_snapshot;
    std::mutex pass_lock;  // the snapshot and the medium being visited
    std::vector<kro_cached_media *> snapshot;
    std::thread worker;
    std::atomic<bool> stopping{false};
};
