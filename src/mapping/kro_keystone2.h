#pragma once
// The projection-mapping editor behind the "Keystone 2" tab: it keeps the
// ordered list of warp elements (list order is drawing order, the last on
// top), runs the output pass every frame and keeps the set-up in keystone
// files. One instance, embedded in the show editor; GUI thread only, with
// the main GL context current.
//
// The output pass draws every element into a rectangle texture of the
// render size (through multisampled buffers when "keystone_multisampling_size"
// of "/performance/" is at least 1), then through the output mask into the
// output stage's target, pixel for pixel.
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "core/kro_framebuffer.h"
#include "core/kro_glslproxy.h"
#include "grabbers/kro_keystone2grabbercontrol_dmx.h"
#include "grabbers/kro_keystone2grabbercontrol_pixelserver.h"
#include "grabbers/kro_keystone2grabbercontrol_ip.h"
#include "mapping/kro_animationcontroller.h"
#include "mapping/kro_bitmask.h"
#include "mapping/kro_elementbatch.h"
#include "mapping/kro_keystone2element.h"
#include "mapping/kro_keystone2elementcontrol.h"
#include "mapping/kro_keystone2pivotcontrol.h"
#include "mapping/kro_navigator.h"
#include "mapping/kro_notebookpanel.h"
#include "show/kro_iolistener.h"
#include "show/kro_keystone_editor.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_draggeablearea.h"
#include "widgets/kro_editabletextbutton.h"
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_slider_ext.h"
#include "widgets/kro_textbutton.h"

class kro_keystone2 : public kro_draggeablearea,
                      public kro_filesaveable,
                      public kro_iolistener,
                      public kro_keystone_editor {
public:
    kro_keystone2();
    ~kro_keystone2() override;

    int get_type_code() override { return 30; }
    // Each element's per-frame work before the output pass, in list order.
    void update() override;
    // The canvas with the output area and its elements, the navigator strip
    // and the side panel.
    void paint() override;
    // The grey output area (the unit square) with its light outline.
    void draw_output_frame();
    // The canvas transform for the render aspect and the editor window's
    // aspect: the output area becomes the unit square, zoomed and panned by
    // the navigator.
    void apply_canvas_transform(double aspect, double window_aspect);
    // A released rubber band selects the control points or the elements
    // inside it and opens their inspector page.
    void handle_mouse(t_widget_mouse_event &event) override;
    // The side panel's page switches and the page controls' commands.
    void command(float code, float value, float value2, float origin) override;
    // Always 1: the editor acts on key releases of the arrow keys.
    bool on_io_event(int keyA, int keyB, float value, int type, int source) override;

    // --- the element list
    // "Keystone", "Softedge" or a grabber kind's item (translated): appends
    // a new element of that kind, drawn on top. Grabber items without a
    // kind in this build are reported, not made.
    void add_element(const wxString &kind_label);
    void clear_elements();
    void remove_element(const kro_wptr<kro_widget> &element) override;
    // Copies the one selected element through its record, on top of it.
    void duplicate_selected() override;
    // 0: the selection to the end (on top), 3: to the beginning, 1: one place
    // later, 2: one place earlier.
    void reorder_selected(int move_kind) override;
    kro_wptr<kro_keystone2element> find_element_by_kind(const wxString &kind, int index);
    kro_wptr<kro_keystone2element> find_element_by_name(const wxString &name);
    // The kind name of an element type: "element", "bitmask", "softedge",
    // "grabber_pixelserver", "grabber_dmx", "grabber_ip" or "unknown".
    static const char *kind_name(int type);
    // The layout the "Keystone" page's beamer count, soft-edge switch and
    // overlap slider ask for.
    void build_beamer_layout();
    // Replaces the list by a row of beamers side by side, each showing its
    // share; with soft edges a pair of ramps over every seam, overlapping
    // by the fraction overlap (0 .. 0.2) of a share.
    void build_beamer_layout(int beamers, bool softedges, double overlap);

    // --- the output pass
    void render_output(unsigned output_texture) override;
    // Whether render_output would give its input back pixel for pixel (one
    // element showing the output unchanged, no dome, the mask white at
    // home): the output stage then uses its input as the output.
    bool leaves_picture_unchanged() override;
    // The input rectangle texture times the mask, into the bound target.
    void bitmask_pass(unsigned input_texture);
    // element_texture through the dome calibration maps, into the bound target.
    void render_dome_warp();

    // --- the keystone file
    bool save_file(const wxFileName &file) override;
    bool load_file(const wxFileName &file) override;
    bool write_file(const wxString &path);
    // Control points of a keystone file lie within +-file_position_limit
    // outputs; beyond, they load clamped (reported once per file).
    static constexpr double file_position_limit = 16;
    // The most elements a keystone file may hold. A file of more is refused
    // and changes nothing.
    static constexpr int max_elements = 20000;
    // The most elements the canvas and the output pass draw at the full
    // frame rate on the software renderer (bench/: at most twice the cost of
    // 100). A file of more loads and says so.
    static constexpr int full_rate_elements = 2000;
    // The reader's limits for a keystone file: the most elements a file may
    // hold, as the editor saves them (about 3.5 KB and 135 markup items
    // each), are inside them.
    static constexpr size_t file_max_bytes = size_t(128) << 20;
    static constexpr size_t file_max_nodes = 4000000;
    // Reads the file and replaces the elements, mask and controller with
    // its own at once; a bad file changes nothing.
    bool read_file(const wxString &path);
    // The same in steps, as load_file does: the file is read and checked on
    // a worker thread, then its elements are made aside, a slice of about
    // load_slice per frame (update), and put in place of the editor's only
    // once all were made. Until then the editor and the output show the
    // previous elements; a bad file changes nothing. A load started while
    // another is under way replaces it. A peer's load is made inside a peer
    // scope. load_file loads the operator's open-dialog choice at once (it
    // may ask for files the elements miss).
    void begin_loading(const wxString &path);
    bool loading() const { return pending != nullptr; }
    // How far the load under way is, 0 .. 1.
    double loading_fraction() const;
    // One slice of the load under way, about budget long; true when the
    // load ended in it (loaded or refused).
    bool step_loading(std::chrono::microseconds budget);
    // Runs the load under way to its end; whether the last load succeeded.
    bool finish_loading() override;
    static constexpr std::chrono::microseconds load_slice{4000};

    // --- what the show editor asks
    kro_widget &widget() override { return *this; }
    kro_filesaveable &file() override { return *this; }
    kro_iolistener &listener() override { return *this; }
    kro_wptr<kro_widget> element_by_kind(const wxString &kind, int index) override
    {
        return find_element_by_kind(kind, index);
    }
    // The inspectors on the side panel's fourth page; the page shows once
    // its tab is chosen (at once when it is already active).
    void show_element_panel() override;
    void show_pivot_panel() override;
    // The "Pixel Server" page with the selected elements.
    void show_pixelserver_grabber_panel() override;
    // The network grabber page with the selected elements.
    void show_network_grabber_panel() override;
    // The DMX page with the selected elements.
    void show_dmx_grabber_panel() override;

    // --- the side panel's pages
    void paint_keystone_page();
    void paint_bitmap_page();
    void paint_io_page();
    void paint_element_page();
    void paint_pivot_page();
    void paint_network_page();
    void paint_pixelserver_page();
    void paint_dmx_page();

    // Command codes of the page controls.
    enum : int {
        code_page_switch = 0,
        code_build = 1,
        code_create_element = 2,
        code_pen_weight = 6,
        code_pen_size = 7,
        code_sharpness = 8,
        code_brightness = 9,
        code_preview_opacity = 10,
        code_import_mask = 11,
        code_export_mask = 12,
        code_clear_mask = 13,
        code_comment = 14,
        code_tool = 15,
    };
    // The fourth page of the side panel, the inspector's.
    static constexpr int inspector_page = 3;

    kro_notebookpanel<kro_keystone2> notebook;
    kro_keystone2pivotcontrol pivot_control;
    kro_keystone2elementcontrol element_control;
    kro_keystone2grabbercontrol_dmx dmx_control;
    kro_keystone2grabbercontrol_pixelserver pixelserver_control;
    kro_keystone2grabbercontrol_ip ip_control;

    // The "Keystone" page.
    wxArrayString element_kinds;
    kro_choice2 element_kind_choice;
    kro_textbutton create_element_button;
    kro_textbutton panorama_button;
    kro_intcontrol beamer_count;
    kro_textbutton softedge_label;
    kro_choice softedge_switch;
    kro_slider_ext overlap_slider;
    kro_textbutton build_button;
    // The "Bitmap" page.
    wxArrayString tools;
    kro_choice2 tool_choice;
    kro_intcontrol pen_size_control;
    kro_intcontrol pen_weight_control;
    kro_intcontrol sharpness_control;
    kro_intcontrol brightness_control;
    kro_editabletextbutton comment_field;
    kro_textbutton import_button;
    kro_textbutton export_button;
    kro_textbutton clear_mask_button;
    // Built, not placed on a page; its command still acts.
    kro_textbutton preview_opacity_label;
    kro_slider preview_opacity_slider;

    kro_navigator navigator;

    // Made at the first pass, so that the list runs without GL.
    std::unique_ptr<FramebufferObject> output_fbo;
    unsigned element_texture = 0;
    int samples = 0;
    unsigned ms_framebuffer = 0;
    unsigned ms_color_buffer = 0;
    unsigned ms_depth_buffer = 0;
    std::vector<kro_wptr<kro_keystone2element>> elements;
    std::vector<kro_wptr<kro_keystone2element>> selected_elements;
    // The plain elements' surfaces on the canvas and in the output pass,
    // kept between frames.
    kro_elementbatch surfaces{1};
    kro_elementbatch output_surfaces{0};
    // The overlap new elements get (the layout page's slider joins later).
    double overlap_value = 0.1;
    // The output mask; the output is the warped picture times the mask.
    kro_bitmask bitmask;
    bool bitmask_mode = false;
    kro_glslproxy mask_program;
    kro_glslproxy dome_program;
    // The size element_texture was last allocated for.
    int target_width = 0, target_height = 0;
    // The dome warp's target, made at its first pass and following the
    // render size.
    unsigned dome_target_texture = 0;
    int dome_width = 0, dome_height = 0;
    // The modifier keys of a key event; tests replace the window system's.
    std::function<void(bool &shift, bool &control)> modifier_keys;

private:
    void prepare_render_targets();
    void release_multisample_buffers();
    kro_keystone2element *make_default_element();
    void append(kro_keystone2element *element);
    void draw_element_texture_straight(unsigned texture);
    // The page's title and member on the inspector page.
    void set_inspector_page(const char *title, void (kro_keystone2::*member)());
    // The black canvas under everything, the editor's picking record.
    void paint_background();
    // Each element's preview and construction; one that throws is reported
    // once and the others draw.
    void draw_elements();
    // The canvas's view and selection when its handles were last looked
    // at, and the handles then drawn (list index, depth).
    struct t_handle_view {
        double modelview[16] = {};
        double projection[16] = {};
        float viewport[4] = {};
        float clip[4] = {};
        size_t selection = 0;
        size_t selected = 0;
        struct t_shown {
            size_t index;
            double z;
        };
        std::vector<t_shown> shown;
        bool same_as(const t_handle_view &other) const;
    };
    t_handle_view handles_seen;
    // One element as it draws itself, its source bound, a failure reported once.
    void draw_unbatched_element(kro_keystone2element &e);
    // Elements whose drawing failed, by widget id: each is reported once.
    std::set<int32_t> failed_elements;
    // Set once the mask program failed to build: it is not built again
    // every frame, and the picture passes unmasked.
    bool mask_program_failed = false;

    // Grabber records of kinds this build does not have, kept as read and
    // written back: each after the elements that preceded it.
    struct t_kept_record {
        size_t after_elements;
        std::unique_ptr<TiXmlElement> record;
    };
    std::vector<t_kept_record> kept_records;
    struct t_loading;
    std::unique_ptr<t_loading> pending;
    // Loads replaced while their worker still read: let go once it is done.
    std::vector<std::unique_ptr<t_loading>> retired;
    bool last_load_succeeded = true;
    double file_position_limit_for(bool old_format) const;
    // Makes the job's records into elements aside until the time is up
    // (at least one); true when none is left.
    bool make_records(t_loading &job, std::chrono::steady_clock::time_point until);
    // The job's elements, grabbers, mask and controller in place of the
    // editor's; its reports.
    void put_in_place(t_loading &job);
    // A slice of the job; false when it failed (reported; nothing changed).
    bool advance(t_loading &job, std::chrono::steady_clock::time_point until);

public:
    // The "IO" page: two poses of control points blended along a curve.
    // Declared after the mask, so it goes before the mask's element, one of
    // whose points may be a member.
    kro_animationcontroller animation_controller;
};
