#include "mapping/kro_keystone2.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_xmlreader.h"
#include "mapping/kro_domewarp.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_widgetregistry.h"

namespace {

constexpr int key_left = 314, key_up = 315, key_right = 316, key_down = 317;
constexpr double depth_step = 0.01;

const char *const mask_fragment_source =
    "uniform sampler2DRect TSAMP0;\n"
    "uniform sampler2DRect TSAMP1;\n"
    "void main()\n"
    "{\n"
    "    vec4 c0 = texture2DRect(TSAMP0, gl_FragCoord.xy);\n"
    "    vec4 c1 = texture2DRect(TSAMP1, gl_TexCoord[0].xy);\n"
    "    gl_FragColor = c0 * c1;\n"
    "}\n";

int render_size_w() { return std::max(1, render_width); }
int render_size_h() { return std::max(1, render_height); }

// Frames stay suspended while the set-up is replaced; the flag goes back to
// what it was on every exit.
class frames_suspended_scope {
public:
    frames_suspended_scope() : before(frames_suspended.exchange(true)) {}
    ~frames_suspended_scope() { frames_suspended = before; }

private:
    bool before;
};

}  // namespace

kro_keystone2::kro_keystone2()
    : kro_filesaveable("keystone2", "*.krokeystone2", wxGetTranslation("Please Select a Keystone File"))
{
    modifier_keys = [](bool &shift, bool &control) {
        shift = wxGetKeyState(WXK_SHIFT);
        control = wxGetKeyState(WXK_CONTROL);
    };
    {
        singleton_ref<kro_config> cfg;
        const int wanted = cfg->get_int("/performance/", "keystone_multisampling_size", 0);
        GLint most = 0;
        if (wanted > 0)
            glGetIntegerv(GL_MAX_SAMPLES_EXT, &most);
        samples = std::max(0, std::min(wanted, int(most)));
        cfg->set_int("/performance/", "keystone_multisampling_size", samples);
    }
    bitmask.set_pen_size(150);
    bitmask.set_pen_weight(100);
    bitmask.set_sharpness(10);
    bitmask.set_brightness(1);
    bitmask.tool = 0;
    set_x2(30);
    set_y2(31);
    if (widget_registry)
        widget_registry->add_to_update_set(kro_wptr<kro_widget>(this));
    build_beamer_layout(1, false, overlap_value);
}

kro_keystone2::~kro_keystone2()
{
    try {
        clear_elements();
    } catch (...) {
        log_message("keystone editor: an element could not be deleted");
    }
    release_multisample_buffers();
    if (ms_framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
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
        return "grabber_ayce";
    case 9:
        return "grabber_dmx";
    case 10:
        return "grabber_ip";
    default:
        return "unknown";
    }
}

kro_keystone2element *kro_keystone2::make_default_element()
{
    auto *e = new kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, float(overlap_value));
    e->transX = 0.5f;
    e->transY = 0.5f;
    return e;
}

void kro_keystone2::append(kro_keystone2element *element)
{
    elements.push_back(kro_wptr<kro_keystone2element>(element));
}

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
    }
}

void kro_keystone2::clear_elements()
{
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
        const kro_wptr<kro_widget> doomed = *it;
        elements.erase(it);
        if (widget_registry && doomed) {
            widget_registry->remove_overlay(doomed);
            widget_registry->queue_deletion(doomed);
        }
        break;
    }
    selected_elements.clear();
}

void kro_keystone2::show_element_panel()
{
    selected_elements = kro_selectablepivot<kro_keystone2element>::get_selection();
}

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
    TiXmlElement scratch("dummy");
    source->save_xml(&scratch);
    kro_keystone2element *copy = make_default_element();
    copy->load_xml(scratch.FirstChildElement(), show_clock_ms.load());
    append(copy);
}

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
        std::rotate(result.begin() + first, result.begin() + last + 1, result.begin() + last + 2);
        break;
    case 2:
        if (first <= 0)
            return;
        result = elements;
        std::rotate(result.begin() + first - 1, result.begin() + first, result.begin() + last + 1);
        break;
    default:
        return;
    }
    if (result.size() != elements.size()) {
        report_error("cannot swap elements");
        return;
    }
    elements = result;
}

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
    const int n = std::max(1, beamers);
    if (n == 1) {
        add_element(wxGetTranslation("Keystone"));
    } else {
        const double w = 0.5 / n;
        const double o = 2 * overlap * w;
        std::vector<kro_keystone2element *> beamer_list, edge_list;
        auto edge = [&](int type, double x) {
            auto *e = new kro_keystone2element(float(-o), -0.6f, float(o), 0.4f, 0, 0, 1, 1, 3, 3, type, float(overlap));
            e->transX = float(x);
            e->transY = 0.6f;
            edge_list.push_back(e);
        };
        for (int i = 1; i <= n; ++i) {
            if (softedges && i > 1)
                edge(kro_keystone2element::type_softedge_reversed, (2 * i - 2) * w + o);
            int type = 0;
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
        for (kro_keystone2element *e : beamer_list)
            append(e);
        for (kro_keystone2element *e : edge_list)
            append(e);
    }
    if (elements.empty())
        return;
    elements.front()->bshowconstruction = true;
    bitmask.reset_to_render_size();
}

void kro_keystone2::update()
{
    for (const kro_wptr<kro_keystone2element> &e : elements)
        e->before_draw_and_render();
}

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
        if (!points.empty() && points.back()->element)
            points.back()->element->select_neighbour_pivots(keyB);
        return true;
    }
    if (!arrow)
        return true;
    const float step = shift ? 10.0f : 1.0f;
    const float dx = step / float(render_size_w());
    const float dy = step / float(render_size_h());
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
    return true;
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
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (ms_framebuffer)
        glDeleteFramebuffers(1, &ms_framebuffer);
    glGenFramebuffers(1, &ms_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, ms_framebuffer);
    glGenRenderbuffers(1, &ms_color_buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, ms_color_buffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    glGenRenderbuffers(1, &ms_depth_buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, ms_depth_buffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ms_color_buffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ms_depth_buffer);
}

void kro_keystone2::render_output(unsigned output_texture)
{
    if (!output_fbo)
        output_fbo = std::make_unique<FramebufferObject>();
    double depth = depth_step;
    gl_translate(0, 0, depth_step);
    prepare_render_targets();
    const int w = render_size_w(), h = render_size_h();
    bool dome = false;
    {
        singleton_ref<kro_config> cfg;
        dome = cfg->get_bool("/windows/domeprojection/", "open_on_start", false);
    }
    // A mask that changes no pixel is not multiplied: without the dome warp
    // the elements are drawn straight into the output, one full-screen pass
    // instead of two, with the same bytes.
    const bool straight = !dome && bitmask.leaves_picture_unchanged();
    const auto attach_target = [&] {
        if (straight)
            output_fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_texture);
        else
            output_fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, element_texture);
    };

    if (samples >= 1) {
        glBindFramebuffer(GL_FRAMEBUFFER, ms_framebuffer);
    } else {
        output_fbo->bind();
        attach_target();
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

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
                if (std::uncaught_exceptions() == 0)
                    return;
                gl_translate(0, 0, -depth);
                if (!multisampled)
                    self.output_fbo->unbind();
                else if (!fbo_bind_stack.empty())
                    glBindFramebuffer(GL_FRAMEBUFFER, fbo_bind_stack.back());
            }
        } guard{*this, depth, input, samples >= 1};
        for (const kro_wptr<kro_keystone2element> &entry : elements) {
            kro_keystone2element *e = entry.get();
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
            const bool shown = e->bind_source_texture();
            gl_matrix_mode_modelview();
            if (shown)
                e->draw_surface();
            gl_translate(0, 0, depth_step);
            depth += depth_step;
        }
    }

    if (samples >= 1) {
        output_fbo->bind();
        attach_target();
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ms_framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, output_fbo->id);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, output_fbo->id);
    }
    if (straight) {
        gl_set_viewport(0, 0, w, h);
        gl_translate(0, 0, -depth);
        output_fbo->unbind();
        return;
    }

    unsigned mask_input = element_texture;
    if (dome) {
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
        mask_input = dome_target_texture;
    }

    output_fbo->bind();
    output_fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_texture);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_set_viewport(0, 0, w, h);

    gl_translate(0, 0, depth_step);
    depth += depth_step;
    bitmask_pass(mask_input);
    gl_translate(0, 0, -depth);
    output_fbo->unbind();
}

void kro_keystone2::render_dome_warp() { dome_warp_pass(dome_program, element_texture); }

void kro_keystone2::bitmask_pass(unsigned input_texture)
{
    if (!mask_program.ok && !mask_program_failed)
        mask_program_failed = !mask_program.compile("bitmask_shader", "", mask_fragment_source);
    kro_keystone2element *surface = bitmask.element.get_or_null();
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
    glActiveTexture(GL_TEXTURE0);

    // The mask element's texture coordinates address the mask in texels;
    // the window position addresses the input pixel for pixel.
    surface->draw_surface();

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
    gl_set_color(1, 1, 1, 1);
    glBegin(GL_QUADS);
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
//   "Keystone2Grabber_DMX", "Keystone2Grabber_IPSink", "Keystone2Grabber_AYCE")
//   <Bitmask .../>                the output mask
//   <AnimationController .../>    the pivot animation sets
// </KroventisKeystone2File>
//
// Files below version 1785 hold control-point positions in output pixels.

namespace {

constexpr int file_version = 2614;
constexpr int first_unit_version = 1785;

bool is_grabber_record(const char *name)
{
    return std::strcmp(name, "Keystone2Grabber_DMX") == 0 || std::strcmp(name, "Keystone2Grabber_IPSink") == 0 ||
           std::strcmp(name, "Keystone2Grabber_AYCE") == 0;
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
    return read_file(full.GetFullPath());
}

bool kro_keystone2::write_file(const wxString &path)
{
    TiXmlDocument document;
    try {
        TiXmlElement root("KroventisKeystone2File");
        root.SetAttribute("Version", file_version);
        auto kept = kept_records.begin();
        auto write_kept_until = [&](size_t count) {
            for (; kept != kept_records.end() && kept->after_elements <= count; ++kept)
                root.InsertEndChild(*kept->record);
        };
        for (size_t i = 0; i < elements.size(); ++i) {
            write_kept_until(i);
            elements[i]->save_xml(&root);
        }
        write_kept_until(size_t(-1));
        bitmask.save_xml(&root);
        if (kept_animation)
            root.InsertEndChild(*kept_animation);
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

bool kro_keystone2::read_file(const wxString &path)
{
    frames_suspended_scope suspended;
    try {
        TiXmlDocument document;
        const std::string why = kro_read_xml_file(path.utf8_string(), document);
        if (!why.empty()) {
            report_error("Keystone file " + path.utf8_string() + " not loaded: " + why);
            return false;
        }
        TiXmlElement *root = document.FirstChildElement("KroventisKeystone2File");
        if (!root) {
            report_error("Keystone file " + path.utf8_string() + " not loaded: it is not a keystone file");
            return false;
        }
        int version = 0;
        const bool old_format =
            root->QueryIntAttribute("Version", &version) == TIXML_SUCCESS && version < first_unit_version;
        if (old_format)
            report_error("Warning: Old keystone file version found ( before 05.2010 ), trying to import\n"
                         "Output must have EXACT SIZE as when file was used/saved");

        gl_context_guard context;
        clear_elements();
        kept_records.clear();
        kept_animation.reset();
        const intptr_t load_context = show_clock_ms.load();
        for (TiXmlElement *child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
            const char *name = child->Value();
            if (std::strcmp(name, "Keystone2Element") == 0) {
                kro_keystone2element *e = make_default_element();
                append(e);
                e->load_xml(child, load_context);
                if (old_format) {
                    e->convert_old_positions();
                    e->convert_old_texcoords();
                }
            } else if (is_grabber_record(name)) {
                kept_records.push_back({elements.size(), std::make_unique<TiXmlElement>(*child)});
            } else if (std::strcmp(name, "AnimationController") == 0 && !kept_animation) {
                kept_animation = std::make_unique<TiXmlElement>(*child);
            }
        }
        bitmask.load_xml(root, load_context);
        if (!kept_records.empty())
            report_error("Keystone file " + path.utf8_string() + ": " + std::to_string(kept_records.size()) +
                         " grabber record(s) are kept but not shown by this version");
        return true;
    } catch (const std::exception &e) {
        report_error("Keystone file " + path.utf8_string() + " not loaded completely: " + e.what());
    } catch (const char *text) {
        report_error("Keystone file " + path.utf8_string() + " not loaded completely: " + text);
    } catch (...) {
        report_error("Keystone file " + path.utf8_string() + " not loaded completely");
    }
    return false;
}
