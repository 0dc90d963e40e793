#pragma once
// The check every OSC datagram passes where it enters the system, before the
// OSC library parses it (the library trusts the sizes it reads: a bundle
// element of size -4 makes it step by nothing for ever).
//
// A datagram is one packet, its size a multiple of 4:
//   message: address  (text starting with "/", NUL, padded to 4 bytes)
//            tags     (optional: "," and one tag per argument, NUL, padded)
//            arguments in tag order:
//              i f c r m  4 bytes          h t d  8 bytes
//              s S        text, NUL, padded to 4
//              b          int32 size >= 0, then size bytes padded to 4
//              T F N I [ ]  no bytes ("[" and "]" balanced)
//            a float (f) or double (d) argument is finite: NaN and the
//            infinities are refused, naming the address and the value
//   bundle:  "#bundle" NUL, 8-byte time tag, then elements until the end:
//            int32 size (>= 0, a multiple of 4, inside the bundle) and a
//            packet of that size (a message or a bundle).
// Bundles nest at most kro_osc_max_bundle_depth deep.
#include <cstddef>
#include <string>

constexpr int kro_osc_max_bundle_depth = 16;

// Whether the datagram is a well-formed packet; else why says what is wrong.
bool kro_osc_datagram_valid(const char *data, std::size_t size, std::string &why);
