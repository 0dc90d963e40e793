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

void kro_playlist::update()
{
    if (!pending_go.exchange(false))
        return;
    if (kro_playlistcontainer *page = active_page())
        page->go(true);
}

kro_playlistcontainer *kro_playlist::active_page() const
{
    return active < pages.size() ? pages[active] : nullptr;
}

void kro_playlist::record_undo()
{
    if (!undo_recording || replaying)
        return;
    record(undo_owner);
}

std::vector<kro_playlistcontainer_state> kro_playlist::capture()
{
    std::vector<kro_playlistcontainer_state> states;
    states.reserve(pages.size());
    for (const kro_playlistcontainer *page : pages)
        states.push_back(page->capture_state());
    return states;
}

void kro_playlist::restore(std::vector<kro_playlistcontainer_state> snapshot)
{
    // Rebuilding the cels must not record steps of its own.
    struct replay {
        explicit replay(bool &flag) : flag(flag) { flag = true; }
        ~replay() { flag = false; }
        bool &flag;
    } hold(replaying);
    for (size_t i = 0; i < pages.size() && i < snapshot.size(); ++i)
        pages[i]->restore_state(snapshot[i]);
}
