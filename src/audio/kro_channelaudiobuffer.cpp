/*
 * Carries samples from the producers to the stream callback through one ring per emitter. The
 * first read for an emitter creates its entry and ring, and each write drains a block from every
 * ring into the output. signoff leaves the entry to a later write, which ramps it to silence
 * before erasing it, while remove erases it without a fade. The region lock covers the map and the
 * rings, so producers and the callback take turns.
 */
#include "audio/kro_channelaudiobuffer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/kro_audioemitter.h"

template <class T>
std::unique_ptr<T[]> kro_audiomanager::t_channelaudiobuffer<T>::tempbuffer;
template <class T>
size_t kro_audiomanager::t_channelaudiobuffer<T>::buffersize = 0;

namespace {

// Smallest power of two >= the rate, the rate limited to 32 bits.
size_t ring_samples_for(double rate)
{
    // Written as a negation so that NaN, like a negative rate, becomes 0.
    double limited = rate;
    if (!(limited >= 0))
        limited = 0;
    if (limited > 4294967295.0)
        limited = 4294967295.0;
    const uint64_t wanted = static_cast<uint64_t>(limited);
    // A rate of 44100 gives 65536 samples, somewhat over a second of sound. A rate of 0 gives 1
    // sample, which as two bytes is still the smallest ring that initialize accepts.
    uint64_t n = 1;
    while (n < wanted)
        n <<= 1;
    return static_cast<size_t>(n);
}

template <class T>
T saturate(double v)
{
    if (v < std::numeric_limits<T>::min())
        return std::numeric_limits<T>::min();
    if (v > std::numeric_limits<T>::max())
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

}  // namespace

template <class T>
void kro_audiomanager::t_channelaudiobuffer<T>::signoff(kro_audioemitter *emitter)
{
    kro_criticalregion_guard guard(lock);
    auto found = emitters.find(emitter);
    if (found != emitters.end())
        found->second.signed_off = true;
}

template <class T>
void kro_audiomanager::t_channelaudiobuffer<T>::remove(kro_audioemitter *emitter)
{
    kro_criticalregion_guard guard(lock);
    // The scratch block stays: the callback may be mixing another channel.
    emitters.erase(emitter);
}

template <class T>
long kro_audiomanager::t_channelaudiobuffer<T>::read(kro_audioemitter *emitter, T *samples, unsigned long count,
                                                     double gain)
{
    kro_criticalregion_guard guard(lock);
    auto found = emitters.find(emitter);
    if (found == emitters.end()) {
        t_emitterbuffer entry;
        entry.ring = std::make_unique<kro_byteringbuffer>();
        entry.ring->initialize(ring_samples_for(current_sample_rate) * sizeof(T));
        found = emitters.emplace(emitter, std::move(entry)).first;
        // The prebuffer: the output latency in blocks of 512 samples.
        static const unsigned char zeros[1024] = {};
        // p counts bytes, two per sample: a latency of 0.1 s at 44100 Hz is 8820 bytes, written as
        // nine blocks of 1024.
        for (long p = long(current_output_latency * current_sample_rate * 2); p > 0; p -= 1024)
            if (found->second.ring->write(zeros, sizeof zeros) == 0)
                break;  // full: the rest would be dropped anyway
    }
    // The caller's block is changed in full, even where the ring then has no room for it, so
    // passing the same block again would apply the gain twice.
    for (unsigned long i = 0; i < count; ++i)
        samples[i] = saturate<T>(std::trunc(samples[i] * gain));
    return long(found->second.ring->write(samples, count * sizeof(T)));
}

template <class T>
void kro_audiomanager::t_channelaudiobuffer<T>::write(T *out, unsigned long count)
{
    std::memset(out, 0, count * sizeof(T));
    kro_criticalregion_guard guard(lock);
    if (!tempbuffer || buffersize < count * sizeof(T)) {
        tempbuffer.reset(new T[count]);
        buffersize = count * sizeof(T);
    }
    T *temp = tempbuffer.get();
    for (auto &[emitter, entry] : emitters) {
        if (!entry.ring)
            continue;
        std::memset(temp, 0, count * sizeof(T));
        // The emitter is dereferenced here, so it must outlive its entry in the map.
        float target = static_cast<float>(emitter->volume.load(std::memory_order_relaxed));
        // On an underrun the missing samples stay zero, and the gain ramps down to 0, so that the
        // sound fades in again when data returns.
        if (entry.ring->read(temp, count * sizeof(T)) < count * sizeof(T))
            target = 0;
        if (entry.signed_off) {
            // Erasing waits until the loop is over, since it would invalidate the iterator. If two
            // emitters are signed off in one block, the later in map order goes now; the other has
            // reached gain 0 and goes with a following write.
            pending_removal = emitter;
            target = 0;
        }
        const double prev = entry.previous_gain;
        // From gain 0 to 1 over 512 samples the factors run 0, 1/512 ... 511/512, and the next
        // block starts at exactly 1.
        const double step = (target - prev) / double(count);
        for (unsigned long i = 0; i < count; ++i) {
            // The sum is limited after each emitter, not once at the end, so out holds a valid
            // sample throughout, but the order of emitters matters once it clips.
            const long v = long(out[i] + temp[i] * (prev + double(i) * step));
            // Beyond the range a sum becomes one step short of each end.
            if (v < std::numeric_limits<T>::min())
                out[i] = std::numeric_limits<T>::min() + 1;
            else if (v > std::numeric_limits<T>::max())
                out[i] = std::numeric_limits<T>::max() - 1;
            else
                out[i] = static_cast<T>(v);
        }
        entry.previous_gain = target;
    }
    if (pending_removal) {
        emitters.erase(pending_removal);
        pending_removal = nullptr;
        // Other channels share this scratch block; their next write allocates it again.
        if (emitters.empty()) {
            tempbuffer.reset();
            buffersize = 0;
        }
    }
}

// The template bodies live in this source file, so only the instantiation named here can be linked
// from elsewhere.
template class kro_audiomanager::t_channelaudiobuffer<short>;
