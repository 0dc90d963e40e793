#include "core/kro_config.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/kro_error.h"
#include "core/kro_replacefile.h"
#include "core/kro_xmlreader.h"

namespace {

const char *const root_name = "KroventisConfiguration20";
const char *const configuration_name = "Configuration0";
// Any 8-bit encoding other than UTF-8 makes the XML reader take the bytes as
// they are; Latin-1 also lets every outside XML tool read any byte.
const char *const declared_encoding = "ISO-8859-1";

// Names. Section names, keys and array names are free text; the file holds
// XML names. Bytes that may not stand in an XML name (a blank, "&", "=", a
// control character, a Latin-1 byte that is no letter) are written as
// "_x00HH_" with the byte in hex, as office formats write them ("USB MIDI" is
// stored as USB_x0020_MIDI). A "_" that would begin such a group is written
// as "_x005F_", so that the mapping can be undone exactly. A name that is
// empty or begins with a digit, "." or "-" after its leading "_"s gets one
// more leading "_" (stored "_2x" is "2x", stored "__2x" is "_2x"); files of
// earlier versions were written with that rule alone and read the same.
bool ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool hex_digit(unsigned char c) { return ascii_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// XML name characters of the file's encoding (Latin-1).
bool latin1_letter(unsigned char c) { return (c >= 0xC0 && c != 0xD7 && c != 0xF7); }
bool name_start_byte(unsigned char c) { return ascii_letter(c) || c == '_' || latin1_letter(c); }
bool name_byte(unsigned char c)
{
    return name_start_byte(c) || ascii_digit(c) || c == '-' || c == '.' || c == ':' || c == 0xB7;
}

bool needs_prefix(const char *name)
{
    while (*name == '_')
        ++name;
    char c = *name;
    return c == '\0' || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The character at i is written as an escape group.
bool escaped(const std::string &name, size_t i)
{
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!name_byte(c))
        return true;
    if (i == 0 && (c == ':' || c == 0xB7))
        return true;  // name characters that may not begin a name
    if (c != '_')
        return false;
    // A literal "_" before "x00HH" and then a "_" (its own or an escape
    // group's) would read back as a group.
    if (i + 6 >= name.size() || name[i + 1] != 'x' || name[i + 2] != '0' || name[i + 3] != '0' ||
        !hex_digit(name[i + 4]) || !hex_digit(name[i + 5]))
        return false;
    unsigned char next = static_cast<unsigned char>(name[i + 6]);
    return next == '_' || !name_byte(next);
}

std::string xml_name(const std::string &name)
{
    std::string body;
    bool plain = true;
    for (size_t i = 0; i < name.size() && plain; ++i)
        plain = !escaped(name, i);
    if (plain) {
        body = name;
    } else {
        static const char hex[] = "0123456789ABCDEF";
        body.reserve(name.size() + 16);
        for (size_t i = 0; i < name.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            if (!escaped(name, i)) {
                body += char(c);
                continue;
            }
            body += "_x00";
            body += hex[c >> 4];
            body += hex[c & 15];
            body += '_';
        }
    }
    if (needs_prefix(body.c_str()))
        body.insert(body.begin(), '_');
    return body;
}

// The name earlier versions stored for name, when it differs from today's:
// they wrote every byte from 0x80 on as it was (the XML reader accepts them),
// so such names are looked up once more under that form and renamed.
std::string legacy_name(const std::string &name, const std::string &stored)
{
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80 && !name_byte(c))
            return std::string();  // never loaded before either
    }
    std::string old = needs_prefix(name.c_str()) ? "_" + name : name;
    return old == stored ? std::string() : old;
}

// A name that the file may hold as it stands.
bool valid_xml_name(const char *name)
{
    const unsigned char *c = reinterpret_cast<const unsigned char *>(name);
    if (!name_start_byte(*c))
        return false;
    for (++c; *c; ++c)
        if (!name_byte(*c))
            return false;
    return true;
}

// Names inside elements that callers hand in whole: a valid XML name stays
// as it is, any other is stored in the mapped form above.
std::string tree_name(const char *name)
{
    return valid_xml_name(name) ? std::string(name) : xml_name(name);
}

locale_t c_locale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// The "%d" conversion: leading blanks and a sign, digits up to the first
// non-digit; false when no digit follows.
bool scan_int(const char *text, int &value)
{
    if (!text)
        return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text)
        return false;
    value = int(std::clamp<long long>(v, INT_MIN, INT_MAX));
    return true;
}

// The "%lf" conversion, always with "." as the decimal separator.
bool scan_double(const char *text, double &value)
{
    if (!text)
        return false;
    char *end = nullptr;
    double v = strtod_l(text, &end, c_locale());
    if (end == text)
        return false;
    value = v;
    return true;
}

// Six significant digits in the shorter of plain and exponent notation, as a
// stream writes a double (0.5, 25, 1.23457e+06, 1e-07).
std::string double_text(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

std::string int_text(int value)
{
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string system_error_text(int error) { return std::strerror(error); }

// The printer. It lays the document out as the XML library's printer does
// (one element per line, four blanks of indent per level, <e /> for an
// empty element) but escapes every attribute and text fully: the library's
// own printer passes a text such as "&#x" through unescaped, and a file
// written so does not load again. Nodes that would not read back as
// themselves are written so that they do: a CDATA section holding "]]>"
// becomes plain text, "--" is broken inside a comment, and an unknown node
// that would read back as something else is left out.
void append_escaped(std::string &out, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char *c = text; *c; ++c) {
        unsigned char b = static_cast<unsigned char>(*c);
        switch (b) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (b < 32) {
                out += "&#x";
                out += hex[b >> 4];
                out += hex[b & 15];
                out += ';';
            } else {
                out += char(b);
            }
        }
    }
}

void append_indent(std::string &out, int depth) { out.append(size_t(depth) * 4, ' '); }

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
bool starts_with_nocase(const char *text, const char *prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// An unknown node ("<!DOCTYPE ...>", "<?php ...>") reads back as one.
bool unknown_reads_back(const char *value, bool inside_element)
{
    unsigned char first = static_cast<unsigned char>(value[0]);
    if (!first || std::strchr(value, '>') || first >= 127 || ascii_letter(first) || first == '_')
        return false;
    if (starts_with(value, "!--") || starts_with(value, "![CDATA[") || starts_with_nocase(value, "?xml"))
        return false;
    return !(inside_element && first == '/');
}

void print_node(std::string &out, const TiXmlNode &node, int depth, bool inside_element);

void print_element(std::string &out, const TiXmlElement &element, int depth)
{
    append_indent(out, depth);
    out += '<';
    out += element.Value();
    for (const TiXmlAttribute *a = element.FirstAttribute(); a; a = a->Next()) {
        out += ' ';
        out += a->Name();
        out += "=\"";
        append_escaped(out, a->Value());
        out += '"';
    }
    const TiXmlNode *first = element.FirstChild();
    if (!first) {
        out += " />";
        return;
    }
    out += '>';
    if (first == element.LastChild() && first->ToText()) {
        print_node(out, *first, depth + 1, true);
    } else {
        for (const TiXmlNode *child = first; child; child = child->NextSibling()) {
            const TiXmlUnknown *unknown = child->ToUnknown();
            if (unknown && !unknown_reads_back(unknown->Value(), true))
                continue;
            if (!child->ToText())
                out += '\n';
            print_node(out, *child, depth + 1, true);
        }
        out += '\n';
        append_indent(out, depth);
    }
    out += "</";
    out += element.Value();
    out += '>';
}

void print_node(std::string &out, const TiXmlNode &node, int depth, bool inside_element)
{
    if (const TiXmlElement *element = node.ToElement()) {
        print_element(out, *element, depth);
    } else if (const TiXmlText *text = node.ToText()) {
        if (!text->CDATA()) {
            append_escaped(out, text->Value());
            return;
        }
        if (std::strstr(text->Value(), "]]>")) {
            append_escaped(out, text->Value());  // cannot be one CDATA section: plain text
            return;
        }
        out += '\n';
        append_indent(out, depth);
        out += "<![CDATA[";
        out += text->Value();
        out += "]]>\n";
    } else if (const TiXmlComment *comment = node.ToComment()) {
        // XML allows no "--" inside a comment and no "-" at its end.
        std::string value = comment->Value();
        for (size_t at = 0; (at = value.find("--", at)) != std::string::npos;)
            value.insert(at + 1, " ");
        if (!value.empty() && value.back() == '-')
            value += ' ';
        append_indent(out, depth);
        out += "<!--" + value + "-->";
    } else if (const TiXmlDeclaration *declaration = node.ToDeclaration()) {
        out += "<?xml ";
        const std::pair<const char *, const char *> parts[] = {{"version", declaration->Version()},
                                                               {"encoding", declaration->Encoding()},
                                                               {"standalone", declaration->Standalone()}};
        for (const auto &part : parts) {
            if (!part.second || !*part.second)
                continue;
            out += part.first;
            out += "=\"";
            append_escaped(out, part.second);
            out += "\" ";
        }
        out += "?>";
    } else if (const TiXmlUnknown *unknown = node.ToUnknown()) {
        if (!unknown_reads_back(unknown->Value(), inside_element))
            return;
        append_indent(out, depth);
        out += '<';
        out += unknown->Value();
        out += '>';
    }
}

std::string document_text(const TiXmlDocument &document)
{
    std::string out;
    for (const TiXmlNode *node = document.FirstChild(); node; node = node->NextSibling()) {
        print_node(out, *node, 0, false);
        out += '\n';
    }
    return out;
}

// Reads the file into document; the empty text on success, else what is
// wrong with it.
std::string load_document(TiXmlDocument &document, const std::string &path)
{
    kro_xml_limits limits;
    limits.max_bytes = size_t(kro_config::max_file_size);
    limits.max_depth = kro_config::max_depth;
    return kro_read_xml_file(path, document, limits);
}

}  // namespace

std::string kro_replace_xml_file(const std::string &path, const TiXmlDocument &document, unsigned mode)
{
    char *bytes = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&bytes, &size);
    if (!memory)
        return "cannot write " + path + ": " + system_error_text(errno);
    const bool printed = document.SaveFile(memory);
    const bool closed = std::fclose(memory) == 0;
    std::string content = printed && closed && bytes ? std::string(bytes, size) : std::string();
    std::free(bytes);
    if (!printed || !closed)
        return "cannot write " + path;
    return kro_replace_file(path, content, mode);
}

std::string kro_config::file_problem(const std::string &path, bool need_settings)
{
    TiXmlDocument document;
    std::string problem = load_document(document, path);
    if (problem.empty() && need_settings && !document.FirstChildElement(root_name))
        problem = std::string("no ") + root_name + " element";
    return problem;
}

int kro_config::cache_less::compare(const cache_key &a, const std::string &b)
{
    size_t pos = 0;
    // Compares one part of a's text with b from pos on; a > b when b ends first.
    auto part = [&](const char *text, size_t length) {
        size_t common = std::min(length, b.size() - pos);
        if (int c = std::char_traits<char>::compare(text, b.data() + pos, common))
            return c;
        if (common < length)
            return 1;
        pos += length;
        return 0;
    };
    const char separator = cache_separator;
    if (int c = part(a.section.data(), a.section.size()))
        return c;
    if (int c = part(&separator, 1))
        return c;
    if (int c = part(a.key.data(), a.key.size()))
        return c;
    return pos == b.size() ? 0 : -1;
}

std::string kro_resources_folder()
{
    const char *env = std::getenv("KROVENTIS_RESOURCES");
    if (env && *env)
        return env;
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return "resources";
    std::string exe(buffer, size_t(n));
    return kro_folder_of(kro_folder_of(exe)) + "/resources";
}

std::string resource_path(const std::string &relative)
{
    static const std::string folder = kro_resources_folder();
    return folder + "/" + relative;
}

kro_config::kro_config()
{
    std::string folder = kro_resources_folder() + "/" + "./config/";
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0)
        mkdir(folder.c_str(), 0777);
    path = folder + "config.xml";

    std::string damage;
    if (lstat(path.c_str(), &status) == 0) {
        std::string problem = load_document(document, path);
        if (!problem.empty()) {
            // Starting from defaults would overwrite the operator's settings
            // at the next save: keep the file for repair instead.
            damage = "The configuration file " + path + " cannot be read (" + problem + ")";
            std::string aside = kro_keep_aside(path);
            if (!aside.empty())
                damage += "; it was kept as " + aside + " and the settings start from their defaults";
            else
                damage += "; it could not be kept aside (" + system_error_text(errno) + ")";
            document.Clear();
        }
    }
    document.SetValue(path);
    document.ClearError();

    TiXmlDeclaration declaration("1.0", declared_encoding, "no");
    TiXmlNode *first = document.FirstChild();
    if (!first)
        document.InsertEndChild(declaration);
    else if (first->ToDeclaration())
        document.ReplaceChild(first, declaration);
    else
        document.InsertBeforeChild(first, declaration);

    TiXmlElement *root = document.FirstChildElement(root_name);
    if (!root)
        root = document.InsertEndChild(TiXmlElement(root_name))->ToElement();
    configuration = root->FirstChildElement(configuration_name);
    if (!configuration)
        configuration = root->InsertEndChild(TiXmlElement(configuration_name))->ToElement();

    if (!damage.empty())
        report_error_in_store(*this, damage.c_str());
}

kro_config::~kro_config()
{
    int_cache.clear();
}

TiXmlElement *kro_config::find_child(const std::string &name, TiXmlElement *parent)
{
    std::string stored = xml_name(name);
    if (TiXmlElement *child = parent->FirstChildElement(stored.c_str()))
        return child;
    std::string old = legacy_name(name, stored);
    if (old.empty())
        return nullptr;
    TiXmlElement *child = parent->FirstChildElement(old.c_str());
    if (child)
        child->SetValue(stored);
    return child;
}

TiXmlElement *kro_config::child_element(const std::string &name, TiXmlElement *parent)
{
    if (TiXmlElement *child = find_child(name, parent))
        return child;
    return parent->LinkEndChild(new TiXmlElement(xml_name(name).c_str()))->ToElement();
}

TiXmlElement *kro_config::section_element(const std::string &section)
{
    // Names below the deepest level the file may hold are kept together as
    // one name (its slashes mapped like any other character), so that every
    // path still has an element of its own.
    const int levels = max_depth - 3;  // root, "Configuration0" and a string array
    TiXmlElement *element = configuration;
    std::string::size_type begin = 0;
    int level = 0;
    while (begin < section.size()) {
        std::string::size_type end = section.find('/', begin);
        if (end == std::string::npos)
            end = section.size();
        if (end > begin) {
            if (++level == levels) {
                std::string rest;
                for (; begin < section.size(); begin = end + 1) {
                    end = section.find('/', begin);
                    if (end == std::string::npos)
                        end = section.size();
                    if (end > begin)
                        rest += (rest.empty() ? "" : "/") + section.substr(begin, end - begin);
                }
                return child_element(rest, element);
            }
            element = child_element(section.substr(begin, end - begin), element);
        }
        begin = end + 1;
    }
    return element;
}

const char *kro_config::attribute(TiXmlElement *element, const std::string &key)
{
    std::string stored = xml_name(key);
    if (const char *text = element->Attribute(stored.c_str()))
        return text;
    std::string old = legacy_name(key, stored);
    const char *text = old.empty() ? nullptr : element->Attribute(old.c_str());
    if (!text)
        return nullptr;
    std::string value = text;
    element->RemoveAttribute(old.c_str());
    element->SetAttribute(stored, value);
    return element->Attribute(stored.c_str());
}

void kro_config::write_attribute(const std::string &section, const std::string &key, const std::string &text)
{
    TiXmlElement *element = section_element(section);
    std::string stored = xml_name(key);
    std::string old = legacy_name(key, stored);
    if (!old.empty())
        element->RemoveAttribute(old.c_str());
    element->SetAttribute(stored, text);
}

int kro_config::read_int(const std::string &section, const std::string &key, int def)
{
    TiXmlElement *element = section_element(section);
    int value = -99999;
    if (!scan_int(attribute(element, key), value)) {
        element->SetAttribute(xml_name(key), int_text(def));
        scan_int(attribute(element, key), value);
    }
    return value;
}

int kro_config::get_int(const std::string &section, const std::string &key, int def)
{
    kro_criticalregion_guard guard(lock);
    auto cached = int_cache.find(cache_key{section, key});
    if (cached != int_cache.end())
        return cached->second;
    int value = read_int(section, key, def);
    int_cache.emplace(section + cache_separator + key, value);
    return value;
}

bool kro_config::get_bool(const std::string &section, const std::string &key, bool def)
{
    kro_criticalregion_guard guard(lock);
    return get_int(section, key, def ? 1 : 0) > 0;
}

std::string kro_config::get_string(const std::string &section, const std::string &key, const std::string &def)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    const char *text = attribute(element, key);
    if (text && *text)
        return text;
    element->SetAttribute(xml_name(key), def);
    text = attribute(element, key);
    return text ? text : std::string();
}

double kro_config::get_double(const std::string &section, const std::string &key, double def)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    double value = -99999.0;
    if (!scan_double(attribute(element, key), value)) {
        element->SetAttribute(xml_name(key), double_text(def));
        scan_double(attribute(element, key), value);
    }
    return value;
}

void kro_config::set_int(const std::string &section, const std::string &key, int value)
{
    kro_criticalregion_guard guard(lock);
    int_cache.clear();
    write_attribute(section, key, int_text(value));
    int_changes.fetch_add(1, std::memory_order_release);
}

void kro_config::set_bool(const std::string &section, const std::string &key, bool value)
{
    kro_criticalregion_guard guard(lock);
    set_int(section, key, value ? 1 : 0);
}

void kro_config::set_string(const std::string &section, const std::string &key, const std::string &value)
{
    kro_criticalregion_guard guard(lock);
    write_attribute(section, key, value);
}

void kro_config::set_double(const std::string &section, const std::string &key, double value)
{
    kro_criticalregion_guard guard(lock);
    write_attribute(section, key, double_text(value));
}

std::vector<std::string> kro_config::get_string_array(const std::string &section, const std::string &name)
{
    kro_criticalregion_guard guard(lock);
    std::vector<std::string> list;
    TiXmlElement *array = find_child(name, section_element(section));
    if (!array)
        return list;
    int count = 0;
    if (!scan_int(array->Attribute("string_array_count"), count))
        count = 0;
    for (int i = 0; i < count; ++i) {
        const char *item = array->Attribute(("item_" + int_text(i)).c_str());
        list.emplace_back(item ? item : "");
    }
    return list;
}

void kro_config::set_string_array(const std::string &section, const std::string &name,
                                  const std::vector<std::string> &list)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    if (TiXmlElement *old = find_child(name, element))
        element->RemoveChild(old);
    TiXmlElement *array = new TiXmlElement(xml_name(name).c_str());
    array->SetAttribute("string_array_count", int_text(int(list.size())));
    for (size_t i = 0; i < list.size(); ++i)
        array->SetAttribute("item_" + int_text(int(i)), list[i]);
    element->LinkEndChild(array);
}

namespace {

// Levels of element from the root down to element itself.
int element_level(const TiXmlNode *node)
{
    int level = 0;
    for (; node && node->ToElement(); node = node->Parent())
        ++level;
    return level;
}

// A copy of a caller's node whose names the file can hold and which reaches
// no deeper than levels element levels (below that, child elements are left
// out). Attributes whose names map to one already there replace its value.
TiXmlNode *storable_copy(const TiXmlNode &node, int levels)
{
    const TiXmlElement *element = node.ToElement();
    if (!element)
        return node.Clone();
    TiXmlElement *copy = new TiXmlElement(tree_name(element->Value()).c_str());
    for (const TiXmlAttribute *a = element->FirstAttribute(); a; a = a->Next())
        copy->SetAttribute(tree_name(a->Name()), a->ValueStr());
    for (const TiXmlNode *child = element->FirstChild(); child; child = child->NextSibling()) {
        if (child->ToElement() && levels <= 1)
            continue;
        copy->LinkEndChild(storable_copy(*child, levels - 1));
    }
    return copy;
}

}  // namespace

TiXmlElement kro_config::get_section_copy(const std::string &section)
{
    kro_criticalregion_guard guard(lock);
    // Names as the file holds them: every one a valid XML name, so that the
    // copy can be copied again and written anywhere.
    return TiXmlElement(*section_element(section));
}

void kro_config::replace_section_children(const std::string &section, const TiXmlElement &source)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    element->Clear();
    const int levels = max_depth - element_level(element);
    for (const TiXmlNode *child = source.FirstChild(); child; child = child->NextSibling()) {
        if (child->ToElement() && levels < 1)
            continue;
        element->LinkEndChild(storable_copy(*child, levels));
    }
}

void kro_config::put_section_element(const std::string &section, const TiXmlElement &source)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    element->Clear();
    const int levels = max_depth - element_level(element);
    if (levels >= 1)
        element->LinkEndChild(storable_copy(source, levels));
}

void kro_config::remove_section(const std::string &section)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    if (element == configuration)
        return;  // a path without names addresses no section
    element->Parent()->RemoveChild(element);
}

bool kro_config::remove_child_element(const std::string &section, const std::string &stored_name)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    TiXmlElement *child = stored_name.empty() ? nullptr : element->FirstChildElement(stored_name.c_str());
    if (!child)
        return false;
    element->RemoveChild(child);
    return true;
}

bool kro_config::save()
{
    std::string failure;
    {
        kro_criticalregion_guard guard(lock);
        failure = kro_replace_file(path, document_text(document));
    }
    if (failure.empty())
        return true;
    // Reported outside the lock: the reporter reads and writes the store.
    report_error("The configuration could not be saved: " + failure);
    return false;
}

std::string kro_config::sanitize_key(std::string &text)
{
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        // A character written as a UTF-8 sequence is one character, one "_".
        size_t length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
        if (length > 1 && i + length <= n) {
            bool sequence = true;
            for (size_t k = 1; k < length; ++k)
                sequence = sequence && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (sequence)
                i += length - 1;
        }
        out += '_';
    }
    text = out;
    return out;
}

int read_clamped_framerate()
{
    singleton_ref<kro_config> cfg;
    int rate = cfg->get_int("/performance/", "framerate", 25);
    if (rate < 1) {
        rate = 1;
        cfg->set_int("/performance/", "framerate", rate);
    }
    return rate;
}
