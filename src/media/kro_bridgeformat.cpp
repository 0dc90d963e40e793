/*
 * Encodes and decodes the bridge blocks byte by byte at fixed offsets, and reads the description
 * from parsed XML. The writers fill caller-owned memory, while the readers copy fields out and
 * bound every text by its field length. The video header and description readers build a local
 * result and assign it to out after the last check, so a refusal leaves the caller's value as it
 * was.
 */
#include "media/kro_bridgeformat.h"

#include <cstring>

#include <tinyxml.h>

#include "platform/IPCMemory.h"

namespace {

void put32(uint8_t *at, int32_t value)
{
    // Shifting the unsigned value gives the same bytes for negative numbers and on a host of
    // either byte order.
    const uint32_t v = uint32_t(value);
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

int32_t get32(const uint8_t *at)
{
    return int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

uint8_t *entry_at(uint8_t *block, int k) { return block + 4 + kro_jitter_entry_size * size_t(k); }

}  // namespace

std::string kro_jitter_channel_name(int k) { return std::string(kro_jitter_bridge_name) + std::to_string(k); }

void kro_write_jitter_control(uint8_t *block)
{
    std::memset(block, 0, kro_jitter_control_size);
    for (int k = 0; k < kro_jitter_channels; ++k)
        kro_write_jitter_entry(block, k, 0, 0);
}

void kro_write_jitter_entry(uint8_t *block, int k, int32_t width, int32_t height)
{
    if (k < 0 || k >= kro_jitter_channels)
        return;
    uint8_t *entry = entry_at(block, k);
    const std::string name = kro_jitter_channel_name(k);
    // The comparison includes the closing NUL, so a longer name with the same start is replaced
    // too. An entry that already has its name keeps those 256 bytes untouched, and only the size
    // changes.
    if (std::memcmp(entry, name.c_str(), name.size() + 1) != 0) {
        std::memset(entry, 0, 256);
        std::memcpy(entry, name.c_str(), name.size());
    }
    put32(entry + 260, width);
    put32(entry + 264, height);
}

kro_jitter_entry kro_read_jitter_entry(const uint8_t *block, int k)
{
    kro_jitter_entry out;
    if (k < 0 || k >= kro_jitter_channels)
        return out;
    const uint8_t *entry = block + 4 + kro_jitter_entry_size * size_t(k);
    // The length is capped at 256 because a name that fills its field has no closing NUL.
    out.name.assign(reinterpret_cast<const char *>(entry), strnlen(reinterpret_cast<const char *>(entry), 256));
    out.width = get32(entry + 260);
    out.height = get32(entry + 264);
    return out;
}

bool kro_jitter_size_valid(int32_t width, int32_t height)
{
    return width >= 1 && height >= 1 && width <= kro_jitter_max_side && height <= kro_jitter_max_side;
}

void kro_write_bridge_header(uint8_t *out, const std::string &block_name, int32_t channels, int32_t width,
                             int32_t height)
{
    std::memset(out, 0, kro_bridge_header_size);
    // At most 31 bytes are copied, so the last byte of the 32-byte field stays NUL from the
    // memset.
    std::memcpy(out + 32, block_name.c_str(), std::min(block_name.size(), kro_bridge_max_name));
    std::memcpy(out + 64, kro_bridge_magic, std::strlen(kro_bridge_magic));
    put32(out + 100, channels);
    put32(out + 104, width);
    put32(out + 108, height);
    // The product is formed in 64 bits: 640 x 480 x 4 is 1228800, and with the header the total is
    // 1228920.
    const uint64_t total = kro_bridge_header_size + uint64_t(width) * uint64_t(height) * uint64_t(channels);
    put32(out + 112, int32_t(total));
    put32(out + 116, int32_t(kro_bridge_header_size));
}

std::string kro_read_bridge_header(const uint8_t *bytes, size_t length, uint64_t file_length, kro_bridge_header &out)
{
    if (length < kro_bridge_header_size)
        return "header too short";
    // The closing NUL is compared as well, so a longer text that merely begins with the magic is
    // refused.
    if (std::memcmp(bytes + 64, kro_bridge_magic, std::strlen(kro_bridge_magic) + 1) != 0)
        return "no bridge magic";
    if (get32(bytes + 116) != int32_t(kro_bridge_header_size))
        return "header length is not 120";
    kro_bridge_header header;
    header.channels = get32(bytes + 100);
    header.width = get32(bytes + 104);
    header.height = get32(bytes + 108);
    const int64_t total = get32(bytes + 112);
    if (header.channels != 3 && header.channels != 4)
        return "Bridge channels must be 3 or 4";
    if (header.width < 1 || header.height < 1 || header.width > kro_bridge_max_side ||
        header.height > kro_bridge_max_side)
        return "bad sizes";
    // The sides and channels have been checked by now, so the largest total is 8192 x 8192 x 4 +
    // 120 = 268435576, which still fits the signed field it is compared with.
    header.total = kro_bridge_header_size + header.pixel_bytes();
    if (total < 0 || uint64_t(total) != header.total)
        return "total does not match the sizes";
    // The header may agree with itself and still announce more pixels than the block holds;
    // reading them would run past its end.
    if (header.total > file_length)
        return "block shorter than its header says";
    const char *name = reinterpret_cast<const char *>(bytes + 32);
    header.block_name.assign(name, strnlen(name, 32));
    out = header;
    return "";
}

std::string kro_read_bridge_description(const TiXmlDocument &document, kro_bridge_description &out)
{
    const TiXmlElement *root = document.RootElement();
    if (!root || root->ValueStr() != "KroventisBridge")
        return "Malformed XML: KroventisBridge not defined";
    // Only the first child element is looked at, so a Bridge after another element is not found.
    const TiXmlElement *bridge = root->FirstChildElement();
    if (!bridge || bridge->ValueStr() != "Bridge")
        return "Malformed XML: Bridge not defined";
    kro_bridge_description d;
    if (const char *type = bridge->Attribute("type"))
        d.type = type;
    if (const char *name = bridge->Attribute("name"))
        d.name = name;
    // A missing or unreadable number counts as 0.
    const auto number = [bridge](const char *attribute) {
        int value = 0;
        return bridge->QueryIntAttribute(attribute, &value) == TIXML_SUCCESS ? value : 0;
    };
    d.channels = number("channels");
    d.index = number("index");
    d.width = number("sizeX");
    d.height = number("sizeY");
    const char *const bad = "No sizes, no type or typename too long";
    // The limit applies to type and index together: "cam" with index 2 counts as the four
    // characters of "cam2". A channel count of 0, which also stands for a missing attribute, gets
    // this text; other wrong counts get the next one.
    if (d.width < 1 || d.height < 1 || d.width > kro_bridge_max_side || d.height > kro_bridge_max_side ||
        d.channels == 0 || !IPCMemory::name_allowed(d.type) || d.block_name().size() > kro_bridge_max_name)
        return bad;
    if (d.channels != 3 && d.channels != 4)
        return "Bridge channels must be 3 or 4";
    out = d;
    return "";
}
