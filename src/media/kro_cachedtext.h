#pragma once
// A few lines of text shown as a clip (kind 9). The text is rasterised with
// the text font and colours into an RGBA image when it changes; every frame
// the medium copies that image into one texture of the render size that all
// text media share, after clearing what the text drawn last left there.
//
// Settings in "/media/text/": "font_string", the colours "col_r", "col_g",
// "col_b" of the sections "textFG" and "textBG" below it, "text_bg_alpha",
// "text_Halignment", "text_Valignment", "text_anchorH", "text_anchorV".
//
// GUI thread only, with the main GL context current for uploads.
#include <wx/colour.h>
#include <wx/font.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/kro_cached_media.h"
#include "media/kro_mediakinds.h"

class kro_cachedtext : public kro_cached_media {
public:
    kro_cachedtext();
    ~kro_cachedtext() override;

    void save_xml(TiXmlNode *parent) override;
    void load_xml(TiXmlNode *element) override;
    // "settext" followed by a string sets the text.
    bool osc_command(const osc::ReceivedMessage &message, const std::string &rest) override;
    int kind() override { return kro_kind_text; }
    bool open(const std::string &name) override;
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    // A double click edits the text.
    void mouse_event(float x, float y, int status) override;
    std::string display_name() override { return text; }

    // The settings shared by all text media.
    static wxFont text_font();
    static wxColour text_colour();
    static wxColour background_colour();
    static void set_text_colour(const wxColour &colour);
    static void set_background_colour(const wxColour &colour);

    void set_text(const std::string &new_text);
    const std::string &get_text() const { return text; }
    // The text dialog, only for the name "New Text" (translated): OK takes
    // the entry, Cancel makes the text "(kro_no_text)". Returns the text.
    std::string edit_text(const std::string &name);
    // Rasterises the text (";" becomes a line break, an empty text a space).
    void render_text();

    // The rendered image: text width x text height RGBA pixels, bottom row
    // first; empty once it is in the display list.
    const std::vector<uint8_t> &rendered_pixels() const { return pixels; }
    int rendered_width() const { return text_width; }
    int rendered_height() const { return text_height; }

    // The translated name that asks for a new text.
    static std::string new_text_name();
    // The size of the shared texture (the render size when the first text
    // medium was made); 0 x 0 before.
    static void shared_size(int &width, int &height);

private:
    void delete_list();

    std::string text;
    int x = 0, y = 0;
    int text_width = 0, text_height = 0;
    std::vector<uint8_t> pixels;
    unsigned display_list = 0;
    // What this medium's list draws, clipped to the shared texture.
    int drawn_x = 0, drawn_y = 0, drawn_width = 0, drawn_height = 0;
};

// The text row of the media kinds.
extern const kro_mediakind kro_cachedtext_kind;
