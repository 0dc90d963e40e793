#pragma once
// Pictures are outside input: the size a picture's header declares decides
// before any decoder allocates for it. Each format with a header of its own
// (Netpbm, DDS, GIF, SGI, PNG, JPEG 2000, IFF, MNG, WBMP, XBM) is read here
// without decoding; the image library's other formats that can load their
// header alone are asked for it. A picture of such a format whose header
// cannot be read, declares a size out of range, or declares more than its
// file can hold is refused. Used by every reader of pictures: still-picture
// media, the skin atlas, bitmask pictures and effect-pack pictures.
#include <cstddef>
#include <string>


// An edge beyond what the frame-size arithmetic holds, or more pixels than
// the largest texture a card takes, is out of range.
constexpr long long kro_picture_pixel_budget = 16384ll * 16384;
bool kro_picture_size_acceptable(long long width, long long height);

// How much of a file the header readers look at.
constexpr std::size_t kro_picture_head_bytes = 65536;

// The image library's format of the file: by its content, else by its name.
int kro_picture_format(const std::string &path);

// Why the header makes the file no picture to decode (format: the image
// library's format number), or "" when it passes or the format has no header
// to read on its own. The texts end in a blank, as the media's error texts do:
// "picture header cannot be read ", "picture size out of range ", "picture
// larger than its file ", "cannot open image format ", "file does not exist".
std::string kro_picture_header_refusal(const std::string &path, int format);
// The header readers alone, on the first bytes of a file of file_bytes bytes:
// "" for a format without a reader here.
std::string kro_picture_declared_size_refusal(const std::string &head, long long file_bytes, int format);
// kro_picture_header_refusal for a picture in memory, its format found by its content, else by
// the file name it goes by.
std::string kro_picture_header_refusal_in_memory(const std::string &bytes, const std::string &name);
