#pragma once
// The two shared-memory layouts that other programs write for us, with one
// reader and one writer each, and the video bridge's description file.
// Integers are 32-bit little-endian (both sides run on one machine).
//
// Jitter control block "kroventis-jitter-bridge", 4096 bytes:
//   0      4    int32 0
//   4+268k 268  entry k, k = 0..3:
//                 0    256  name "kroventis-jitter-bridge" + k, NUL-filled
//                 256  4    the writer's own value (0 here; nobody reads it)
//                 260  4    int32 width (matrix columns)
//                 264  4    int32 height (matrix rows)
//   1076   3020 zero
// Data block k ("kroventis-jitter-bridge" + k, 4 MiB): width × height cells
// of 4 bytes, rows following each other, each cell the matrix's four char
// planes in plane order. The writer puts 555 × 666 into its entry at the
// start of every matrix and the real size once the matrix is accepted.
//
// Video bridge block (type + index, e.g. "cam2"), 120 + w × h × c bytes:
//   0    32  zero
//   32   32  block name, NUL-filled
//   64   20  "ThisIsAKROVideoIPC", two zero bytes
//   84   16  zero
//   100  4   int32 channels (3: B, G, R; 4: B, G, R, A)
//   104  4   int32 width
//   108  4   int32 height
//   112  4   int32 total length of the block
//   116  4   int32 header length, 120
//   120  ..  height rows of width × channels bytes, row 0 first
//
// Description (".krobridge"): <KroventisBridge><Bridge type="cam" name=""
// channels="4" index="2" sizeX="640" sizeY="480"/></KroventisBridge>.
#include <cstddef>
#include <cstdint>
#include <string>

class TiXmlDocument;

constexpr const char *kro_jitter_bridge_name = "kroventis-jitter-bridge";
constexpr size_t kro_jitter_control_size = 4096;
constexpr size_t kro_jitter_table_size = 1076;
constexpr size_t kro_jitter_entry_size = 268;
constexpr uint64_t kro_jitter_data_size = 4194304;
constexpr int kro_jitter_channels = 4;
constexpr int kro_jitter_max_side = 1023;
constexpr int32_t kro_jitter_rejected_width = 555;
constexpr int32_t kro_jitter_rejected_height = 666;

struct kro_jitter_entry {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
};

// "kroventis-jitter-bridge" followed by k.
std::string kro_jitter_channel_name(int k);
// Writes the 1076-byte table of four named entries (sizes 0) at the start
// of the control block and zeroes the rest of its 4096 bytes.
void kro_write_jitter_control(uint8_t *block);
// Writes entry k's name (when it is missing) and size.
void kro_write_jitter_entry(uint8_t *block, int k, int32_t width, int32_t height);
kro_jitter_entry kro_read_jitter_entry(const uint8_t *block, int k);
// 1 to 1023 a side.
bool kro_jitter_size_valid(int32_t width, int32_t height);

constexpr size_t kro_bridge_header_size = 120;
constexpr int kro_bridge_max_side = 8192;
constexpr size_t kro_bridge_max_name = 31;
constexpr const char *kro_bridge_magic = "ThisIsAKROVideoIPC";

struct kro_bridge_header {
    std::string block_name;
    int32_t channels = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t total = 0;
    uint64_t pixel_bytes() const { return uint64_t(width) * uint64_t(height) * uint64_t(channels); }
};

struct kro_bridge_description {
    std::string type, name;
    int channels = 0, index = 0, width = 0, height = 0;
    std::string block_name() const { return type + std::to_string(index); }
};

// The 120 bytes of a header for these sizes.
void kro_write_bridge_header(uint8_t *out, const std::string &block_name, int32_t channels, int32_t width,
                             int32_t height);
// A header found in a block of file_length bytes: "" and the header when it
// is ours (magic, header length 120, channels 3 or 4, 1 to 8192 a side,
// total = 120 + its sizes × channels, within the file), else why not.
std::string kro_read_bridge_header(const uint8_t *bytes, size_t length, uint64_t file_length, kro_bridge_header &out);
// The description in a parsed document: "" and the description, or the
// error text the open shows.
std::string kro_read_bridge_description(const TiXmlDocument &document, kro_bridge_description &out);
