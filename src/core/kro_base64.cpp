/*
 * Turns bytes into base64 text and back, four characters standing for three bytes. Encoding looks
 * characters up in alphabet; decoding uses values, the reverse table built from it at compile
 * time, so the two can't disagree. Both handle whole groups first and a shorter or padded end
 * separately.
 */
#include "core/kro_base64.h"

#include <array>

namespace {
constexpr char alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

const char base64_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Value of each byte in the alphabet; -1 (all bits set) for every other byte,
// which decoding uses as it stands.
constexpr std::array<int, 256> make_values()
{
    std::array<int, 256> values{};
    // Zero is the value of "A", so a zeroed entry couldn't mark a byte outside the alphabet.
    for (int &v : values)
        v = -1;
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = i;
    return values;
}
constexpr std::array<int, 256> values = make_values();

// The cast matters where char is signed: a byte above 127 would give a negative index.
unsigned value_of(char c) { return unsigned(values[static_cast<unsigned char>(c)]); }

}  // namespace

std::string base64_encode(const void *data, size_t length)
{
    const unsigned char *in = static_cast<const unsigned char *>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned group = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    // One byte left: "M" (77) gives the values 19 and 16, thus "TQ==". Two left, as in "Ma", give
    // "TWE=". The bits without input are zero.
    if (length - i == 1) {
        unsigned group = unsigned(in[i]) << 16;
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += "==";
    } else if (length - i == 2) {
        unsigned group = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8;
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string &text)
{
    return base64_decode(text.data(), text.size());
}

std::string base64_decode(const char *text, size_t n)
{
    std::string out;
    // Room for the whole groups and one more, so the writes need no checks: 7 characters get 6
    // bytes, fill 5 and are cut to 5 at the end.
    out.resize(n / 4 * 3 + 3);
    char *to = &out[0];
    size_t pos = 0;
    // Whole groups of four alphabet characters, as long as no "=" can end them.
    for (; pos + 4 <= n && text[pos + 2] != '=' && text[pos + 3] != '='; pos += 4) {
        const unsigned a = value_of(text[pos]), b = value_of(text[pos + 1]);
        const unsigned c = value_of(text[pos + 2]), d = value_of(text[pos + 3]);
        to[0] = char((a << 2 | ((b >> 4) & 3)) & 0xFF);
        to[1] = char((b << 4 | ((c >> 2) & 15)) & 0xFF);
        to[2] = char((c << 6 | d) & 0xFF);
        to += 3;
    }
    // Runs at most once, for a group with "=" or fewer than four characters: "TQ" and "TQ==" both
    // give "M". Text after a padded group is ignored.
    for (; pos < n; pos += 4) {
        unsigned a = value_of(text[pos]);
        // A group of one character reads its second as the value 64, past the alphabet.
        unsigned b = pos + 1 < n ? value_of(text[pos + 1]) : 64u;
        *to++ = char((a << 2 | ((b >> 4) & 3)) & 0xFF);
        if (pos + 2 < n) {
            if (text[pos + 2] == '=')
                break;
            unsigned c = value_of(text[pos + 2]);
            *to++ = char((b << 4 | ((c >> 2) & 15)) & 0xFF);
            if (pos + 3 < n) {
                if (text[pos + 3] == '=')
                    break;
                unsigned d = value_of(text[pos + 3]);
                *to++ = char((c << 6 | d) & 0xFF);
            }
        }
    }
    out.resize(size_t(to - out.data()));
    return out;
}
