#pragma once
// Milliseconds to and from the texts the operator reads and types: frame
// timecodes "hh:mm:ss:ff" (frames at "/performance/" "framerate") and numbers
// with the units h, m, s and ms ("1h 30m", "2.5 s", "500ms").
#include <cstdint>
#include <string>

// mode 0: the plain number; 1: units ("1h 2m 3s 4ms", "0ms"); 2: timecode
// ("01:23:45:12"); any other mode: the empty text.
std::string format_time(int ms, int mode);
// A timecode of four fields, else a sequence of numbers and units; a number
// without a unit counts as milliseconds, unreadable text as 0.
int parse_time_to_ms(const std::string &text);
// "h:m:s" to milliseconds; missing or unreadable fields count as 0.
int64_t parse_hms_to_ms(const std::string &text);
// Compares dotted versions of three numbers: -1 when a is the higher, 1 when
// a is the lower, 0 when they are equal (or malformed, which is reported).
int compare_version_strings(const std::string &a, const std::string &b);
