/*
 * Runs the keystone editor: it keeps the list of elements, paints them on a canvas above a tabbed
 * side panel, and renders them into the output. Panel widgets report through command(), while
 * mouse and key events change the selection or move it. Both paint() and render_output() draw runs
 * of plain elements from a batch, with the others drawn singly between them at their depths; the
 * output then passes the dome warp and the mask when these are in use. A file is read on a worker
 * thread, its elements are made in slices by update(), and only a fully made set replaces the old
 * one.
 */
#include "mapping/kro_keystone2.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <unistd.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_peeraccess.h"
#include "core/kro_rect.h"
#include "core/kro_xmlreader.h"
#include "effects/kro_render.h"
#include "grabbers/kro_grabberkinds.h"
#include "grabbers/kro_keystone2grabber.h"
#include "mapping/kro_domewarp.h"
#include "mapping/kro_elementbatch.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"

namespace {

// The four codes are consecutive: on_io_event() tells an arrow by the range from key_left to
// key_down.
constexpr int key_left = 314, key_up = 315, key_right = 316, key_down = 317;
// The widest step between elements in the output pass; render_output() takes a smaller one for
// long lists.
constexpr double depth_step = 0.01;

// The input is read at the window position and the mask at the surface's texture coordinates, so
// moving the mask element's points bends the mask and leaves the picture beneath in place. A mask
// value of 0.5 halves the pixel.
const char *const mask_fragment_source =
    "uniform sampler2DRect TSAMP0;\n"
    "uniform sampler2DRect TSAMP1;\n"
    "void main()\n"
    "{\n"
    "    vec4 c0 = texture2DRect(TSAMP0, gl_FragCoord.xy);\n"
    "    vec4 c1 = texture2DRect(TSAMP1, gl_TexCoord[0].xy);\n"
    "    gl_FragColor = c0 * c1;\n"
    "}\n";

// The elements are blended over each other in the output as on the canvas:
// a soft edge's ramp darkens what lies under it, an element's colour alpha
// (its opacity) lets the ones below show through. The picture's own alpha
// plays no part for a warp element: an opaque element gives its picture's
// bytes back unchanged. Whatever was set before comes back.
class output_blending {
public:
    // The present factors and texture environment are read before anything is set, since the
    // destructor writes them back.
    output_blending() : blend(GL_BLEND, true)
    {
        for (int k = 0; k < 4; ++k)
            glGetIntegerv(factor_names[k], &factors[k]);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env_mode);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB, &combine_rgb);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, &combine_alpha);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_SRC0_ALPHA, &source_alpha);
        // Alpha gets its own factors so that covered pixels stay opaque: a source alpha of 0.5
        // over 1 gives 0.5 + 0.5 * 1 = 1, where GL_SRC_ALPHA for both would give 0.75.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    // The enable bit of blending is not handled here: the blend member gives it back when it is
    // destroyed, after this body.
    ~output_blending()
    {
        glBlendFuncSeparate(GLenum(factors[0]), GLenum(factors[1]), GLenum(factors[2]), GLenum(factors[3]));
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, combine_rgb);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, combine_alpha);
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, source_alpha);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env_mode);
    }
    output_blending(const output_blending &) = delete;
    output_blending &operator=(const output_blending &) = delete;
    // A soft edge takes its alpha from its ramp, every other element from
    // its colour alone. An opaque element is written, not blended: the
    // bytes are the same, and a full-screen pass is spared reading the
    // target back.
    void for_element(bool alpha_from_texture, bool opaque)
    {
        gl_set_capability(GL_BLEND, !opaque);
        if (alpha_from_texture) {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            return;
        }
        // The colour is still picture times element colour, but alpha is replaced by the primary
        // colour's. The mode stays set after the call, so for_element() is needed before each draw
        // whose kind may differ from the last.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PRIMARY_COLOR);
    }

private:
    static constexpr GLenum factor_names[4] = {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA,
                                               GL_BLEND_DST_ALPHA};
    gl_capability_guard blend;
    GLint factors[4] = {};
    GLint env_mode = GL_MODULATE, combine_rgb = GL_MODULATE, combine_alpha = GL_MODULATE, source_alpha = GL_TEXTURE;
};

// Never below 1, because aspects, arrow steps and texture sizes are worked out from these two.
int render_size_w() { return std::max(1, render_width); }
int render_size_h() { return std::max(1, render_height); }

}  // namespace

namespace {

// Positions read meanwhile lie within the limit; the one before comes back.
struct position_limit_scope {
    // The member before is initialised ahead of this body, so it holds the old limit although it
    // is declared further down.
    explicit position_limit_scope(double limit) { kro_pivot::position_limit = limit; }
    ~position_limit_scope() { kro_pivot::position_limit = before; }
    position_limit_scope(const position_limit_scope &) = delete;
    position_limit_scope &operator=(const position_limit_scope &) = delete;
    const double before = kro_pivot::position_limit;
};

}  // namespace

// A load: the file read and checked (on a worker, or on the caller's thread
// for read_file), then its records made into elements aside, a slice at a
// time, and at last put in place of the editor's.
struct kro_keystone2::t_loading {
    // Whether a peer asked is noted while the request runs; the later slices are made from
    // update(), where the question could no longer be answered.
    explicit t_loading(const wxString &path) : path(path), from_peer(kro_in_peer_request()) {}
    // The worker writes into this object, and destroying a joinable thread ends the program, so
    // the destructor waits. That can take as long as the reading, which is why begin_loading()
    // sets an unfinished load aside instead of destroying it.
    ~t_loading()
    {
        if (reader.joinable())
            reader.join();
    }
    t_loading(const t_loading &) = delete;
    t_loading &operator=(const t_loading &) = delete;

    // Reads and checks the file: why stays empty when it is a keystone file
    // of at most max_elements elements. Touches nothing but this object.
    void read();
    void check();
    // To the log alone when a peer asked for the load.
    void report(const std::string &text) const;
    std::string name() const { return "Keystone file " + path.utf8_string(); }

    wxString path;
    bool from_peer;
    std::thread reader;
    // Set last by the worker. Until it is true, or the thread has been joined, the other members
    // belong to the worker and must not be read.
    std::atomic<bool> read_done{false};
    TiXmlDocument document;
    std::string why;
    // Points into document, as next does, so both are valid only as long as this object lives.
    TiXmlElement *root = nullptr;
    bool old_format = false;
    bool warned_old = false;
    size_t records = 0;
    // The next record to make, and what was made of those before it.
    TiXmlElement *next = nullptr;
    // Counts plain and kept records, over all slices; loading_fraction() compares it with records.
    size_t made = 0;
    // Owned here until put_in_place() hands them to the editor, so a load that fails while its
    // records are made leaves the shown elements alone.
    std::vector<std::unique_ptr<kro_keystone2element>> staged;
    std::vector<t_kept_record> kept;
    long clamped = 0;
    // Taken once for the whole load, so elements made in different frames are given the same
    // value.
    intptr_t context = show_clock_ms.load();
};

kro_keystone2::kro_keystone2()
    : kro_filesaveable("keystone2", "*.krokeystone2", wxGetTranslation("Please Select a Keystone File"))
{
    // Held as a replaceable function; on_io_event() takes both keys as up when none is set.
    modifier_keys = [](bool &shift, bool &control) {
        shift = ui_shift_down();
        control = ui_control_down();
    };
    notebook.tab_height = 1.0f;
    notebook.tab_width = 3.5f;
    {
        singleton_ref<kro_config> cfg;
        // The wish is cut to what the driver offers and written back: 16 wanted with 8 possible
        // stores 8. With 0 wanted the driver is not asked and multisampling stays off.
        const int wanted = cfg->get_int("/performance/", "keystone_multisampling_size", 0);
        GLint most = 0;
        if (wanted > 0)
            glGetIntegerv(GL_MAX_SAMPLES_EXT, &most);
        samples = std::max(0, std::min(wanted, int(most)));
        cfg->set_int("/performance/", "keystone_multisampling_size", samples);
    }

    const kro_wptr<kro_widget> self(this);
    notebook.set_bbox(0, 0, 20, 7);
    // The order of the pages counts: command() takes page 1 as the mask page and switches mask
    // painting by it.
    notebook.add_page(wxGetTranslation("Keystone"), this, &kro_keystone2::paint_keystone_page);
    notebook.add_page(wxGetTranslation("Bitmap"), this, &kro_keystone2::paint_bitmap_page);
    notebook.add_page(wxGetTranslation("IO"), this, &kro_keystone2::paint_io_page);
    notebook.lock_x = notebook.lock_y = true;
    notebook.active_page = 0;
    notebook.set_command_target(self, code_page_switch);
    pivot_control.side_panel = &notebook;
    dmx_control.side_panel = &notebook;
    ip_control.side_panel = &notebook;

    // These labels are also the keys by which add_element() tells what to make, so both places
    // must translate the same words.
    for (const char *kind : {"Keystone", "Softedge", "DMX Grabber", "Network Grabber", "Pixel Server Grabber"})
        element_kinds.Add(wxGetTranslation(kind));
    element_kind_choice.set_items(&element_kinds);
    element_kind_choice.set_visible_rows(unsigned(element_kinds.GetCount()));
    element_kind_choice.set_x2(8);
    const struct {
        kro_textbutton *button;
        const char *label;
        float width;
        int code;
    } buttons[] = {
        {&create_element_button, "Create Element", 8, code_create_element},
        {&panorama_button, "Panorama Wizard", 11, code_build},
        {&softedge_label, "Add Softedges", 10, -33},
        {&build_button, "Build", 11, code_build},
        {&import_button, "Import from picture", 8, code_import_mask},
        {&export_button, "Export to picture", 8, code_export_mask},
        {&clear_mask_button, "Clear Bitmask", 8, code_clear_mask},
        {&preview_opacity_label, "Preview opacity", 8, -33},
    };
    for (const auto &b : buttons) {
        b.button->set_text(wxGetTranslation(b.label));
        b.button->set_x2(b.width);
        if (b.code != -33)
            b.button->set_command_target(self, b.code);
    }
    beamer_count.set_caption(wxGetTranslation("Beamers"));
    beamer_count.set_range(1, 8, 1);
    beamer_count.set_value(1);
    softedge_switch.kro_widget::set_value(1.0f);
    overlap_slider.set_x2(11);
    overlap_slider.set_caption(wxGetTranslation("Overlap"));
    overlap_slider.set_tooltip(wxGetTranslation("Overlap in percent"));
    overlap_slider.loval = 0;
    overlap_slider.hival = 0.2f;
    overlap_slider.set_value(0.5f);

    // The labels are compared again in command() to find the tool; a label it does not know there
    // selects the crosshair.
    for (const char *tool : {"Brush", "Crosshair", "Crosshair with comment", "Polygon"})
        tools.Add(wxGetTranslation(tool));
    tool_choice.set_items(&tools);
    tool_choice.set_visible_rows(unsigned(tools.GetCount()));
    tool_choice.set_command_target(self, code_tool);
    const struct {
        kro_intcontrol *field;
        const char *label;
        int lo, hi, value, code;
    } fields[] = {
        {&pen_size_control, "Pen size", 1, 400, 150, code_pen_size},
        {&pen_weight_control, "Pen weight", 1, 100, 100, code_pen_weight},
        {&sharpness_control, "Sharpness", 1, 100, 10, code_sharpness},
        {&brightness_control, "Brightness", 1, 100, 0, code_brightness},
    };
    for (const auto &f : fields) {
        f.field->set_caption(wxGetTranslation(f.label));
        f.field->set_range(f.lo, f.hi, 1);
        f.field->set_value(f.value);
        f.field->set_command_target(self, f.code);
    }
    {
        singleton_ref<kro_config> cfg;
        comment_field.set_text(wxString::FromUTF8(cfg->get_string("/keystone/", "crosshair_comment", "Screen 1")));
    }
    comment_field.set_x2(8);
    comment_field.set_tooltip(wxGetTranslation("Doubleclick to change comment"));
    comment_field.set_command_target(self, code_comment);
    preview_opacity_slider.set_value(1.0f);
    preview_opacity_slider.set_command_target(self, code_preview_opacity);

    // Setting the fields does not by itself reach the mask, so their starting values are copied
    // once by hand.
    bitmask.set_pen_size(pen_size_control.get_value());
    bitmask.set_pen_weight(pen_weight_control.get_value());
    bitmask.set_sharpness(sharpness_control.get_value());
    bitmask.set_brightness(brightness_control.get_value());
    bitmask.tool = 0;
    set_x2(30);
    set_y2(31);
    // Loads in the background move on only through update(), so the editor has to be in the update
    // set.
    if (widget_registry)
        widget_registry->add_to_update_set(self);
    // Comes last, since it reads the beamer count, the soft edge switch and the overlap set above.
    build_beamer_layout();
}

kro_keystone2::~kro_keystone2()
{
    // An exception leaving a destructor would end the program, so it is logged and the GL objects
    // are still released.
    try {
        clear_elements();
    } catch (...) {
        log_message("keystone editor: an element could not be deleted");
    }
    release_multisample_buffers();
    if (ms_framebuffer) {
        // The default framebuffer is bound first, so the one deleted is not the current one.
        gl_bind_framebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &ms_framebuffer);
    }
    if (element_texture)
        glDeleteTextures(1, &element_texture);
    if (dome_target_texture)
        glDeleteTextures(1, &dome_target_texture);
}

// --- the element list

const char *kro_keystone2::kind_name(int type)
{
    switch (type) {
    case 0:
    case 1:
    case 2:
    case 3:
        return "element";
    case 4:
        return "bitmask";
    case 5:
    case 6:
        return "softedge";
    case 8:
        return "grabber_pixelserver";
    case 9:
        return "grabber_dmx";
    case 10:
        return "grabber_ip";
    default:
        return "unknown";
    }
}

// The corners run from -0.5 to 0.5 around a centre at 0.5, so the element covers the output's unit
// square exactly. The caller owns it until it is passed to append().
kro_keystone2element *kro_keystone2::make_default_element()
{
    auto *e = new kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, float(overlap_value));
    e->transX = 0.5f;
    e->transY = 0.5f;
    return e;
}

// The list holds weak pointers, yet the editor is the owner: clear_elements() deletes what they
// name, and remove_element() queues it for deletion.
void kro_keystone2::append(kro_keystone2element *element)
{
    elements.push_back(kro_wptr<kro_keystone2element>(element));
}

// Labels are compared in translated form, and one that matches no kind adds nothing.
void kro_keystone2::add_element(const wxString &kind_label)
{
    if (kind_label == wxGetTranslation("Keystone")) {
        append(make_default_element());
    } else if (kind_label == wxGetTranslation("Softedge")) {
        auto *e = new kro_keystone2element(-0.1f, -0.5f, 0.1f, 0.5f, 0, 0, 1, 1, 4, 2,
                                           kro_keystone2element::type_softedge, float(overlap_value));
        e->transX = 0.5f;
        e->transY = 0.5f;
        append(e);
    } else if (const kro_grabberkind *kind = kro_grabber_kind_of_label(kind_label)) {
        kro_keystone2grabber *g = kind->make();
        kind->added(*g);
        append(g);
    }
}

// Both inspectors drop their selections before the elements are deleted, so neither is left with a
// point or element that is gone.
void kro_keystone2::clear_elements()
{
    std::vector<kro_wptr<kro_keystone2element>> none;
    element_control.set_selection(none);
    pivot_control.set_selection({});
    for (kro_wptr<kro_keystone2element> &e : elements)
        delete e.get_or_null();
    elements.clear();
    selected_elements.clear();
}

void kro_keystone2::remove_element(const kro_wptr<kro_widget> &element)
{
    for (auto it = elements.begin(); it != elements.end(); ++it) {
        if (static_cast<kro_widget *>(it->get_or_null()) != element.get_or_null())
            continue;
        // Copied before the erase, because the iterator and its entry are no longer valid after
        // it.
        const kro_wptr<kro_widget> doomed = *it;
        elements.erase(it);
        // The inspectors let go of the element before it goes: they keep
        // the rest of the selection and no list of its names.
        std::vector<kro_wptr<kro_keystone2element>> rest;
        for (const kro_wptr<kro_keystone2element> &e : selected_elements)
            if (e && static_cast<kro_widget *>(e.get()) != doomed.get_or_null())
                rest.push_back(e);
        element_control.set_selection(rest);
        std::vector<kro_wptr<kro_keystone2pivot>> points;
        for (const kro_wptr<kro_keystone2pivot> &p : kro_selectablepivot<kro_keystone2pivot>::get_selection())
            if (p && static_cast<kro_widget *>(p->element) != doomed.get_or_null())
                points.push_back(p);
        pivot_control.set_selection(points);
        notebook.remove_page(inspector_page);
        notebook.active_page = 0;
        bitmask_mode = false;
        if (widget_registry && doomed) {
            widget_registry->remove_overlay(doomed);
            // The deletion is left to the registry, so the element object is still there when this
            // call returns.
            widget_registry->queue_deletion(doomed);
        }
        break;
    }
    selected_elements.clear();
}

void kro_keystone2::set_inspector_page(const char *title, void (kro_keystone2::*member)())
{
    notebook.set_page(inspector_page, wxGetTranslation(title), this, member);
}

// Takes over the selection shared by all elements, so a caller sets that first, as command() and
// handle_mouse() do.
void kro_keystone2::show_element_panel()
{
    selected_elements = kro_selectablepivot<kro_keystone2element>::get_selection();
    std::vector<kro_wptr<kro_keystone2element>> copy = selected_elements;
    element_control.set_selection(copy);
    set_inspector_page("Element", &kro_keystone2::paint_element_page);
}

void kro_keystone2::show_pivot_panel()
{
    pivot_control.set_selection(kro_selectablepivot<kro_keystone2pivot>::get_selection());
    set_inspector_page("Pivot", &kro_keystone2::paint_pivot_page);
}

// The grabber pages take the element selection as it stands; the editor's
// own selected_elements stays as it is.
void kro_keystone2::show_network_grabber_panel()
{
    std::vector<kro_wptr<kro_keystone2element>> chosen = kro_selectablepivot<kro_keystone2element>::get_selection();
    ip_control.set_selection(chosen);
    set_inspector_page("Network", &kro_keystone2::paint_network_page);
}

void kro_keystone2::show_pixelserver_grabber_panel()
{
    std::vector<kro_wptr<kro_keystone2element>> chosen = kro_selectablepivot<kro_keystone2element>::get_selection();
    // With nothing selected the page shown before stays.
    if (chosen.empty())
        return;
    pixelserver_control.set_selection(chosen);
    set_inspector_page("Pixel Server", &kro_keystone2::paint_pixelserver_page);
}

void kro_keystone2::show_dmx_grabber_panel()
{
    std::vector<kro_wptr<kro_keystone2element>> chosen = kro_selectablepivot<kro_keystone2element>::get_selection();
    dmx_control.set_selection(chosen);
    set_inspector_page("DMX", &kro_keystone2::paint_dmx_page);
}

// Copies by writing the element to XML and reading it back, so the copy takes over what save_xml()
// records. It is appended and thus lies in front of the others.
void kro_keystone2::duplicate_selected()
{
    auto tell = [](const char *text) {
        current_asker().message_box(wxGetTranslation(text), wxGetTranslation("Message"), wxOK | wxCENTRE);
    };
    if (selected_elements.empty()) {
        tell("M001: No element selected");
        return;
    }
    if (selected_elements.size() > 1) {
        tell("M002: More than one element selected");
        return;
    }
    kro_keystone2element *source = selected_elements.front().get();
    if (source->type == kro_keystone2element::type_bitmask) {
        tell("M003: cannot duplicate bitmask");
        return;
    }
    // Owns the record that is read back below, so it must live until load_xml() is done.
    TiXmlElement scratch("dummy");
    source->save_xml(&scratch);
    // A grabber's record makes a grabber of its kind.
    TiXmlElement *record = scratch.FirstChildElement();
    const kro_grabberkind *kind = record ? kro_grabber_kind_of_record(record->Value()) : nullptr;
    kro_keystone2element *copy = kind ? kind->make() : make_default_element();
    copy->load_xml(record, show_clock_ms.load());
    append(copy);
}

// The end of the list is the front of the picture. Kind 0 moves the selection to the front, 3 to
// the back, 1 one place forward and 2 one place back; 0 and 3 keep the order within the chosen and
// the others.
void kro_keystone2::reorder_selected(int move_kind)
{
    if (elements.size() < 2 || selected_elements.empty())
        return;
    auto is_selected = [this](const kro_wptr<kro_keystone2element> &e) {
        return std::find(selected_elements.begin(), selected_elements.end(), e) != selected_elements.end();
    };
    std::vector<kro_wptr<kro_keystone2element>> chosen, others;
    long first = -1, last = -1;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (is_selected(elements[i])) {
            chosen.push_back(elements[i]);
            if (first < 0)
                first = long(i);
            last = long(i);
        } else {
            others.push_back(elements[i]);
        }
    }
    // The selection may name only elements that are no longer in the list.
    if (chosen.empty())
        return;
    std::vector<kro_wptr<kro_keystone2element>> result;
    switch (move_kind) {
    case 0:
        result = others;
        result.insert(result.end(), chosen.begin(), chosen.end());
        break;
    case 3:
        result = chosen;
        result.insert(result.end(), others.begin(), others.end());
        break;
    case 1:
        if (size_t(last) + 1 >= elements.size())
            return;
        result = elements;
        // The whole stretch from first to last moves, with anything unselected inside it. In A B C
        // D with B and C selected, D is taken round to the front of them: A D B C. In A B C D E
        // with B and D selected the result is A E B C D.
        std::rotate(result.begin() + first, result.begin() + last + 1, result.begin() + last + 2);
        break;
    case 2:
        if (first <= 0)
            return;
        result = elements;
        // The neighbour before the stretch goes behind it: A B C D with B and C selected becomes B
        // C A D.
        std::rotate(result.begin() + first - 1, result.begin() + first, result.begin() + last + 1);
        break;
    default:
        return;
    }
    // The list is the only way to reach the elements for deletion, so a result of another length
    // is refused.
    if (result.size() != elements.size()) {
        report_error("cannot swap elements");
        return;
    }
    elements = result;
}

// A kind with "grabber" in it matches grabbers of any kind, so index 1 of "grabber_dmx" is the
// second grabber in the list, whichever it is. Otherwise only "element" and "softedge" can be
// found. An index below 0 or past the last match gives an empty pointer.
kro_wptr<kro_keystone2element> kro_keystone2::find_element_by_kind(const wxString &kind, int index)
{
    if (index < 0)
        return {};
    const bool grabber = kind.Contains("grabber");
    int seen = 0;
    for (const kro_wptr<kro_keystone2element> &e : elements) {
        const wxString own = kind_name(e->type);
        const bool match = grabber ? own.Contains("grabber") : (own == kind && (own == "element" || own == "softedge"));
        if (match && seen++ == index)
            return e;
    }
    return {};
}

// Names need not be unique: the first match in drawing order is returned, and an empty pointer
// when there is none.
kro_wptr<kro_keystone2element> kro_keystone2::find_element_by_name(const wxString &name)
{
    for (const kro_wptr<kro_keystone2element> &e : elements)
        if (e->name_button.get_text() == name)
            return e;
    return {};
}

void kro_keystone2::build_beamer_layout(int beamers, bool softedges, double overlap)
{
    clear_elements();
    // The inspector showed elements or points that are gone.
    notebook.remove_page(inspector_page);
    const int n = std::max(1, beamers);
    if (n == 1) {
        add_element(wxGetTranslation("Keystone"));
    } else {
        // Half a beamer's width, and half an edge's. For two beamers with overlap 0.1, w = 0.25
        // and o = 0.05: the beamers span 0 to 0.5 and 0.5 to 1, the edge of the first 0.4 to 0.5
        // and that of the second 0.5 to 0.6.
        const double w = 0.5 / n;
        const double o = 2 * overlap * w;
        std::vector<kro_keystone2element *> beamer_list, edge_list;
        auto edge = [&](int type, double x) {
            // From -0.6 to 0.4 around a centre at 0.6, so an edge spans the full height from 0 to
            // 1.
            auto *e = new kro_keystone2element(float(-o), -0.6f, float(o), 0.4f, 0, 0, 1, 1, 3, 3, type, float(overlap));
            e->transX = float(x);
            e->transY = 0.6f;
            edge_list.push_back(e);
        };
        for (int i = 1; i <= n; ++i) {
            if (softedges && i > 1)
                edge(kro_keystone2element::type_softedge_reversed, (2 * i - 2) * w + o);
            int type = 0;
            // The first beamer is type 1, the last type 2 and those between are type 3, matching
            // the sides on which they get an edge element.
            if (softedges)
                type = i == 1 ? 1 : i == n ? 2 : 3;
            auto *e = new kro_keystone2element(float(-w), -0.5f, float(w), 0.5f, float(i - 1) / float(n), 0,
                                               float(i) / float(n), 1, 2, 32, type, float(overlap));
            e->transX = float((2 * i - 1) * w);
            e->transY = 0.5f;
            beamer_list.push_back(e);
            if (softedges && i < n)
                edge(kro_keystone2element::type_softedge, 2 * i * w - o);
        }
        // The beamers go in first, so that the edges are drawn over them and darken their borders.
        for (kro_keystone2element *e : beamer_list)
            append(e);
        for (kro_keystone2element *e : edge_list)
            append(e);
    }
    if (elements.empty())
        return;
    elements.front()->bshowconstruction = true;
    // The flag was written directly, so the change has to be reported by hand; without it a batch
    // could go on drawing the element as a plain surface.
    elements.front()->mark_changed();
    bitmask.reset_to_render_size();
}

void kro_keystone2::update()
{
    // Also entered without a pending load, since that is where finished readings that were set
    // aside are let go.
    if (pending || !retired.empty())
        step_loading(load_slice);
    for (const kro_wptr<kro_keystone2element> &e : elements)
        e->before_draw_and_render();
}

// Acts on events whose value is not above 0, and reports each event as handled. Control with an
// arrow selects neighbouring points; an arrow alone moves the selection.
bool kro_keystone2::on_io_event(int, int keyB, float value, int, int)
{
    bool shift = false, control = false;
    if (modifier_keys)
        modifier_keys(shift, control);
    if (value > 0)
        return true;
    const bool arrow = keyB >= key_left && keyB <= key_down;
    if (control) {
        if (!arrow)
            return true;
        const std::vector<kro_wptr<kro_keystone2pivot>> points = kro_selectablepivot<kro_keystone2pivot>::get_selection();
        // The element of the point selected last decides which neighbours are taken.
        if (!points.empty() && points.back()->element)
            points.back()->element->select_neighbour_pivots(keyB);
        return true;
    }
    if (!arrow)
        return true;
    // One output pixel in canvas units, or ten with shift: at a width of 1920 that is 1 / 1920 or
    // 10 / 1920.
    const float step = shift ? 10.0f : 1.0f;
    const float dx = step / float(render_size_w());
    const float dy = step / float(render_size_h());
    // Has to come before the moves below, which shift the selection from where it stands now.
    kro_pivot::begin_move_selection();
    switch (keyB) {
    case key_left:
        kro_pivot::move_selection_by(-dx, 0);
        break;
    case key_right:
        kro_pivot::move_selection_by(dx, 0);
        break;
    case key_up:
        kro_pivot::move_selection_by(0, dy);
        break;
    case key_down:
        kro_pivot::move_selection_by(0, -dy);
        break;
    }
    if (!kro_selectablepivot<kro_keystone2pivot>::get_selection().empty())
        widget_show_changed();
    return true;
}

// --- the side panel and its pages

void kro_keystone2::build_beamer_layout()
{
    // Kept beyond this call: elements added later by add_element() are made with the same overlap.
    overlap_value = overlap_slider.get_value();
    build_beamer_layout(beamer_count.get_value(), softedge_switch.kro_widget::get_value() > 0.5f, overlap_value);
}

// The origin tells which kind of event arrived, and it is tested before the code. Origin -1 counts
// only for the preview opacity, 9 only for the crosshair comment, and 1 and 2 reach the switch;
// any other is ignored.
void kro_keystone2::command(float code_value, float, float, float origin_value)
{
    const int code = int(code_value), origin = int(origin_value);
    if (origin == -1) {
        if (code == code_preview_opacity) {
            const float lo = preview_opacity_slider.loval, hi = preview_opacity_slider.hival;
            // The widget's base value is a fraction of the slider's range: with range 0 to 1 and
            // fraction 0.25 the opacity is 0.25.
            bitmask.set_preview_opacity(lo + (hi - lo) * preview_opacity_slider.kro_widget::get_value());
        }
        return;
    }
    if (origin == 9) {
        if (code == code_comment) {
            singleton_ref<kro_config> cfg;
            cfg->set_string("/keystone/", "crosshair_comment", comment_field.get_text().utf8_string());
        }
        return;
    }
    if (origin != 1 && origin != 2)
        return;
    switch (code) {
    case code_page_switch: {
        const int page = notebook.active_page;
        // Mask editing goes on while the mask's element is inspected.
        if (bitmask_mode && page == inspector_page)
            return;
        bitmask_mode = page == 1;
        if (!bitmask_mode)
            return;
        // Entering the mask page selects the mask's own element, so that the inspector beside it
        // shows the element whose points bend the mask.
        selected_elements.clear();
        if (bitmask.element)
            selected_elements.push_back(bitmask.element);
        kro_selectablepivot<kro_keystone2element>::set_selection(selected_elements);
        show_element_panel();
        return;
    }
    case code_build:
        build_beamer_layout();
        widget_show_changed();
        return;
    case code_create_element:
        add_element(element_kind_choice.get_selection_text());
        widget_show_changed();
        return;
    case code_pen_weight:
        bitmask.set_pen_weight(pen_weight_control.get_value());
        return;
    case code_pen_size:
        bitmask.set_pen_size(pen_size_control.get_value());
        return;
    case code_sharpness:
        bitmask.set_sharpness(sharpness_control.get_value());
        return;
    case code_brightness:
        bitmask.set_brightness(brightness_control.get_value());
        return;
    case code_import_mask:
        if (bitmask.load_dialog(false))
            widget_show_changed();
        return;
    case code_export_mask:
        bitmask.save_as_dialog();
        return;
    case code_clear_mask:
        bitmask.clear();
        widget_show_changed();
        return;
    case code_tool: {
        // An unfinished polygon is dropped with every choice of tool.
        bitmask.clear_polygon();
        const wxString tool = tool_choice.get_selection_text();
        // Chosen by label and not by row, so the rows of the list can be reordered without
        // changing the numbers the mask uses. The plain crosshair is the fallback.
        bitmask.tool = tool == wxGetTranslation("Brush")                    ? 0
                       : tool == wxGetTranslation("Polygon")                ? 3
                       : tool == wxGetTranslation("Crosshair with comment") ? 2
                                                                            : 1;
        return;
    }
    default:
        return;
    }
}

namespace {

constexpr float control_gap = 0.1f;
constexpr t_rgba panel_grey{0.35f, 0.35f, 0.35f, 1.0f};

// Draws the widget with its top at the current origin.
void paint_below(kro_widget &w, bool framed = false)
{
    gl_matrix_guard at;
    gl_translate(0, -w.get_height(), 0);
    gl_set_color(panel_grey);
    if (auto *button = framed ? dynamic_cast<kro_button *>(&w) : nullptr)
        button->paint_with_frame();
    else
        w.paint();
}

// Moves the current matrix and does not restore it, so the caller needs a matrix guard around its
// column.
void step_down(kro_widget &w) { gl_translate(0, -(w.get_height() + control_gap), 0); }

}  // namespace

void kro_keystone2::paint_keystone_page()
{
    gl_matrix_guard matrix;
    gl_translate(0, -control_gap, 0.01);
    {
        gl_matrix_guard column;
        gl_translate(control_gap, 0, 0.01);  // the open list lies above the button below it
        paint_below(element_kind_choice);
        // While the list is open it covers the place of the button below, which is then left out
        // and cannot be hit.
        if (!element_kind_choice.is_open()) {
            step_down(element_kind_choice);
            // Takes back the lift that was meant for the open list only.
            gl_translate(0, 0, -0.01);
            paint_below(create_element_button, true);
        }
    }
    gl_translate(control_gap + element_kind_choice.get_width() + control_gap, 0, 0);
    paint_below(panorama_button, true);
    step_down(panorama_button);
    paint_below(beamer_count);
    step_down(beamer_count);
    paint_below(softedge_label, true);
    {
        gl_matrix_guard beside;
        gl_translate(softedge_label.get_width() + control_gap, 0, 0);
        paint_below(softedge_switch, true);
    }
    step_down(softedge_label);
    // The overlap has a meaning only with soft edges; without them the build button moves up into
    // its place.
    if (softedge_switch.kro_widget::get_value() > 0.5f) {
        paint_below(overlap_slider);
        step_down(overlap_slider);
    }
    paint_below(build_button, true);
}

void kro_keystone2::paint_bitmap_page()
{
    gl_matrix_guard matrix;
    gl_translate(control_gap, -control_gap, 0.01);
    const float row = 1.05f;
    {
        gl_matrix_guard column;
        gl_translate(0, 0, 0.01);
        paint_below(tool_choice);
        // An open tool list covers the controls, so the rest of the page is left out, including
        // the buttons of the second column.
        if (tool_choice.is_open())
            return;
        gl_translate(0, -row, -0.01);
        std::vector<kro_widget *> below{&pen_size_control, &brightness_control};
        // Only this tool writes a text, so its comment field takes the place of the weight and
        // sharpness fields.
        if (tool_choice.get_selection_text() == wxGetTranslation("Crosshair with comment"))
            below.push_back(&comment_field);
        else
            below.insert(below.end(), {&pen_weight_control, &sharpness_control});
        for (kro_widget *w : below) {
            paint_below(*w, w == &comment_field);
            gl_translate(0, -row, 0);
        }
    }
    // The second column starts one row down, level with the first control under the tool list.
    gl_translate(pen_size_control.get_total_width() + 2.5, -row, 0);
    for (kro_textbutton *b : {&import_button, &export_button, &clear_mask_button}) {
        paint_below(*b, true);
        gl_translate(0, -row, 0);
    }
}

void kro_keystone2::paint_io_page()
{
    gl_matrix_guard matrix;
    gl_translate(control_gap, -control_gap - animation_controller.get_height(), 0.01);
    animation_controller.paint();
}

void kro_keystone2::paint_element_page()
{
    gl_matrix_guard matrix;
    gl_translate(0, -element_control.get_height(), 0);
    element_control.paint();
}

void kro_keystone2::paint_dmx_page()
{
    gl_matrix_guard matrix;
    dmx_control.paint();
}

void kro_keystone2::paint_pixelserver_page()
{
    gl_matrix_guard matrix;
    gl_translate(0, -pixelserver_control.get_height(), 0);
    pixelserver_control.paint();
}

void kro_keystone2::paint_network_page()
{
    gl_matrix_guard matrix;
    ip_control.paint();
}

void kro_keystone2::paint_pivot_page()
{
    gl_matrix_guard matrix;
    pivot_control.paint();
}

// --- the canvas

void kro_keystone2::draw_output_frame()
{
    // The second lift adds to this one, so the outline lies in front of the grey area instead of
    // fighting it for the same depth.
    gl_lift_guard lift(0.01);
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    t_rect(0, 0, 1, 1).fill();
    gl_lift_guard outline(0.01);
    gl_set_color(0.75f, 0.75f, 0.75f, 1);
    t_rect(0, 0, 1, 1).outline();
}

void kro_keystone2::apply_canvas_transform(double aspect, double window_aspect)
{
    // Centred over the side panel, which the window's aspect stretches.
    const double panel_top = 0.1 + notebook.get_height() * window_aspect;
    gl_translate(15, (panel_top + (bbox.y2 - bbox.y1)) / 2, 0);
    // An output wider than high is made smaller by its aspect: aspect 2 gives s = 10, so it is 10
    // units wide and 10 * window_aspect / 2 high.
    const double s = 20 / std::max(aspect, 1.0);
    gl_scale(s, s, 1);
    gl_translate(-0.5, -0.5, 0);
    // The page's units are not square: window_aspect makes them so, and
    // 1 / aspect gives the output area the output's shape.
    gl_scale(1, window_aspect / aspect, 1);
    // Applied last and therefore to the points first: the navigator's pan and zoom work in the
    // output's own unit square, before shape and scale.
    navigator.apply_view_transform();
}

// Draws one element with the texture and matrices guarded by local objects. They restore in
// reverse order, also when the element throws halfway, so one broken element does not disturb
// those after it.
void kro_keystone2::draw_unbatched_element(kro_keystone2element &e)
{
    try {
        gl_matrix_guard matrix;
        gl_capability_guard texturing(GL_TEXTURE_2D, true);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        struct texture_back {
            GLint name;
            ~texture_back() { glBindTexture(GL_TEXTURE_2D, GLuint(name)); }
        } restore{bound};
        gl_matrix_mode_texture();
        gl_push_matrix();
        struct texture_matrix_back {
            ~texture_matrix_back()
            {
                gl_matrix_mode_texture();
                gl_pop_matrix();
                gl_matrix_mode_modelview();
            }
        } texture_matrix;
        gl_matrix_mode_modelview();
        // An element without its track has reported it; its frame is
        // still drawn, untextured, so that it can be worked on.
        if (!e.bind_source_texture())
            glBindTexture(GL_TEXTURE_2D, 0);
        // Set again in case binding the source left the texture matrix as the current one.
        gl_matrix_mode_modelview();
        e.draw();
    } catch (...) {
        // The set remembers the ids already reported, so an element that fails in every frame is
        // logged once.
        if (failed_elements.insert(e.get_id()).second)
            log_error("keystone editor: element \"" + e.name_button.get_text().utf8_string() +
                      "\" cannot be drawn (its track or layer is missing)");
    }
}

void kro_keystone2::draw_elements()
{
    // Each element a step in front of the one before; with many the step
    // shrinks so that the last ones stay inside the canvas's depth range.
    const double step = std::min(0.05, 5.0 / double(elements.size() + 1));
    // The plain elements' surfaces go to the batch, each at its depth; the
    // others are drawn one by one between runs of them.
    surfaces.fill(elements, 0.01, step);
    const std::vector<size_t> &places = surfaces.places();
    const bool all_batched = surfaces.all_batched();
    // An element that draws itself may ask the editor to change its list:
    // then each element is looked at again before it is drawn.
    std::vector<kro_wptr<kro_keystone2element>> watched;
    if (!all_batched)
        watched = elements;
    const std::vector<kro_wptr<kro_keystone2element>> &list = all_batched ? elements : watched;
    double modelview[16], projection[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, modelview);
    gl_get_matrix(GL_PROJECTION_MATRIX, projection);
    const gl_box vp = gl_get_viewport();
    const t_rect clip = gl_scissor_enabled() ? gl_get_scissor_corners() : t_rect(vp.x, vp.y, vp.x + vp.width, vp.y + vp.height);
    // Which handles show is known again only when the batch, the view or
    // the selection changed: a still frame draws the ones it found before.
    size_t selection = 0;
    for (const kro_keystone2element *member : kro_selectablepivot<kro_keystone2element>::selected)
        selection = selection * 31 + reinterpret_cast<uintptr_t>(member);
    t_handle_view view;
    std::copy_n(modelview, 16, view.modelview);
    std::copy_n(projection, 16, view.projection);
    const float viewport_corners[4] = {vp.x, vp.y, vp.width, vp.height};
    const float clip_corners[4] = {clip.x0, clip.y0, clip.x1, clip.y1};
    std::copy_n(viewport_corners, 4, view.viewport);
    std::copy_n(clip_corners, 4, view.clip);
    view.selection = selection;
    view.selected = kro_selectablepivot<kro_keystone2element>::selected.size();
    // The handles found before are valid only if all elements are batched, the batch was kept and
    // the view is the same. Otherwise the record starts again and is filled while drawing.
    const bool handles_known = all_batched && surfaces.kept() && handles_seen.same_as(view);
    if (!handles_known) {
        handles_seen = view;
        handles_seen.shown.clear();
    }
    const glm::dmat4 mv = glm::make_mat4(modelview), pr = glm::make_mat4(projection);
    const glm::dvec4 viewport(vp.x, vp.y, vp.width, vp.height);
    // A handle is drawn where it can be used: on an element inside the
    // canvas at least twice the handle's size across and up (smaller ones
    // are reached by zooming in), or on a selected one.
    const double handle_pixels = 2 * kro_keystone2element::handle_pixels;
    auto draw_handle = [&](kro_keystone2element &e, double z) {
        gl_matrix_guard matrix;
        gl_translate(0, 0, z);
        e.draw_pivots();
    };
    // The live argument is the number of live elements before the run, so z comes out at the depth
    // fill() gave the same surface: offset 0.01 plus live steps.
    auto draw_handles = [&](size_t from, size_t to, size_t live) {
        for (size_t i = from; i < to; ++i) {
            kro_keystone2element *e = list[i].get_or_null();
            if (!e)
                continue;
            const double z = double(live++) * step + 0.01;
            const float *b = surfaces.bounds(places[i]);
            const glm::dvec3 lo = glm::project(glm::dvec3(b[0], b[1], z), mv, pr, viewport);
            const glm::dvec3 hi = glm::project(glm::dvec3(b[2], b[3], z), mv, pr, viewport);
            // The view may turn an axis round, so the projected corners are sorted before they are
            // used as a rectangle.
            const t_rect on_screen(float(std::min(lo.x, hi.x)), float(std::min(lo.y, hi.y)),
                                   float(std::max(lo.x, hi.x)), float(std::max(lo.y, hi.y)));
            const bool inside = on_screen.intersects(clip);
            const bool large = on_screen.x1 - on_screen.x0 >= handle_pixels && on_screen.y1 - on_screen.y0 >= handle_pixels;
            if (inside && (large || e->is_selected())) {
                draw_handle(*e, z);
                handles_seen.shown.push_back({i, z});
                continue;
            }
            // Not drawn, so not picked; a rubber band still finds it at its
            // place.
            const glm::dvec3 at = glm::project(glm::dvec3(e->transX, e->transY, z), mv, pr, viewport);
            e->window_rect = {float(at.x), float(at.y), float(at.x), float(at.y)};
        }
    };
    size_t run = kro_elementbatch::none, live = 0, run_live = 0;
    // One turn more than there are entries, so that a run reaching the end of the list is drawn
    // too. A dead entry has no place and ends a run as well.
    for (size_t i = 0; i <= list.size(); ++i) {
        const bool batched = i < list.size() && places[i] != kro_elementbatch::none;
        if (batched && run == kro_elementbatch::none) {
            run = i;
            // The depth of the run's first handle, remembered because live goes on counting while
            // the run grows.
            run_live = live;
        }
        if (i < list.size() && list[i].get_or_null())
            ++live;
        if (batched)
            continue;
        if (run != kro_elementbatch::none) {
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            // Every surface of the batch shows the output picture.
            if (global_render)
                glBindTexture(GL_TEXTURE_2D, global_render->history_texture(0));
            // Places rise by one from entry to entry within a run, so its first and last place
            // enclose exactly its surfaces.
            surfaces.draw(places[run], places[i - 1] + 1);
            glBindTexture(GL_TEXTURE_2D, GLuint(bound));
            if (!handles_known)
                draw_handles(run, i, run_live);
            run = kro_elementbatch::none;
        }
        if (i == list.size())
            break;
        kro_keystone2element *e = list[i].get_or_null();
        if (!e)
            continue;
        gl_matrix_guard matrix;
        // The element itself has been counted already, hence live - 1.
        gl_translate(0, 0, double(live - 1) * step);
        draw_unbatched_element(*e);
    }
    // The indices were recorded for this same list: handles_known requires a kept batch, and that
    // requires unchanged entries.
    if (handles_known)
        for (const t_handle_view::t_shown &shown : handles_seen.shown)
            draw_handle(*elements[shown.index], shown.z);
}

bool kro_keystone2::t_handle_view::same_as(const t_handle_view &other) const
{
    // Compares exactly, without tolerance, and leaves out the shown list, which is the result that
    // depends on these values.
    return std::equal(modelview, modelview + 16, other.modelview) &&
           std::equal(projection, projection + 16, other.projection) &&
           std::equal(viewport, viewport + 4, other.viewport) && std::equal(clip, clip + 4, other.clip) &&
           selection == other.selection && selected == other.selected;
}

void kro_keystone2::paint_background()
{
    if (!kro_widget::picking_enabled()) {
        kro_draggeablearea::paint(false);
        return;
    }
    // Recorded for picking as the widget's paint records it, and cleared
    // black in place of a fill: the editor covers most of the canvas, and a
    // clear costs a fraction of a drawn quad of that size.
    record_painted_extents();
    const t_widget_box r = get_window_extents();
    // A clear ignores the matrices and covers the whole target; the scissor box confines it to the
    // editor.
    gl_scissor_guard clip(r.x1, r.y1, r.x2, r.y2);
    // The clear colour is shared GL state, so the former one is read back and set again after the
    // clear.
    GLfloat clear_before[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_before);
    glClearColor(0, 0, 0, 1);
    gl_clear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear_before[0], clear_before[1], clear_before[2], clear_before[3]);
}

void kro_keystone2::paint()
{
    gl_matrix_mode_modelview();
    gl_matrix_guard matrix;
    const int rw = render_size_w(), rh = render_size_h();
    const double a = double(rw) / double(rh);
    gl_translate(0, 0, 0.01);
    gl_set_color(0, 0, 0, 1);
    paint_background();
    const t_widget_box win = get_window_extents();
    // How much wider a unit of the box is on the screen than it is high.
    const double bw = bbox.x2 - bbox.x1, bh = bbox.y2 - bbox.y1;
    // With a box of 30 by 31 units in a window area of 1800 by 930 pixels a unit is 60 pixels wide
    // and 30 high, so k = 2. Before any extents are known k is 1, which avoids a division by zero.
    const double k = win.y2 > win.y1 && win.x2 > win.x1 && bw > 0 && bh > 0
                         ? (double(win.x2 - win.x1) / bw) / (double(win.y2 - win.y1) / bh)
                         : 1.0;
    const t_widget_box panel_win = notebook.get_window_extents();
    // The canvas: 5 pixels inside the editor's sides and top, down to 5
    // pixels above the side panel.
    const float clip_x0 = win.x1 + 5, clip_x1 = win.x2 - 5;
    // If the panel reaches above the editor's top, the area shrinks to no height instead of a
    // negative one.
    const float clip_y0 = panel_win.y2 + 5, clip_y1 = std::max(clip_y0, win.y2 - 5);
    {
        gl_scissor_guard clip(clip_x0, clip_y0, clip_x1, clip_y1);
        gl_matrix_guard lifted;
        // The box painted black above is the canvas's background: it is
        // not filled a second time.
        if (!bitmask_mode)
            gl_translate(0, 0, 0.01);
        gl_matrix_guard canvas;
        apply_canvas_transform(a, k);
        if (bitmask_mode) {
            // The mask painting view: the output picture with the mask
            // through its element, the brush, and the frame's outline above.
            gl_translate(0, 0, 0.01);
            if (bitmask.element && bitmask.texture) {
                bitmask.render();
                // The polygon tool has no brush, so no outline of the pen's size is drawn for it.
                if (bitmask.tool != kro_bitmask::tool_polygon)
                    bitmask.draw_brush_outline(bitmask.pen_size);
            }
            gl_translate(0, 0, 0.01);
            gl_lift_guard outline(0.02);
            gl_set_color(0.75f, 0.75f, 0.75f, 1);
            t_rect(0, 0, 1, 1).outline();
        } else {
            draw_output_frame();
            gl_translate(0, 0, 0.01);
            if (text_renderer_instance) {
                gl_set_color(0.75f, 0.75f, 0.75f, 1);
                {
                    gl_matrix_guard at;
                    gl_translate(0, -0.1, 0);
                    text_renderer_instance->draw_formatted(13, 0, 0, "0,0");
                }
                {
                    gl_matrix_guard at;
                    gl_translate(0.9, 1.05, 0);
                    text_renderer_instance->draw_formatted(13, 0, 0, "%d,%d", rw, rh);
                }
                // A file being loaded in steps shows how far it is; the
                // elements below are still the previous ones.
                if (loading()) {
                    gl_matrix_guard at;
                    gl_translate(0, 1.05, 0);
                    text_renderer_instance->draw_formatted(13, 0, 0, "%s %d %%",
                                                           wxGetTranslation("Loading keystone file").utf8_str().data(),
                                                           int(100 * loading_fraction()));
                }
            }
            // Only the hovered element's label shows where labels overlap.
            // An element showing its construction draws itself: the last
            // frame's such elements are the ones looked at.
            kro_keystone2element *hovered = nullptr;
            const std::vector<size_t> &drawing_themselves = surfaces.unbatched();
            // Searched from the end, so that of several elements under the mouse the foremost
            // wins. The indices come from the last fill and the list may have changed since, hence
            // the test against its size.
            for (auto it = drawing_themselves.rbegin(); it != drawing_themselves.rend() && !hovered; ++it) {
                kro_keystone2element *e = *it < elements.size() ? elements[*it].get_or_null() : nullptr;
                if (e && e->bshowconstruction && e->is_mouse_over())
                    hovered = e;
            }
            if (hovered) {
                const t_widget_box h = hovered->name_button.get_window_extents();
                const t_rect hovered_label(h.x1, h.y1, h.x2, h.y2);
                hovered->label_alpha = 1.0;
                for (size_t i : drawing_themselves) {
                    kro_keystone2element *e = i < elements.size() ? elements[i].get_or_null() : nullptr;
                    if (!e || e == hovered)
                        continue;
                    const t_widget_box o = e->name_button.get_window_extents();
                    // Only labels that touch the hovered one are hidden; the others keep their
                    // alpha.
                    if (t_rect(o.x1, o.y1, o.x2, o.y2).intersects(hovered_label))
                        e->label_alpha = 0.0;
                }
            }
            draw_elements();
            // Labels show on elements that draw themselves (a hovered
            // construction, a grabber).
            for (size_t i : surfaces.unbatched())
                if (kro_keystone2element *e = i < elements.size() ? elements[i].get_or_null() : nullptr)
                    e->draw_label();
        }
    }
    {
        gl_scissor_guard clip(clip_x0, clip_y0, clip_x1, clip_y1);
        gl_matrix_guard band;
        // In front of the elements, whose steps add up to less than 5.
        gl_translate(0, 0, 5);
        draw_rubber_band();
    }
    gl_translate(0, 0, 0.01);
    gl_matrix_guard corner;
    gl_translate(0.1, 0.1, 0);
    const float pw = notebook.get_width(), ph = notebook.get_height();
    {
        gl_matrix_guard strip;
        gl_translate(pw + 0.1, 0, 0);
        // The margins and both widths add up to 29.9 whatever the panel's width: 0.1 + pw + 0.1 +
        // (29.7 - pw), just inside the box of 30.
        gl_scale(29.7 - pw, ph * k, 1);
        // The strip follows the output's aspect but keeps between 0.3 and 1 of the panel's height.
        gl_scale(1, std::clamp(a, 0.3, 1.0), 1);
        // The warped output behind the navigator, for outputs from 0.15 up.
        const bool picture = a >= 0.15 && global_render;
        navigator.background_texture = picture ? global_render->output_texture(false) : 0;
        navigator.background_extent[0] = navigator.background_extent[1] = 1.0;
        draw_output_frame();
        gl_translate(0, 0, 0.01);
        navigator.paint();
    }
    gl_matrix_guard side;
    gl_scale(1, k, 1);
    notebook.paint();
}

void kro_keystone2::handle_mouse(t_widget_mouse_event &event)
{
    // The base class goes first, so that drag_window holds the finished rectangle when it is read
    // below.
    kro_draggeablearea::handle_mouse(event);
    if (event.code != mouse_release)
        return;
    // The drag may have run in any direction, so the corners are sorted.
    const float bx0 = std::min(drag_window[0], drag_window[2]), bx1 = std::max(drag_window[0], drag_window[2]);
    const float by0 = std::min(drag_window[1], drag_window[3]), by1 = std::max(drag_window[1], drag_window[3]);
    // A box counts only when it lies wholly within the band; touching it is not enough.
    auto inside = [&](const t_widget_box &r) {
        return r.x1 >= bx0 && r.x1 <= bx1 && r.x2 >= bx0 && r.x2 <= bx1 && r.y1 >= by0 && r.y1 <= by1 &&
               r.y2 >= by0 && r.y2 <= by1;
    };
    std::vector<kro_wptr<kro_keystone2pivot>> points;
    std::vector<kro_wptr<kro_keystone2element>> candidates;
    for (const kro_wptr<kro_keystone2element> &entry : elements) {
        kro_keystone2element *e = entry.get_or_null();
        if (!e)
            continue;
        // Points are not on the canvas unless the element shows its construction, so only then can
        // they be caught.
        if (e->bshowconstruction)
            for (const kro_wptr<kro_keystone2pivot> &p : e->pivots)
                if (p && inside(p->get_window_extents()))
                    points.push_back(p);
        if (inside(e->get_window_extents()))
            candidates.push_back(entry);
    }
    selected_elements = candidates;
    // Both selections are emptied first, so a release that encloses nothing deselects everything.
    kro_selectablepivot<kro_keystone2pivot>::clear_selection();
    kro_selectablepivot<kro_keystone2element>::clear_selection();
    // Points are taken when no element was enclosed, or when shift asks for them although elements
    // were.
    if (candidates.empty() || kro_pivot::shift_held()) {
        kro_selectablepivot<kro_keystone2pivot>::set_selection(points);
        if (!points.empty())
            show_pivot_panel();
        return;
    }
    auto first_of = [&](int type) -> kro_wptr<kro_keystone2element> {
        for (const kro_wptr<kro_keystone2element> &e : candidates)
            if (e->type == type)
                return e;
        return {};
    };
    const kro_wptr<kro_keystone2element> network = first_of(10), pixelserver = first_of(8), dmx = first_of(9);
    if (!network && !pixelserver && !dmx) {
        kro_selectablepivot<kro_keystone2element>::set_selection(selected_elements);
        show_element_panel();
        return;
    }
    // Each kind of grabber has its own panel, so one grabber alone is selected and the rest of the
    // band is dropped. A network grabber goes before a pixel server grabber, and that before a DMX
    // grabber.
    const kro_wptr<kro_keystone2element> chosen = network ? network : pixelserver ? pixelserver : dmx;
    selected_elements = {chosen};
    kro_selectablepivot<kro_keystone2element>::set_selection(selected_elements);
    if (network)
        show_network_grabber_panel();
    else if (pixelserver)
        show_pixelserver_grabber_panel();
    else
        show_dmx_grabber_panel();
}

// --- the output pass

void kro_keystone2::release_multisample_buffers()
{
    if (ms_color_buffer)
        glDeleteRenderbuffers(1, &ms_color_buffer);
    if (ms_depth_buffer)
        glDeleteRenderbuffers(1, &ms_depth_buffer);
    ms_color_buffer = 0;
    ms_depth_buffer = 0;
}

void kro_keystone2::prepare_render_targets()
{
    const int w = render_size_w(), h = render_size_h();
    if (!element_texture)
        glGenTextures(1, &element_texture);
    // Allocating is done only when the render size changes; in other frames the storage is reused.
    if (w == target_width && h == target_height)
        return;
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, element_texture);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    target_width = w;
    target_height = h;
    if (samples < 1)
        return;
    release_multisample_buffers();
    // Unbinds the framebuffer about to be replaced. The new one stays bound at the end, and
    // render_output() binds the one it needs straight after.
    gl_bind_framebuffer(GL_FRAMEBUFFER, 0);
    if (ms_framebuffer)
        glDeleteFramebuffers(1, &ms_framebuffer);
    glGenFramebuffers(1, &ms_framebuffer);
    gl_bind_framebuffer(GL_FRAMEBUFFER, ms_framebuffer);
    glGenRenderbuffers(1, &ms_color_buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, ms_color_buffer);
    // Colour and depth get the same sample count and size, without which the framebuffer would not
    // be complete.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    glGenRenderbuffers(1, &ms_depth_buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, ms_depth_buffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ms_color_buffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ms_depth_buffer);
}

// True only if the whole pass would give back its input: exactly one element that shows the output
// unchanged, a mask without effect, no mask painting and no dome warp. Any new stage in
// render_output() needs its condition here too.
bool kro_keystone2::leaves_picture_unchanged()
{
    if (elements.size() != 1 || bitmask_mode || !bitmask.leaves_picture_unchanged())
        return false;
    const kro_keystone2element *e = elements.front().get_or_null();
    if (!e || !e->shows_output_unchanged())
        return false;
    singleton_ref<kro_config> cfg;
    return !cfg->get_bool("/windows/domecalibration/", "open_on_start", false);
}

// Draws the texture the caller has bound through the elements into output_texture. The elements go
// to a framebuffer, multisampled if wanted; without dome or mask that is the end, else one or two
// full-screen passes follow. The modelview matrix is moved along and moved back by the same sum at
// the end.
void kro_keystone2::render_output(unsigned output_texture)
{
    if (!output_fbo)
        output_fbo = std::make_unique<FramebufferObject>();
    // Each element lies a step in front of the one before; with many
    // elements the step shrinks so that the last stays inside the pass's
    // depth range (-1 .. 1) and is not clipped away.
    const double step = std::min(depth_step, 0.9 / double(elements.size() + 3));
    // The sum of the steps taken so far. Each gl_translate() of a step must be added here, or the
    // matrix handed back to the caller is off.
    double depth = step;
    gl_translate(0, 0, step);
    prepare_render_targets();
    const int w = render_size_w(), h = render_size_h();
    bool dome = false;
    {
        singleton_ref<kro_config> cfg;
        dome = cfg->get_bool("/windows/domecalibration/", "open_on_start", false);
    }
    // A mask that changes no pixel is not multiplied: without the dome warp
    // the elements are drawn straight into the output, one full-screen pass
    // instead of two, with the same bytes.
    const bool straight = !dome && !bitmask_mode && bitmask.leaves_picture_unchanged();
    const auto attach_target = [&] {
        if (straight)
            output_fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_texture);
        else
            output_fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, element_texture);
    };

    if (samples >= 1) {
        // Bound past output_fbo, whose own bind follows only when the samples are resolved; the
        // guard below tells the two cases apart for that reason.
        gl_bind_framebuffer(GL_FRAMEBUFFER, ms_framebuffer);
    } else {
        output_fbo->bind();
        attach_target();
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    }
    gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Read before an element binds anything: this is the picture the caller wants warped.
    const unsigned input = [] {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        return unsigned(bound);
    }();
    {
        // Whatever an element throws, the pass leaves the state it found: the
        // texture matrix, the modelview depth, the input texture and the
        // framebuffer the caller had bound.
        struct pass_guard {
            kro_keystone2 &self;
            double &depth;
            unsigned input;
            bool multisampled;
            ~pass_guard()
            {
                glBindTexture(GL_TEXTURE_2D, input);
                // The input texture is bound again in either case. The matrix and the framebuffer
                // are put back here only while an exception passes through, since the normal path
                // still needs both below.
                if (std::uncaught_exceptions() == 0)
                    return;
                gl_translate(0, 0, -depth);
                if (!multisampled)
                    self.output_fbo->unbind();
                else if (!fbo_bind_stack.empty())
                    gl_bind_framebuffer(GL_FRAMEBUFFER, fbo_bind_stack.back());
            }
        } guard{*this, depth, input, samples >= 1};
        // Declared after the guard and so destroyed before it: the blending state is back before
        // the rest is.
        output_blending blending;
        // Runs of plain elements are drawn together from the batch, each at
        // its depth; the others draw themselves between them.
        output_surfaces.fill(elements, 0, step);
        const std::vector<size_t> &places = output_surfaces.places();
        size_t run = kro_elementbatch::none;
        for (size_t i = 0; i <= elements.size(); ++i) {
            const bool batched = i < elements.size() && places[i] != kro_elementbatch::none;
            if (batched && run == kro_elementbatch::none)
                run = i;
            if (batched)
                continue;
            if (run != kro_elementbatch::none) {
                // The meshes lie at their depths from the pass's first
                // element on; the run's steps are taken after it.
                {
                    gl_matrix_guard at_first;
                    // The batch counts depth from the list's first element, while the matrix has
                    // already moved on by the steps before the run. For a run that starts at entry
                    // 3, three steps are taken back.
                    gl_translate(0, 0, -double(run) * step);
                    gl_capability_guard texturing(GL_TEXTURE_2D, true);
                    glBindTexture(GL_TEXTURE_2D, input);
                    // The surfaces of a batch share one source, so the run's first element binds
                    // it for all of them.
                    elements[run]->bind_source_texture();
                    // Blending is left out only if the entire run is opaque; one translucent
                    // element makes it blend as a whole.
                    blending.for_element(false, output_surfaces.opaque(places[run], places[i - 1] + 1));
                    output_surfaces.draw(places[run], places[i - 1] + 1);
                }
                // Makes up the steps of the run, so that the next single element lies where it
                // would without a batch.
                gl_translate(0, 0, double(i - run) * step);
                depth += double(i - run) * step;
                run = kro_elementbatch::none;
            }
            if (i == elements.size())
                break;
            kro_keystone2element *e = elements[i].get();
            gl_capability_guard texturing(GL_TEXTURE_2D, true);
            struct texture_matrix_guard {
                texture_matrix_guard()
                {
                    gl_matrix_mode_texture();
                    gl_push_matrix();
                    gl_matrix_mode_modelview();
                }
                ~texture_matrix_guard()
                {
                    gl_matrix_mode_texture();
                    gl_pop_matrix();
                    gl_matrix_mode_modelview();
                }
            } texture_matrix;
            glBindTexture(GL_TEXTURE_2D, input);
            // An element without a source is not drawn but still takes its step, so those after it
            // keep the depths used in the batch.
            const bool shown = e->bind_source_texture();
            gl_matrix_mode_modelview();
            if (shown) {
                blending.for_element(e->is_softedge(), e->draws_opaque());
                e->draw_surface();
            }
            gl_translate(0, 0, step);
            depth += step;
        }
    }

    if (samples >= 1) {
        // From here output_fbo is the bound target in both cases, and the unbind at the end has
        // its counterpart.
        output_fbo->bind();
        attach_target();
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl_bind_framebuffer(GL_READ_FRAMEBUFFER, ms_framebuffer);
        gl_bind_framebuffer(GL_DRAW_FRAMEBUFFER, output_fbo->id);
        // Copying from a multisampled to a plain framebuffer averages the samples. GL demands
        // equal rectangles for that, and GL_NEAREST as soon as depth is copied.
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
        gl_bind_framebuffer(GL_FRAMEBUFFER, output_fbo->id);
    }
    if (straight) {
        gl_set_viewport(0, 0, w, h);
        // Takes back the first step and one for each element.
        gl_translate(0, 0, -depth);
        output_fbo->unbind();
        return;
    }

    unsigned mask_input = element_texture;
    if (dome) {
        // The warp reads element_texture, and GL leaves reading from the texture being drawn into
        // undefined, so it needs a target of its own.
        if (!dome_target_texture)
            glGenTextures(1, &dome_target_texture);
        if (dome_width != w || dome_height != h) {
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, dome_target_texture);
            glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
            dome_width = w;
            dome_height = h;
        }
        output_fbo->bind();
        output_fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, dome_target_texture);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        render_dome_warp();
        // The mask is multiplied after the warp, so it applies to the projected picture.
        mask_input = dome_target_texture;
    }

    output_fbo->bind();
    output_fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_texture);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    // The mask pass draws only where the mask's surface lies; the rest of the output stays at this
    // clear colour.
    gl_clear(GL_COLOR_BUFFER_BIT);
    gl_set_viewport(0, 0, w, h);

    gl_translate(0, 0, step);
    depth += step;
    bitmask_pass(mask_input);
    // While the mask is painted the brush shows on the projection too.
    if (bitmask_mode && bitmask.tool != kro_bitmask::tool_polygon)
        bitmask.draw_brush_outline(bitmask.pen_size);
    gl_translate(0, 0, -depth);
    output_fbo->unbind();
}

void kro_keystone2::render_dome_warp() { dome_warp_pass(dome_program, element_texture); }

void kro_keystone2::bitmask_pass(unsigned input_texture)
{
    // A failed build is remembered, so it is not compiled again in each frame.
    if (!mask_program.ok && !mask_program_failed)
        mask_program_failed = !mask_program.compile("bitmask_shader", "", mask_fragment_source);
    kro_keystone2element *surface = bitmask.element.get_or_null();
    // Without shader, surface or mask texture the picture is passed on unmasked, so the output
    // does not go black.
    if (!mask_program.ok || !surface || !bitmask.texture) {
        draw_element_texture_straight(input_texture);
        return;
    }
    gl_translate(0, 0, depth_step);
    mask_program.use_program(true);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, input_texture);
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, bitmask.texture);
    glUniform1i(mask_program.uniform_location("TSAMP0"), 0);
    glUniform1i(mask_program.uniform_location("TSAMP1"), 1);
    // Back to unit 0 before the surface is drawn, because the shader takes the mask's position
    // from the first set of texture coordinates.
    glActiveTexture(GL_TEXTURE0);

    // The mask element's texture coordinates address the mask in texels;
    // the window position addresses the input pixel for pixel.
    surface->draw_surface();

    // Unit 1 is cleared before unit 0, which leaves unit 0 active for the code after it.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    mask_program.use_program(false);
    gl_translate(0, 0, -depth_step);
}

void kro_keystone2::draw_element_texture_straight(unsigned texture)
{
    // Pixel for pixel: the rectangle texture is addressed in texels.
    const int w = target_width, h = target_height;
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    // The texture is multiplied by the current colour in GL's usual mode; white leaves it as it
    // is.
    gl_set_color(1, 1, 1, 1);
    gl_begin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(float(w), 0);
    glVertex2f(1, 0);
    glTexCoord2f(float(w), float(h));
    glVertex2f(1, 1);
    glTexCoord2f(0, float(h));
    glVertex2f(0, 1);
    glEnd();
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
}

// --- the keystone file
//
// <KroventisKeystone2File Version="2614">   (no XML declaration)
//   one record per element in drawing order ("Keystone2Element"; grabbers
//   "Keystone2Grabber_DMX", "Keystone2Grabber_IPSink", "Keystone2Grabber_PixelServer";
//   the reader makes the grabbers after the plain elements, kind by kind)
//   <Bitmask .../>                the output mask
//   <AnimationController .../>    the pivot animation sets
// </KroventisKeystone2File>
//
// Files below version 1785 hold control-point positions in output pixels.

namespace {

constexpr int file_version = 2614;
// Tested with a lower-than: 1784 is read as pixels, 1785 no longer. A file without a version
// attribute counts as new.
constexpr int first_unit_version = 1785;

// Grabber records of kinds without a row in the grabber table.
bool is_unknown_grabber_record(const char *name)
{
    // Such a record cannot be made into an element, but it is recognised, so that it can be kept
    // and written back on saving instead of being lost.
    return !kro_grabber_kind_of_record(name) && (std::strcmp(name, "Keystone2Grabber_IPSink") == 0 ||
                                                 std::strcmp(name, "Keystone2Grabber_PixelServer") == 0 ||
                                                 std::strcmp(name, "Keystone2Grabber_AYCE") == 0);
}

}  // namespace

bool kro_keystone2::save_file(const wxFileName &file)
{
    wxFileName full(file);
    full.MakeAbsolute();
    return write_file(full.GetFullPath());
}

bool kro_keystone2::load_file(const wxFileName &file)
{
    wxFileName full(file);
    full.MakeAbsolute();
    // A load from the operator's open dialog may ask for the files it
    // misses (a mesh's scene): it is made at once, inside the dialog's scope.
    if (kro_filesaveable::in_dialog_load())
        return read_file(full.GetFullPath());
    // Returns true as soon as the reading has started. Whether it worked is known only later, from
    // step_loading() or finish_loading().
    begin_loading(full.GetFullPath());
    return true;
}

bool kro_keystone2::write_file(const wxString &path)
{
    TiXmlDocument document;
    try {
        TiXmlElement root("KroventisKeystone2File");
        root.SetAttribute("Version", file_version);
        auto kept = kept_records.begin();
        // Puts each kept record back behind as many elements as came before it in the file: one
        // with after_elements = 2 is written just before elements[2]. The iterator only moves
        // forward, which works because make_records() collects the records in file order.
        auto write_kept_until = [&](size_t count) {
            for (; kept != kept_records.end() && kept->after_elements <= count; ++kept)
                root.InsertEndChild(*kept->record);
        };
        for (size_t i = 0; i < elements.size(); ++i) {
            write_kept_until(i);
            elements[i]->save_xml(&root);
        }
        // Writes what is left, for example when elements have been removed since the load.
        write_kept_until(size_t(-1));
        bitmask.save_xml(&root);
        // Last: its references name control points written above.
        animation_controller.save_xml(&root);
        // The tree is complete only here; an exception before it returns without touching the file
        // on disk.
        document.InsertEndChild(root);
    } catch (...) {
        report_error("Could not save keystone");
        return false;
    }
    const std::string why = kro_replace_xml_file(path.utf8_string(), document);
    if (!why.empty()) {
        report_error("Could not save keystone " + path.utf8_string() + ": " + why);
        return false;
    }
    return true;
}

// Runs on the worker in a background load and on the caller's thread in read_file(). The limits
// bound size and node count before the tree is looked at.
void kro_keystone2::t_loading::read()
{
    kro_xml_limits limits;
    limits.max_bytes = file_max_bytes;
    limits.max_nodes = file_max_nodes;
    why = kro_read_xml_file(path.utf8_string(), document, limits);
    if (why.empty())
        check();
    // Set on failure too, and after why: the waiting side looks at why only once this is true.
    read_done = true;
}

void kro_keystone2::t_loading::check()
{
    root = document.FirstChildElement("KroventisKeystone2File");
    if (!root) {
        why = "it is not a keystone file";
        return;
    }
    int version = 0;
    old_format = root->QueryIntAttribute("Version", &version) == TIXML_SUCCESS && version < first_unit_version;
    // Counts element records, including kept ones; the mask and the animation controller are not
    // counted. The total serves the limit here, the progress display and the notice on frame rate.
    for (const TiXmlElement *child = root->FirstChildElement(); child; child = child->NextSiblingElement())
        records += std::strcmp(child->Value(), "Keystone2Element") == 0 ||
                   kro_grabber_kind_of_record(child->Value()) || is_unknown_grabber_record(child->Value());
    if (records > size_t(max_elements))
        why = "it holds " + std::to_string(records) + " elements, more than the " + std::to_string(max_elements) +
              " a keystone file may hold";
    // Set even if the count was refused, so callers test why before they make records.
    next = root->FirstChildElement();
}

void kro_keystone2::t_loading::report(const std::string &text) const
{
    if (from_peer)
        log_error(text);
    else
        report_error(text);
}

// Old positions are in pixels, so the limit grows by the longer side: at 1920 by 1080 an old file
// is allowed values 1920 times as large.
double kro_keystone2::file_position_limit_for(bool old_format) const
{
    return old_format ? file_position_limit * std::max(render_size_w(), render_size_h()) : file_position_limit;
}

// Makes elements into the job until the time is up, and returns true when no record is left. Known
// grabber records are passed over here; put_in_place() makes them.
bool kro_keystone2::make_records(t_loading &job, std::chrono::steady_clock::time_point until)
{
    if (job.old_format && !job.warned_old) {
        // The function is entered once per slice, so the flag keeps the warning to one per load.
        job.warned_old = true;
        job.report("Warning: Old keystone file version found ( before 05.2010 ), trying to import\n"
                   "Output must have EXACT SIZE as when file was used/saved");
    }
    gl_context_guard context;
    // Relative mesh files of the elements are taken from the file's folder.
    kro_keystone2element::mesh_folder_scope mesh_folder(job.path);
    // The counter belongs to the whole process. Only its growth within this slice is added, so
    // reads made between two slices do not count for the file.
    const long clamped_before = kro_pivot::clamped_reads;
    // Old files hold positions in output pixels.
    const position_limit_scope limit(file_position_limit_for(job.old_format));
    const size_t made_before = job.made;
    for (; job.next; job.next = job.next->NextSiblingElement()) {
        // At least one record is made before the clock is asked, so a load moves on however small
        // the budget is.
        if (job.made > made_before && std::chrono::steady_clock::now() >= until)
            break;
        const char *name = job.next->Value();
        if (std::strcmp(name, "Keystone2Element") == 0) {
            // Staged before it is read, so that the job owns the element if load_xml() throws.
            job.staged.emplace_back(make_default_element());
            kro_keystone2element &e = *job.staged.back();
            e.load_xml(job.next, job.context);
            if (job.old_format) {
                e.convert_old_positions();
                e.convert_old_texcoords();
            }
            ++job.made;
        } else if (is_unknown_grabber_record(name)) {
            // The number of plain elements made so far is the record's place, which write_file()
            // uses to put it back.
            job.kept.push_back({job.staged.size(), std::make_unique<TiXmlElement>(*job.next)});
            ++job.made;
        }
    }
    job.clamped += kro_pivot::clamped_reads - clamped_before;
    return job.next == nullptr;
}

// Swaps the shows in one go. The old elements live until here, so up to this point a failed or
// replaced load has changed nothing on screen.
void kro_keystone2::put_in_place(t_loading &job)
{
    gl_context_guard context;
    kro_keystone2element::mesh_folder_scope mesh_folder(job.path);
    clear_elements();
    kept_records = std::move(job.kept);
    for (std::unique_ptr<kro_keystone2element> &e : job.staged)
        append(e.release());
    job.staged.clear();
    const long clamped_before = kro_pivot::clamped_reads;
    const double limit_used = file_position_limit_for(job.old_format);
    const position_limit_scope limit(limit_used);
    TiXmlElement *root = job.root;
    // The grabbers after the plain elements, kind by kind.
    for (const kro_grabberkind *kind : kro_grabber_kinds())
        for (TiXmlElement *child = root->FirstChildElement(kind->record_name); child;
             child = child->NextSiblingElement(kind->record_name)) {
            kro_keystone2grabber *g = kind->make();
            // Appended before it is read: should load_xml() throw, the grabber is already in the
            // list and will be deleted with it.
            append(g);
            g->load_xml(child, job.context);
        }
    // A file without a mask or a controller record has none: the
    // previous show's are not kept.
    if (!root->FirstChildElement("Bitmask")) {
        bitmask.reset_to_render_size();
        bitmask.clear();
    }
    bitmask.load_xml(root, job.context);
    // After the elements and the mask, whose control points it names.
    if (!root->FirstChildElement("AnimationController"))
        animation_controller.reset();
    animation_controller.load_xml(root, job.context);
    job.clamped += kro_pivot::clamped_reads - clamped_before;
    if (!kept_records.empty())
        job.report(job.name() + ": " + std::to_string(kept_records.size()) +
                   " grabber record(s) are kept but not shown by this version");
    if (job.records > size_t(full_rate_elements))
        job.report(job.name() + ": its " + std::to_string(job.records) + " elements are more than the " +
                   std::to_string(full_rate_elements) + " drawn at the full frame rate; the output may run slower");
    if (job.clamped > 0)
        job.report(job.name() + ": " + std::to_string(job.clamped) +
                   " position(s) out of range or not a number, loaded clamped to +-" + xml_number_text(limit_used));
}

// Returns false only on failure. True can mean finished or out of time; the caller tells them
// apart by job.next, which is null once all records have been made.
bool kro_keystone2::advance(t_loading &job, std::chrono::steady_clock::time_point until)
{
    const auto failed = [&](const std::string &why) {
        // The elements made so far are dropped at once; those on screen stay unless put_in_place()
        // had begun.
        job.staged.clear();
        job.report(job.name() + " not loaded completely" + why);
        return false;
    };
    // A peer's file is made as the peer's request: every file it names
    // passes the confinement check and nothing asks the operator.
    std::optional<kro_peer_scope> peer;
    if (job.from_peer)
        peer.emplace();
    try {
        if (!make_records(job, until))
            return true;
        put_in_place(job);
        return true;
    } catch (const std::exception &e) {
        return failed(std::string(": ") + e.what());
    } catch (const char *text) {
        return failed(std::string(": ") + text);
    } catch (...) {
        return failed("");
    }
}

// Loads in one call, for callers that need the result at once. The time limit is the clock's
// maximum and never reached, so a single advance() makes all records and puts them in place.
bool kro_keystone2::read_file(const wxString &path)
{
    frames_suspended_scope suspended;
    t_loading job(path);
    job.read();
    if (!job.why.empty()) {
        job.report(job.name() + " not loaded: " + job.why);
        return false;
    }
    return advance(job, std::chrono::steady_clock::time_point::max());
}

void kro_keystone2::begin_loading(const wxString &path)
{
    // Destroying the earlier job would wait for its worker and hold up the caller. It is set
    // aside, and step_loading() frees it once the reading is over.
    if (pending)
        retired.push_back(std::move(pending));
    pending = std::make_unique<t_loading>(path);
    // The worker keeps this plain pointer. Moving the unique_ptr to the retired list does not move
    // the object, so the pointer stays good.
    t_loading *job = pending.get();
    job->reader = std::thread([job] { job->read(); });
    log_message("%s: loading", job->name().c_str());
}

double kro_keystone2::loading_fraction() const
{
    if (!pending || !pending->read_done)
        return 0;
    // Reading counts for a tenth, making the elements for the rest.
    const size_t total = std::max<size_t>(pending->records, 1);
    return 0.1 + 0.9 * double(std::min(pending->made, total)) / double(total);
}

// Returns true in the one call in which the pending load ends, well or badly; false means there is
// none, it is still being read, or records are left.
bool kro_keystone2::step_loading(std::chrono::microseconds budget)
{
    // Readings no longer wanted are let go once their worker is done.
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [](const std::unique_ptr<t_loading> &job) { return job->read_done.load(); }),
                  retired.end());
    if (!pending || !pending->read_done)
        return false;
    // After the join the job's members belong to this thread alone.
    if (pending->reader.joinable())
        pending->reader.join();
    t_loading &job = *pending;
    bool ended = true;
    if (!job.why.empty()) {
        job.report(job.name() + " not loaded: " + job.why);
        last_load_succeeded = false;
    } else {
        const bool fine = advance(job, std::chrono::steady_clock::now() + budget);
        // If no record is left, advance() has put the elements in place within the same call.
        ended = !fine || !job.next;
        last_load_succeeded = fine;
        if (ended && fine)
            log_message("%s: loaded", job.name().c_str());
    }
    if (ended)
        pending.reset();
    return ended;
}

bool kro_keystone2::finish_loading()
{
    if (!pending)
        return last_load_succeeded;
    // Needed before the loop: while the reading runs step_loading() returns false at once, and the
    // loop would spin.
    if (pending->reader.joinable())
        pending->reader.join();
    while (!step_loading(std::chrono::hours(1))) {
    }
    return last_load_succeeded;
}
