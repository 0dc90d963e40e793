#pragma once
// A FreeFrameGL plug-in tried in a process of its own before the program
// loads it: the probe program ("kro_ffglprobe", beside the running program)
// makes a GL context without a window, loads and initialises the plug-in,
// makes an instance, has it process one frame, and ends it all. A plug-in
// that crashes, aborts or hangs there takes only the probe down.
//
// The probe writes one line before each step ("step <name>"), "refused
// <reason>" when the host refuses the plug-in, and "usable" at the end.
#include <string>

enum class kro_probe_outcome { usable, refused, failed, no_probe };
struct kro_probe_result {
    kro_probe_outcome outcome = kro_probe_outcome::no_probe;
    std::string why;
};

// The probe program's path, empty when it is missing.
std::string kro_ffgl_probe_program();
// Probes the plug-in at path, killing the probe after limit_ms.
kro_probe_result kro_probe_ffgl_plugin(const std::string &path, int limit_ms);
