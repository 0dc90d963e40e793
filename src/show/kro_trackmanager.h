#pragma once
// The track manager: the one widget that owns the show's tracks. It creates
// "track_count" of "/windows/misc/" tracks at start-up, named "/kro/track/1"
// and on, draws them side by side inside its box, knows the active track,
// couples the faders of the two tracks of the crossfade pair, and reads the
// layer blend modes ("layermodes.txt") and the wipe modes ("wipemodes.txt")
// of the resource folder "layer-wipe-track" into the tables that tracks,
// layers and the output stage copy. Its value stands for the active track.
//
// One instance, published through global_trackmanager; GUI thread only.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "widgets/kro_widget.h"
#include "widgets/kro_widgetresolver.h"

class kro_clip;
class kro_layer;
class kro_patch;
class kro_track;

// What the track manager asks of the folders above it; unset, nothing happens.
struct kro_trackmanager_hooks {
    // The remote mirror sends the active track's snapshot at its next turn.
    std::function<void()> request_snapshot;
};
extern kro_trackmanager_hooks trackmanager_hooks;

class kro_trackmanager : public kro_widget {
public:
    // mode_folder holds the two mode files; empty: the resource folder's
    // "layer-wipe-track".
    explicit kro_trackmanager(const std::string &mode_folder = std::string());
    ~kro_trackmanager() override;

    int get_type_code() override { return 13; }
    void paint() override;
    // x in [0, 1) picks the track of the matching n-th of the range, x >= 1
    // the track numbered floor(x) (clamped to the count); the stored value is
    // the centre of the active track's band. NaN changes nothing.
    void set_value(float x) override;

    static int default_track_count() { return 2; }

    // --- the mode files. In both the first line is ignored; lines may end
    // in LF, CRLF or nothing.
    // A line "statement;..name" gives the statement (through the ';') and the
    // name from the third character after the ';'; "//" lines and empty lines
    // define nothing.
    static void parse_layer_modes(const std::string &text, std::vector<std::string> &lines, wxArrayString &names);
    // "//--name" names a mode, other "//" lines and empty lines are skipped,
    // every other line joins the code with a line feed.
    static void parse_wipe_modes(const std::string &text, wxArrayString &names, std::string &code);

    // --- the tracks
    kro_wptr<kro_track> track(int index) const;
    unsigned track_count() const { return unsigned(tracks.size()); }
    int active_track_index() const { return active_index; }
    kro_wptr<kro_track> active_track() const { return track(active_index); }
    bool is_active_track(const kro_wptr<kro_track> &t) const;
    // 0 for a track that is not listed.
    int index_of_track(const kro_wptr<kro_track> &t) const;
    void set_active_track(const kro_wptr<kro_track> &t);
    // Negative or past the end: the last track.
    void set_active_index(int index);
    // Swaps the track with its neighbour (wrapping around); the active
    // position stays where it is.
    void move_track(const kro_wptr<kro_track> &t, bool forward);

    // --- the crossfade pair: at most two tracks, oldest first; a third
    // member drops the oldest. The tracks' Crossfade toggles follow silently.
    void set_crossfade_member(const kro_wptr<kro_track> &t, bool on);
    // The partner of t in a full pair gets 1 - x.
    void couple_crossfade(kro_track *t, float x);
    const std::deque<kro_track *> &crossfade_members() const { return crossfade_pair; }

    // The track's compositing program is rebuilt before its next render and
    // the remote mirror sends a snapshot; nothing while the program shuts down.
    void track_changed(const kro_wptr<kro_track> &t);

    // --- layers of the active track (each throws "Null pointer" without one)
    int active_layer_index() const;
    kro_wptr<kro_layer> active_track_layer(int slot) const;
    int used_layer_count() const;
    int free_layer_count() const;
    void select_active_layer(int slot);
    void swap_active_layers(int a, int b);
    bool delete_active_layer_at(int slot);
    bool release_active_layer(const kro_wptr<kro_layer> &layer);

    // --- layers of any track
    bool release_layer(const kro_wptr<kro_track> &t, const kro_wptr<kro_layer> &layer);
    // The active track's "Clip" and "Layer" elements, as the remote mirror sends them.
    void save_active_track_xml(TiXmlElement &element);
    // Applies such elements to the active track as a snapshot without a
    // patch; the show clock keeps the ids of each received snapshot apart.
    void load_active_track_xml(TiXmlElement &element);
    // The active track first, then every track in order.
    bool delete_layer(const kro_wptr<kro_layer> &layer);
    // Track -33: the active one; a track outside the list: empty, nothing
    // changes. The target track becomes active.
    kro_wptr<kro_layer> place_clip(const kro_wptr<kro_clip> &clip, int track_index, int slot);

    // --- patches
    // The active track and the n - 1 before it (wrapping around) append
    // their snapshots to the patch and draw into n slices of its preview,
    // the active one leftmost. Nothing for n < 1.
    void snapshot_into_patch(const kro_wptr<kro_patch> &patch, int n);
    // The patch's first "Track" onto the target, each next one onto the
    // track before (wrapping around); unless the patch keeps its clips
    // running, each loaded track takes the fade-in wipe mode and, for a
    // fade-in above 10 ms, fades in from 0. Failures are reported as "track
    // cannot load patch"; what was loaded stays.
    void load_patch(const kro_wptr<kro_patch> &patch, const kro_wptr<kro_track> &target);

    // --- paths and remote mirroring
    // "/kro/track/<t>/layer/<l>/" and the widget's tooltip for a widget of a
    // layer, ".../clip/..." for one of a layer's clip; empty for any other.
    std::string widget_osc_path(const kro_wptr<kro_widget> &owner, const kro_wptr<kro_widget> &widget) const;
    // The track and fixture branches of a decoded widget path.
    kro_wptr<kro_widget> resolve_path(const t_widget_path &path);
    void collect_widget_values(const std::string &prefix, std::map<std::string, float> &values) const;

    std::vector<kro_wptr<kro_track>> tracks;
    std::vector<std::string> layer_mode_lines;
    wxArrayString layer_mode_names;
    wxArrayString wipe_mode_names;
    std::string wipe_code;
    int active_index = 0;
    int configured_track_count = 0;

private:
    std::deque<kro_track *> crossfade_pair;
};

extern kro_trackmanager *global_trackmanager;
