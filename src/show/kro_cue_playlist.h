#pragma once
// The cue playlist as the show editor embeds it. The playlist lives in the
// playlist folder, above the show floor; the shell makes it and attaches it
// to the show editor (kro_editor::attach_playlist), which draws it on the
// "Playlist" tab and lists its file among the packed show's members
// through this interface. GUI thread only.
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_widget.h"

class kro_cue_playlist {
public:
    virtual ~kro_cue_playlist() = default;

    virtual kro_widget &widget() = 0;
    virtual kro_filesaveable &file() = 0;
};
