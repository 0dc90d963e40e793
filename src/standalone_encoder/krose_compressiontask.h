#pragma once
// One job of the standalone encoder, with the value tables of its fields.
#include <string>

struct compressiontask {
    std::string file;       // a movie file, or one image of a numbered sequence
    int quality = 0;        // index into the quality table
    int status = 0;         // index into the status table
    int fps = 1;            // index into the frame-rate table (image sequences only)
    bool overwrite = false; // existing chunk files are written again
    int estimated = 0;      // milliseconds
    int remaining = 0;      // milliseconds, as last shown
    std::string error;      // kept empty
};

enum krose_quality {
    krose_quality_fast = 0,
    krose_quality_quality = 1,
    krose_quality_high = 2,
    krose_quality_ultra = 3,
    krose_quality_lossless = 4,
};
constexpr int krose_quality_count = 5;

enum krose_status {
    krose_status_waiting = 0,
    krose_status_running = 1,
    krose_status_trans_to_wait = 2,
    krose_status_disabled = 3,
    krose_status_ready = 4,
    krose_status_error = 5,
};
constexpr int krose_status_count = 6;
constexpr int krose_fps_count = 6;

// Untranslated texts of the tables; an index outside its table gives "".
const char *krose_quality_text(int quality);
const char *krose_status_text(int status);
const char *krose_fps_text(int fps);
// Frames per second of a frame-rate index, 25 for an index outside the table.
int krose_fps_rate(int fps);
// Milliseconds per frame of an image sequence: 1000 / rate, integer division.
int krose_fps_millis_per_frame(int fps);
