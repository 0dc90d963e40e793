#pragma once
// Every file that holds the user's work (configuration, sets, show files,
// playlists, keystone files, preload banks, cache chunks, the pictures an
// effect pack unpacks) is written here: into a fresh temporary file in the
// same folder that is renamed over the old one, so that a failure or a kill
// leaves the old file whole and a failed write is never called success.
//
// Temporary files are named after the file they replace, ".tmp", the
// process id, "_" and a serial number; a save removes those of runs now gone
// left beside the file, and nothing else.
#include <cstddef>
#include <cstdio>
#include <string>

// A replacement written piece by piece (a cache chunk, record by record).
// Nothing is visible under path until commit() succeeds; destroying an
// uncommitted one removes its temporary file.
class kro_replacement_file {
public:
    kro_replacement_file() = default;
    kro_replacement_file(const kro_replacement_file &) = delete;
    kro_replacement_file &operator=(const kro_replacement_file &) = delete;
    ~kro_replacement_file() { abandon(); }

    // Creates the temporary file for path. The new file keeps the old one's
    // mode, or takes mode when one is given (0600 for a secret). The empty
    // text on success, else what went wrong.
    std::string open(const std::string &path, unsigned mode = 0);
    // The stream to write to while open, else null.
    FILE *stream() const { return file; }
    // Flushes and syncs the bytes written and renames the temporary over the
    // file. The empty text on success, else what went wrong (and the old
    // file stays as it was).
    std::string commit();
    // Closes and removes the temporary file; the old file stays as it was.
    void abandon();

private:
    std::string target, temporary;
    FILE *file = nullptr;
};

// Replaces the file at path with content (see kro_replacement_file::open
// for the mode). The empty text on success, else what went wrong.
std::string kro_replace_file(const std::string &path, const std::string &content, unsigned mode = 0);
// Whether name (a plain file name) is one of the temporary files that
// kro_replace_file makes for the file named file.
bool kro_is_temporary_of(const std::string &name, const std::string &file);
// Moves the file at path to a name of its own beside it: path + ".damaged",
// then ".damaged-2", ... so that no earlier copy is overwritten. The new
// name, or the empty text (errno set) when the file could not be moved.
std::string kro_keep_aside(const std::string &path);
// The folder part of a file's path: "." for a plain name, "/" at the root.
std::string kro_folder_of(const std::string &file);
// Renames the file from to to, never over a file that exists under to. The
// empty text on success, else what went wrong (nothing changed then).
std::string kro_rename_no_replace(const std::string &from, const std::string &to);
