#pragma once
// The stored form of a mapping line and the tables the settings dialog
// offers when a line is edited.
//
// <iomapline keyA="1" keyB="7" receiver="/kro/beatslider" script="..."
//            delta="0.1" time="1000" type="3"/>
//
// Attributes in this order; "script" only when the line has one. Integers
// are written with "%d", decimals in the "C" locale with six significant
// digits. On reading only a leading number counts; an attribute that does
// not begin with one counts as missing: keyA and keyB -33, receiver the
// empty text, delta and time 0, type 1. Types 1 and 2 force delta and time
// to 0.
//
// A packed script is the script's bytes and one zero byte, compressed with
// LZF and written as one line of base64. Unpacking stops at 1 MiB of text.
#include <string>
#include <vector>

#include <tinyxml.h>
#include <wx/string.h>

struct eventmap;

constexpr size_t max_script_bytes = 1024 * 1024;

std::string pack_script(const std::string &text);
// The script, or the empty text with problem set when the packed form does
// not decode (problem stays empty for an empty packed form).
std::string unpack_script(const std::string &packed, std::string *problem = nullptr);

// Reads the line's attributes, the script still packed in packed_script.
eventmap read_iomapline(const TiXmlElement &element, std::string &packed_script);
// The element of a line (the script packed when not empty).
TiXmlElement write_iomapline(int keyA, int keyB, const std::string &receiver, const std::string &script,
                             double delta, double time, int type);

// Mapping type names, index = type (translated).
std::vector<wxString> io_mapping_type_names();
extern const std::vector<const char *> io_step_choices;
extern const std::vector<const char *> io_time_choices;
// Receivers offered by the dialog; "--------" is a separator row.
extern const std::vector<const char *> io_receiver_suggestions;
