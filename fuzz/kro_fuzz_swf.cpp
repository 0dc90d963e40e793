// The SWF header reader: the bytes are the start of a file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kro_swfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const kro_swfreader::movie_info info =
        kro_swfreader::parse_movie_info(std::string(reinterpret_cast<const char *>(data), size));
    if (info.version != 0 && (info.width < 1 || info.height < 1 || info.width > kro_swfreader::max_edge ||
                              info.height > kro_swfreader::max_edge))
        __builtin_trap();
    return 0;
}
