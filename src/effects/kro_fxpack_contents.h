#pragma once
// What an effect pack unpacks, apart from its effect: the pictures
// ("textures/*.*", plain names only) go into the effects' private folder, the
// first source ("effects/*.krf") into memory. A pack is outside input: each
// entry has its limit, the pack a total, declared sizes are checked before
// anything is unpacked and the bytes read are counted again; a picture whose
// header is refused is not written. No GL and no effect state: this is what
// the pack fuzzer runs.
#include <string>

struct kro_fxpack_limits {
    // Largest picture and source a pack may hold, inflated.
    static constexpr unsigned long picture = 64ul << 20;
    static constexpr unsigned long source = 1ul << 20;
    // All a pack unpacks together; a pack over it is refused whole.
    static constexpr unsigned long total = 128ul << 20;
};

// Unpacks the pack's pictures as prefix + their names and reads its source.
// False (after one report) when the pack is refused whole; what it wrote
// before is removed then. Refused single entries are reported and left out.
bool kro_fxpack_unpack(const std::string &archive_path, const std::string &prefix, std::string &source,
                       bool &have_source);
