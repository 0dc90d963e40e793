/*
 * Writes, checks and reads chunk files: a header, then records made of the file offset of the next
 * record and an LZF-packed frame. kro_chunk_writer builds a file record by record between open and
 * commit. On the way back, read_chunk tests the header, loads the file, lets parse_chunk walk the
 * records, and then fills and publishes a kro_memcachefile. chunk_file_looks_whole is the cheaper
 * pass for the cache check. Two lock names, shared by the threads under one mutex, keep read_chunk
 * off a file that is in use.
 */
#include "media/kro_cachechunk.h"

#include <liblzf/lzf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <ostream>

#include "core/kro_error.h"
#include "core/kro_replacefile.h"
#include "media/kro_cached_media.h"
#include "media/kro_dxt.h"
#include "media/kro_memcachefile.h"
#include "media/kro_texturepool.h"

namespace {

void put32(uint8_t *at, uint32_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

uint32_t get32(const uint8_t *at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void put_text(uint8_t *at, size_t field, const std::string &text)
{
    // Longer text is cut at the field's end, and text that fills the field gets no closing NUL;
    // get_text therefore stops at the field length as well.
    std::memcpy(at, text.data(), std::min(field, text.size()));
}

std::string get_text(const uint8_t *at, size_t field)
{
    size_t n = 0;
    while (n < field && at[n])
        ++n;
    return std::string(reinterpret_cast<const char *>(at), n);
}

// The lock names are read by the loader and the compressor threads at once.
std::mutex &lock_name_mutex()
{
    static std::mutex *m = new std::mutex();  // lives until exit
    return *m;
}
// The returned references may be used only while lock_name_mutex is held, as the accessors below
// do; they hand out copies.
std::string &write_lock_name()
{
    static std::string *s = new std::string("nowritelockedfile");
    return *s;
}
std::string &read_lock_name()
{
    static std::string *s = new std::string("noreadlockedfile");
    return *s;
}

}  // namespace

std::string chunk_file_name(long frame)
{
    char name[48];
    // The frames of one chunk share one name: a chunk whose first frame is 50 is "__50.krc".
    std::snprintf(name, sizeof name, "__%li.krc", chunk_first_frame(frame));
    return name;
}

std::string chunk_file_path(const std::string &cache_folder, long frame)
{
    // An empty folder gives a bare relative name, and a folder that already ends in a slash gets
    // no second one.
    if (cache_folder.empty() || cache_folder.back() == '/')
        return cache_folder + chunk_file_name(frame);
    return cache_folder + "/" + chunk_file_name(frame);
}

void encode_chunk_header(const kro_chunk_header &header, uint8_t out[kro_chunk_header_bytes])
{
    // Zeroing first pads short texts with NULs and leaves no stray memory contents in the file.
    std::memset(out, 0, kro_chunk_header_bytes);
    put_text(out + 0, 32, "kroventis");
    put32(out + 32, uint32_t(header.format_version));
    put32(out + 36, uint32_t(header.writer_version));
    put32(out + 40, uint32_t(header.creation_time));
    put32(out + 44, uint32_t(header.frames_in_chunk));
    put32(out + 48, uint32_t(header.first_record));
    put_text(out + 52, 4, header.codec_tag);
    put32(out + 56, uint32_t(header.width));
    put32(out + 60, uint32_t(header.height));
    put32(out + 64, uint32_t(header.frame_period_us));
    put_text(out + 68, 256, header.source_name);
    put_text(out + 324, 8, header.platform);
}

// Checks nothing but the length. The leading text and the ranges of the fields are left to
// check_chunk_header, so decoded values are not to be used before that has accepted them.
bool decode_chunk_header(const uint8_t *data, size_t length, kro_chunk_header &header)
{
    if (!data || length < size_t(kro_chunk_header_bytes))
        return false;
    header.format_version = int(get32(data + 32));
    header.writer_version = int(get32(data + 36));
    header.creation_time = int(get32(data + 40));
    header.frames_in_chunk = int(get32(data + 44));
    header.first_record = int(get32(data + 48));
    header.codec_tag = get_text(data + 52, 4);
    header.width = int(get32(data + 56));
    header.height = int(get32(data + 60));
    header.frame_period_us = int(get32(data + 64));
    header.source_name = get_text(data + 68, 256);
    header.platform = get_text(data + 324, 8);
    return true;
}

int chunk_creation_time_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The result is seconds since 1970 shifted to local time: at two hours ahead of UTC it is 7200
    // larger than the UTC count.
    return int(now + local.tm_gmtoff);
}

int write_chunk_header(std::ostream &stream, const kro_chunk_header &header)
{
    kro_chunk_header h = header;
    // The caller's first_record is overridden because the records start right after the bytes
    // written here, whatever the header said.
    h.first_record = kro_chunk_first_record;
    if (h.creation_time == 0)
        h.creation_time = chunk_creation_time_now();
    uint8_t bytes[kro_chunk_first_record];
    encode_chunk_header(h, bytes);
    // encode_chunk_header fills just the header bytes, so the byte that follows is set here rather
    // than written uninitialised.
    bytes[kro_chunk_header_bytes] = 0;
    stream.write(reinterpret_cast<const char *>(bytes), sizeof bytes);
    return kro_chunk_first_record;
}

unsigned lzf_pack_bound(unsigned length)
{
    // liblzf emits at most one control byte per 32 literals plus a little;
    // this leaves room to spare.
    return length + length / 16 + 64;
}

unsigned pack_frame_into(const void *data, unsigned length, void *out, unsigned capacity)
{
    if (!data || !out || length == 0)
        return 0;
    // liblzf returns 0 when the packed data does not fit into capacity, so 0 means failure here
    // too.
    return lzf_compress(data, length, out, capacity);
}

bool pack_frame(const void *data, unsigned length, std::vector<uint8_t> &out)
{
    if (!data || length == 0) {
        out.clear();
        return false;
    }
    out.resize(lzf_pack_bound(length));
    const unsigned packed = lzf_compress(data, length, out.data(), unsigned(out.size()));
    // On failure packed is 0, which leaves out empty rather than full of partial data.
    out.resize(packed);
    return packed > 0;
}

unsigned unpack_frame(const void *packed, unsigned length, void *out, unsigned capacity)
{
    if (!packed || !out || length == 0 || capacity == 0)
        return 0;
    // A return of 0 also covers damaged input and an out buffer that is too small.
    return lzf_decompress(packed, length, out, capacity);
}

// --- writer

kro_chunk_writer::~kro_chunk_writer() { abandon(); }

// The failure sticks until the next open, so commit drops the whole chunk after one bad record.
// Only the first text is kept, because later errors tend to follow from it.
bool kro_chunk_writer::fail(const std::string &text)
{
    failed = true;
    if (error_text.empty())
        error_text = text;
    return false;
}

bool kro_chunk_writer::open(const std::string &path, const kro_chunk_header &header)
{
    // A chunk still being written is dropped first; the state below then starts afresh for the new
    // target.
    abandon();
    error_text.clear();
    failed = false;
    record_count = 0;
    target = path;
    const std::string why = replacement.open(path, 0644);
    if (!why.empty())
        return fail(why);
    file = replacement.stream();
    // From here read_chunk turns this path away until commit or abandon resets the name.
    set_chunk_write_lock_name(target);

    kro_chunk_header h = header;
    h.first_record = kro_chunk_first_record;
    if (h.creation_time == 0)
        h.creation_time = chunk_creation_time_now();
    uint8_t bytes[kro_chunk_first_record];
    encode_chunk_header(h, bytes);
    bytes[kro_chunk_header_bytes] = 0;
    if (std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return fail("cannot write " + path);
    write_offset = kro_chunk_first_record;
    return true;
}

bool kro_chunk_writer::write_frame(const void *frame, unsigned length)
{
    if (!file)
        return fail("chunk file not open");
    if (!frame || length == 0)
        return fail("empty frame for " + target);
    pack_buffer.resize(lzf_pack_bound(length));
    const unsigned packed = lzf_compress(frame, length, pack_buffer.data(), unsigned(pack_buffer.size()));
    if (packed == 0)
        return fail("cannot pack a frame for " + target);
    return write_packed(pack_buffer.data(), packed);
}

bool kro_chunk_writer::write_packed(const void *payload, unsigned length)
{
    if (!file)
        return fail("chunk file not open");
    if (!payload || length == 0)
        return fail("empty record for " + target);
    // The word holds the absolute offset of the next record: a record at 400 with 96 payload bytes
    // stores 400 + 4 + 96 = 500. The sum is 64 bits wide so that the limit is tested before the
    // value is narrowed, and offsets stay within a signed 32-bit number.
    const long long next = (long long)write_offset + 4 + length;
    if (next > 0x7FFFFFFFLL)
        return fail("chunk file too large: " + target);
    uint8_t word[4];
    put32(word, uint32_t(next));
    if (std::fwrite(word, 1, 4, file) != 4 || std::fwrite(payload, 1, length, file) != length)
        return fail("cannot write " + target);
    write_offset = long(next);
    ++record_count;
    return true;
}

bool kro_chunk_writer::commit()
{
    if (!file)
        return fail("chunk file not open");
    // The stream was borrowed from replacement, so it is forgotten here and not closed. A second
    // commit without a new open fails at the test above.
    file = nullptr;
    set_chunk_write_lock_name("");
    if (failed) {
        replacement.abandon();
        return false;
    }
    const std::string why = replacement.commit();
    return why.empty() || fail(why);
}

void kro_chunk_writer::abandon()
{
    // The name is shared by the whole process, so it is reset only if this writer had a file open.
    // Otherwise destroying an idle writer could clear the name another one has set.
    if (file) {
        file = nullptr;
        set_chunk_write_lock_name("");
    }
    replacement.abandon();
}

// --- record walk

unsigned unpacked_frame_length(const void *packed, unsigned length, unsigned limit)
{
    // Returns 0 for empty or damaged data and for output beyond limit. No output buffer is needed,
    // so parse_chunk can test every record this way before a frame is unpacked.
    if (!packed || length == 0)
        return 0;
    // The same walk as lzf_decompress, counting instead of copying.
    const uint8_t *ip = static_cast<const uint8_t *>(packed);
    const uint8_t *const end = ip + length;
    size_t out = 0;
    while (ip < end) {
        size_t ctrl = *ip++;
        // A control byte below 32 starts a run of literals one longer than its value: 4 means that
        // five plain bytes follow.
        if (ctrl < 32) {
            ++ctrl;
            if (out + ctrl > limit || ctrl > size_t(end - ip))
                return 0;
            ip += ctrl;
            out += ctrl;
        } else {
            // Otherwise the top three bits give the length and the low five the high part of the
            // distance. Control 0x41 followed by 0x02 means 2 + 2 = 4 bytes, copied from 256 + 1 +
            // 2 = 259 bytes back.
            size_t len = ctrl >> 5;
            size_t distance = ((ctrl & 0x1f) << 8) + 1;
            if (ip >= end)
                return 0;
            // A length of 7 announces one more length byte, so the longest copy is 7 + 255 + 2 =
            // 264 bytes.
            if (len == 7) {
                len += *ip++;
                if (ip >= end)
                    return 0;
            }
            distance += *ip++;
            len += 2;
            // A distance larger than the output so far would point before the frame's start.
            if (out + len > limit || distance > out)
                return 0;
            out += len;
        }
    }
    return unsigned(out);
}

namespace {

constexpr int dxt1_format = 0x83F0;
constexpr int dxt5_format = 0x83F3;
constexpr int raw_format = 0xFFFF;
// Sizes beyond this are not a frame of this system.
constexpr long long largest_chunk_file = 0x7FFFFFFF;

}  // namespace

// Needs only the header bytes, so callers can run it before they load or allocate anything for the
// rest. On acceptance, record_bytes is the exact unpacked size of a frame and longest_file the
// upper limit for the file.
kro_chunk_contents check_chunk_header(const uint8_t *data, size_t length, const kro_chunk_medium &medium)
{
    kro_chunk_contents c;
    auto refuse = [&](const char *why) {
        c.verdict = kro_chunk_verdict::refused;
        c.reason = why;
        return c;
    };
    if (!decode_chunk_header(data, length, c.header))
        return refuse("header cut short");
    // Ten bytes cover the nine letters and their NUL, so a longer word with the same start does
    // not pass.
    if (std::memcmp(data, "kroventis", 10) != 0)
        return refuse("not a chunk file");
    if (c.header.format_version > kro_chunk_format_version)
        return refuse("format version too new");
    // Decides whether the codec tag is believed below and whether read_chunk later takes the
    // lossless flag and the frame period from the file.
    c.header_describes_medium = c.header.writer_version > 1543 && c.header.first_record > 331;
    const long announced = c.header.frames_in_chunk;
    if (announced < 1 || announced > kro_chunk_frames)
        return refuse("frame count of the chunk out of range");
    if (medium.first < 0 || medium.first >= medium.frame_count)
        return refuse("chunk beyond the medium's frames");
    // Read as unsigned, a negative value becomes large and fails the range test: -1 turns into
    // 4294967295.
    const long long first_record = (uint32_t)c.header.first_record;
    if (first_record < 4 || first_record > 65536)
        return refuse("first record outside the file");

    const std::string &tag = c.header.codec_tag;
    const bool known_tag = tag == "kro2" || tag == "kro3" || tag == "kro4";
    int format = 0;
    // Width 0 means that the caller knows no picture size, so the tag alone selects the format and
    // the size comparison is skipped.
    if (medium.width == 0) {
        if (!known_tag)
            return refuse("unknown codec tag");
        format = tag == "kro4" ? raw_format : tag == "kro3" ? dxt5_format : dxt1_format;
    } else {
        if (c.header.width != medium.width || c.header.height != medium.height)
            return refuse("picture size differs from the medium's");
        // The frames are published in the format the medium then has: the
        // tag decides lossless when the header describes the medium, alpha
        // always comes from the medium.
        bool lossless = medium.lossless;
        if (c.header_describes_medium) {
            if (!known_tag)
                return refuse("unknown codec tag");
            lossless = tag == "kro4";
            // "kro3" has to go with alpha and "kro2" with none; a "kro3" chunk for a medium
            // without alpha would be unpacked into a texture format it was not made for.
            if (!lossless && (tag == "kro3") != medium.alpha)
                return refuse("codec tag does not match the medium's alpha");
        }
        format = lossless ? raw_format : medium.alpha ? dxt5_format : dxt1_format;
    }
    const long long w = c.header.width, h = c.header.height;
    if (w < 1 || h < 1 || w > 65536 || h > 65536)
        return refuse("picture size out of range");
    // The sides are at most 65536, so the product fits 64 bits, and the next test rejects what is
    // too large. A raw frame of 1920 x 1080 has 8294400 bytes.
    const long long bytes = format == raw_format ? w * h * 4 : s3tc_compressed_size(int(w), int(h), format);
    if (bytes < 1 || bytes > largest_chunk_file)
        return refuse("frame size out of range");
    c.record_bytes = unsigned(bytes);
    // Takes every record at its longest. Frames of 1600 bytes give 4 + 1764 = 1768 per record, so
    // 50 of them may fill 88400 bytes after the first record's offset.
    c.longest_file = first_record + announced * (4 + (long long)lzf_pack_bound(c.record_bytes));
    if (c.longest_file > largest_chunk_file)
        return refuse("frame size out of range");
    c.verdict = kro_chunk_verdict::accepted;
    return c;
}

// Repeats the header check and then walks all announced records, so an accepted result holds
// offsets that lie inside the buffer and payloads that unpack to exactly record_bytes. Offsets,
// lengths and frame numbers are parallel lists.
kro_chunk_contents parse_chunk(const uint8_t *buffer, size_t length, const kro_chunk_medium &medium)
{
    kro_chunk_contents c = check_chunk_header(buffer, length, medium);
    if (c.verdict != kro_chunk_verdict::accepted)
        return c;
    c.verdict = kro_chunk_verdict::refused;
    auto refuse = [&](const std::string &why) {
        c.verdict = kro_chunk_verdict::refused;
        c.reason = why;
        // Records collected before the fault are dropped, so a refused result carries no partial
        // lists.
        c.payload_offsets.clear();
        c.payload_lengths.clear();
        c.frame_numbers.clear();
        c.byte_total = 0;
        return c;
    };
    auto truncated = [&](const char *why) {
        refuse(why);
        // Set after refuse, which has just stored its own verdict. The difference matters to
        // read_chunk, which deletes truncated files and leaves refused ones in place.
        c.verdict = kro_chunk_verdict::truncated;
        return c;
    };
    const long first = medium.first;
    const long announced = c.header.frames_in_chunk;
    const long long file_length = (long long)length;
    if (file_length > c.longest_file)
        return refuse("file longer than its records can be");
    long long current = (uint32_t)c.header.first_record;
    if (current > file_length)
        return refuse("first record outside the file");
    const unsigned longest_payload = lzf_pack_bound(c.record_bytes);

    // Every announced record is checked; those past the medium's last frame
    // are not taken.
    long i = 0;
    bool records_ended = false;  // before the announced count was reached
    long long records_end = current;
    for (; i < announced; ++i) {
        if (current + 4 > file_length) {
            records_ended = true;  // the file ends here
            break;
        }
        const long long next = get32(buffer + current);
        // A record whose word points at itself ends the list: 500 stored at offset 500. The
        // marker's four bytes still belong to the file.
        if (next == current) {
            records_ended = true;  // explicit end of records
            records_end = current + 4;
            break;
        }
        // An offset that goes backwards would make the walk loop or overlap. One of exactly
        // current + 4 passes here, but its empty payload then counts as 0 bytes and is refused
        // below.
        if (next < current + 4)
            return refuse("record does not advance");
        if (next > file_length)
            return truncated("record reaches past the end of the file");
        const long long payload = next - current - 4;
        // The cheap length test runs first, so an overlong payload is turned away without being
        // walked.
        if (payload > longest_payload ||
            unpacked_frame_length(buffer + current + 4, unsigned(payload), c.record_bytes) != c.record_bytes)
            return refuse("record " + std::to_string(i) + " does not unpack to " + std::to_string(c.record_bytes) +
                          " bytes");
        // With 120 frames and a chunk that starts at 100, the first 20 records are taken even if
        // 50 are announced.
        if (first + i < medium.frame_count) {
            c.payload_offsets.push_back(long(current + 4));
            c.payload_lengths.push_back(long(payload));
            c.frame_numbers.push_back(first + i);
            // Counts the four bytes of the offset word along with the payload.
            c.byte_total += long(next - current);
        }
        current = next;
        records_end = current;
    }
    // One record may be absent: 49 of 50 pass, 48 do not.
    if (records_ended && announced - i > 1)
        return refuse("more than one record missing");
    // Also catches one to three stray bytes, which are too short for another offset word and so
    // end the loop above.
    if (records_end != file_length)
        return refuse("bytes after the last record");
    // Reached when a chunk announces a single record and that one is absent, which the allowance
    // above lets through.
    if (c.frame_numbers.empty())
        return refuse("no records");
    c.verdict = kro_chunk_verdict::accepted;
    return c;
}

// Collects the medium's values once, so that all checks of one chunk work with the same set.
kro_chunk_medium chunk_facts_of(kro_cached_media &medium, long frame)
{
    kro_chunk_medium facts;
    facts.first = chunk_first_frame(frame);
    facts.frame_count = long(medium.frame_count);
    medium.get_frame_size(facts.width, facts.height);
    facts.alpha = medium.has_alpha();
    facts.lossless = medium.is_lossless();
    return facts;
}

// Reads the header and the four-byte word of each record but no payload, so damage inside a packed
// frame goes unnoticed here and is left to parse_chunk. It is stricter about the count: each
// expected record must be there, and an end marker is not accepted.
bool chunk_file_looks_whole(const std::string &path, const kro_chunk_medium &medium, std::string &reason)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        reason = "cannot be read";
        return false;
    }
    struct closer {
        std::FILE *f;
        // Closes the file on every return below.
        ~closer() { std::fclose(f); }
    } close_file{f};
    uint8_t header[kro_chunk_header_bytes];
    const size_t got = std::fread(header, 1, sizeof header, f);
    // got may be less than a full header; the check then refuses with "header cut short".
    const kro_chunk_contents c = check_chunk_header(header, got, medium);
    if (c.verdict != kro_chunk_verdict::accepted) {
        reason = c.reason;
        return false;
    }
    // The last chunk is expected to be short: for 120 frames, the one at 100 must announce exactly
    // 20.
    const long expected = std::min<long>(kro_chunk_frames, medium.frame_count - medium.first);
    if (c.header.frames_in_chunk != expected) {
        reason = "holds " + std::to_string(c.header.frames_in_chunk) + " of its " + std::to_string(expected) +
                 " frames";
        return false;
    }
    if (std::fseek(f, 0, SEEK_END) != 0) {
        reason = "cannot be read";
        return false;
    }
    const long long file_length = std::ftell(f);
    if (file_length > c.longest_file) {
        reason = "file longer than its records can be";
        return false;
    }
    long long current = (uint32_t)c.header.first_record;
    for (long i = 0; i < expected; ++i) {
        uint8_t next_bytes[4];
        if (current + 4 > file_length || std::fseek(f, long(current), SEEK_SET) != 0 ||
            std::fread(next_bytes, 1, 4, f) != 4) {
            reason = "cut short at record " + std::to_string(i);
            return false;
        }
        const long long next = get32(next_bytes);
        if (next < current + 4 || next > file_length) {
            reason = "record " + std::to_string(i) + (next > file_length ? " reaches past the end of the file"
                                                                          : " does not advance");
            return false;
        }
        current = next;
    }
    // The last record's word has to name the file's end.
    if (current != file_length) {
        reason = "bytes after the last record";
        return false;
    }
    return true;
}

// Passes on position and frame count only; the other facts keep their defaults.
kro_chunk_contents parse_chunk(const uint8_t *buffer, size_t length, long first, long frame_count)
{
    kro_chunk_medium medium;
    medium.first = first;
    medium.frame_count = frame_count;
    return parse_chunk(buffer, length, medium);
}

// --- lock names

std::string chunk_write_lock_name()
{
    std::lock_guard<std::mutex> g(lock_name_mutex());
    return write_lock_name();
}

void set_chunk_write_lock_name(const std::string &path)
{
    std::lock_guard<std::mutex> g(lock_name_mutex());
    // The placeholder cannot equal a chunk path, as those end in ".krc", so an empty path means
    // that nothing is locked. There is one name for writing: setting it replaces the earlier one.
    write_lock_name() = path.empty() ? "nowritelockedfile" : path;
}

std::string chunk_read_lock_name()
{
    std::lock_guard<std::mutex> g(lock_name_mutex());
    return read_lock_name();
}

void set_chunk_read_lock_name(const std::string &path)
{
    std::lock_guard<std::mutex> g(lock_name_mutex());
    read_lock_name() = path.empty() ? "noreadlockedfile" : path;
}

bool chunk_path_locked(const std::string &path)
{
    // Both names are compared under one lock, so neither can change between the two tests.
    std::lock_guard<std::mutex> g(lock_name_mutex());
    return path == write_lock_name() || path == read_lock_name();
}

// --- the main program's header and the reader

kro_chunk_header chunk_header_for(kro_cached_media &medium, long frame)
{
    kro_chunk_header h;
    h.writer_version = kro_chunk_writer_main;
    const long first = chunk_first_frame(frame);
    h.frames_in_chunk = int(std::min<long>(kro_chunk_frames, long(medium.frame_count) - first));
    // Lossless wins over alpha, as in check_chunk_header; a different order here would write
    // chunks that the reader refuses or unpacks in the wrong format.
    h.codec_tag = medium.is_lossless() ? "kro4" : medium.has_alpha() ? "kro3" : "kro2";
    medium.get_frame_size(h.width, h.height);
    // Milliseconds become whole microseconds: 40 ms is stored as 40000, and read_chunk divides by
    // 1000 again.
    h.frame_period_us = int(medium.frame_period * 1000.0f);
    // 255 bytes leave room for a closing NUL in the 256-byte field.
    h.source_name = medium.display_name().substr(0, 255);
    return h;
}

int write_chunk_header(std::ostream &stream, kro_cached_media &medium, long frame)
{
    return write_chunk_header(stream, chunk_header_for(medium, frame));
}

namespace {

// Resets the read-lock name on every way out of the file read.
struct read_lock_scope {
    explicit read_lock_scope(const std::string &path) { set_chunk_read_lock_name(path); }
    ~read_lock_scope() { set_chunk_read_lock_name(""); }
};

}  // namespace

// Goes from cheap tests to dear ones: file state, lock names, age, header, whole file, records.
// The medium's fields are changed only after parse_chunk has accepted everything, so a false
// return leaves them as they were.
bool read_chunk(kro_cached_media *medium, double position)
{
    if (!medium || medium->frame_count == 0 || medium->cache_folder.empty())
        return false;
    const long frame = long(medium->wrap_frame_index(position));
    const long first = chunk_first_frame(frame);
    const std::string path = chunk_file_path(medium->cache_folder, frame);

    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (chunk_path_locked(path))
        return false;
    const int64_t modified_ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    if (medium->source_time(frame) > modified_ms)
        return false;  // stale: the source changed after the chunk was written

    const kro_chunk_medium facts = chunk_facts_of(*medium, frame);
    // A width of 0 would make check_chunk_header skip its size comparison, so a medium without a
    // known size is turned away here.
    if (facts.width < 1 || facts.height < 1)
        return false;

    auto refused = [&](const kro_chunk_contents &c) {
        log_message("cache chunk %s refused: %s", path.c_str(), c.reason.c_str());
        if (c.verdict == kro_chunk_verdict::truncated)
            ::unlink(path.c_str());
        return false;
    };

    kro_memcachefile *chunk = nullptr;
    {
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        // Lasts until the end of this block, so the name covers the file read but not the parsing
        // of the buffer.
        read_lock_scope lock(path);
        // An empty file is deleted at once, which makes the next scan list the chunk as missing.
        if (st.st_size == 0) {
            std::fclose(f);
            ::unlink(path.c_str());
            return false;
        }
        // The header first: it says how long the file may be, so a damaged
        // or foreign file costs one small read, not its whole length.
        uint8_t head[kro_chunk_header_bytes];
        const size_t head_got = std::fread(head, 1, sizeof head, f);
        const kro_chunk_contents h = check_chunk_header(head, head_got, facts);
        if (h.verdict != kro_chunk_verdict::accepted) {
            std::fclose(f);
            return refused(h);
        }
        // Tested before the allocation, so a damaged header or an oversized file cannot ask for
        // more memory than its frames could need. longest_file is at most 0x7FFFFFFF, which also
        // lets the size fit the int passed below.
        if ((long long)st.st_size > h.longest_file) {
            std::fclose(f);
            kro_chunk_contents c = h;
            c.reason = "file longer than its records can be";
            c.verdict = kro_chunk_verdict::refused;
            return refused(c);
        }
        chunk = new kro_memcachefile(int(st.st_size), medium);
        if (!chunk->buffer) {
            std::fclose(f);
            delete chunk;
            return false;
        }
        std::memcpy(chunk->buffer, head, head_got);
        size_t got = head_got;
        if (head_got == sizeof head)
            got += std::fread(chunk->buffer + head_got, 1, size_t(st.st_size) - head_got, f);
        // A file that grew since stat is longer than its records: refused.
        uint8_t extra;
        const bool longer = std::fread(&extra, 1, 1, f) == 1;
        std::fclose(f);
        if (longer) {
            delete chunk;
            kro_chunk_contents c = h;
            c.reason = "file grew while it was read";
            c.verdict = kro_chunk_verdict::refused;
            return refused(c);
        }
        // A file that shrank since stat is read as what was there.
        chunk->length = int(got);
    }

    const kro_chunk_contents c = parse_chunk(chunk->buffer, size_t(chunk->length), facts);
    if (c.verdict != kro_chunk_verdict::accepted) {
        // Until publish the chunk belongs to this function, so each refusal after its creation
        // deletes it.
        delete chunk;
        return refused(c);
    }
    if (c.header_describes_medium) {
        // Written only on a change: players read both fields on the GUI
        // thread while the loader works.
        const bool lossless = c.header.codec_tag == "kro4";
        if (medium->is_lossless() != lossless)
            medium->set_lossless(lossless);
        const float period = float(c.header.frame_period_us / 1000.0);
        // A period of 0 or less is ignored and the medium keeps its own.
        if (c.header.frame_period_us > 0 && medium->frame_period != period)
            medium->frame_period = period;
    }
    chunk->payload_offsets = c.payload_offsets;
    chunk->payload_lengths = c.payload_lengths;
    chunk->frame_numbers = c.frame_numbers;
    tloadproto record;
    record.medium = medium;
    record.first = int(first);
    // The last frame is inclusive: 20 frames from 100 on end at 119.
    record.last = int(first + long(c.frame_numbers.size()) - 1);
    record.bytes = int(c.byte_total);
    texture_pool().add_load_record(record);
    // Comes last, when offsets, lengths and frame numbers are filled in; from here on this
    // function no longer deletes the chunk.
    chunk->publish();
    return true;
}
