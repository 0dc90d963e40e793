// The show-file list reader on a file of the input's bytes; a list it reads
// is written the way the program saves it and read again: the same members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/kro_showfile.h"
#include "kro_fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string input = kro_fuzz_scratch("kro_fuzz_showfile", ".in"),
                             saved = kro_fuzz_scratch("kro_fuzz_showfile", ".kroshowfile");
    if (!kro_fuzz_write(input, data, size))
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
