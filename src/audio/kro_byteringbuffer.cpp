/*
 * Keeps the fill level as the difference of two running counts and finds a position by masking a
 * count, so a full ring (difference equal to the capacity) and an empty one (difference 0) stay
 * distinct without a spare byte. Until initialize succeeds, both sides see nothing to move and
 * return 0.
 */
#include "audio/kro_byteringbuffer.h"

#include <algorithm>
#include <cstring>

bool kro_byteringbuffer::initialize(size_t capacity)
{
    storage.reset();
    mask = 0;
    written = 0;
    taken = 0;
    if (capacity < 2 || (capacity & (capacity - 1)) != 0)
        return false;
    storage.reset(new unsigned char[capacity]());
    mask = capacity - 1;
    return true;
}

size_t kro_byteringbuffer::write_available() const
{
    // Without storage the mask is 0 and capacity() still yields 1, so the free space has to be
    // forced to 0.
    if (!storage)
        return 0;
    // The acquire pairs with the release in read: space counted as free has already been copied
    // out.
    return capacity() - (written.load(std::memory_order_relaxed) - taken.load(std::memory_order_acquire));
}

size_t kro_byteringbuffer::read_available() const
{
    return written.load(std::memory_order_acquire) - taken.load(std::memory_order_relaxed);
}

size_t kro_byteringbuffer::write(const void *data, size_t bytes)
{
    const size_t n = std::min(bytes, write_available());
    if (n == 0)
        return 0;
    const size_t at = written.load(std::memory_order_relaxed) & mask;
    const size_t first = std::min(n, capacity() - at);
    const auto *src = static_cast<const unsigned char *>(data);
    // The block splits at the end of the storage: with capacity 8, at = 6 and n = 5, two bytes go
    // to 6 and 7 and three to the start.
    std::memcpy(storage.get() + at, src, first);
    std::memcpy(storage.get(), src + first, n - first);
    written.fetch_add(n, std::memory_order_release);
    return n;
}

size_t kro_byteringbuffer::read(void *data, size_t bytes)
{
    const size_t n = std::min(bytes, read_available());
    if (n == 0)
        return 0;
    const size_t at = taken.load(std::memory_order_relaxed) & mask;
    const size_t first = std::min(n, capacity() - at);
    auto *dst = static_cast<unsigned char *>(data);
    std::memcpy(dst, storage.get() + at, first);
    std::memcpy(dst + first, storage.get(), n - first);
    taken.fetch_add(n, std::memory_order_release);
    return n;
}

void kro_byteringbuffer::flush()
{
    taken.store(written.load(std::memory_order_acquire), std::memory_order_release);
}
