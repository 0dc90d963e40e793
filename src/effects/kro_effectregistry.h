#pragma once
// The process-wide effect registry: the effects found in "./effects/".
class kro_effectregistry {
public:
    kro_effectregistry();
    ~kro_effectregistry();
    kro_effectregistry(const kro_effectregistry &) = delete;
    kro_effectregistry &operator=(const kro_effectregistry &) = delete;

    // Rescans the effects folder and rebuilds the lists (main context current).
    void scan();
};

extern kro_effectregistry *global_effectregistry;
