#include "core/kro_pictureheader.h"

#include <FreeImage.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>

namespace {

struct bitmap_deleter {
    void operator()(FIBITMAP *b) const { FreeImage_Unload(b); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

// What a picture's header declares, read before anything is decoded.
struct declared_size {
    long long width = 0;
    long long height = 0;
    // The fewest bytes a file of the declared width and height can have;
    // unset when the format gives no such bound. Asked only for sizes within
    // the pixel budget, so its arithmetic cannot overflow.
    std::function<long long(long long width, long long height)> least_file_bytes;
};

unsigned byte_at(const std::string &s, size_t i) { return i < s.size() ? uint8_t(s[i]) : 0u; }
long long le16(const std::string &s, size_t i) { return byte_at(s, i) | byte_at(s, i + 1) << 8; }
long long be16(const std::string &s, size_t i) { return byte_at(s, i) << 8 | byte_at(s, i + 1); }
long long le32(const std::string &s, size_t i) { return (long long)(le16(s, i) | le16(s, i + 2) << 16); }

// Netpbm: "P<n>", then width, height and (but for bitmaps) the largest
// sample, separated by blanks and comments. False when the header is cut.
bool pnm_size(const std::string &head, declared_size &out)
{
    if (head.size() < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '6')
        return false;
    const int type = head[1] - '0';
    const bool bitmap = type == 1 || type == 4;
    long long values[3] = {0, 0, 0};
    size_t at = 2;
    for (int v = 0; v < (bitmap ? 2 : 3); ++v) {
        for (;;) {
            while (at < head.size() && std::isspace(uint8_t(head[at])))
                ++at;
            if (at < head.size() && head[at] == '#') {
                while (at < head.size() && head[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        if (at >= head.size() || !std::isdigit(uint8_t(head[at])))
            return false;
        for (; at < head.size() && std::isdigit(uint8_t(head[at])); ++at) {
            values[v] = values[v] * 10 + (head[at] - '0');
            if (values[v] > INT_MAX)
                return false;
        }
    }
    if (at >= head.size() || !std::isspace(uint8_t(head[at])))
        return false;  // cut before the one blank that ends the header
    ++at;
    out.width = values[0];
    out.height = values[1];
    const long long header = (long long)at, channels = type == 3 || type == 6 ? 3 : 1;
    const long long sample_bytes = values[2] > 255 ? 2 : 1;
    out.least_file_bytes = [type, header, channels, sample_bytes](long long w, long long h) {
        const long long samples = w * h * channels;
        switch (type) {
        case 1: return header + samples;                                  // one digit each
        case 2: case 3: return header + std::max(0ll, samples * 2 - 1);  // digits and blanks
        case 4: return header + (w + 7) / 8 * h;
        default: return header + samples * sample_bytes;
        }
    };
    return true;
}

// DirectDraw surface: a 128-byte header, then the top level's data.
bool dds_size(const std::string &head, declared_size &out)
{
    if (head.size() < 128 || head.compare(0, 4, "DDS ") != 0)
        return false;
    out.height = le32(head, 12);
    out.width = le32(head, 16);
    const long long flags = le32(head, 80), bits = le32(head, 88);
    const std::string fourcc = head.substr(84, 4);
    const bool blocks = (flags & 0x4) != 0;  // block-compressed
    const long long block_bytes = fourcc == "DXT1" ? 8 : 16, pixel_bytes = std::clamp(bits / 8, 1ll, 16ll);
    out.least_file_bytes = [blocks, block_bytes, pixel_bytes](long long w, long long h) {
        return 128 + (blocks ? (w + 3) / 4 * ((h + 3) / 4) * block_bytes : w * h * pixel_bytes);
    };
    return true;
}

// GIF: the first image's own size decides what the decoder allocates; the
// screen size bounds it as well.
bool gif_size(const std::string &head, declared_size &out)
{
    if (head.size() < 13 || (head.compare(0, 6, "GIF87a") != 0 && head.compare(0, 6, "GIF89a") != 0))
        return false;
    out.width = le16(head, 6);
    out.height = le16(head, 8);
    size_t at = 13;
    if (byte_at(head, 10) & 0x80)
        at += 3u << ((byte_at(head, 10) & 7) + 1);
    while (at < head.size()) {
        const unsigned block = byte_at(head, at);
        if (block == 0x2c) {
            out.width = std::max(out.width, le16(head, at + 5));
            out.height = std::max(out.height, le16(head, at + 7));
            break;
        }
        if (block != 0x21)
            break;
        at += 2;  // introducer and label, then sub-blocks up to an empty one
        while (at < head.size() && byte_at(head, at) != 0)
            at += 1 + byte_at(head, at);
        ++at;
    }
    // Dictionary coding gains at most a few thousand pixels per byte.
    out.least_file_bytes = [](long long w, long long h) { return w * h / 4096; };
    return true;
}

// SGI: a 512-byte header; uncompressed files hold every sample.
bool sgi_size(const std::string &head, declared_size &out)
{
    if (head.size() < 512 || be16(head, 0) != 474)
        return false;
    out.width = be16(head, 6);
    out.height = be16(head, 8);
    const long long planes = std::max<long long>(1, be16(head, 10)), depth = std::max<unsigned>(1, byte_at(head, 3));
    const bool verbatim = byte_at(head, 2) == 0;
    out.least_file_bytes = [verbatim, planes, depth](long long w, long long h) {
        return verbatim ? 512 + w * h * planes * depth : 512 + h * planes * 8;
    };
    return true;
}

long long be32(const std::string &s, size_t i) { return be16(s, i) << 16 | be16(s, i + 2); }

// Sun raster: magic, width, height, depth, length, type and colour-map type
// and length, big-endian 32-bit each. Only the kinds the decoder knows pass
// (types 0 to 3, map types 0 to 2, a colour map of RGB entries only for a
// picture of 1 or 8 bits a pixel: the decoder writes one into the palette
// that a deeper picture lacks); behind the header and the colour map lie
// the rows, each padded to 16 bits, or, run-length coded (type 2), at least
// three bytes per 256 of them.
bool ras_size(const std::string &head, declared_size &out)
{
    if (head.size() < 32 || be32(head, 0) != 0x59a66a95)
        return false;
    const long long depth = be32(head, 12), type = be32(head, 20), map_type = be32(head, 24);
    if ((depth != 1 && depth != 8 && depth != 24 && depth != 32) || type > 3 || map_type > 2)
        return false;
    if (map_type == 1 && be32(head, 28) > 0 && depth > 8)
        return false;
    out.width = be32(head, 4);
    out.height = be32(head, 8);
    const long long before = 32 + be32(head, 28);
    const bool coded = type == 2;
    out.least_file_bytes = [before, depth, coded](long long w, long long h) {
        const long long rows = (w * depth + 15) / 16 * 2 * h;
        return before + (coded ? (rows + 255) / 256 * 3 : rows);
    };
    return true;
}

const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

// PNG: the header chunk comes first. Deflate packs at most 1032 bytes into
// one, so the file holds at least the rows (each with its filter byte) over
// 1032.
bool png_size(const std::string &head, declared_size &out)
{
    // Signature, then the header chunk: length, "IHDR", 13 bytes, CRC.
    if (head.size() < 33 || head.compare(0, 8, png_signature) != 0 ||
        head.compare(12, 4, "IHDR") != 0)
        return false;
    out.width = be32(head, 16);
    out.height = be32(head, 20);
    const long long depth = byte_at(head, 24);
    long long samples = 1;
    switch (byte_at(head, 25)) {
    case 2: samples = 3; break;
    case 4: samples = 2; break;
    case 6: samples = 4; break;
    default: break;  // grey and palette
    }
    const long long bits = depth * samples;
    out.least_file_bytes = [bits](long long w, long long h) { return h * (1 + (w * bits + 7) / 8) / 1032; };
    return true;
}

// JPEG 2000, as a code stream or inside its file format: the code stream's
// size segment, else the file's image header box.
bool jpeg2000_size(const std::string &head, declared_size &out)
{
    const size_t soc = head.find(std::string("\xff\x4f\xff\x51", 4));
    if (soc != std::string::npos && soc + 24 <= head.size()) {
        out.width = be32(head, soc + 8) - be32(head, soc + 16);
        out.height = be32(head, soc + 12) - be32(head, soc + 20);
        return true;
    }
    const size_t ihdr = head.find("ihdr");
    if (ihdr == std::string::npos || ihdr + 12 > head.size())
        return false;
    out.height = be32(head, ihdr + 4);
    out.width = be32(head, ihdr + 8);
    return true;
}

// Amiga IFF: the bitmap header chunk.
bool iff_size(const std::string &head, declared_size &out)
{
    const size_t bmhd = head.find("BMHD");
    // "BMHD", its length, then 20 bytes.
    if (head.compare(0, 4, "FORM") != 0 || bmhd == std::string::npos || bmhd + 28 > head.size())
        return false;
    out.width = be16(head, bmhd + 8);
    out.height = be16(head, bmhd + 10);
    return true;
}

// MNG: the stream's header, and the first frame's own where it is in reach.
bool mng_size(const std::string &head, declared_size &out)
{
    // Signature, then the header chunk: length, "MHDR", 28 bytes, CRC.
    if (head.size() < 48 || head.compare(1, 3, "MNG") != 0 || head.compare(12, 4, "MHDR") != 0)
        return false;
    out.width = be32(head, 16);
    out.height = be32(head, 20);
    for (const char *tag : {"IHDR", "JHDR"}) {
        const size_t at = head.find(tag);
        if (at != std::string::npos && at + 12 <= head.size()) {
            out.width = std::max(out.width, be32(head, at + 4));
            out.height = std::max(out.height, be32(head, at + 8));
        }
    }
    return true;
}

// Wireless bitmap: type 0, then width and height as 7-bit groups; one bit
// a pixel, uncompressed.
bool wbmp_size(const std::string &head, declared_size &out)
{
    if (byte_at(head, 0) != 0 || head.size() < 4)
        return false;
    size_t at = 2;
    while (at < head.size() && (byte_at(head, at - 1) & 0x80))
        ++at;  // extension headers of the fixed-header byte
    long long value[2] = {0, 0};
    for (long long &v : value) {
        do {
            if (at >= head.size() || v > INT_MAX)
                return false;
            v = v << 7 | (byte_at(head, at) & 0x7f);
        } while (byte_at(head, at++) & 0x80);
    }
    out.width = value[0];
    out.height = value[1];
    const long long header = (long long)at;
    out.least_file_bytes = [header](long long w, long long h) { return header + (w + 7) / 8 * h; };
    return true;
}

// X bitmap: C text with "_width" and "_height" defines, then at least three
// characters ("0x0") per byte of eight pixels.
bool xbm_size(const std::string &head, declared_size &out)
{
    auto number_after = [&head](const char *tag) -> long long {
        const size_t at = head.find(tag);
        if (at == std::string::npos)
            return -1;
        long long v = 0;
        size_t i = at + std::strlen(tag);
        while (i < head.size() && std::isspace(uint8_t(head[i])))
            ++i;
        for (; i < head.size() && std::isdigit(uint8_t(head[i])) && v <= INT_MAX; ++i)
            v = v * 10 + (head[i] - '0');
        return v;
    };
    out.width = number_after("_width");
    out.height = number_after("_height");
    if (out.width < 0 || out.height < 0)
        return false;
    out.least_file_bytes = [](long long w, long long h) { return (w + 7) / 8 * h * 3; };
    return true;
}

// The formats whose header is read here; known is false for the others.
bool read_declared_size(FREE_IMAGE_FORMAT fif, const std::string &head, declared_size &size, bool &known)
{
    known = true;
    switch (fif) {
    case FIF_PBM: case FIF_PBMRAW: case FIF_PGM: case FIF_PGMRAW: case FIF_PPM: case FIF_PPMRAW:
        return pnm_size(head, size);
    case FIF_DDS: return dds_size(head, size);
    case FIF_GIF: return gif_size(head, size);
    case FIF_SGI: return sgi_size(head, size);
    case FIF_PNG: return png_size(head, size);
    case FIF_J2K: case FIF_JP2: return jpeg2000_size(head, size);
    case FIF_IFF: return iff_size(head, size);
    case FIF_MNG: return mng_size(head, size);
    case FIF_WBMP: return wbmp_size(head, size);
    case FIF_XBM: return xbm_size(head, size);
    case FIF_RAS: return ras_size(head, size);
    case FIF_KOALA: size.width = 320; size.height = 200; return true;  // one size only
    default: known = false; return false;
    }
}

std::string read_head(const std::string &path, size_t length)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(length, '\0');
    in.read(&head[0], std::streamsize(length));
    head.resize(size_t(std::max<std::streamsize>(0, in.gcount())));
    return head;
}

// The refusal for a picture of so many bytes whose first bytes are head;
// load_header decodes the header alone, for the image library's formats
// that have no reader here.
std::string refusal(FREE_IMAGE_FORMAT fif, const std::string &head, long long bytes,
                    const std::function<FIBITMAP *()> &load_header)
{
    declared_size size;
    bool known = false;
    if (!read_declared_size(fif, head, size, known) && known)
        return "picture header cannot be read ";
    // An icon's entries that are bitmaps: each declares its own size (twice
    // the height: the mask follows the colours), and the file holds its rows
    // behind the entry's offset. Every entry's image starts with a header of
    // 40 bytes (a bitmap's) or more (a PNG's) inside the file: the decoder
    // takes a header cut by the file's end for a size of whatever follows.
    if (fif == FIF_ICO) {
        const long long entries = le16(head, 4);
        for (long long i = 0; i < entries && size_t(6 + 16 * i + 16) <= head.size(); ++i) {
            const long long offset = le32(head, size_t(6 + 16 * i + 12));
            if (offset + 40 > bytes)
                return "picture larger than its file ";
            // A PNG entry has the whole signature: the decoder takes anything
            // else for a bitmap.
            if (size_t(offset) + 16 > head.size() || head.compare(size_t(offset), 8, png_signature) == 0)
                continue;
            const long long w = std::llabs(int32_t(uint32_t(le32(head, size_t(offset) + 4))));
            const long long h = std::llabs(int32_t(uint32_t(le32(head, size_t(offset) + 8)))) / 2;
            const long long depth = le16(head, size_t(offset) + 14);
            const long long bits = std::max<long long>(1, depth);
            if (!kro_picture_size_acceptable(w, h))
                return "picture size out of range ";
            if (bytes < offset + (w * bits + 31) / 32 * 4 * h)
                return "picture larger than its file ";
            if (depth != 0 && depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
                return "picture header cannot be read ";  // no bitmap has that depth
        }
    }
    if (!known) {
        if (!FreeImage_FIFSupportsNoPixels(fif))
            return std::string();  // only the decoded size can be checked
        bitmap_ptr header(load_header());
        if (!header)
            return "cannot open image format ";
        size.width = FreeImage_GetWidth(header.get());
        size.height = FreeImage_GetHeight(header.get());
        // At least one bit per 8 x 8 block of brightness, taken eight
        // times over to spare every honest file.
        if (fif == FIF_JPEG)
            size.least_file_bytes = [](long long w, long long h) { return w * h / 4096; };
        // A bitmap without run-length coding holds every row, each padded
        // to four bytes, behind its pixel offset.
        if (fif == FIF_BMP && head.size() >= 34 && le32(head, 14) >= 40 && le32(head, 30) == 0) {
            const long long bits = std::max<long long>(1, le16(head, 28)), offset = le32(head, 10);
            size.least_file_bytes = [bits, offset](long long w, long long h) {
                return offset + (w * bits + 31) / 32 * 4 * h;
            };
        }
        // A Targa picture holds, behind its header, ID field and colour
        // map, every pixel (types 1 to 3) or, run-length coded (9 to 11), a
        // packet of at most 128 pixels per count byte and pixel. Other types
        // hold no picture the decoder knows.
        if (fif == FIF_TARGA) {
            const long long type = byte_at(head, 2), bits = std::max<long long>(1, byte_at(head, 16));
            if (head.size() < 18 || !((type >= 1 && type <= 3) || (type >= 9 && type <= 11)))
                return "picture header cannot be read ";
            const long long map = byte_at(head, 1) ? le16(head, 5) * ((byte_at(head, 7) + 7) / 8) : 0;
            const long long before = 18 + byte_at(head, 0) + map;
            if (type >= 1 && type <= 3)
                size.least_file_bytes = [before, bits](long long w, long long h) {
                    return before + (w * h * bits + 7) / 8;
                };
            else if (type >= 9 && type <= 11)
                size.least_file_bytes = [before, bits](long long w, long long h) {
                    return before + (w * h + 127) / 128 * (1 + (bits + 7) / 8);
                };
        }
    }
    if (!kro_picture_size_acceptable(size.width, size.height))
        return "picture size out of range ";
    if (size.least_file_bytes && bytes < size.least_file_bytes(size.width, size.height))
        return "picture larger than its file ";
    return std::string();
}

}  // namespace

bool kro_picture_size_acceptable(long long w, long long h)
{
    return w > 0 && h > 0 && w <= INT_MAX && h <= INT_MAX && w * h <= kro_picture_pixel_budget;
}

int kro_picture_format(const std::string &path)
{
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 0);
    if (fif == FIF_UNKNOWN)
        fif = FreeImage_GetFIFFromFilename(path.c_str());
    return int(fif);
}

std::string kro_picture_declared_size_refusal(const std::string &head, long long file_bytes, int format)
{
    declared_size size;
    bool known = false;
    read_declared_size(FREE_IMAGE_FORMAT(format), head, size, known);
    return known ? refusal(FREE_IMAGE_FORMAT(format), head, file_bytes, []() -> FIBITMAP * { return nullptr; }) : std::string();
}

std::string kro_picture_header_refusal(const std::string &path, int format)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "file does not exist";
    const auto fif = FREE_IMAGE_FORMAT(format);
    return refusal(fif, read_head(path, kro_picture_head_bytes), (long long)st.st_size,
                   [&] { return FreeImage_Load(fif, path.c_str(), FIF_LOAD_NOPIXELS); });
}

std::string kro_picture_header_refusal_in_memory(const std::string &bytes, const std::string &name)
{
    BYTE *data = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()));
    FIMEMORY *memory = FreeImage_OpenMemory(data, DWORD(bytes.size()));
    if (!memory)
        return "cannot open image format ";
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory, 0);
    if (fif == FIF_UNKNOWN)
        fif = FreeImage_GetFIFFromFilename(name.c_str());
    // A file the image library has no format for is no picture it decodes.
    std::string why = fif == FIF_UNKNOWN ? std::string()
                                         : refusal(fif, bytes.substr(0, kro_picture_head_bytes),
                                                   (long long)bytes.size(), [&]() -> FIBITMAP * {
                                                       FreeImage_SeekMemory(memory, 0, SEEK_SET);
                                                       return FreeImage_LoadFromMemory(fif, memory, FIF_LOAD_NOPIXELS);
                                                   });
    FreeImage_CloseMemory(memory);
    return why;
}
