// A cache chunk file as the chunk loader reads it: the header checked against
// a medium, then every record walked and unpacked. The first byte picks the
// medium the chunk is read for: the header's own or a small fixed one.
#include <cstddef>
#include <cstdint>

#include "media/kro_cachechunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t *file = data + 1;
    const size_t length = size - 1;
    kro_chunk_header header;
    decode_chunk_header(file, length, header);
    if (data[0] & 1) {
        parse_chunk(file, length, (data[0] >> 1) * 50l, 100 + data[0]);
    } else {
        kro_chunk_medium medium;
        medium.first = 0;
        medium.frame_count = 50;
        medium.width = 8;
        medium.height = 8;
        medium.alpha = (data[0] & 2) != 0;
        medium.lossless = (data[0] & 4) != 0;
        parse_chunk(file, length, medium);
    }
    return 0;
}
