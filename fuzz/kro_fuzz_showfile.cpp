// The show-file list reader on a file of the input's bytes; a list it reads
// is written the way the program saves it and read again: the same members.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/kro_showfile.h"

namespace {

std::string scratch(const char *name)
{
    const char *folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/kro_fuzz_showfile_" + std::to_string(getpid()) +
           name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string input = scratch(".in"), saved = scratch(".kroshowfile");
    FILE *out = std::fopen(input.c_str(), "wb");
    if (!out)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    std::fclose(out);
    if (!written)
        return 0;
    kro_showfile_members members;
    std::string error;
    if (!read_showfile(wxString::FromUTF8(input.c_str()), members, error))
        return 0;
    if (!write_showfile_members(wxString::FromUTF8(saved.c_str()), members, error))
        return 0;
    kro_showfile_members again;
    if (!read_showfile(wxString::FromUTF8(saved.c_str()), again, error))
        std::abort();  // its own file unreadable
    for (size_t i = 0; i < kro_showfile_member_count; ++i)
        if (members.paths[i] != again.paths[i])
            std::abort();  // a member lost or changed on the way
    return 0;
}
