#pragma once
// The one text renderer of the OpenGL-drawn interface: a bold sans font from
// the skin folder, baked once into glyph atlases at 13, 16 and 20 pixels,
// drawn as one textured quad per character in pixel space at the current
// modelview origin.
//
// Texts that are drawn often move into vertex array objects; the measured
// extents of boxed texts are kept too. Both caches are bounded per size and
// drop the least recently used text, so that a label whose text changes
// every frame (a clock) cannot make them grow without end.
//
// GUI thread only, with the main context current.
#include <array>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <GL/glew.h>
#include <wx/string.h>

#include "core/kro_glstate.h"

// The cached vertex data of one text at one size.
struct vao_text {
    int draw_count = 0;  // immediate draws so far; stops at 100
    GLuint vao = 0;      // 0 until created
    GLuint buffer = 0;   // the vertex buffer the object reads
    int char_count = 0;  // characters whose quads the object holds
};

// The pixel extent of a text as the interface font measures it.
struct text_extent {
    int width = 0, height = 0;
};

class text_renderer {
public:
    // Bakes the skin font ("./skin/font/verdanab.ttf" of the resources).
    text_renderer();
    // Bakes the given font file instead.
    explicit text_renderer(const std::string &font_file);
    ~text_renderer();
    text_renderer(const text_renderer &) = delete;
    text_renderer &operator=(const text_renderer &) = delete;

    // Bakes and uploads one size; reports a missing font file.
    void bake_font(int size);

    // Draws the text as it stands ("%" is not a format here).
    void draw_text(const wxString &text, int size);
    // Draws the text aligned in a box given in pixels: 0 left, 1 centred,
    // 2 right (anything else left).
    void draw_text_in_box(const wxString &text, int size, float x1, float y1, float x2, float y2, int alignment);
    // printf-style text (UTF-8), baseline x_offset pixels right of and
    // y_offset pixels above the modelview origin.
    void draw_formatted(int size, float x_offset, float y_offset, const char *format, ...)
        __attribute__((format(printf, 5, 6)));
    // Deletes every cached vertex array object.
    void clear_vertex_cache();

    bool font_ready() const { return ready; }
    GLuint atlas_texture(int size) const;

    // Texts cached per size: at most this many in each cache.
    static constexpr size_t cache_limit = 512;
    // After this many immediate draws a text gets its vertex array object.
    static constexpr int vao_after_draws = 100;
    size_t vertex_cache_size(int size) const;
    size_t extent_cache_size(int size) const;
    // The cache entry of a formatted text, or null.
    const vao_text *cached_text(int size, const std::string &text) const;

    // Measures a text in pixels with the interface font at a point size.
    // The default asks the main window's font; without a window the baked
    // glyph advances stand in.
    using measurer = std::function<text_extent(const wxString &text, int size)>;
    void set_measurer(measurer m) { measure = std::move(m); }
    // The width of a text in pixels from the baked glyph advances.
    float baked_width(const std::string &utf8, int size) const;

private:
    struct baked_size;
    // A least-recently-used table of texts: the list holds the order (most
    // recent first), the map finds a text's node.
    template <class V>
    struct lru_table {
        std::list<std::pair<std::string, V>> order;
        std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> index;
    };

    void draw_utf8(int size, float x_offset, float y_offset, const std::string &text);
    // Queues the text into the open draw batch at pixel position (x, y, z) of
    // the viewport; false when the batch cannot take it.
    bool queue_text(const baked_size &baked, const gl_box &viewport, double x, double y, double z,
                    const std::string &text);
    vao_text &vao_entry(int size, const std::string &text);
    text_extent extent_of(const wxString &text, int size);
    static void release(vao_text &entry);

    std::string font_file;
    std::vector<unsigned char> font_data;
    bool ready = false;
    std::map<int, std::unique_ptr<baked_size>> sizes;
    std::map<int, lru_table<vao_text>> text_vaos;
    std::map<int, lru_table<text_extent>> text_extents;
    measurer measure;
};

// The renderer of this run; made by the canvas's "init gl" step.
extern text_renderer *text_renderer_instance;

// Doubles every "%".
wxString escape_percent(const wxString &text);
// The current viewport's width and height in UI units.
std::array<double, 2> gl_viewport_ui_size();
