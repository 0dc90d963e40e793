#pragma once
// For readers that take a path: the input's bytes as a file of the
// program's own in the temporary folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// "$TMPDIR/<stem>_<pid><ending>".
inline std::string kro_fuzz_scratch(const char *stem, const char *ending)
{
    const char *folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/" + stem + "_" + std::to_string(getpid()) + ending;
}

// Writes the bytes to path; false when that failed.
inline bool kro_fuzz_write(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}
