#pragma once
// A clip: the widget that plays one medium. Layers show clips, the live
// editor lists them. A clip shows its medium's picture in its 4 by 4 box,
// enters and leaves the medium's users when its medium changes, and opens a
// menu panel to its right with one drop-down per media kind (the media
// registry's lists), the Open and "Reload media" buttons.
//
// The play controls (in and out points, speed, play modes and their clock),
// the effect chain and the audio link join this class with their own code;
// until then a clip stands on its current frame and shows the medium through
// its conversion shader only.
//
// GUI thread only.
#include <memory>
#include <string>
#include <vector>

#include "media/kro_mediauser.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_textbutton.h"

class kro_cached_media;

class kro_clip : public kro_widget, public kro_media_user {
public:
    // Command codes of the child controls.
    enum {
        code_video_list = 23,
        code_live_list = 24,
        code_flash_list = 25,
        code_picture_list = 26,
        code_text_list = 27,
        code_open = 28,
        code_panel = 29,
        code_reload = 32,
    };

    kro_clip();
    ~kro_clip() override;

    int get_type_code() override { return 55; }
    // The box and its outline, at the target placement (the widget paint).
    void paint() override;
    // A file dropped on the clip becomes its medium.
    bool receive_text(const wxString &text) override;
    void command(float code, float value, float value2, float origin) override;

    virtual void set_media_by_name(const std::string &name, bool ask);
    // Leaves the old medium's users, joins the new one's; null empties the clip.
    virtual void set_media(kro_cached_media *medium);
    kro_cached_media *get_media() const { return media; }

    // The clip as its medium's user.
    void reset_controls() override;
    // Appends the first frames of the cache chunks the clip plays next.
    void collect_loadahead_chunks(std::vector<long> &first_frames, double seconds) override;
    // Moves the current and the target placement alike.
    void set_target_position(float x, float y);
    virtual void set_help_tooltip();

    // The picture of this frame, made at most once per frame.
    void render_effects();
    // Draws this frame's picture into the box.
    void output_texture();
    // The texture centred in the box with the medium's aspect ratio, at most
    // w by h units.
    void draw_texture_fitted(unsigned texture, float w, float h);
    // The controls and the open menu panel, only at a scale of 0.7 and more.
    void paint_controls();
    void build_panel();
    // Selects the medium's file in the drop-down of its kind.
    void select_media_in_lists();

    float current_scale() const { return placement[0]; }
    float current_x() const { return placement[1]; }
    float current_y() const { return placement[2]; }

    // Current scale, x, y; then the target scale, x, y.
    float placement[6] = {1, 0, 0, 1, 0, 0};
    kro_openpanelchoice panel_choice;
    float current_frame = 0;
    unsigned rendered_texture = 0;
    int last_rendered_frame = -1;
    int rendered_frames = 0;

    // The menu panel, built on first use.
    struct t_media_list {
        kro_textbutton label;
        kro_choice2 list;
    };
    struct t_panel {
        kro_textbutton open_button;
        t_media_list lists[5];  // video, live, Flash, pictures, text
        kro_textbutton reload_button;
    };
    std::unique_ptr<t_panel> panel;

private:
    void paint_panel();

    kro_cached_media *media = nullptr;
};
