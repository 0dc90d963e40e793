#include "playlist/kro_playlist.h"

kro_playlist *global_playlist = nullptr;

void kro_playlist::set_timecode_text(const std::string &text)
{
    std::lock_guard<std::mutex> hold(lock);
    timecode = text;
}

void kro_playlist::request_go_to_start()
{
    std::lock_guard<std::mutex> hold(lock);
    go_to_start = true;
}

std::string kro_playlist::timecode_text()
{
    std::lock_guard<std::mutex> hold(lock);
    return timecode;
}

bool kro_playlist::take_go_to_start_request()
{
    std::lock_guard<std::mutex> hold(lock);
    const bool requested = go_to_start;
    go_to_start = false;
    return requested;
}
