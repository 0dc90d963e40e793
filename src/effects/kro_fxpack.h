#pragma once
// A GLSL effect read from a zip pack in the effects folder: its pictures
// ("textures/*.*") are unpacked into the effects' private temporary folder,
// its source (the first "effects/*.krf") is parsed and compiled. A pack that
// failed stays failed until the registry scans again.
#include <string>

#include "effects/kro_effectbase.h"
#include "effects/kro_fxpack_contents.h"

class kro_fxpack : public kro_effectbase {
public:
    explicit kro_fxpack(const std::string &effect_name);
    ~kro_fxpack() override = default;

    bool open(const std::string &path);
    bool load() override;

    // Largest picture and source a pack may hold, inflated, and all it unpacks together.
    static constexpr unsigned long picture_limit = kro_fxpack_limits::picture;
    static constexpr unsigned long source_limit = kro_fxpack_limits::source;
    static constexpr unsigned long total_limit = kro_fxpack_limits::total;

    std::string archive_path;
    bool loaded = false;
    bool failed = false;

private:
    bool read_pack();
};

// The kind's row in the table of kro_effectkinds.h.
struct kro_effectkind;
extern const kro_effectkind kro_fxpack_kind;
