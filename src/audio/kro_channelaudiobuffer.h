#pragma once
// The mixer of one output channel: one ring of 16-bit samples per emitter
// that plays into the channel. Producers append blocks with read; the stream
// callback sums one block of every ring with write, ramping each emitter's
// gain linearly across the block so that volume changes do not click.
#include <map>
#include <memory>

#include "audio/kro_audiomanager.h"
#include "audio/kro_byteringbuffer.h"
#include "platform/kro_criticalregion.h"

template <class T>
class kro_audiomanager::t_channelaudiobuffer {
public:
    struct t_emitterbuffer {
        bool signed_off = false;
        double previous_gain = 0;  // the ramp target of the previous write
        std::unique_ptr<kro_byteringbuffer> ring;
    };

    t_channelaudiobuffer() = default;
    t_channelaudiobuffer(const t_channelaudiobuffer &) = delete;
    t_channelaudiobuffer &operator=(const t_channelaudiobuffer &) = delete;

    // Marks the emitter's entry, which the next write fades out and removes.
    void signoff(kro_audioemitter *emitter);
    // Removes the emitter's entry at once.
    void remove(kro_audioemitter *emitter);
    // Scales count samples in place by gain (saturating) and appends them to
    // the emitter's ring, made with its prebuffer of silence on first use.
    // Returns the bytes the ring took.
    long read(kro_audioemitter *emitter, T *samples, unsigned long count, double gain);
    // Mixes one block of count samples of every ring into out.
    void write(T *out, unsigned long count);

    kro_criticalregion lock;
    std::map<kro_audioemitter *, t_emitterbuffer> emitters;
    kro_audioemitter *pending_removal = nullptr;

    // Scratch block of the mix, shared by all channels: only the stream
    // callback uses it. Grows with the largest block asked for.
    static std::unique_ptr<T[]> tempbuffer;
    static size_t buffersize;  // bytes
};
