#pragma once
// Zip archives as the program reads and writes them: effect packs and packed
// show files. The reader finds entries by exact name and bounds what an entry
// may hold while it inflates; the writer adds deflated entries dated now.
#include <string>
#include <vector>

#include <unzip.h>
#include <zip.h>

class kro_zip_reader {
public:
    explicit kro_zip_reader(const std::string &path);
    ~kro_zip_reader();
    kro_zip_reader(const kro_zip_reader &) = delete;
    kro_zip_reader &operator=(const kro_zip_reader &) = delete;

    // False for a file that is missing or not a zip archive.
    bool is_open() const { return file != nullptr; }
    // Makes the entry of exactly that name current; false when there is none.
    bool locate(const std::string &name);
    // Reads the current entry, at most limit bytes; false when it does not
    // open, fails to inflate or to match its checksum, or holds more than
    // limit bytes (too_large is then set).
    bool read_current(unsigned long limit, std::string &content, bool &too_large);

    unzFile file;
};

class kro_zip_writer {
public:
    // Creates (or truncates) the archive at path.
    explicit kro_zip_writer(const std::string &path);
    // Closes an archive that was not finished; its file is then incomplete.
    ~kro_zip_writer();
    kro_zip_writer(const kro_zip_writer &) = delete;
    kro_zip_writer &operator=(const kro_zip_writer &) = delete;

    bool is_open() const { return file != nullptr; }
    // One deflated entry at the default level, dated with the local time now.
    bool add(const std::string &name, const std::string &content);
    // Writes the central directory and closes the file.
    bool finish();

private:
    zipFile file;
};

// False when a relative entry name climbs out ("..") or holds a backslash.
bool zip_entry_name_climbs(const std::string &name);

// The entry names of a zip archive held in memory, in directory order;
// false when the bytes do not open as a zip archive or its directory does
// not read to the end.
bool zip_entry_names_in_memory(const std::string &bytes, std::vector<std::string> &names);
// The same with the size each entry's directory record declares unpacked.
struct zip_declared_entry {
    std::string name;
    unsigned long long size = 0;
};
bool zip_entries_in_memory(const std::string &bytes, std::vector<zip_declared_entry> &entries);
