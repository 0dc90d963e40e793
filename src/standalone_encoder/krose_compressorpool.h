#pragma once
// The threads that run a job's frame compressors: a fixed set, started when
// the job starts its second pass and joined when it ends, so that no thread
// is started per frame. Compressors are run in the order they are handed
// over, by whichever thread is free; the job waits for each in turn.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class krose_framecompressor;

class krose_compressorpool {
public:
    // Starts threads (at least 1). Throws when a thread cannot be started.
    explicit krose_compressorpool(int threads);
    // Lets the running compressors finish, drops the waiting ones, joins.
    ~krose_compressorpool();
    krose_compressorpool(const krose_compressorpool &) = delete;
    krose_compressorpool &operator=(const krose_compressorpool &) = delete;

    // Queues the compressor; it must stay alive until wait returned for it.
    void start(krose_framecompressor *compressor);
    // Returns once the compressor has run (its failure, if any, is in it).
    void wait(krose_framecompressor *compressor);
    int thread_count() const { return int(threads.size()); }

private:
    void serve();
    void stop();

    std::mutex lock;
    std::condition_variable work_ready, work_done;
    std::deque<krose_framecompressor *> waiting;  // under lock
    std::set<krose_framecompressor *> finished;   // under lock
    bool stopping = false;                        // under lock
    std::vector<std::thread> threads;
};
