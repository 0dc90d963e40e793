#pragma once
// The one reader of XML from outside: every file and blob the program reads
// (configuration, show-file lists, packed-show members, sets, patches,
// preload banks, keystone files, mapping files, OSC snapshots) goes through
// it. TinyXML parses recursively, one level of the C++ stack per element
// level, and builds a node of a hundred bytes and more for every few bytes
// of text; so the text's size, nesting and node count are checked before the
// library sees it, and a file over a limit is refused with the row where it
// went over.
//
//   TiXmlDocument document;
//   std::string why = kro_read_xml_file(path, document);
//   if (!why.empty())
//       report_error("Keystone file " + path + " not loaded: " + why);
//
// The text is taken as 8-bit bytes whatever it declares (a leading UTF-8
// byte-order mark is dropped): bytes reach the document as the file holds
// them, so UTF-8 names and paths come through unchanged, and the reader
// never steps over a multi-byte sequence that breaks off. Only a numeric
// character reference above 127 differs from the library's UTF-8 mode: it
// becomes one byte.
#include <cstddef>
#include <string>

#include <tinyxml.h>

struct kro_xml_limits {
    // Bytes of text; a longer file is refused without being read.
    std::size_t max_bytes = 64u << 20;
    // Element levels, the root counted.
    int max_depth = 256;
    // Elements, attributes, comments and other markup items; what the
    // document's memory grows with.
    std::size_t max_nodes = 2000000;
};

// Reads the file into document. The empty text on success, else why it was
// not read ("nested deeper than 256 levels (row 3)", "error reading end tag
// (row 12)", "cannot be read: No such file or directory").
std::string kro_read_xml_file(const std::string &path, TiXmlDocument &document,
                              const kro_xml_limits &limits = kro_xml_limits());
// The same for text in memory (a blob, an unpacked archive member).
std::string kro_parse_xml(const char *data, std::size_t size, TiXmlDocument &document,
                          const kro_xml_limits &limits = kro_xml_limits());
inline std::string kro_parse_xml(const std::string &text, TiXmlDocument &document,
                                 const kro_xml_limits &limits = kro_xml_limits())
{
    return kro_parse_xml(text.data(), text.size(), document, limits);
}
