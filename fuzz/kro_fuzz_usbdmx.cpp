// DMX input from the USB interface: the interface's byte stream is the
// input, served by a driver whose reads take the next bytes (none once it
// is used up). Every message the reader takes is one received frame of the
// DMX device, delivered as the next frame does; each delivered event names
// a channel of the universe with the value of that channel's byte. The
// channel bytes go to a buffer of exactly one universe.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/kro_enttec.h"
#include "io/kro_iodmx.h"
#include "kro_fuzz_dmx.h"
#include "kro_fuzz_model.h"

namespace {

const uint8_t *stream = nullptr;
size_t stream_left = 0;

FT_STATUS fake_read(FT_HANDLE, void *to, FT_DWORD n, FT_DWORD *got)
{
    const size_t take = std::min<size_t>(n, stream_left);
    std::memcpy(to, stream, take);
    stream += take;
    stream_left -= take;
    *got = FT_DWORD(take);
    return FT_OK;
}

FT_STATUS fake_queue(FT_HANDLE, FT_DWORD *queued)
{
    *queued = FT_DWORD(stream_left);
    return FT_OK;
}

}  // namespace

KRO_FUZZ_MODEL_PROGRAM("kro_fuzz_usbdmx")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static kro_ftdi_library driver;
    static kro_criticalregion io_lock;
    static kro_iodmx dmx;
    static kro_fuzz_dmx_check check;
    static bool listening = false;
    if (!listening) {
        driver.FT_Read = fake_read;
        driver.FT_GetQueueStatus = fake_queue;
        dmx.add_listener(&check);
        listening = true;
    }
    stream = data;
    stream_left = size;
    FT_HANDLE handle = &driver;
    while (stream_left > 0) {
        std::vector<uint8_t> universe(kro_iodmx::universe_size, 0);
        int count = 0;
        if (!enttec_receive_dmx({driver, io_lock}, handle, enttec_label_receive_dmx, universe.data(), count))
            continue;
        if (count < 1 || count > kro_iodmx::universe_size + 3)
            std::abort();  // a length the message cannot have
        check.deliver(dmx, universe);
    }
    return 0;
}
