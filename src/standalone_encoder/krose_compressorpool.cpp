/*
 * Runs frame compressors on a fixed set of threads. A pointer passes from waiting to finished
 * under one lock, which a thread gives up only while it sleeps or while its compressor runs. One
 * wait per start takes the pointer out of finished again, so the same compressor can be queued
 * anew.
 */
#include "standalone_encoder/krose_compressorpool.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "standalone_encoder/krose_framecompressor.h"

krose_compressorpool::krose_compressorpool(int count)
{
    try {
        for (int k = 0; k < std::max(1, count); ++k)
            threads.emplace_back([this] { serve(); });
    } catch (const std::system_error &) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the program, so the threads already started are joined here.
        stop();
        throw std::runtime_error("cannot start a frame compressor thread");
    }
}

krose_compressorpool::~krose_compressorpool() { stop(); }

void krose_compressorpool::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        waiting.clear();
    }
    work_ready.notify_all();
    for (std::thread &thread : threads)
        if (thread.joinable())
            thread.join();
    threads.clear();
}

void krose_compressorpool::start(krose_framecompressor *compressor)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        waiting.push_back(compressor);
    }
    work_ready.notify_one();
}

void krose_compressorpool::wait(krose_framecompressor *compressor)
{
    std::unique_lock<std::mutex> guard(lock);
    work_done.wait(guard, [&] { return finished.count(compressor) != 0; });
    finished.erase(compressor);
}

void krose_compressorpool::serve()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        work_ready.wait(guard, [this] { return stopping || !waiting.empty(); });
        if (stopping)
            return;
        krose_framecompressor *compressor = waiting.front();
        waiting.pop_front();
        // Unlocked, so that other compressors can be queued and run meanwhile.
        guard.unlock();
        compressor->run();
        guard.lock();
        finished.insert(compressor);
        work_done.notify_all();
    }
}
