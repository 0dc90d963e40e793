#pragma once
// A patch: a stored snapshot of one or more tracks, shown as a tile in the
// set. It keeps the snapshot as its "KroventisPatch_V2_0" element, a 256 x 256
// preview of the tracks, a title and the loading options (fade-in wipe mode,
// fade-in time, keep running). Its buttons play it, pause or resume and stop
// the clips its last loading created, delete it and expand the tile; the
// tile is dragged onto tracks, the layer manager, the editor, other patches
// and the deletion area.
//
// The element, in the set file and in memory:
//   <KroventisPatch_V2_0 fade_in_mode="wipe name" fade_in_time="ms"
//                        keep_running="0|1" title="text">
//     <Track> ...Clip, Layer...  <PreviewPic data="base64 JPEG"/> </Track>
//     <Track> ... </Track>          (one per captured track, active first)
//   </KroventisPatch_V2_0>
// The preview lives only in the first "Track". Its JPEG holds the texture's
// RGB bytes copied unchanged into a 24-bit bitmap, whose pixels are stored
// blue first: the file has red and blue exchanged, and the reader undoes it
// by copying the decoded bytes back unchanged. Stored sets rely on this.
//
// GUI thread only, but for decode_stored_preview.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>
#include <wx/arrstr.h>

#include "core/kro_rect.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_editabletextbutton.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

class kro_clip;
class kro_layer;

class kro_patch : public kro_widget {
public:
    enum { code_play = 0, code_pause = 1, code_stop = 2, code_delete = 3, code_title = 4, code_minimize = 5 };
    static constexpr int preview_size = 256;
    // Limits on a stored preview before it is decoded.
    static constexpr size_t max_preview_text = 16u << 20;
    static constexpr unsigned max_preview_side = 8192;

    kro_patch();
    ~kro_patch() override;

    int get_type_code() override { return 8; }
    void handle_mouse(t_widget_mouse_event &event) override;
    void draw_mouse_marker() override;
    void command(float code, float value, float value2, float origin) override;

    // Refreshes the attributes, adds the preview when the first "Track" has
    // none, and appends a copy of the element to the document's root
    // "KroventisSet_V2_0". False when nothing was appended.
    bool write_element(TiXmlDocument &document);
    // The stored preview of an element, decoded ahead of read_element. Made
    // by decode_stored_preview on any thread: it only reads the element.
    struct decoded_preview {
        bool done = false;     // false: read_element decodes it itself
        std::string bytes;     // the picture's bytes; empty: no usable preview
        // 256 x 256 four-byte rows, ready for the texture, when the picture
        // is a plain JPEG; otherwise read_element decodes the bytes.
        std::unique_ptr<unsigned char[]> pixels;
    };
    static decoded_preview decode_stored_preview(const TiXmlElement &element);

    // Takes a copy of the element and sets the controls and the preview from
    // it (from the one decoded ahead, when given); a failure is reported as
    // "Cannot load patch".
    void read_element(const TiXmlElement &element, decoded_preview *ahead = nullptr);
    void append_track_element(const TiXmlElement &track);
    // Kept for the track's snapshot writer.
    void append_snapshot(const TiXmlElement &track) { append_track_element(track); }

    int index() const { return number; }
    // An empty title or one made of digits (and a sign) becomes n.
    void set_index(int n);
    // Title, fade-in mode, fade-in time and keep running of the other patch.
    void copy_settings(const kro_wptr<kro_patch> &other);
    // Opens the media of every clip of the snapshot and readies their decoders.
    void prepare_media();
    void register_clip(const kro_wptr<kro_clip> &clip);
    void register_layer(const kro_wptr<kro_layer> &layer);
    void pause_or_resume_clips();

    // The tile in the current cell; highlighted for the set's active patch.
    void draw(bool highlighted);
    void draw_preview();

    // --- the options as the controls show them
    wxString title() const { return title_button.get_text(); }
    void set_title(const wxString &text) { title_button.set_text(text); }
    wxString fade_in_mode() const { return fade_in_mode_choice.get_selection_text(); }
    int fade_in_time() const { return fade_in_time_control.get_value(); }
    float keep_running_value() { return keep_running_toggle.get_value(); }
    bool keeps_running() { return keep_running_value() > 0.5f; }
    bool paused() const { return pause_button.paused(); }
    // The texture, taken from the pool on first use inside a GL context; a
    // picture read with the patch goes into it then.
    unsigned preview();

    // --- the preview picture, red and blue kept as stored files have them
    // 256 x 256 RGB bytes, rows from the bottom, to a JPEG in base64.
    static std::string encode_preview(const unsigned char *rgb);
    // Base64 pieces split at blanks and line breaks, decoded, and the picture
    // converted to 24 bits and scaled to 256 x 256 (rows from the bottom, the
    // bytes as the bitmap holds them). False for an unknown or oversized one.
    static bool decode_preview(const std::string &data, std::vector<unsigned char> &rgb);

    unsigned preview_texture = 0;
    t_rect small_rect{0, 0, 1, 1};
    t_rect large_rect{-2.5f, 0, 1, 4};
    t_rect current_rect{0, 0, 1, 1};
    float expansion = 0;
    float expansion_direction = 0;
    float expansion_speed = 0.12f;
    TiXmlElement snapshot{"KroventisPatch_V2_0"};
    kro_playbutton play_button;
    kro_pausebutton pause_button;
    kro_playbutton stop_button;
    kro_minimizebutton minimize_button;
    kro_deletebutton delete_button;
    wxArrayString fade_in_mode_names;
    kro_editabletextbutton title_button;
    kro_choice2 fade_in_mode_choice;
    // A stored fade-in mode that names no wipe mode, written back as it
    // stood while the choice keeps the entry it showed after the load.
    wxString kept_fade_in_mode;
    int kept_fade_in_selection = -1;
    kro_intcontrol fade_in_time_control;
    kro_choice keep_running_toggle;
    kro_textbutton keep_running_label;
    int32_t number = -33;
    // Keyed by the target's address at insertion.
    std::map<const kro_clip *, kro_wptr<kro_clip>> clips;
    std::map<const kro_layer *, kro_wptr<kro_layer>> layers;

private:
    // The picture read, waiting for the first preview.
    decoded_preview pending_preview;
    bool preview_pending = false;
    // clear: a texture new from the pool starts black.
    unsigned preview_texture_for(bool clear);
    void toggle_expansion();
    void load_into(const kro_wptr<kro_widget> &target_track);
    void stop_clips_and_layers();
};

// A patch dropped on a playlist cel (27) or a sequencer's patch receiver
// (49): the playlist folder takes it. Unset, nothing happens.
extern std::function<void(kro_patch &patch, const kro_wptr<kro_widget> &target)> patch_drop_hook;
