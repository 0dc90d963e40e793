#pragma once
// The process-wide media registry and cache: texture pool, compress thread,
// cache loader and the media of the show. Created by the main canvas with the
// main GL context current.
#include <string>
#include <vector>

class kro_globalmediacache {
public:
    kro_globalmediacache();
    ~kro_globalmediacache();
    kro_globalmediacache(const kro_globalmediacache &) = delete;
    kro_globalmediacache &operator=(const kro_globalmediacache &) = delete;

    // Per-frame upkeep of the registry.
    void housekeeping();
    // Per frame, after housekeeping: frees old pool blocks and unneeded frames.
    void trim_memory();
    // Releases the textures of class 0 and everything free.
    void full_cleanup();
    // Opens each file as a medium and offers it to the widgets under the point
    // (pixels of the main canvas, y counted upwards).
    void open_files(const std::vector<std::string> &files, int x, int y);
};

// The one registry; null outside the main canvas's lifetime.
extern kro_globalmediacache *global_mediacache;
