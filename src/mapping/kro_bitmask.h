#pragma once
// The painted output mask of the keystone editor: a grey picture at the
// render size that the output pass multiplies with the finished picture,
// after warping it onto the output through a keystone element of its own
// (the mask element, type 4). Black blanks the projection, white leaves it.
//
// Storage is 4 bytes a pixel in B, G, R, A order, rows from the bottom up
// without gaps (the layout of a GL_BGRA upload and of a 32-bit FreeImage
// bitmap), mirrored in a rectangle texture of width x height texels.
// Storage exists exactly when width and height are both non-zero.
//
// GUI thread only, with the main canvas's GL context current.
#include <cstdint>
#include <deque>
#include <vector>

#include <wx/filename.h>
#include <wx/gdicmn.h>

#include "core/kro_glslproxy.h"
#include "core/kro_rect.h"
#include "mapping/kro_keystone2element.h"
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_undoable.h"
#include "widgets/kro_widget.h"

class TiXmlElement;
class TiXmlNode;

class kro_bitmask : public kro_widget,
                    public kro_filesaveable,
                    public kro_undoable<char *>,
                    public kro_glslproxy {
public:
    // Limits of a stored mask: each side, and the bytes of the whole.
    static constexpr int max_side = 16384;
    static constexpr uint64_t max_bytes = 256ull * 1024 * 1024;

    // The painting tools (tool).
    enum : int { tool_brush = 0, tool_crosshair = 1, tool_comment = 2, tool_polygon = 3 };

    kro_bitmask();
    ~kro_bitmask() override;

    int get_type_code() override { return 37; }

    // --- painting
    // The editor's view of the mask in its output area (the widget's box):
    // picks the mask point under the mouse through the mask element, then
    // draws the output picture, the mask through its element with its
    // construction, and an open polygon. Throws "Null pointer" without a
    // mask element.
    void render();
    void paint() override { render(); }
    // Tracks the cursor; a drag stamps, a release stamps as a history step
    // or adds a polygon corner (closing it near the first), a double click
    // abandons the polygon.
    void handle_mouse(t_widget_mouse_event &event) override;
    // The brush or crosshair at mask_position; nothing off the mask.
    void stamp();
    // Whether cursor lies within 40 window pixels of the first corner.
    bool is_near_polygon_start();
    void clear_polygon();
    // One drawing step over an offscreen copy of the mask (in the mask's unit
    // square), read back into the mask as a history step.
    void apply_offscreen(void (kro_bitmask::*step)());
    // Offscreen steps: the polygon in the brightness grey, and the comment
    // setting in black at mask_position.
    void fill_polygon();
    void draw_comment();
    // The brush circle at cursor, while the keystone tab is shown.
    void draw_brush_outline(int pen_size_pixels);
    // The mask point a picked pixel names: red and green give x, blue and
    // alpha give y, each as a fraction of the mask; black is off the mask.
    static wxRealPoint decode_pick(const unsigned char rgba[4]);

    void set_pen_size(int v) { pen_size = v; }
    void set_pen_weight(int v) { pen_weight = v; }
    void set_sharpness(int v) { sharpness = v; }
    // v is the control value 1 .. 100; brightness becomes 0 .. 255.
    void set_brightness(int v);
    void set_preview_opacity(float v) { preview_opacity = v; }

    // Every size change clears the mask, recreates the texture and replaces
    // the mask element. A zero side leaves the mask without storage.
    void set_size(int new_width, int new_height);
    // The output render size, then a history step.
    void reset_to_render_size();
    // All white, a fresh texture and a fresh mask element (so the mask's warp
    // is reset too); a history step first when there was an element.
    void clear();
    // The rectangle (x, y, w, h) of the mask from data, which points at the
    // rectangle's first pixel inside pixels (rows are width pixels apart).
    virtual void upload_region(float x, float y, float w, float h, const unsigned char *data);
    void upload_all();
    // True while multiplying by the mask changes no pixel: every byte of the
    // uploaded mask is 255 and its element lies where clear put it (covering
    // the whole output). The output pass then skips the multiply.
    bool leaves_picture_unchanged();

    // "Bitmask" with attributes width, height and data (base64 of the
    // LZF-packed storage) and the mask element's "Keystone2Element".
    // Throws "Null pointer" without a mask element and "cannot pack
    // keystone2 bitmask" when packing fails; nothing is appended then.
    void save_xml(TiXmlNode *parent_node) override;
    // Reads the first "Bitmask" child of node. A record whose size is out of
    // bounds or whose data does not unpack to exactly width x height x 4
    // bytes is reported and changes nothing.
    void load_xml(TiXmlElement *node, intptr_t context) override;

    // Export: the format follows the file's extension; false when FreeImage
    // does not know it or the picture cannot be written.
    bool save_file(const wxFileName &file) override;
    // Import, stretched to the current size; an unreadable picture is
    // reported and the mask stays.
    bool load_file(const wxFileName &file) override;

    void undo_step() override { step_back(); }
    void redo_step() override { step_forward(); }
    // A history step of the current mask.
    void record_step();

    // Snapshots carry the size they were taken at; one of another size than
    // the current mask is not restored.
    char *capture() override;
    void restore(char *snapshot) override;
    void release(char *snapshot) override;
    using kro_glslproxy::release;

    int tool = 0;
    int width = 0;
    int height = 0;
    unsigned texture = 0;
    std::vector<unsigned char> pixels;
    int byte_length = 0;
    float preview_opacity = 1.0f;
    int pen_weight = 0;
    int pen_size = 0;
    int sharpness = 0;
    int brightness = 0;
    kro_wptr<kro_keystone2element> element;
    wxRealPoint cursor{0, 0};
    wxRealPoint mask_position{0, 0};
    std::vector<wxRealPoint> polygon_mask_points;
    std::vector<wxRealPoint> polygon_view_points;

private:
    void delete_element();
    void release_history();
    // The mask element's placement and control points as numbers.
    std::vector<double> element_geometry() const;

    // Whether the uploaded mask is all 255; found again after an upload.
    bool white = false;
    bool white_known = false;
    std::vector<double> home_geometry;  // of the element clear made

    // The picked pixel travels through a pixel buffer and is decoded once its
    // fence has passed, a frame later: the frame never waits for the GPU.
    void collect_pick();
    void request_pick(const t_pixel &mouse);
    bool pick_program_failed = false;
    unsigned pick_buffer = 0;
    void *pick_fence = nullptr;  // GLsync
    bool pick_alpha = true;      // the picked framebuffer has alpha bits
    t_pixel pick_pixel{-1, -1};  // where the read on its way was taken
    // The window pixel mask_position was picked at; (-1, -1) while unknown.
    t_pixel mask_pixel{-1, -1};

    // A polygon release whose pixel was not picked yet (the mouse came there
    // within the frame): its corner is added once the pick of that pixel has
    // arrived, in the order of the releases.
    struct t_pending_release {
        t_pixel at;
        wxRealPoint cursor;
    };
    std::deque<t_pending_release> pending_releases;
    void polygon_release(const wxRealPoint &at_cursor);
    bool is_near_polygon_start(const wxRealPoint &at_cursor);
};
