// The bridges' readers of outside input: the first byte picks one. 0: a
// ".krobridge" description through the bounded reader; 1: a video bridge
// block's header in a file of the rest's length; 2: the Jitter control
// block's entries (the rest, padded to 4096 bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "core/kro_xmlreader.h"
#include "media/kro_bridgeformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t *rest = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 3) {
    case 0: {
        TiXmlDocument document;
        if (!kro_parse_xml(reinterpret_cast<const char *>(rest), length, document).empty())
            return 0;
        kro_bridge_description description;
        if (kro_read_bridge_description(document, description).empty() &&
            (description.block_name().size() > kro_bridge_max_name || description.channels < 3 ||
             description.channels > 4))
            __builtin_trap();
        return 0;
    }
    case 1: {
        kro_bridge_header header;
        if (kro_read_bridge_header(rest, length, length, header).empty() &&
            (header.total > length || header.total != kro_bridge_header_size + header.pixel_bytes()))
            __builtin_trap();
        return 0;
    }
    default: {
        std::vector<uint8_t> block(kro_jitter_control_size, 0);
        std::memcpy(block.data(), rest, std::min(length, block.size()));
        for (int k = 0; k < kro_jitter_channels; ++k) {
            const kro_jitter_entry entry = kro_read_jitter_entry(block.data(), k);
            if (entry.name.size() > 256)
                __builtin_trap();
            if (kro_jitter_size_valid(entry.width, entry.height) &&
                uint64_t(entry.width) * uint64_t(entry.height) * 4 > kro_jitter_data_size)
                __builtin_trap();
        }
        return 0;
    }
    }
}
