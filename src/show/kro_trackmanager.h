#pragma once
// The track manager: the one widget that owns the show's tracks. It creates
// "track_count" of "/windows/misc/" tracks at start-up, named "/kro/track/1"
// and on, draws them side by side inside its box, knows the active track and
// is told whenever a track's layers change. The mode tables (layer blend
// modes, wipe modes) stay empty until the mode files are read.
//
// One instance, published through global_trackmanager; GUI thread only.
#include <vector>

#include <wx/arrstr.h>

#include "widgets/kro_widget.h"

class kro_clip;
class kro_layer;
class kro_track;

class kro_trackmanager : public kro_widget {
public:
    kro_trackmanager();
    ~kro_trackmanager() override;

    int get_type_code() override { return 13; }
    void paint() override;

    static int default_track_count() { return 2; }

    kro_wptr<kro_track> track(int index) const;
    unsigned track_count() const { return unsigned(tracks.size()); }
    int active_track_index() const { return active_index; }
    kro_wptr<kro_track> active_track() const { return track(active_index); }
    bool is_active_track(const kro_wptr<kro_track> &t) const;
    // 0 for a track that is not listed.
    int index_of_track(const kro_wptr<kro_track> &t) const;
    void set_active_track(const kro_wptr<kro_track> &t);
    // The track's compositing program is rebuilt before its next render;
    // nothing while the program shuts down.
    void track_changed(const kro_wptr<kro_track> &t);
    // Track -33: the active one. The target track becomes active.
    kro_wptr<kro_layer> place_clip(const kro_wptr<kro_clip> &clip, int track_index, int slot);

    std::vector<kro_wptr<kro_track>> tracks;
    std::vector<std::string> layer_mode_lines;
    wxArrayString layer_mode_names;
    wxArrayString wipe_mode_names;
    std::string wipe_code;
    int active_index = 0;
    int configured_track_count = 0;
};

extern kro_trackmanager *global_trackmanager;
