#pragma once
// A single-producer, single-consumer ring of bytes. Its capacity is a power
// of two so that the indices wrap with a mask. A write stores as many bytes
// as fit and a read takes as many as are there, up to the request; both
// return the count. One thread may write while another reads without a lock:
// each side publishes its index with release order after moving the bytes.
#include <atomic>
#include <cstddef>
#include <memory>

class kro_byteringbuffer {
public:
    // Fails (and holds no storage) when capacity is not a power of two >= 2.
    bool initialize(size_t capacity);

    size_t write(const void *data, size_t bytes);
    size_t read(void *data, size_t bytes);
    size_t write_available() const;
    size_t read_available() const;
    // Empties the ring; only while neither side runs.
    void flush();
    size_t capacity() const { return mask + 1; }

private:
    std::unique_ptr<unsigned char[]> storage;
    size_t mask = 0;
    // Running byte counts; their difference is the fill level.
    std::atomic<size_t> written{0};
    std::atomic<size_t> taken{0};
};
