#pragma once
// What a medium knows of the widgets that use it (the clips): a medium calls
// its users back through this, never through their own class. Users sign in
// and out by weak pointer (kro_cached_media::update_clip_users, attach_clip)
// and are told apart by address; the media never own them.
#include <vector>

class kro_media_user {
public:
    // The medium's frames changed under the user: back to its start.
    virtual void reset_controls() = 0;
    // Appends the first frames of the cache chunks the user plays next,
    // looking seconds ahead (below 0: the user's default look-ahead); false
    // when it appends nothing. Called from the chunk loader's thread too,
    // under the medium's user lock.
    virtual bool chunks_needed(std::vector<long> &first_frames, int seconds) = 0;

protected:
    ~kro_media_user() = default;
};
