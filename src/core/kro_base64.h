#pragma once
// Byte data inside XML attributes: standard base64 (RFC 4648 alphabet, "="
// fill, one line without breaks).
#include <cstddef>
#include <string>

// "A".."Z", "a".."z", "0".."9", "+", "/": a character's value is its position.
extern const char base64_alphabet[65];

std::string base64_encode(const void *data, size_t length);
inline std::string base64_encode(const std::string &bytes) { return base64_encode(bytes.data(), bytes.size()); }

// The bytes of text, which may hold zero bytes. Decoding stops at the first
// "=" in the third or fourth place of a group; a character outside the
// alphabet (a blank or a line break too) is not skipped and gives wrong bytes.
std::string base64_decode(const std::string &text);
std::string base64_decode(const char *text, size_t length);
