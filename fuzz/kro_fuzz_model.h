#pragma once
// For the fuzz programs over the program's own model: its records go
// nowhere (a reader reports every fault of its input), the configuration is
// a fresh one of the program's own, and the toolkit runs without a display.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <wx/app.h>

#include "core/kro_error.h"
#include "kro_fuzz_file.h"

class kro_fuzz_quiet_log : public kro_log_sink {
public:
    void write(kro_log_level, const std::string &) override {}
    void flush() override {}
};

// Once, before the first input: a resources folder "$TMPDIR/<stem>_<pid>_resources"
// with an empty configuration, the records silenced, the toolkit's console
// application started.
inline void kro_fuzz_start_model(const char *stem)
{
    static const std::string resources = kro_fuzz_scratch(stem, "_resources");
    std::error_code ec;
    std::filesystem::create_directories(resources + "/config", ec);
    setenv("KROVENTIS_RESOURCES", resources.c_str(), 1);
    static kro_fuzz_quiet_log log;
    kro_set_log_sink(&log);
    wxApp::SetInstance(new wxAppConsole());
    if (!wxInitialize())
        std::abort();
}

// The program's start: the model as above, its files under stem.
#define KRO_FUZZ_MODEL_PROGRAM(stem)                     \
    extern "C" int LLVMFuzzerInitialize(int *, char ***) \
    {                                                    \
        kro_fuzz_start_model(stem);                      \
        return 0;                                        \
    }
