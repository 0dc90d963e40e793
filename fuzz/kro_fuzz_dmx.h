#pragma once
// For the DMX input programs: a listener of the DMX device that ends the run
// on an event naming no channel of the universe, or a value that is not the
// byte of the frame just received.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/kro_iodmx.h"
#include "show/kro_iolistener.h"

struct kro_fuzz_dmx_check : kro_iolistener {
    bool on_io_event(int keyA, int keyB, float value, int, int) override
    {
        if (keyA != 0 || keyB < 1 || keyB > kro_iodmx::universe_size)
            std::abort();  // no channel of the universe
        if (value * 256 != float(frame[size_t(keyB - 1)]))
            std::abort();  // not the channel's byte
        return true;
    }
    // The frame as received, then delivered as the next frame does.
    void deliver(kro_iodmx &dmx, const std::vector<uint8_t> &received)
    {
        frame = received;
        dmx.input_frame(frame.data());
        dmx.dispatch();
    }
    std::vector<uint8_t> frame;
};
