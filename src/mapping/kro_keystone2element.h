#pragma once
// A warp element: one surface of the projection mapping, a Bezier patch over
// an n x n lattice of control points (2 <= n <= 8) that carries the output, a
// track, a layer or a helper picture onto a bent quadrilateral. The element
// is itself a draggable handle: its transX, transY place it in the output
// (0..1 across the render output) and its points are relative to it.
// GUI thread only; drawing with the compatibility context current.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "core/kro_framebuffer.h"
#include "mapping/kro_keystone2pivot.h"
#include "mapping/kro_meshscene.h"
#include "mapping/kro_selectablepivot.h"
#include "mapping/kro_splinecontrol.h"
#include "widgets/kro_editabletextbutton.h"
#include "widgets/kro_textbutton.h"

class kro_keystone2element : public kro_selectablepivot<kro_keystone2element> {
public:
    // Element types.
    enum : int {
        type_plain = 0,
        type_overlap_last = 1,
        type_overlap_first = 2,
        type_overlap_both = 3,
        type_bitmask = 4,
        type_softedge = 5,
        type_softedge_reversed = 6,
        type_grabber = 7,
    };
    static constexpr int max_pivots_per_side = 8;
    // Command code of the delete button.
    static constexpr int code_delete = 10000;
    static constexpr int max_precision = 128;
    // Edge of the element's handle on the canvas in pixels (its delete
    // button is half as wide).
    static constexpr int handle_pixels = 20;
    // Command code of the soft-edge curve.
    static constexpr int code_curve = 10001;
    // Edge of the square soft-edge ramp in pixels.
    static constexpr int ramp_size = 256;

    kro_keystone2element(float pos_x0, float pos_y0, float pos_x1, float pos_y1, float tex_u0, float tex_v0,
                         float tex_u1, float tex_v1, int inumpivots, int iprecision, int type, float edge_overlap);
    ~kro_keystone2element() override;

    int get_type_code() override { return 33; }

    // The lattice for the current inumpivots; existing points are resampled
    // so the surface keeps its shape. Resets rotation and scale.
    void rebuild_grid();
    // Scales the points about the element position to iscale percent.
    void apply_scale();
    // Rotates the points about the element position to frotation (units of
    // 10 degrees), round in output pixels.
    void apply_rotation();
    // Loads the vertex, texture and colour maps and the evaluation grid;
    // mode 0 for the output, 1 for the construction preview.
    void build_surface_maps(int mode);
    // The lattice as build_surface_maps loads it: n x n points (x, y, z),
    // texture coordinates (s, t) and colours (r, g, b, a), in lattice order.
    void lattice_arrays(int mode, float *vertices, float *texcoords, float *colors);
    // Whether that lattice is one evenly spaced affine quad of one colour.
    bool flat_lattice(const float *vertices, const float *texcoords, const float *colors) const;
    // The surface the loaded maps evaluate to, as triangles of (x, y, z, s,
    // t, r, g, b, a) appended to out: moved to the element position and z
    // up, the same mesh eval_surface draws (one quad when flat).
    void append_surface_triangles(const float *vertices, const float *texcoords, const float *colors, double z,
                                  std::vector<float> &out) const;
    // Evaluates the loaded maps as a filled mesh.
    void eval_surface();
    // The surface at the element position, into the current target, with
    // the texture the caller has bound.
    virtual void draw_surface();
    // Whether draw_surface over the output gives the output back pixel for
    // pixel: a plain element of this class showing the output, its lattice
    // one flat quad of white from corner to corner of the output, with the
    // picture's corners at the same corners.
    bool shows_output_unchanged() const;
    // Whether every pixel draw_surface writes has alpha 1 (a plain element
    // of this class, no soft edge, every pivot's colour opaque): blending it
    // over what lies below gives the same bytes as writing it.
    bool draws_opaque() const;
    // Binds what the surface shows on GL_TEXTURE_2D: the helper picture,
    // a track, one of its layers or the output picture; soft edges their
    // ramp, the bitmask nothing. False when the surface is to draw nothing:
    // its track is missing (reported once, until the track is there again).
    virtual bool bind_source_texture();
    // The construction in the editor canvas after bind_source_texture: the
    // preview, and while shown the lattice, the white border, the control
    // points and the curve; then the handle and the delete button.
    virtual void draw();
    void paint() override { draw(); }
    // The element's own handle and its delete button.
    void draw_pivots();
    // The name label, fading: each draw lowers label_alpha by 0.02.
    virtual void draw_label();
    // Per-frame work before drawing: the mesh pass of a mesh element.
    virtual void before_draw_and_render();
    // Grabbers copy their last read-back picture; a plain element has none.
    virtual void copy_pixels(unsigned char *) {}
    virtual void grab_size(int &w, int &h)
    {
        w = 0;
        h = 0;
    }
    // Texture coordinates of files older than the current texture extent.
    void convert_old_texcoords();
    // Control-point positions of files that stored them in output pixels,
    // into output units of the current render size.
    void convert_old_positions();
    virtual void texcoord_extent(float &sx, float &sy)
    {
        sx = 1.0f;
        sy = 1.0f;
    }

    kro_keystone2pivot *pivot_at(int column, int row) const;
    bool is_softedge() const { return type == type_softedge || type == type_softedge_reversed; }
    // Recomputes the black ramp of a soft edge, its alpha following the
    // curve; it reaches its texture at the next softedge_texture.
    void update_softedge_texture();
    // The ramp texture (256 x 256, every row alike), taken from the shared
    // pool and filled on first use; 0 for elements without a ramp.
    unsigned softedge_texture();

    // "Keystone2Element" with its "Pivot", one "Keystone2Pivot" per point in
    // lattice order.
    virtual void save(TiXmlNode *parent_node);
    // Reads into this element; an error ends the reading of this element
    // and is reported, what was read before it stays.
    virtual void load(TiXmlElement *node, intptr_t context);
    void save_xml(TiXmlNode *parent_node) override { save(parent_node); }
    void load_xml(TiXmlElement *node, intptr_t context) override { load(node, context); }

    // A press selects the element (Shift adds), a double click toggles the
    // construction; dragging moves the element only while it is shown.
    virtual void on_mouse(t_widget_mouse_event &event);
    void handle_mouse(t_widget_mouse_event &event) override { on_mouse(event); }
    void command(float code, float value, float value2, float origin) override;
    // Moves the selected control points one step along the lattice for the
    // arrow key codes 314 (left), 315 (up), 316 (right), 317 (down).
    void select_neighbour_pivots(int key_code);
    // "pivot", "col", c, "row", r (1-based) from the front of tokens.
    kro_wptr<kro_keystone2pivot> find_pivot(const std::vector<wxString> &tokens) const;
    void append_pivots(std::vector<kro_wptr<kro_keystone2pivot>> &out) const;

    // Every write of a point or of a parameter the surface is made of is
    // reported here (the points report theirs): the process-wide count goes
    // up and the element keeps its new value, so that a drawing that kept
    // the surface knows with one look whether anything changed, and with one
    // more which element did. Made and deleted elements count too; no two
    // elements ever hold the same value.
    void mark_changed() { changes = ++change_epoch; }
    unsigned long change_count() const { return changes; }
    static unsigned long changes_anywhere() { return change_epoch; }
    void moved() override { mark_changed(); }

    wxString helper_texture;
    wxString helper_texture_size;
    int video_track_number = 0;
    bool missing_track_reported = false;
    int video_layer_number = 0;
    float pos_x0, pos_y0, pos_x1, pos_y1;
    float tex_u0, tex_v0, tex_u1, tex_v1;
    int type;
    int iprecision;
    int inumpivots;
    int iscale = 100;
    float edge_overlap;
    float fopacity = 0.2f;
    double frotation = 0;
    bool bshowconstruction = false;
    bool deletable = true;
    // The lattice, owned; index = column * n + row.
    std::vector<kro_wptr<kro_keystone2pivot>> pivots;
    kro_deletebutton delete_button;
    // The soft-edge curve, owned; soft edges only.
    kro_wptr<kro_splinecontrol> curve;
    double label_alpha = 0;
    kro_editabletextbutton name_button;
    unsigned own_texture = 0;
    int applied_scale = 100;
    double applied_rotation = 0;
    // --- mesh keystone: the output projected onto a 3DS stage model from a
    // projector, as a viewer sees it, rendered into mesh_texture each frame.
    bool mesh_loaded = false;
    wxString mesh_file;
    wxString mesh_current_viewer;
    wxString mesh_current_projector;
    double projector_fov = 60;
    double viewer_fov = 60;
    // The projectors and viewers of the loaded scene, lower case, file order.
    wxArrayString mesh_projector_names, mesh_viewer_names;
    std::unique_ptr<kro_meshscene> mesh_scene;
    // Edge of the square mesh picture, a power of two.
    int mesh_fbo_edge = 1;
    // From the shared pool, made by the first pass after a load; back to the
    // pool on the next load and with the element.
    unsigned mesh_texture = 0;
    std::unique_ptr<Renderbuffer> mesh_depth_buffer;
    std::unique_ptr<FramebufferObject> mesh_framebuffer;

    static constexpr int min_mesh_edge = 64;
    static constexpr int max_mesh_edge = 8192;

    // Loads a scene (an operator's choice or a stored element's file); a
    // failure is reported and changes nothing.
    bool load_3ds(const wxString &path);
    // The mesh pass into mesh_texture; nothing without a scene.
    void render_mesh();
    // Draws the node's sub-nodes, then the node's own mesh.
    void draw_mesh_node(const kro_meshnode &node, bool use_mesh_matrix);
    // Centre of the named mesh's points, (0, 0, 0) when there is no such mesh.
    std::array<float, 3> mesh_centre(const wxString &name) const;

    // A relative "mesh_file" of a keystone file being read is taken from the
    // file's folder; this scope names the folder for its lifetime.
    class mesh_folder_scope {
    public:
        explicit mesh_folder_scope(const wxString &keystone_file);
        ~mesh_folder_scope();
        mesh_folder_scope(const mesh_folder_scope &) = delete;
        mesh_folder_scope &operator=(const mesh_folder_scope &) = delete;

    private:
        wxString previous;
    };

private:
    // The loaded maps when the lattice is an evenly spaced affine one in
    // place, texture and colour: the surface is then one parallelogram with
    // an affinely mapped picture, drawn as one quad.
    struct t_flat_surface {
        bool flat = false;
        float vertices[4 * 3] = {};
        float texcoords[4 * 2] = {};
        t_rgba colour;
    };
    t_flat_surface flat_surface;

    void delete_pivots();
    void make_curve();

    // What an import found, swapped into the element only when it succeeded.
    struct t_mesh_import {
        std::unique_ptr<kro_meshscene> scene;
        wxArrayString projectors, viewers;
        std::vector<kro_meshnode> targets;  // top-level nodes named "target"
        std::vector<float> vertices;        // normal, position per corner
        std::vector<std::pair<int, int>> ranges;  // per mesh: first corner, corners
        std::vector<std::array<float, 16>> inverses;
        std::vector<bool> invertible;
        std::map<std::string, std::array<float, 3>> centres;
    };
    // The import proper; throws its failure text.
    t_mesh_import import_3ds_scene(const wxString &path) const;
    void release_mesh_gl();
    // The mesh fields of a stored element; its file is loaded when found.
    void read_mesh_record(const TiXmlElement &node);
    // The stored mesh path as a file to load, or empty (reported).
    wxString locate_mesh_file(const wxString &stored) const;
    bool prepare_mesh_gl();
    void draw_mesh_range(long mesh, bool use_mesh_matrix);

    std::vector<kro_meshnode> mesh_targets;
    std::vector<float> mesh_vertices;  // until the first pass uploads them
    std::vector<std::pair<int, int>> mesh_ranges;
    std::vector<std::array<float, 16>> mesh_inverses;
    std::vector<bool> mesh_invertible;
    std::map<std::string, std::array<float, 3>> mesh_centres;
    unsigned mesh_vertex_buffer = 0;
    bool mesh_uploaded = false;

    std::vector<unsigned char> ramp_alpha;
    bool ramp_uploaded = false;
    unsigned long changes = 0;
    inline static unsigned long change_epoch = 0;
};
