#pragma once
// What brackets a run outside the application object: before the framework
// starts, a copy of the configuration as it was and the crash marker
// ".kro_running" in the working folder; at normal process exit, the marker
// removed and the last-known-good copies written. A run that is killed or
// crashes leaves the marker, so the next start knows.
#include <string>

// Full path of the marker; empty when no marker is used. A plain buffer: it
// is filled during static initialisation, before other objects exist.
extern char crash_marker_path[1024];

// Copies one file of the configuration folder to another name there, byte
// for byte; nothing happens when the source cannot be read.
void copy_config_file(const std::string &source, const std::string &destination);
// The start of a run (static initialisation of the program).
void crash_marker_and_config_copy();
// The normal end of a run (static destruction of the program).
void rotate_config_at_exit();

struct startup_guard {
    startup_guard() { crash_marker_and_config_copy(); }
    ~startup_guard() { rotate_config_at_exit(); }
    startup_guard(const startup_guard &) = delete;
    startup_guard &operator=(const startup_guard &) = delete;
};
