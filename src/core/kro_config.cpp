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
#include <sys/stat.h>
#include <unistd.h>

#include "core/kro_error.h"

namespace {

const char *const root_name = "KroventisConfiguration20";
const char *const configuration_name = "Configuration0";
// Any 8-bit encoding other than UTF-8 makes the XML reader take the bytes as
// they are; Latin-1 also lets every outside XML tool read any byte.
const char *const declared_encoding = "ISO-8859-1";

// XML names may not begin with a digit, "." or "-", and may not be empty.
// Such a name is stored with one more leading "_". Names that already are a
// run of "_" followed by such a character get one too, so that the mapping
// can be undone exactly: stored "_2x" is "2x", stored "__2x" is "_2x".
bool needs_prefix(const char *name)
{
    while (*name == '_')
        ++name;
    char c = *name;
    return c == '\0' || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::string xml_name(const std::string &name)
{
    if (!needs_prefix(name.c_str()))
        return name;
    return "_" + name;
}

std::string caller_name(const char *stored)
{
    if (stored[0] == '_' && needs_prefix(stored + 1))
        return stored + 1;
    return stored;
}

// Rewrites every element and attribute name below (and including) node
// between the caller's names and the stored ones.
void map_names(TiXmlNode *node, bool to_xml)
{
    TiXmlElement *element = node->ToElement();
    if (element) {
        const char *name = element->Value();
        std::string mapped = to_xml ? xml_name(name) : caller_name(name);
        if (mapped != name)
            element->SetValue(mapped);
        for (TiXmlAttribute *a = element->FirstAttribute(); a; a = a->Next()) {
            std::string attribute = to_xml ? xml_name(a->Name()) : caller_name(a->Name());
            if (attribute != a->Name())
                a->SetName(attribute);
        }
    }
    for (TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling())
        map_names(child, to_xml);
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

std::string folder_of(const std::string &file)
{
    std::string::size_type slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return file.substr(0, slash);
}

std::string system_error_text(int error) { return std::strerror(error); }

// Writes the document to path through a fresh file in the same folder that
// is renamed over it, so that a failure leaves the old file whole. Returns
// the empty text on success, else what went wrong.
std::string write_document(const TiXmlDocument &document, const std::string &path)
{
    static std::atomic<unsigned> serial{0};
    std::string temporary = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return "cannot create " + temporary + ": " + system_error_text(errno);
    struct stat old {};
    if (stat(path.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);
    FILE *out = fdopen(fd, "w");
    if (!out) {
        int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return "cannot write " + temporary + ": " + system_error_text(error);
    }
    document.SaveFile(out);
    bool written = fflush(out) == 0 && !ferror(out) && fsync(fileno(out)) == 0;
    int error = errno;
    if (fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        return "cannot write " + temporary + ": " + system_error_text(error);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        return "cannot replace " + path + ": " + system_error_text(error);
    }
    int dir = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return std::string();
}

// Reads an existing file into document; returns the empty text on success,
// else what went wrong.
std::string load_document(TiXmlDocument &document, const std::string &path, const struct stat &status)
{
    if (!S_ISREG(status.st_mode))
        return "not a file";
    FILE *in = fopen(path.c_str(), "rb");
    if (!in)
        return system_error_text(errno);
    std::string problem;
    try {
        if (!document.LoadFile(in, TIXML_DEFAULT_ENCODING))
            problem = std::string(document.ErrorDesc()) + ", line " + std::to_string(document.ErrorRow());
    } catch (const std::exception &e) {
        problem = e.what();
    }
    fclose(in);
    return problem;
}

}  // namespace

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
    return folder_of(folder_of(exe)) + "/resources";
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
    if (stat(path.c_str(), &status) == 0) {
        std::string problem = load_document(document, path, status);
        if (!problem.empty()) {
            // Starting from defaults would overwrite the operator's settings
            // at the next save: keep the file for repair instead.
            damage = "The configuration file " + path + " cannot be read (" + problem + ")";
            std::string aside = path + ".damaged";
            if (rename(path.c_str(), aside.c_str()) == 0)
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

TiXmlElement *kro_config::child_element(const std::string &name, TiXmlElement *parent)
{
    TiXmlElement *child = parent->FirstChildElement(name.c_str());
    if (child)
        return child;
    return parent->LinkEndChild(new TiXmlElement(name.c_str()))->ToElement();
}

TiXmlElement *kro_config::section_element(const std::string &section)
{
    TiXmlElement *element = configuration;
    std::string::size_type begin = 0;
    while (begin < section.size()) {
        std::string::size_type end = section.find('/', begin);
        if (end == std::string::npos)
            end = section.size();
        if (end > begin)
            element = child_element(xml_name(section.substr(begin, end - begin)), element);
        begin = end + 1;
    }
    return element;
}

void kro_config::write_attribute(const std::string &section, const std::string &key, const std::string &text)
{
    section_element(section)->SetAttribute(xml_name(key), text);
}

int kro_config::read_int(const std::string &section, const std::string &key, int def)
{
    TiXmlElement *element = section_element(section);
    std::string name = xml_name(key);
    int value = -99999;
    if (!scan_int(element->Attribute(name.c_str()), value)) {
        element->SetAttribute(name, int_text(def));
        scan_int(element->Attribute(name.c_str()), value);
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
    std::string name = xml_name(key);
    const char *text = element->Attribute(name.c_str());
    if (text && *text)
        return text;
    element->SetAttribute(name, def);
    text = element->Attribute(name.c_str());
    return text ? text : std::string();
}

double kro_config::get_double(const std::string &section, const std::string &key, double def)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    std::string name = xml_name(key);
    double value = -99999.0;
    if (!scan_double(element->Attribute(name.c_str()), value)) {
        element->SetAttribute(name, double_text(def));
        scan_double(element->Attribute(name.c_str()), value);
    }
    return value;
}

void kro_config::set_int(const std::string &section, const std::string &key, int value)
{
    kro_criticalregion_guard guard(lock);
    int_cache.clear();
    write_attribute(section, key, int_text(value));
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
    TiXmlElement *array = section_element(section)->FirstChildElement(xml_name(name).c_str());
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
    std::string stored = xml_name(name);
    if (TiXmlElement *old = element->FirstChildElement(stored.c_str()))
        element->RemoveChild(old);
    TiXmlElement *array = new TiXmlElement(stored.c_str());
    array->SetAttribute("string_array_count", int_text(int(list.size())));
    for (size_t i = 0; i < list.size(); ++i)
        array->SetAttribute("item_" + int_text(int(i)), list[i]);
    element->LinkEndChild(array);
}

TiXmlElement kro_config::get_section_copy(const std::string &section)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement copy(*section_element(section));
    map_names(&copy, false);
    return copy;
}

void kro_config::replace_section_children(const std::string &section, const TiXmlElement &source)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    element->Clear();
    for (const TiXmlNode *child = source.FirstChild(); child; child = child->NextSibling()) {
        TiXmlNode *copy = element->LinkEndChild(child->Clone());
        map_names(copy, true);
    }
}

void kro_config::put_section_element(const std::string &section, const TiXmlElement &source)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    element->Clear();
    TiXmlNode *copy = element->LinkEndChild(source.Clone());
    map_names(copy, true);
}

void kro_config::remove_section(const std::string &section)
{
    kro_criticalregion_guard guard(lock);
    TiXmlElement *element = section_element(section);
    if (element == configuration)
        return;  // a path without names addresses no section
    element->Parent()->RemoveChild(element);
}

bool kro_config::save()
{
    std::string failure;
    {
        kro_criticalregion_guard guard(lock);
        failure = write_document(document, path);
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
