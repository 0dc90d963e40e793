#pragma once
// The configuration store: one XML document, "config.xml" in "./config/" of
// the resources folder. Every setting is read where it is used, with a
// section path, a key and a default that is written back when missing.
#include <map>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "core/kro_singleton.h"
#include "platform/kro_criticalregion.h"

class kro_config {
public:
    kro_config();
    ~kro_config();
    kro_config(const kro_config &) = delete;
    kro_config &operator=(const kro_config &) = delete;

    int get_int(const std::string &section, const std::string &key, int def);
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

    TiXmlElement get_section_copy(const std::string &section);
    void replace_section_children(const std::string &section, const TiXmlElement &source);
    void put_section_element(const std::string &section, const TiXmlElement &element);
    void remove_section(const std::string &section);

    // Writes the document to "config.xml" through a temporary file; returns
    // false (after reporting) when the write fails.
    bool save();

    // Free text to a key: characters outside A-Z, a-z, 0-9 become "_", then
    // lower case. Changes the text in place and returns a copy.
    static std::string sanitize_key(std::string &text);

    // Path of the file the store reads and writes.
    std::string file_path() const { return path; }

private:
    TiXmlElement *section_element(const std::string &section);
    static TiXmlElement *child_element(const std::string &name, TiXmlElement *parent);

    TiXmlDocument document;
    TiXmlElement *configuration = nullptr;
    std::map<std::string, int> int_cache;
    std::string path;
    kro_criticalregion lock;
};

// Full path of a file or folder inside the resources folder: the folder,
// "/", then the relative path unchanged. The folder is $KROVENTIS_RESOURCES
// when set, else "resources" beside the executable's folder; it is found once.
std::string resource_path(const std::string &relative);
