#pragma once
// What brackets a run outside the application object: before the framework
// starts, the instance lock on the configuration folder, a copy of the
// configuration as it was and the crash marker ".kro_running" in the working
// folder; at normal process exit, the marker removed and the last-known-good
// copies written. A run that is killed or crashes leaves the marker, so the
// next start knows.
//
// Files of the configuration folder that this part keeps:
//   kroventis.lock                      held (flock) by the running instance,
//                                       which writes its process id into it
//   config_startup_copy.xml             config.xml as this run found it
//   config-last-known-good-startup.xml  written at exit from the copy above
//   config-last-known-good-shutdown.xml config.xml at exit
//   config.xml.damaged, .damaged-2, ... configuration files that did not load
// A config.xml that does not load is kept aside and the newest last-known-
// good copy that loads takes its place.
#include <string>

// Full path of the marker; empty when no marker is used. A plain buffer: it
// is filled during static initialisation, before other objects exist.
extern char crash_marker_path[1024];

// Copies one file of the configuration folder to another name there through
// a temporary file, so that the destination is never left half written;
// nothing happens when the source cannot be read.
void copy_config_file(const std::string &source, const std::string &destination);
// The start of a run (static initialisation of the program). False when
// another instance holds the configuration folder: then nothing was touched,
// the refusal has been reported, and the run must end.
bool crash_marker_and_config_copy();
// The normal end of a run (static destruction of the program). Does nothing
// in a run that did not get the configuration folder.
void rotate_config_at_exit();

// Exit status of a start refused because another instance runs.
constexpr int another_instance_exit_status = 3;

// Why this start is refused, when another instance holds the configuration
// folder ("" when this run holds it). Nothing can show a box during static
// initialisation: the application shows it first thing, then the run ends
// with another_instance_exit_status.
const std::string &another_instance_refusal();

struct startup_guard {
    startup_guard();
    ~startup_guard() { rotate_config_at_exit(); }
    startup_guard(const startup_guard &) = delete;
    startup_guard &operator=(const startup_guard &) = delete;
};
