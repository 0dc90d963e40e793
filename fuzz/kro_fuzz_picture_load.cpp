// A picture medium's loading on a file of the input's bytes (the first byte
// picks the file's extension, for the formats the library knows only by
// name, and the reduction setting): the header gate, the image library's decoding, the reduction and
// conversion the loader does. A picture that loads has a size within the
// picture budget, no larger than the decoded file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/kro_config.h"
#include "core/kro_pictureheader.h"
#include "core/kro_singleton.h"
#include "kro_fuzz_model.h"
#include "media/kro_cached_pic.h"

// Decoded pictures of every size pass through the allocator: what is freed
// goes back to the system soon, or the campaign's memory grows to the limit
// with nothing of it live.
extern "C" const char *__asan_default_options()
{
    return "allocator_release_to_os_interval_ms=100:quarantine_size_mb=32";
}

KRO_FUZZ_MODEL_PROGRAM("kro_fuzz_picture_load")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const endings[] = {".png", ".jpg", ".bmp", ".gif", ".tga", ".tif", ".psd", ".pcx",
                                          ".ppm", ".dds", ".ico", ".hdr", ".xpm", ".iff", ".sgi", ".ras"};
    if (size == 0)
        return 0;
    const std::string path =
        kro_fuzz_scratch("kro_fuzz_picture_load", endings[data[0] % (sizeof endings / sizeof endings[0])]);
    if (!kro_fuzz_write(path, data + 1, size - 1))
        return 0;
    // The first byte's top bit: the "shrink" setting, which reduces every
    // picture to an edge of 256.
    {
        singleton_ref<kro_config> cfg;
        cfg->set_int("/media/images/", "shrink", data[0] & 0x80 ? 1 : 0);
        cfg->set_int("/media/images/", "maxedge", 256);
    }
    {
        kro_cached_pic picture;
        if (picture.open(path)) {
            picture.wait_loaded();
            if (!picture.load_failed()) {
                int w = 0, h = 0;
                picture.get_frame_size(w, h);
                if (w < 1 || h < 1 || !kro_picture_size_acceptable(w, h))
                    std::abort();  // a size the gate should have refused
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
