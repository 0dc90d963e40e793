// The picture header readers: the first byte picks the format, the rest is
// the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include <FreeImage.h>

#include "core/kro_pictureheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const FREE_IMAGE_FORMAT formats[] = {FIF_PBM, FIF_PBMRAW, FIF_PGM, FIF_PGMRAW, FIF_PPM, FIF_PPMRAW,
                                                FIF_DDS, FIF_GIF,    FIF_SGI, FIF_PNG,    FIF_J2K, FIF_JP2,
                                                FIF_IFF, FIF_MNG,    FIF_WBMP, FIF_XBM,   FIF_KOALA};
    if (size == 0)
        return 0;
    // The remainder keeps every first byte inside the 17 entries: byte 20 gives index 3,
    // FIF_PGMRAW.
    const FREE_IMAGE_FORMAT fif = formats[data[0] % (sizeof formats / sizeof formats[0])];
    // A one-byte input is let through and makes an empty file.
    const std::string file(reinterpret_cast<const char *>(data) + 1, size - 1);
    // A file shorter than the limit is taken whole, so the head can be shorter too; the full
    // length is passed separately below.
    const std::string head = file.substr(0, kro_picture_head_bytes);
    const std::string why = kro_picture_declared_size_refusal(head, (long long)file.size(), fif);
    return why == "?" ? 1 : 0;
}
