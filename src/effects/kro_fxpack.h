#pragma once
// A GLSL effect read from a zip pack in the effects folder: its pictures
// ("textures/*.*") are unpacked into the effects' private temporary folder,
// its source (the first "effects/*.krf") is parsed and compiled. A pack that
// failed stays failed until the registry scans again.
#include <string>

#include "effects/kro_effectbase.h"

class kro_fxpack : public kro_effectbase {
public:
    explicit kro_fxpack(const std::string &effect_name);
    ~kro_fxpack() override = default;

    bool open(const std::string &path);
    bool load() override;

    // Largest picture and source a pack may hold, inflated.
    static constexpr unsigned long picture_limit = 64ul << 20;
    static constexpr unsigned long source_limit = 1ul << 20;
    // All a pack unpacks together; a pack over it is refused whole.
    static constexpr unsigned long total_limit = 128ul << 20;

    std::string archive_path;
    bool loaded = false;
    bool failed = false;

private:
    bool read_pack();
};
