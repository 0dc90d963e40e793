#pragma once
// The cue playlist as far as its pages and cels need it: the pages, a go
// request that runs the active page's go on the next update, the version of
// the last playlist file read, and an undo history of the pages' cels. The
// latest time-code text and a request to go back to the start are set from
// the MIDI input thread and read by the playlist's update on the GUI thread.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "playlist/kro_playlistcontainer.h"
#include "widgets/kro_undoable.h"

class kro_playlist : public kro_undoable<std::vector<kro_playlistcontainer_state>> {
public:
    // The playlist file version this program writes.
    static constexpr int current_file_version = 2614;

    // Any thread.
    void set_timecode_text(const std::string &text);
    void request_go_to_start();
    std::string timecode_text();
    // True once after each request.
    bool take_go_to_start_request();

    // GUI thread: runs the active page's go (with the end-clip check) when
    // a go is pending.
    void update();
    kro_playlistcontainer *active_page() const;
    // Records one undo step of every page's cels, unless recording is off
    // or a step is being replayed.
    void record_undo();
    void set_undo_recording(bool on) { undo_recording = on; }
    std::vector<kro_playlistcontainer_state> capture() override;
    void restore(std::vector<kro_playlistcontainer_state> snapshot) override;

    std::atomic<bool> pending_go{false};
    // Set by the playlist reader from the file's version attribute.
    int file_version = current_file_version;
    std::vector<kro_playlistcontainer *> pages;  // not owned
    size_t active = 0;
    // The widget the global undo steps reach the history through; empty
    // until the playlist is a widget of its tab.
    kro_wptr<kro_widget> undo_owner;

private:
    std::mutex lock;  // guards timecode and go_to_start
    std::string timecode;
    bool go_to_start = false;
    bool undo_recording = true;
    bool replaying = false;
};

// The playlist of the show, or null.
extern kro_playlist *global_playlist;
