#pragma once
// The configuration store: one XML document, "config.xml" in "./config/" of
// the resources folder. Every setting is read where it is used, with a
// section path, a key and a default that is written back when missing.
//
//   singleton_ref<kro_config> cfg;
//   int rate = cfg->get_int("/performance/", "framerate", 25);
//
// Section paths name nested elements ("/windows/misc/" is the element "misc"
// inside "windows"; extra slashes make no difference), keys are attributes.
// Names are free text: a name that would not be a valid XML name as it
// stands (one with a blank, such as "USB MIDI", or one that begins with a
// digit, such as the key sanitize_key makes of "2x Input") is stored in a
// mapped form (USB_x0020_MIDI, _2x_input) and read back under the caller's
// name, so the file always loads again.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "core/kro_replacefile.h"
#include "core/kro_singleton.h"
#include "platform/kro_criticalregion.h"

class kro_config {
public:
    // Elements nest at most this deep in the file, the root counted: the store
    // never writes deeper, and a file nested deeper is refused as damaged.
    static constexpr int max_depth = 16;
    // A larger file is refused as damaged without being read.
    static constexpr long max_file_size = 64L * 1024 * 1024;

    // Loads "config.xml" (a missing file gives an empty store; a file that does
    // not load is kept aside under a name of its own, see kro_keep_aside, and
    // reported).
    kro_config();
    ~kro_config();
    kro_config(const kro_config &) = delete;
    kro_config &operator=(const kro_config &) = delete;

    int get_int(const std::string &section, const std::string &key, int def);
    // Changes whenever get_int may answer differently. A reader on a hot path
    // takes this first, then get_int, and may keep the value for as long as
    // this stays the same.
    unsigned int_generation() const { return int_changes.load(std::memory_order_acquire); }
    bool get_bool(const std::string &section, const std::string &key, bool def);
    std::string get_string(const std::string &section, const std::string &key, const std::string &def);
    double get_double(const std::string &section, const std::string &key, double def);

    void set_int(const std::string &section, const std::string &key, int value);
    void set_bool(const std::string &section, const std::string &key, bool value);
    void set_string(const std::string &section, const std::string &key, const std::string &value);
    void set_double(const std::string &section, const std::string &key, double value);

    std::vector<std::string> get_string_array(const std::string &section, const std::string &name);
    void set_string_array(const std::string &section, const std::string &name,
                          const std::vector<std::string> &list);

    // Deep copy of the section's element (created first when missing), with
    // the names as the file holds them: all valid XML names.
    TiXmlElement get_section_copy(const std::string &section);
    // Deletes the section's child nodes (its attributes stay), then appends
    // copies of the children of source. In these copies a name that is not a
    // valid XML name is mapped as section names and keys are; levels below
    // max_depth are left out.
    void replace_section_children(const std::string &section, const TiXmlElement &source);
    // Deletes the section's child nodes (its attributes stay), then appends a
    // copy of element itself.
    void put_section_element(const std::string &section, const TiXmlElement &element);
    void remove_section(const std::string &section);
    // Removes the section's first child element called stored_name as the
    // file holds it (an element name of get_section_copy); false when the
    // section has no such child.
    bool remove_child_element(const std::string &section, const std::string &stored_name);

    // Writes the document to "config.xml" through a temporary file in the same
    // folder; returns false (after reporting) when the write fails.
    bool save();

    // Free text to a key: characters outside A-Z, a-z, 0-9 become "_", then
    // lower case. Changes the text in place and returns a copy.
    static std::string sanitize_key(std::string &text);

    // Path of the file the store reads and writes.
    std::string file_path() const { return path; }

    // Why the configuration file at path would not load (the empty text when
    // it would), without a store. With need_settings, a file must also hold
    // the root element of the settings (a declaration alone loads, but is no
    // copy to restore).
    static std::string file_problem(const std::string &path, bool need_settings = false);

private:
    TiXmlElement *section_element(const std::string &section);
    static TiXmlElement *find_child(const std::string &name, TiXmlElement *parent);
    static TiXmlElement *child_element(const std::string &name, TiXmlElement *parent);
    static const char *attribute(TiXmlElement *element, const std::string &key);
    int read_int(const std::string &section, const std::string &key, int def);
    void write_attribute(const std::string &section, const std::string &key, const std::string &text);

    // Cache keys are the section path, a separator and the key (so "/a/" "bc"
    // and "/a/b" "c" stay apart); lookups compare the parts in place so that a
    // cached read allocates nothing.
    static constexpr char cache_separator = '\0';
    struct cache_key {
        const std::string &section;
        const std::string &key;
    };
    struct cache_less {
        using is_transparent = void;
        bool operator()(const std::string &a, const std::string &b) const { return a < b; }
        bool operator()(const cache_key &a, const std::string &b) const { return compare(a, b) < 0; }
        bool operator()(const std::string &a, const cache_key &b) const { return compare(b, a) > 0; }
        static int compare(const cache_key &a, const std::string &b);
    };

    TiXmlDocument document;
    TiXmlElement *configuration = nullptr;
    std::map<std::string, int, cache_less> int_cache;
    std::atomic<unsigned> int_changes{0};
    std::string path;
    kro_criticalregion lock;
};

// kro_replace_file with the bytes TinyXML's SaveFile writes for the document.
std::string kro_replace_xml_file(const std::string &path, const TiXmlDocument &document, unsigned mode = 0);

// Full path of a file or folder inside the resources folder: the folder,
// "/", then the relative path unchanged. The folder is $KROVENTIS_RESOURCES
// when set, else "resources" beside the executable's folder; it is found once.
std::string resource_path(const std::string &relative);

// The resources folder, found afresh at each call (the store's loader uses it
// so that each new store follows $KROVENTIS_RESOURCES).
std::string kro_resources_folder();

// Frames per second of the video engine ("/performance/" "framerate", default
// 25). Everything divides by it, so a value below 1 is raised to 1 and the
// raised value is written back.
int read_clamped_framerate();
