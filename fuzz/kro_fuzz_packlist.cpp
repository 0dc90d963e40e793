// The pack server's list: every line the reader marks for fetching names a
// plain pack name with a checksum of 64 lower-case hex digits, and the list
// stops at its first empty line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/kro_packdownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::vector<kro_pack_line> lines = kro_parse_pack_list(text);
    if (lines.size() > size)
        std::abort();  // more packs than the text has bytes
    for (const kro_pack_line &line : lines) {
        if (!line.fetch)
            continue;
        if (!kro_pack_name_allowed(line.name) || line.sha256.size() != 64 ||
            line.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
            std::abort();  // a pack fetched that the list's rules refuse
    }
    if (kro_pack_server_valid(text) && text.find_first_of("/ @\t\r\n") != std::string::npos)
        std::abort();  // a server text with a path, a user or a blank
    return 0;
}
