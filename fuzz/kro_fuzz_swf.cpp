// The SWF reader: the bytes are the start of a file; its header is read,
// then the whole movie, whose first frames are drawn.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kro_swfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const kro_swfreader::movie_info info =
        kro_swfreader::parse_movie_info(std::string(reinterpret_cast<const char *>(data), size));
    if (info.version != 0 && (info.width < 1 || info.height < 1 || info.width > kro_swfreader::max_edge ||
                              info.height > kro_swfreader::max_edge))
        __builtin_trap();
    // The whole movie, and its first frames drawn small.
    const auto definition =
        kro_swfreader::parse_movie(std::string(reinterpret_cast<const char *>(data), size));
    if (const auto movie = kro_swfreader::create_instance(definition)) {
        std::vector<uint8_t> rgba;
        for (int frame = 0; frame < 3; ++frame) {
            movie->goto_frame(frame);
            movie->render(rgba, 32, 24);
        }
    }
    return 0;
}
