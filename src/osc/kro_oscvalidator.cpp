/*
 * Walks through a datagram without changing it and stops at the first thing wrong, leaving the
 * reason in why. kro_osc_datagram_valid checks the size and starts packet_valid, which hands over
 * to message_valid or bundle_valid; the latter calls packet_valid again for each element.
 * Positions are offsets from the start of the datagram, and at does not pass end, so the bytes
 * left can be written as end - at without wrapping below zero.
 */
#include "osc/kro_oscvalidator.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// OSC numbers are big-endian: FF FF FF FC reads as -4. The bytes are taken as unsigned so that a
// high bit does not spread into the others. The caller makes sure four bytes are there.
int32_t read_int32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return int32_t(uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]));
}

// The end of the padded text that starts at offset, or 0 when its NUL or
// its padding lies past end, or a padding byte is not zero (the OSC library
// finds a text's end by the last byte of each group of four).
std::size_t text_end(const char *data, std::size_t offset, std::size_t end)
{
    const void *nul = std::memchr(data + offset, '\0', end - offset);
    if (!nul)
        return 0;
    const std::size_t first = std::size_t(static_cast<const char *>(nul) - data);
    // The NUL counts as part of the text: "abc" at offset 8 ends at 12, but "abcd" has its NUL at
    // 12 and ends at 16. A valid end is thus at least 4, which leaves 0 free to mean failure.
    const std::size_t after = padded(first + 1);
    if (after > end)
        return 0;
    for (std::size_t i = first; i < after; ++i)
        if (data[i] != '\0')
            return 0;
    return after;
}

// A float or double argument is a finite number: no receiver has a place
// for NaN or an infinity, and a stored show must never hold one.
bool finite_argument(const char *data, std::size_t begin, std::size_t at, char tag, int index, std::string &why)
{
    double value = 0;
    if (tag == 'f') {
        const uint32_t bits = uint32_t(read_int32(data + at));
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        value = f;
    } else {
        // The high half comes first. The low half passes through uint32_t, or a negative value
        // would fill the upper 32 bits with ones.
        const uint64_t bits = uint64_t(uint32_t(read_int32(data + at))) << 32 | uint32_t(read_int32(data + at + 4));
        std::memcpy(&value, &bits, sizeof value);
    }
    if (std::isfinite(value))
        return true;
    // NaN is asked for first, since it fails the > 0 comparison and would be shown as "-inf".
    const std::string shown = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    // The address can be printed as a C string because message_valid has already found its NUL.
    why = std::string(data + begin) + ": argument " + std::to_string(index) + " (" + shown + ") is " +
          (std::isnan(value) ? "not a number" : "not a finite number");
    return false;
}

bool message_valid(const char *data, std::size_t begin, std::size_t end, std::string &why)
{
    if (data[begin] == '\0') {
        why = "a message without an address";
        return false;
    }
    std::size_t at = text_end(data, begin, end);
    if (at == 0) {
        why = "an address that runs past the end or is not padded with zeros";
        return false;
    }
    if (at == end)
        return true;  // no type tags: no arguments
    if (data[at] != ',') {
        why = "type tags that do not start with \",\"";
        return false;
    }
    // tags stays on the first tag while at moves on to the arguments. The loop below can run to
    // the NUL because text_end has found it.
    const std::size_t tags = at + 1;
    at = text_end(data, at, end);
    if (at == 0) {
        why = "type tags that run past the end or are not padded with zeros";
        return false;
    }
    int arrays = 0;
    int index = 0;
    for (const char *tag = data + tags; *tag; ++tag) {
        // Tags of fixed size set bytes and share the check after the switch; texts and blobs move
        // at themselves and continue with the next tag.
        std::size_t bytes = 0;
        if (*tag != '[' && *tag != ']')
            ++index;
        switch (*tag) {
        case 'i': case 'f': case 'c': case 'r': case 'm':
            bytes = 4;
            break;
        case 'h': case 't': case 'd':
            bytes = 8;
            break;
        case 'T': case 'F': case 'N': case 'I':
            break;
        case '[':
            ++arrays;
            break;
        case ']':
            // Checked at each bracket, since "][" would come out even at the end.
            if (--arrays < 0) {
                why = "an array closed that was never opened";
                return false;
            }
            break;
        case 's': case 'S': {
            const std::size_t next = at < end ? text_end(data, at, end) : 0;
            if (next == 0) {
                why = "a text argument that runs past the end or is not padded with zeros";
                return false;
            }
            at = next;
            continue;
        }
        case 'b': {
            if (end - at < 4) {
                why = "a blob size past the end";
                return false;
            }
            const int32_t size = read_int32(data + at);
            // The sign is tested before the cast. A blob of size 5 takes 8 bytes after its size
            // field, so it just fits if 12 bytes are left.
            if (size < 0 || padded(std::size_t(size)) > end - at - 4) {
                why = "a blob of size " + std::to_string(size) + " that does not fit";
                return false;
            }
            at += 4 + padded(std::size_t(size));
            continue;
        }
        default:
            why = std::string("an unknown type tag '") + *tag + "'";
            return false;
        }
        // Has to come before finite_argument, which reads its 4 or 8 bytes unchecked.
        if (bytes > end - at) {
            why = "an argument that runs past the end";
            return false;
        }
        if ((*tag == 'f' || *tag == 'd') && !finite_argument(data, begin, at, *tag, index, why))
            return false;
        at += bytes;
    }
    if (arrays != 0) {
        why = "an array that is never closed";
        return false;
    }
    return true;
}

bool packet_valid(const char *data, std::size_t begin, std::size_t end, int depth, std::string &why);

bool bundle_valid(const char *data, std::size_t begin, std::size_t end, int depth, std::string &why)
{
    // The outermost bundle has depth 0, so depths 0 to 15 pass. This also bounds the recursion.
    if (depth >= kro_osc_max_bundle_depth) {
        why = "bundles nested deeper than " + std::to_string(kro_osc_max_bundle_depth);
        return false;
    }
    // 8 bytes of head and 8 of time tag; a bundle of exactly 16 bytes is valid and empty.
    if (end - begin < 16) {
        why = "a bundle without its time tag";
        return false;
    }
    for (std::size_t at = begin + 16; at < end;) {
        if (end - at < 4) {
            why = "an element size past the end of its bundle";
            return false;
        }
        const int32_t size = read_int32(data + at);
        // Zero is refused too, because packet_valid reads the first byte of its packet. In a
        // 32-byte bundle an element of size 12 at offset 16 ends exactly at 32.
        if (size <= 0 || size % 4 != 0 || std::size_t(size) > end - at - 4) {
            why = "a bundle element of size " + std::to_string(size);
            return false;
        }
        at += 4;
        if (!packet_valid(data, at, at + std::size_t(size), depth + 1, why))
            return false;
        at += std::size_t(size);
    }
    return true;
}

bool packet_valid(const char *data, std::size_t begin, std::size_t end, int depth, std::string &why)
{
    // The library takes any packet that starts with "#" for a bundle.
    if (data[begin] == '#') {
        // Eight bytes compare the closing NUL of "#bundle" as well.
        if (end - begin < 8 || std::memcmp(data + begin, "#bundle", 8) != 0) {
            why = "a bundle without its \"#bundle\" head";
            return false;
        }
        return bundle_valid(data, begin, end, depth, why);
    }
    return message_valid(data, begin, end, why);
}

}  // namespace

// The multiple of 4 required here and for bundle elements keeps each packet start aligned, which
// the padding arithmetic in text_end depends on.
bool kro_osc_datagram_valid(const char *data, std::size_t size, std::string &why)
{
    if (!data || size == 0 || size % 4 != 0) {
        why = "a datagram of " + std::to_string(size) + " bytes (not a positive multiple of 4)";
        return false;
    }
    return packet_valid(data, 0, size, 0, why);
}
