#pragma once
// The cue playlist as far as the time-code input needs it: the latest
// time-code text and a request to go back to the start, both set from the
// MIDI input thread and read by the playlist's update on the GUI thread.
#include <mutex>
#include <string>

class kro_playlist {
public:
    // Any thread.
    void set_timecode_text(const std::string &text);
    void request_go_to_start();
    std::string timecode_text();
    // True once after each request.
    bool take_go_to_start_request();

private:
    std::mutex lock;  // guards both members
    std::string timecode;
    bool go_to_start = false;
};

// The playlist of the show, or null.
extern kro_playlist *global_playlist;
