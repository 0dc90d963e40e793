// An effect pack as the effects folder holds it: the input is written as the
// pack's file and unpacked into a folder of the run's own, which is emptied
// after every input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/kro_error.h"
#include "effects/kro_fxpack_contents.h"

// The unpacker logs its refusals; a fuzzed pack is refused all the time.
void log_error(const std::string &) {}

namespace {

// Made once, kept for the whole run (never destroyed, so that the removal
// at exit still finds its name), and removed at exit.
const std::string &run_folder()
{
    static const std::string *folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kro_fuzz_fxpack_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        auto *kept = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(run_folder(), ignored);
        });
        return kept;
    }();
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string folder = run_folder();
    const std::string pack = folder + "/pack.zip";
    FILE *out = std::fopen(pack.c_str(), "wb");
    if (!out)
        std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    std::filesystem::create_directories(folder + "/unpacked");
    std::string source;
    bool have_source = false;
    kro_fxpack_unpack(pack, folder + "/unpacked/fx", source, have_source);
    std::filesystem::remove_all(folder + "/unpacked");
    return 0;
}
