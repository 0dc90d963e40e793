#pragma once
// Cache chunk files (".krc"): the frames of a movie or picture folder, 50 to a
// file, DXT-compressed (or raw 32-bit pixels for lossless media) and packed
// with LZF. The main program's compressor and the standalone encoder write
// them, the chunk loader reads them. This is the only reader and writer.
//
// File "__<first>.krc" in the medium's cache folder holds frames first to
// first + 49, first = frame / 50 * 50. All numbers 32-bit little-endian.
//
//   offset size field
//        0   32 magic "kroventis", NUL-filled (read as a NUL-terminated text)
//       32    4 format version, 4 (a reader takes at most 4)
//       36    4 writer version: 2614 main program, 2612 standalone encoder;
//               codec tag and frame period are only read above 1543
//       40    4 creation time, local seconds since 1970 (not read)
//       44    4 frames in chunk, min(50, frame count - first)
//       48    4 first record offset, 333 (tag and period read only above 331)
//       52    4 codec tag "kro2" DXT1, "kro3" DXT5, "kro4" raw 32-bit pixels
//       56    4 width
//       60    4 height
//       64    4 microseconds per frame
//       68  256 source name (main program: file name, NUL-terminated;
//               encoder: the chunk's own path, cut at 256 bytes)
//      324    8 platform "osx", NUL-filled
//      332    1 gap byte, zero
//
// From 333 one record per frame, in frame order:
//   int32 next  absolute offset of the next record (= own offset + 4 +
//               payload length); the last record's next is the file length
//   payload     the frame packed with LZF: DXT blocks, or for "kro4"
//               width x height x 4 bytes of BGRA pixels
//
// A record is never empty: a frame that LZF cannot shrink is packed into a
// buffer large enough for the packer's worst case, so every record unpacks.
//
// A chunk file comes from outside (another program, a damaged disk): the
// reader checks the header before it reads more, against the medium's size
// and format, reads no more than the header's frames can take, and accepts
// only records that unpack to exactly one frame and a file that ends with
// its last record.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/kro_replacefile.h"

class kro_cached_media;

constexpr int kro_chunk_frames = 50;
constexpr int kro_chunk_header_bytes = 332;
constexpr int kro_chunk_first_record = 333;
constexpr int kro_chunk_format_version = 4;
constexpr int kro_chunk_writer_main = 2614;
constexpr int kro_chunk_writer_encoder = 2612;

// First frame of the chunk that holds a frame.
inline long chunk_first_frame(long frame) { return frame / kro_chunk_frames * kro_chunk_frames; }

// "__<first>.krc" for the chunk that holds the frame.
std::string chunk_file_name(long frame);
// The chunk file of a frame inside a cache folder (with or without a
// trailing separator).
std::string chunk_file_path(const std::string &cache_folder, long frame);

struct kro_chunk_header {
    int format_version = kro_chunk_format_version;
    int writer_version = kro_chunk_writer_main;
    int creation_time = 0;  // 0: the writer takes the current local time
    int frames_in_chunk = 0;
    int first_record = kro_chunk_first_record;
    std::string codec_tag = "kro2";  // 4 characters
    int width = 0;
    int height = 0;
    int frame_period_us = 0;
    std::string source_name;  // at most 256 bytes are stored
    std::string platform = "osx";
};

// The 332 header bytes.
void encode_chunk_header(const kro_chunk_header &header, uint8_t out[kro_chunk_header_bytes]);
// False when fewer than 332 bytes are given; the fields are decoded as they
// stand (checking them is the reader's job).
bool decode_chunk_header(const uint8_t *data, size_t length, kro_chunk_header &header);
// Seconds since 1970 in local time, as the creation time field holds them.
int chunk_creation_time_now();

// The header the main program writes for the chunk holding a frame: tag from
// the medium's lossless and alpha flags, its size, period and file name.
kro_chunk_header chunk_header_for(kro_cached_media &medium, long frame);
// Writes header and gap byte at the stream's position; returns 333, the
// offset of the first record.
int write_chunk_header(std::ostream &stream, const kro_chunk_header &header);
int write_chunk_header(std::ostream &stream, kro_cached_media &medium, long frame);

// LZF packing of one record's payload. The bound covers the packer's worst
// case (incompressible data), so pack_frame never fails for non-empty input.
unsigned lzf_pack_bound(unsigned length);
// Packs into out (resized to the packed length); false only for empty input.
bool pack_frame(const void *data, unsigned length, std::vector<uint8_t> &out);
// Packs into a caller buffer of at least lzf_pack_bound(length) bytes; returns
// the packed length, 0 for empty input or a too small buffer.
unsigned pack_frame_into(const void *data, unsigned length, void *out, unsigned capacity);
// Unpacks at most capacity bytes; returns the unpacked length, 0 on damaged
// input or when the frame does not fit.
unsigned unpack_frame(const void *packed, unsigned length, void *out, unsigned capacity);

// Writes one chunk file. The bytes go to a temporary file beside the target,
// renamed over it by commit(), so a reader never sees a half-written chunk and
// a failed or abandoned write leaves the old file (or none) in place.
// While a file is open its path is the write-lock name.
class kro_chunk_writer {
public:
    kro_chunk_writer() = default;
    ~kro_chunk_writer();  // abandons an uncommitted file
    kro_chunk_writer(const kro_chunk_writer &) = delete;
    kro_chunk_writer &operator=(const kro_chunk_writer &) = delete;

    // Creates the temporary file and writes the header (first_record is
    // always 333). False, with error() set, when the file cannot be created.
    bool open(const std::string &path, const kro_chunk_header &header);
    // Appends a record from an unpacked frame (DXT blocks or raw pixels),
    // packing it with LZF.
    bool write_frame(const void *frame, unsigned length);
    // Appends a record whose payload the caller packed with LZF already
    // (pack_frame / pack_frame_into). An empty payload is refused.
    bool write_packed(const void *payload, unsigned length);
    // Closes the file and renames it into place; false (and nothing renamed)
    // when any write failed.
    bool commit();
    // Removes the temporary file; the target stays as it was.
    void abandon();

    bool is_open() const { return file != nullptr; }
    int records() const { return record_count; }
    long offset() const { return write_offset; }
    const std::string &error() const { return error_text; }
    const std::string &path() const { return target; }

private:
    bool fail(const std::string &text);

    kro_replacement_file replacement;
    std::FILE *file = nullptr;  // the replacement's stream while open
    std::string target;
    std::string error_text;
    std::vector<uint8_t> pack_buffer;
    long write_offset = 0;
    int record_count = 0;
    bool failed = false;
};

// What the record walk found in a chunk file read into memory.
enum class kro_chunk_verdict {
    accepted,   // records are usable (at most one announced record missing)
    refused,    // header or records damaged; the file is kept and rewritten later
    truncated,  // cut short inside a record it announces; the file is deleted
};

// What the reader knows of the medium a chunk belongs to. With width 0 the
// header's own geometry and codec tag stand for the medium (readers without
// a medium, such as checks of a written file).
struct kro_chunk_medium {
    long first = 0;        // the chunk's first frame
    long frame_count = 0;  // the medium's frames
    int width = 0;
    int height = 0;
    bool alpha = false;
    bool lossless = false;
};

struct kro_chunk_contents {
    kro_chunk_header header;
    kro_chunk_verdict verdict = kro_chunk_verdict::refused;
    std::string reason;  // why a chunk was refused or counts as truncated
    // Per record: payload offset in the buffer, payload length, frame number.
    std::vector<long> payload_offsets;
    std::vector<long> payload_lengths;
    std::vector<long> frame_numbers;
    long byte_total = 0;  // bytes of the records taken (next values included)
    // The header's tag and period apply (writer version above 1543 and first
    // record offset above 331).
    bool header_describes_medium = false;
    // Set by a header that passed: the size every record unpacks to, and the
    // longest file such a header can describe.
    unsigned record_bytes = 0;
    long long longest_file = 0;
};

// The length the LZF data unpacks to, 0 when it is damaged (a back reference
// before the start, a run past the end of the input) or would exceed limit.
// Writes nothing.
unsigned unpacked_frame_length(const void *packed, unsigned length, unsigned limit);

// Checks the 332 header bytes against the medium: magic, format version,
// frames in chunk, geometry and codec. Accepted (with record_bytes and
// longest_file set) or refused with its reason.
kro_chunk_contents check_chunk_header(const uint8_t *data, size_t length, const kro_chunk_medium &medium);

// Checks the header, then walks the records of a chunk file held in memory.
// Every offset and length is checked against the buffer: a record pointing
// outside it, a next value that does not advance, a record that does not
// unpack to exactly record_bytes, or bytes after the last record are never
// accepted.
kro_chunk_contents parse_chunk(const uint8_t *buffer, size_t length, const kro_chunk_medium &medium);
// The same with the header standing for the medium.
kro_chunk_contents parse_chunk(const uint8_t *buffer, size_t length, long first, long frame_count);

// What a chunk reader knows of the medium for the chunk holding a frame.
kro_chunk_medium chunk_facts_of(kro_cached_media &medium, long frame);
// The cheap whole-file check of the cache check: the header passes against
// the medium, announces the chunk's full frame count, and its records' next
// values lead from record to record to exactly the file's end (payloads are
// not read). False, with the reason, for a file cut short or damaged there.
bool chunk_file_looks_whole(const std::string &path, const kro_chunk_medium &medium, std::string &reason);

// Process-wide lock names: the chunk the compressor is writing and the chunk
// the reader is loading. The reader refuses a file whose path equals either.
std::string chunk_write_lock_name();
void set_chunk_write_lock_name(const std::string &path);  // "" gives "nowritelockedfile"
std::string chunk_read_lock_name();
void set_chunk_read_lock_name(const std::string &path);   // "" gives "noreadlockedfile"
bool chunk_path_locked(const std::string &path);

// Loads the chunk holding the frame at a play position into memory and
// publishes its frames into the medium's slots; true when frames were
// published. Loader and compressor threads.
bool read_chunk(kro_cached_media *medium, double position);
