#include "core/kro_xmlreader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

bool ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool starts_with(const char *p, const char *prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; }
bool starts_with_nocase(const char *p, const char *prefix) { return strncasecmp(p, prefix, std::strlen(prefix)) == 0; }

// The measure of a text before the library parses it, without recursion.
// The scan follows the library's own lexing of 8-bit text (what it skips as
// comments, CDATA, declarations, unknown nodes and quoted attribute values),
// so that the depth it finds is never less than the depth the library would
// reach; past a point where the library would give up with an error the
// count only has to stay safe, not exact. It stops at the first limit
// passed, with stop pointing there.
bool reader_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool reader_name_start(unsigned char c) { return c >= 127 || ascii_letter(c) || c == '_'; }
bool reader_name_byte(unsigned char c)
{
    return reader_name_start(c) || ascii_digit(c) || c == '-' || c == '.' || c == ':';
}
const char *skip_space(const char *p)
{
    while (reader_space(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}
const char *skip_name(const char *p)
{
    while (*p && reader_name_byte(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// name = value, the value quoted or not; null where the library gives up.
const char *skip_attribute(const char *p)
{
    if (!reader_name_start(static_cast<unsigned char>(*p)))
        return nullptr;
    p = skip_space(skip_name(p));
    if (*p != '=')
        return nullptr;
    p = skip_space(p + 1);
    if (*p == '"' || *p == '\'') {
        const char *end = std::strchr(p + 1, *p);
        return end ? end + 1 : nullptr;
    }
    while (*p && !reader_space(static_cast<unsigned char>(*p)) && *p != '/' && *p != '>') {
        if (*p == '"' || *p == '\'')
            return nullptr;
        ++p;
    }
    return p;
}

// From behind "<?xml" to behind its ">"; null where the library gives up.
const char *skip_declaration(const char *p)
{
    while (*p) {
        if (*p == '>')
            return p + 1;
        p = skip_space(p);
        if (starts_with_nocase(p, "version") || starts_with_nocase(p, "encoding") ||
            starts_with_nocase(p, "standalone")) {
            p = skip_attribute(p);
            if (!p)
                return nullptr;
        } else {
            while (*p && *p != '>' && !reader_space(static_cast<unsigned char>(*p)))
                ++p;
        }
    }
    return nullptr;
}

enum class scan_result { within, too_deep, too_many_nodes };

struct text_measure {
    scan_result result = scan_result::within;
    std::size_t deepest = 0;
    const char *stop = nullptr;
};

text_measure measure(const char *p, const kro_xml_limits &limits)
{
    text_measure m;
    const std::size_t max_depth = std::size_t(std::max(limits.max_depth, 0));
    std::size_t depth = 0, nodes = 0;
    auto count_node = [&](const char *at) {
        if (++nodes <= limits.max_nodes)
            return true;
        m.result = scan_result::too_many_nodes;
        m.stop = at;
        return false;
    };
    while (p && *p) {
        if (*p != '<') {
            if (depth == 0) {
                if (!reader_space(static_cast<unsigned char>(*p)))
                    break;  // text beside the root: the library stops here
                ++p;
            } else {
                p = std::strchr(p, '<');
            }
            continue;
        }
        if (depth > 0 && p[1] == '/') {
            --depth;
            p = std::strchr(p, '>');
            if (p)
                ++p;
            continue;
        }
        if (!count_node(p))
            return m;
        if (starts_with_nocase(p, "<?xml")) {
            p = skip_declaration(p + 5);
        } else if (starts_with(p, "<!--")) {
            p = std::strstr(p + 4, "-->");
            if (p)
                p += 3;
        } else if (starts_with(p, "<![CDATA[")) {
            p = std::strstr(p + 9, "]]>");
            if (p)
                p += 3;
        } else if (!reader_name_start(static_cast<unsigned char>(p[1]))) {
            p = std::strchr(p + 1, '>');  // unknown node, "<!DOCTYPE ...>" among them
            if (p)
                ++p;
        } else {
            const char *open = p;
            p = skip_name(p + 1);
            m.deepest = std::max(m.deepest, ++depth);
            if (m.deepest > max_depth) {
                m.result = scan_result::too_deep;
                m.stop = open;
                return m;
            }
            for (;;) {
                p = skip_space(p);
                if (*p == '/' && p[1] == '>') {
                    --depth;
                    p += 2;
                    break;
                }
                if (*p == '>') {
                    ++p;
                    break;
                }
                if (!count_node(p))
                    return m;
                p = skip_attribute(p);
                if (!p)
                    return m;
            }
        }
    }
    return m;
}

std::string row_text(const char *begin, const char *at)
{
    return " (row " + std::to_string(std::count(begin, at, '\n') + 1) + ")";
}

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace

std::string kro_parse_xml(const char *data, std::size_t size, TiXmlDocument &document, const kro_xml_limits &limits)
{
    document.Clear();
    document.ClearError();
    if (size > limits.max_bytes)
        return "larger than " + std::to_string(limits.max_bytes) + " bytes (" + std::to_string(size) + ")";
    std::string text;
    // A few bytes of zeros behind the end, so that no step of the library's
    // lexer can pass the end of the text.
    text.reserve(size + 8);
    const char *p = data, *end = data + size;
    if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    // Line ends as the library's file loader makes them: CR LF and CR alone
    // become LF. A zero byte ends the text, as it ends the library's.
    while (p < end && *p) {
        const char *run = p;
        while (p < end && *p && *p != '\r')
            ++p;
        text.append(run, size_t(p - run));
        if (p == end || !*p)
            break;
        text += '\n';
        p += p + 1 < end && p[1] == '\n' ? 2 : 1;
    }
    if (text.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
        return "the file is empty";
    const text_measure m = measure(text.c_str(), limits);
    if (m.result == scan_result::too_deep)
        return "nested deeper than " + std::to_string(limits.max_depth) + " levels" + row_text(text.c_str(), m.stop);
    if (m.result == scan_result::too_many_nodes)
        return "more than " + std::to_string(limits.max_nodes) + " nodes" + row_text(text.c_str(), m.stop);
    text.append(8, '\0');
    try {
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
        if (document.Error()) {
            const std::string why = std::string(document.ErrorDesc()) + " (row " + std::to_string(document.ErrorRow()) + ")";
            document.Clear();  // no half of a document for a caller to mistake for the file
            return why;
        }
    } catch (const std::exception &e) {
        document.Clear();
        return e.what();
    }
    return std::string();
}

std::string kro_read_xml_file(const std::string &path, TiXmlDocument &document, const kro_xml_limits &limits)
{
    document.Clear();
    document.ClearError();
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return "cannot be read: " + system_error_text(errno);
    if (!S_ISREG(status.st_mode))
        return "cannot be read: not a file";
    if (std::size_t(status.st_size) > limits.max_bytes)
        return "larger than " + std::to_string(limits.max_bytes) + " bytes (" + std::to_string(status.st_size) + ")";
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return "cannot be read: " + system_error_text(errno);
    std::string text;
    text.reserve(std::size_t(status.st_size));
    char buffer[1 << 16];
    std::size_t got;
    // The file may grow meanwhile: never more than one byte past the limit.
    while (text.size() <= limits.max_bytes &&
           (got = std::fread(buffer, 1, std::min(sizeof buffer, limits.max_bytes + 1 - text.size()), in)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    std::fclose(in);
    if (failed)
        return "cannot be read: " + system_error_text(error);
    std::string why = kro_parse_xml(text.data(), text.size(), document, limits);
    if (why.empty())
        document.SetValue(path.c_str());
    return why;
}
