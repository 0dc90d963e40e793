/*
 * Storage for the shell's atomic state flags, all initially false.
 */
#include "app/kro_appflags.h"

std::atomic<bool> app_starting_up{false};
std::atomic<bool> app_shutting_down{false};
std::atomic<bool> frames_suspended{false};
std::atomic<bool> frame_in_progress{false};
