#pragma once
// The widget set's small bitmaps. The atlas is one picture,
// "./skin/default.bmp" of the resources, uploaded once into a texture of the
// pool; controls draw rectangles of it with draw_sprite. Skin pictures are PNG
// files below "./skin", opened through the media registry by get_picture and
// kept for the whole run. Created by the main canvas with its context
// current; GUI thread only.
#include <functional>
#include <string>

#include <wx/string.h>

#include <GL/glew.h>

class kro_cached_media;

// One skin picture: its current texture (0 until it has one), its size in
// pixels and the extent of the picture in texture coordinates.
struct t_skinmedia {
    unsigned texture = 0;
    double width = 0, height = 0;
    double u_extent = 0, v_extent = 0;
    kro_cached_media *media = nullptr;
};

class skin {
public:
    // Loads the atlas (load_texture).
    skin();
    // The atlas texture belongs to the texture pool; it stops counting as
    // a picture that never changes.
    ~skin();
    skin(const skin &) = delete;
    skin &operator=(const skin &) = delete;

    // Reports "cannot load skin texture" when the picture cannot be read or
    // no texture is given; the skin then draws its sprites untextured.
    void load_texture();

    // The unit square of the current model-view space, just in front of it,
    // textured with the atlas rectangle (x0, y0)-(x1, y1) in atlas pixels
    // (rows counted from the bottom).
    void draw_sprite(int x0, int x1, int y0, int y1);
    void draw_sprite_0_15_351_381() { draw_sprite(0, 15, 351, 381); }  // zoom and pan control
    void draw_sprite_0_240_437_452() { draw_sprite(0, 240, 437, 452); }  // clip bar
    void draw_sprite_0_240_452_467() { draw_sprite(0, 240, 452, 467); }  // clip bar
    void draw_sprite_0_15_336_351() { draw_sprite(0, 15, 336, 351); }  // spline icons
    void draw_sprite_0_15_321_336() { draw_sprite(0, 15, 321, 336); }
    void draw_sprite_0_15_306_321() { draw_sprite(0, 15, 306, 321); }

    // The picture "./skin/<part>/<part>....png" (null parts skipped). Never
    // waits: while the picture loads the record has texture 0 (ask again next
    // frame); once it has its size, the first call gives the size and texture
    // 0, later calls the current texture. A picture that cannot be opened or
    // loaded is reported once and gives the zero record from then on.
    static t_skinmedia get_picture(const char *p1, const char *p2 = nullptr, const char *p3 = nullptr,
                                   const char *p4 = nullptr, const char *p5 = nullptr, const char *p6 = nullptr,
                                   const char *p7 = nullptr, const char *p8 = nullptr);
    // The relative path get_picture opens for the parts.
    static wxString picture_path(const char *const parts[8]);
    // Forgets every cached picture (for a registry that is replaced).
    static void forget_pictures();

    GLuint texture = 0;
    float atlas_width = 0;
    bool loaded = false;
};

// A picture file of the skin uploaded whole into a texture that acquire
// gives for its size: the header checked before decoding, converted to 32
// bits, its bottom row at t = 0, linear filtering, clamped to the border.
// The texture, or 0 with why set (a picture over the card's texture size
// is refused too); the size is that of the decoded picture.
struct t_skin_picture {
    unsigned texture = 0;
    int width = 0, height = 0;
    std::string why;
};
t_skin_picture skin_upload_picture(const std::string &path, const std::function<unsigned(int, int)> &acquire);

// The process-wide skin; null before start-up and after teardown.
extern skin *global_skin;
