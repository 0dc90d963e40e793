/*
 * Draws the final output picture of the program and the widget panel that controls it. In a paint,
 * the tracks supplied through render_hooks are mixed by a generated GLSL program into final_tex,
 * an optional effect replaces that texture, and a keystone pass yields keystone_tex, which the
 * preview, the virtual output and screenshots then draw from. When the tracks are all still
 * pictures, the mix is kept in a texture of its own and reused until its key changes. Requests
 * such as a screenshot, a luminance measurement or older output frames only set flags or depths,
 * which a later render_output() serves. The rest stores the sliders and the effect in XML, takes
 * commands and OSC messages, and writes screenshots without overwriting foreign files.
 */
#include "effects/kro_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include <GL/glew.h>
#include <osc/OscReceivedElements.h>
#include <tinyxml.h>
#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/timer.h>

#include "audio/kro_audiomanager.h"
#include "core/kro_config.h"
#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glslproxy.h"
#include "core/kro_glstate.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_oscvalue.h"

// Last: its macros (TRUE, FALSE) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

kro_render *global_render = nullptr;
// Each hook is tested before it is called. An unset one falls back to a default such as no tracks
// or no keystone pass, except track: compile() and bind_mix_inputs() throw when they need a track
// and cannot get it.
kro_render_hooks render_hooks;

namespace {

// Choosing this name means no final effect: render_output() compares against it to leave out the
// effect pass, and paint_controls() to leave out the parameter controls.
const char *const no_effect = "0-No-Effect";

// Screenshots carry this text in a PNG "Software" text chunk, near the head
// of the file: a file of the same name is replaced only when it holds it.
const char *const screenshot_mark = "Kroventis screenshot";

// pread() leaves the file position at 0, so the write that follows a successful test starts at the
// beginning. An empty file gives n == 0 and counts as foreign, as does one whose mark lies beyond
// the first 4096 bytes.
bool holds_screenshot_mark(int fd)
{
    char head[4096];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    return n > 0 && std::search(head, head + n, screenshot_mark, screenshot_mark + std::strlen(screenshot_mark)) !=
                        head + n;
}

// Writes the bytes as the plain file name inside the folder (empty: the
// working folder), never through a symbolic link and never over a file that
// is no screenshot of this program. The empty text on success, else why not.
std::string write_screenshot_file(const std::string &folder, const std::string &file, const std::string &bytes)
{
    // The folder is held as a descriptor and the file is opened relative to it, so both attempts
    // below act on the same directory even if its path is renamed in between.
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return "the screenshot folder cannot be opened: " + std::string(std::strerror(errno));
    // O_EXCL creates the file or fails with EEXIST, also when the name is a symbolic link, so a
    // file that is already there reaches the checks below untouched.
    int fd = openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    std::string refusal;
    if (fd < 0 && errno == EEXIST) {
        // There is no O_TRUNC, since the old contents must be examined first, and reading them
        // needs O_RDWR. O_NONBLOCK keeps the open from waiting when the name belongs to a device
        // or a FIFO, which S_ISREG then refuses.
        fd = openat(dir, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0)
            refusal = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !holds_screenshot_mark(fd))
            refusal = "a file of that name that is no screenshot exists";
        else if (ftruncate(fd, 0) != 0)
            refusal = std::strerror(errno);
    } else if (fd < 0) {
        refusal = std::strerror(errno);
    }
    // The error texts were copied into refusal before this call, because close() may change errno.
    // From here on an empty refusal means that fd is open and the file is empty.
    close(dir);
    if (!refusal.empty()) {
        if (fd >= 0)
            close(fd);
        return refusal;
    }
    const char *data = bytes.data();
    size_t left = bytes.size();
    // write() may take fewer bytes than offered, so data and left advance by what was taken. A
    // call interrupted by a signal is repeated, any other failure ends the loop.
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            refusal = std::strerror(errno);
            break;
        }
        data += n;
        left -= size_t(n);
    }
    // Some file systems report a failed write only at close(), so its result counts as well, but
    // it does not replace an earlier error.
    if (close(fd) != 0 && refusal.empty())
        refusal = std::strerror(errno);
    return refusal;
}

// The picture as PNG bytes with the screenshot mark; empty on failure.
std::string png_with_mark(FIBITMAP *picture)
{
    FITAG *tag = FreeImage_CreateTag();
    if (tag) {
        // The length of an ASCII tag includes the terminating zero: 20 characters of text give 21.
        // If no tag can be made the picture is still encoded, but without the mark the file cannot
        // be replaced by a later screenshot of the same name.
        const DWORD length = DWORD(std::strlen(screenshot_mark) + 1);
        FreeImage_SetTagKey(tag, "Software");
        FreeImage_SetTagType(tag, FIDT_ASCII);
        FreeImage_SetTagLength(tag, length);
        FreeImage_SetTagCount(tag, length);
        FreeImage_SetTagValue(tag, screenshot_mark);
        FreeImage_SetMetadata(FIMD_COMMENTS, picture, "Software", tag);
        // FreeImage_SetMetadata() stores a copy of the tag, so this one is still ours to delete.
        FreeImage_DeleteTag(tag);
    }
    std::string out;
    FIMEMORY *memory = FreeImage_OpenMemory();
    if (!memory)
        return out;
    BYTE *data = nullptr;
    DWORD size = 0;
    // The acquired pointer belongs to the memory stream and ends with FreeImage_CloseMemory(), so
    // the bytes are copied into out before that.
    if (FreeImage_SaveToMemory(FIF_PNG, picture, memory, 0) && FreeImage_AcquireMemory(memory, &data, &size))
        out.assign(reinterpret_cast<const char *>(data), size);
    FreeImage_CloseMemory(memory);
    return out;
}

// Textures taken here are not released by this class; the per_frame lifetime leaves that to the
// cache. Pictures that have to last longer are acquired as kept and released explicitly.
unsigned per_frame_texture(int w, int h, int format)
{
    return kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::per_frame,
                                                 kro_texture_kind::uncompressed, format);
}

// The name reduced to its last path element, ".." and "." dropped.
std::string plain_file_name(const std::string &name)
{
    std::string last;
    size_t start = 0;
    // The condition is <= so that the empty part after a trailing slash is visited too.
    // "shots/../a.png" gives "a.png", "a//b" gives "b", while "a/" and "a/.." end in a part that
    // names no file and give the empty text.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..")
            last = part;
        else if (end == name.size())
            last.clear();  // a name ending in a folder names no file
        start = end + 1;
    }
    return last;
}

// Clears the colour attachment of the bound framebuffer, w x h pixels, and
// draws the texture over all of it.
void draw_scaled_into_attachment(unsigned source, int w, int h)
{
    // The viewport is left changed, so both callers hold a gl_viewport_guard. They also switch
    // scissor, blending and depth test off; otherwise the clear or the quad could miss pixels.
    gl_set_viewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    gl_clear(GL_COLOR_BUFFER_BIT);
    gl_push_identity_matrices();
    gl_matrix_mode_projection();
    gl_ortho(0, 1, 0, 1, -1, 1);
    gl_matrix_mode_modelview();
    gl_draw_textured_quad(0, 0, 1, 1, 1, 1, source);
    gl_pop_identity_matrices();
}

}  // namespace

// The source is whatever texture the caller has bound, drawn as a quad from 0 to 1. The caller
// must therefore have set a 0 to 1 projection, the viewport and texturing, as the keystone pass in
// render_output() does.
void render_copy_bound_texture(FramebufferObject &fbo, unsigned target)
{
    fbo.bind();
    fbo.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    gl_capability_guard no_blend(GL_BLEND, false);
    gl_capability_guard no_depth(GL_DEPTH_TEST, false);
    gl_capability_guard no_scissor(GL_SCISSOR_TEST, false);
    // The fixed pipeline multiplies the texture by the current colour, so white is needed for an
    // unaltered copy.
    gl_set_color(1, 1, 1, 1);
    gl_draw_fan_multitex(1, 1, 1, 0, 1);
    fbo.unbind();
}

// --- construction

kro_render::kro_render()
{
    set_tooltip(wxGetTranslation("render: output preview window"));
    const kro_wptr<kro_widget> self(this);

    add_child("effect", &effect_list);
    // Set before refresh_effect_list() runs below, which selects the row of this name.
    final_effect_name = no_effect;

    struct slider_setup {
        kro_slider_ext *slider;
        const char *label;
        double lo, hi;
        int code;
    };
    // The code is what a slider passes to command(). That switch has no case for these six,
    // because the transform values are read afresh whenever the mix is drawn.
    const slider_setup setups[] = {
        {&opacity_slider, "Opacity", 0, 1, code_opacity},
        {&scale_slider, "Scale", 0, 500, code_scale},
        {&scale_ratio_slider, "ScaleXY", 0, 1, code_scale_ratio},
        {&translation_x_slider, "TranslationX", -1, 1, code_translation_x},
        {&translation_y_slider, "TranslationY", -1, 1, code_translation_y},
        {&rotation_slider, "Rotation", 0, 360, code_rotation},
    };
    for (const slider_setup &s : setups) {
        add_child(s.label, s.slider);
        s.slider->set_range(s.lo, s.hi);
        s.slider->set_command_target(self, s.code);
    }
    // This is the order from top to bottom in which paint_controls() draws the sliders,
    // independent of the order in which they were added above.
    transform_sliders = {&scale_ratio_slider,   &scale_slider,         &opacity_slider,
                         &translation_x_slider, &translation_y_slider, &rotation_slider};
    for (kro_slider_ext *slider : transform_sliders) {
        slider->set_caption(slider->get_tooltip());
        slider->set_x2(16.0f);
    }

    reset_button.set_text(wxGetTranslation("Reset"));
    reset_button.set_x2(6.0f);
    add_child("Reset", &reset_button);
    reset_button.set_command_target(self, code_reset);

    transforms_panel.lock_x = true;
    transforms_panel.lock_y = true;
    keystone_view_toggle.set_command_target(self, code_keystone_view);
    keystone_view_toggle.set_text(wxGetTranslation("Normal"));
    reset_transforms();
    effect_list.set_x2(20.0f);
    preview_finalfx_toggle.set_value(1.0f);
    preview_finalfx_label.set_x2(7.0f);
    preview_finalfx_label.set_text(wxGetTranslation("Preview FinalFX"));

    refresh_effect_list();
    effect_list.set_visible_rows(12);
    effect_list.set_command_target(self, code_effect);

    // If the hook is not set yet or yields no names, compile() asks again for as long as
    // wipe_mode_names is empty.
    if (render_hooks.wipe_modes)
        render_hooks.wipe_modes(mix_library, wipe_mode_names);
}

// Internal effects are left out of the list. The list is given the address of effect_names, so
// that member has to stay filled while the list shows it, and the destructor detaches it.
// final_effect_name stays as it is even when the registry no longer offers that effect.
void kro_render::refresh_effect_list()
{
    effect_names.Clear();
    if (global_effectregistry)
        for (const std::string &n : global_effectregistry->selectable_names)
            if (!kro_effectregistry::is_internal(n))
                effect_names.Add(wxString::FromUTF8(n.c_str()));
    effect_list.set_items(&effect_names);
    effect_list.set_selection_by_text(final_effect_name);
}

kro_render::~kro_render()
{
    // An exception leaving a destructor would end the program, so whatever the releases throw is
    // caught and logged here.
    try {
        audio_sliders.clear();
        // Another stage may have taken over the global pointer in the meantime; it is cleared only
        // while it still names this one.
        if (global_render == this)
            global_render = nullptr;
        if (global_effectregistry)
            global_effectregistry->release_user(this);
        effect_list.set_items(nullptr);
        for (unsigned &t : history)
            kro_globalmediacache::release_texture(t);
        if (luminance_tex)
            kro_globalmediacache::release_texture(luminance_tex);
        if (virtual_output_tex)
            kro_globalmediacache::release_texture(virtual_output_tex);
        if (still_output_tex)
            kro_globalmediacache::release_texture(still_output_tex);
    } catch (...) {
        log_message("kro_render: teardown failed");
    }
}

// Both the current value and the default of each slider are set. With a scale ratio of 0.5 the
// factors 1 / (2 * r) and 2 * r in draw_mix() are both 1, so the picture keeps its shape.
void kro_render::reset_transforms()
{
    const std::pair<kro_slider_ext *, float> values[] = {
        {&rotation_slider, 0.0f}, {&translation_y_slider, 0.5f}, {&translation_x_slider, 0.5f},
        {&opacity_slider, 1.0f},  {&scale_slider, 0.2f},         {&scale_ratio_slider, 0.5f},
    };
    for (const auto &v : values) {
        v.first->set_value(v.second);
        v.first->set_default_value(v.second);
    }
}

// --- commands, OSC, value

void kro_render::command(float code, float, float, float origin)
{
    // Only events whose origin truncates to 1 are acted on; everything else is ignored without
    // notice.
    if (int(origin) != 1)
        return;
    switch (int(code)) {
    case code_reset:
        reset_transforms();
        break;
    case code_effect:
        // Nothing is loaded or drawn here. The next render_output() applies the effect of this
        // name, and the panel looks up its parameters by the same name.
        final_effect_name = std::string(effect_list.get_selection_text().utf8_str());
        break;
    case code_keystone_view:
        keystone_view_toggle.set_text(wxGetTranslation(keystone_view_toggle.kro_choice::get_value() > 0.5f ? "Keystone"
                                                                                                            : "Normal"));
        break;
    default:
        break;
    }
}

// The value of the stage is its opacity, so setting it moves the opacity slider as well. Moving
// that slider alone does not come through here.
void kro_render::set_value(float v)
{
    value = v;
    opacity_slider.set_value(v);
}

bool kro_render::receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest)
{
    if (message.ArgumentCount() > 0) {
        auto arg = message.ArgumentsBegin();
        // The argument compared is the one arg stands at after osc_value_argument(), and "preview"
        // matches in any letter case. All other messages go on to the base class.
        if (osc_value_argument(message, address_rest, arg) && arg != message.ArgumentsEnd() && arg->IsString() &&
            wxString(arg->AsStringUnchecked()).IsSameAs("preview", false)) {
            send_preview(message, address_rest.utf8_string(), 1.0f, 1.0f);
            return true;
        }
    }
    return kro_widget::receive_osc(message, address_rest);
}

// The registry is asked with this stage as the user, as it is when the effect is applied, saved
// and loaded, so these are the controls of the final effect here. A negative index or an absent
// registry gives an empty pointer.
kro_wptr<kro_widget> kro_render::final_effect_param_control(int m)
{
    if (!global_effectregistry || m < 0)
        return {};
    return global_effectregistry->param_control(final_effect_name, this, m);
}

kro_wptr<kro_widget> kro_render::final_effect_color_control(int m)
{
    if (!global_effectregistry || m < 0)
        return {};
    return global_effectregistry->color_control(final_effect_name, this, m);
}

// --- persistence
//
// "RenderOutput", written under the set file's "Render":
//   <RenderOutput>
//     <slider_opacity> <Slider value=".." [loval=".."] [hival=".."]> <InnerWidget/> </Slider> </slider_opacity>
//     <slider_scale>, <slider_scaleratio>, <slider_rotation>, <slider_translationX>,
//     <slider_translationY>: the same for the other five sliders
//     <FinalFX name="effect"> the effect's parameter controls for this stage </FinalFX>
//     <InnerWidget .../>   the stage's own widget element, not read back
//   </RenderOutput>
// A missing child leaves its part unchanged; a "FinalFX" whose name the
// registry does not offer (a "sys_" effect, a removed one) keeps the effect.

void kro_render::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement element("RenderOutput");
    const std::pair<const char *, kro_slider_ext *> sliders[] = {
        {"slider_opacity", &opacity_slider},           {"slider_scale", &scale_slider},
        {"slider_scaleratio", &scale_ratio_slider},    {"slider_rotation", &rotation_slider},
        {"slider_translationX", &translation_x_slider}, {"slider_translationY", &translation_y_slider},
    };
    for (const auto &s : sliders) {
        TiXmlElement child(s.first);
        s.second->save_xml(&child);
        // InsertEndChild() stores a copy, so the child must be filled before this call; anything
        // added to it later would not reach the document. The same holds for fx and element below.
        element.InsertEndChild(child);
    }
    TiXmlElement fx("FinalFX");
    fx.SetAttribute("name", effect_list.get_selection_text().utf8_string());
    // The parameters carry no index of their own as far as load_xml() is concerned: it numbers the
    // child elements by position, so their order in the file matters.
    if (global_effectregistry)
        global_effectregistry->save_parameters(final_effect_name, this, &fx);
    element.InsertEndChild(fx);
    kro_widget::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_render::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    const std::pair<const char *, kro_slider_ext *> sliders[] = {
        {"slider_opacity", &opacity_slider},           {"slider_scale", &scale_slider},
        {"slider_scaleratio", &scale_ratio_slider},    {"slider_rotation", &rotation_slider},
        {"slider_translationX", &translation_x_slider}, {"slider_translationY", &translation_y_slider},
    };
    // Two levels are opened: the named wrapper, then its first child element, which is the one the
    // slider itself wrote. If either is absent the slider keeps its value.
    for (const auto &s : sliders)
        if (TiXmlElement *child = element->FirstChildElement(s.first))
            if (TiXmlElement *inner = child->FirstChildElement())
                s.second->load_xml(inner, context);
    TiXmlElement *fx = element->FirstChildElement("FinalFX");
    if (!fx || !global_effectregistry)
        return;
    const char *attribute = fx->Attribute("name");
    const std::string name = attribute ? attribute : "";
    if (kro_effectregistry::is_internal(name))
        return;
    const std::vector<std::string> &names = global_effectregistry->selectable_names;
    // An effect that is not offered is dropped together with its parameters, before anything is
    // changed, so name, list row and controls stay in step.
    if (std::find(names.begin(), names.end(), name) == names.end())
        return;
    final_effect_name = name;
    effect_list.set_selection_by_text(wxString::FromUTF8(name.c_str()));
    int n = 0;
    // The position among the child elements is the parameter index: the third element is loaded as
    // parameter 2.
    for (TiXmlElement *p = fx->FirstChildElement(); p; p = p->NextSiblingElement(), ++n)
        global_effectregistry->load_parameter(name, n, this, p, context);
}

// --- the mix program

// One coordinate set for every track: each lookup reads gl_TexCoord[0], and a
// set per track would pass gl_MaxTextureCoords (8 on many drivers) long
// before the texture units run out.
std::string kro_render::mix_vertex_text()
{
    return "void main(void)\n{\ngl_Position= gl_ModelViewProjectionMatrix * gl_Vertex;\n"
           "gl_FrontColor = gl_Color;\n"
           "gl_TexCoord[0] = gl_MultiTexCoord0;\n"
           "} //vertexshader end\n";
}

// The text is the library, two uniforms for each track, and a main() that sums the tracks. For
// modes A and B it fetches c0 at coord_A(TSTAT0, ...), multiplies it by color_A(...), does the
// same for c1 with B, and writes gl_Color * (c0 + c1). The library must define coord_ and color_
// functions for every mode named. Variables are numbered by track, so two tracks may share a mode.
// At least one mode is needed, since c0 is used unconditionally; compile() returns early when
// there are no tracks.
std::string kro_render::mix_fragment_text(const std::string &library, const std::vector<std::string> &modes)
{
    std::string text = library;
    for (size_t i = 0; i < modes.size(); ++i) {
        const std::string n = std::to_string(i);
        text += "uniform sampler2D TSAMP" + n + ";\nuniform float TSTAT" + n + ";\n";
    }
    text += "void main(void)\n{\n";
    for (size_t i = 0; i < modes.size(); ++i) {
        const std::string n = std::to_string(i), &m = modes[i];
        text += "\tvec4 c" + n + " = texture2D(TSAMP" + n + ",coord_" + m + "(TSTAT" + n + ",gl_TexCoord[0].xy));\n";
        text += "\tc" + n + " *= color_" + m + "(TSTAT" + n + ", gl_TexCoord[0].xy,c" + n + ");\n";
    }
    text += "\tvec4 outcol = gl_Color * (c0";
    for (size_t j = 1; j < modes.size(); ++j)
        text += " + c" + std::to_string(j);
    return text + ");\ngl_FragColor = outcol;\n}\n";
}

void kro_render::compile()
{
    mix_dirty = false;
    if (wipe_mode_names.empty() && render_hooks.wipe_modes)
        render_hooks.wipe_modes(mix_library, wipe_mode_names);
    const unsigned n = render_hooks.track_count ? render_hooks.track_count() : 0;
    // render_inputs() compares this with the current number of tracks to notice a change, and
    // render_output() uses it as the number of tracks to draw.
    compiled_tracks = n;
    if (!mix_program)
        mix_program.reset(new kro_glslproxy);
    // Without names or tracks there is nothing to mix: program 0 stays bound.
    if (wipe_mode_names.empty() || n == 0) {
        mix_program->release();
        return;
    }
    std::vector<std::string> modes;
    for (unsigned i = 0; i < n; ++i) {
        kro_render_track t;
        if (!render_hooks.track || !render_hooks.track(i, t))
            throw "Null pointer";
        // An index outside the list is clamped: with three names, -1 becomes 0 and 7 becomes 2.
        // The mode goes into the program text, so another wipe mode needs a new compile, while the
        // state of the wipe is a uniform and does not.
        const int index = std::min(std::max(t.wipe_mode, 0), int(wipe_mode_names.size()) - 1);
        modes.push_back(wipe_mode_names[size_t(index)]);
    }
    mix_program->compile("kro_render::compile", mix_vertex_text(), mix_fragment_text(mix_library, modes));
}

// --- the frame pipeline

void kro_render::render_frame()
{
    // The tracks are rendered at most once for a value of frame_counter, however often this is
    // called. The number is stored before the hook runs, so a call from inside the hook returns at
    // once.
    if (inputs_frame == frame_counter.load())
        return;
    inputs_frame = frame_counter.load();
    if (render_hooks.render_tracks)
        render_hooks.render_tracks();
}

// Afterwards mix_program exists, if only as an empty one, and compiled_tracks equals the number of
// tracks, which the rest of render_output() relies on. Without tracks the render hook is not
// called from here.
void kro_render::render_inputs()
{
    const unsigned n = render_hooks.track_count ? render_hooks.track_count() : 0;
    if (mix_dirty || !mix_program || n != compiled_tracks)
        compile();
    if (n == 0)
        return;
    render_frame();
}

void kro_render::bind_mix_inputs(unsigned tracks)
{
    // Without a usable program the quad is drawn by the fixed pipeline,
    // which shows the first track.
    const bool ok = mix_program->use_program(true) && mix_program->ok;
    // Track j goes to texture unit j, and its sampler uniform is set to the same number. The
    // textures are bound even without a usable program, since the fixed pipeline then needs the
    // one on unit 0.
    for (unsigned j = 0; j < tracks; ++j) {
        kro_render_track t;
        if (!render_hooks.track || !render_hooks.track(j, t))
            throw "Null pointer";
        glActiveTexture(GL_TEXTURE0 + j);
        gl_enable_counted(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, t.texture);
        if (!ok)
            continue;
        const std::string n = std::to_string(j);
        const int sampler = mix_program->uniform_location("TSAMP" + n);
        if (sampler != -1)
            glUniform1i(sampler, GLint(j));
        const int state = mix_program->uniform_location("TSTAT" + n);
        // GLSL compilers drop uniforms that do not affect the result, for example the state of a
        // mode that ignores it; the location is then -1 and there is nothing to set.
        if (state != -1)
            glUniform1f(state, t.state);
    }
    // Later code binds textures on whichever unit is active and expects that to be unit 0.
    glActiveTexture(GL_TEXTURE0);
}

// While nobody has asked for older frames, a texture of this frame is enough. Otherwise a kept
// texture is added at the back and the oldest is released once there are more than history_depth:
// with a depth of 3 the fourth frame drops the first. The back of the history is thus the frame
// being drawn now.
unsigned kro_render::next_output_texture(int w, int h)
{
    if (history_depth == 0)
        return per_frame_texture(w, h, GL_BGRA);
    history.push_back(kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::kept,
                                                            kro_texture_kind::uncompressed, GL_RGBA));
    if (int(history.size()) > history_depth) {
        kro_globalmediacache::release_texture(history.front());
        history.pop_front();
    }
    return history.back();
}

// A negative offset counts frames back from the newest, and asking for one is what makes the stage
// keep them: -2 raises history_depth to 3. The first request finds no history and gets final_tex.
// While the history is still filling, the oldest frame stands in: with two frames kept, -2 gives
// index -1, which is raised to 0. Requests beyond history_limit are cut to it and reported once.
// The sum is done in long, so that a very negative offset does not overflow int.
unsigned kro_render::history_texture(int offset)
{
    if (offset < 0) {
        const long wanted = 1L - long(offset);
        if (wanted > history_limit && !history_clamp_reported) {
            history_clamp_reported = true;
            report_error("output history: " + std::to_string(wanted) + " frames asked for, " +
                         std::to_string(history_limit) + " kept");
        }
        history_depth = std::max(history_depth, int(std::min<long>(wanted, history_limit)));
        if (!history.empty())
            return history[size_t(std::max<long>(long(history.size()) - 1 + offset, 0))];
    }
    return final_tex;
}

// For callers that may run without a stage: current is returned when there is no stage, or when
// the stage has no texture yet.
unsigned kro_render::history_texture(int offset, unsigned current)
{
    if (!global_render)
        return current;
    const unsigned t = global_render->history_texture(offset);
    return t ? t : current;
}

// Puts the picture after the effect into the history in place of the plain mix. It copies from
// attachment 0 of the framebuffer bound at the moment of the call, so it has to follow the
// effect's apply() directly, before anything else is bound.
void kro_render::store_effect_output(int w, int h)
{
    if (history.empty())
        return;
    glBindTexture(GL_TEXTURE_2D, history.back());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Works only on request: the flag is cleared here, and a reader has to set it again for the next
// measurement. A reader therefore gets the value of an earlier frame. The picture is shrunk to 16
// x 16 and averaged on the CPU. The framebuffer must already be bound by the caller.
void kro_render::measure_luminance()
{
    if (!luminance_requested)
        return;
    luminance_requested = false;
    if (!luminance_tex)
        luminance_tex = kro_globalmediacache::acquire_texture(16, 16, kro_texture_lifetime::kept,
                                                              kro_texture_kind::uncompressed, GL_RGBA);
    // The small texture replaces final_tex as the attachment first, because final_tex is drawn
    // from next and a texture must not be read and rendered to at once.
    fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, luminance_tex);
    {
        gl_viewport_guard viewport;
        draw_scaled_into_attachment(final_tex, 16, 16);

        unsigned char bytes[16 * 16 * 3];
        GLint read_buffer = 0, alignment = 4;
        glGetIntegerv(GL_READ_BUFFER, &read_buffer);
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 16, 16, GL_RGB, GL_UNSIGNED_BYTE, bytes);
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glReadBuffer(GLenum(read_buffer));
        const double sum = std::accumulate(std::begin(bytes), std::end(bytes), 0.0);
        // 768 is 16 * 16 * 3, the number of bytes summed, and 0.00390625 is 1 / 256. An all-white
        // picture gives 255 / 256, about 0.996, not quite 1. The three channels are averaged
        // without weights, so the result is a grey.
        const float v = float(sum / 768.0 * 0.00390625);
        luminance_color = t_rgba{v, v, v, 1.0f};
    }
    fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, final_tex);
}

// Averages over the last calls, not the last frames: each call adds the latest measured colour, so
// two calls in one frame add it twice. With the default of 5 the sixth value pushes out the first.
// A setting of 0 or less acts as 1, so at least the value just added remains and the division is
// by 1 or more.
float kro_render::next_luminance()
{
    luminance_requested = true;
    const t_rgba &c = luminance_color;
    luminance_history.push_back(0.299f * c.r + 0.587f * c.g + 0.114f * c.b);
    int n;
    {
        singleton_ref<kro_config> cfg;
        n = cfg->get_int("/performance/engine/", "output_luminance_averageing_queue", 5);
    }
    if (int(luminance_history.size()) > std::max(n, 1))
        luminance_history.pop_front();
    return std::accumulate(luminance_history.begin(), luminance_history.end(), 0.0f) /
           float(luminance_history.size());
}

double kro_render::output_luminance()
{
    return global_render ? double(global_render->next_luminance()) : 0.0;
}

// Requests a new measurement like next_luminance(), but adds nothing to the averaged history.
t_rgba kro_render::last_luminance_color()
{
    luminance_requested = true;
    return luminance_color;
}

namespace {

// The output pass's own matrices, framebuffer and program are undone
// however the pass ends (a widget exception ends it for this frame).
struct output_pass_restore {
    // As a member it is destroyed after the body of the destructor below, so the viewport is
    // restored last, once the framebuffer stack has been reset.
    gl_viewport_guard viewport;
    output_pass_restore()
    {
        gl_matrix_mode_modelview();
        gl_push_matrix();
        gl_load_identity();
        // The projection matrix stays the current one after construction. draw_mix() depends on
        // it: its gl_ortho() comes before any choice of matrix mode.
        gl_matrix_mode_projection();
        gl_push_matrix();
        gl_load_identity();
    }
    ~output_pass_restore()
    {
        fbo_reset_bind_stack();
        gl_reset_texture_units();
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(0);
        gl_matrix_mode_projection();
        gl_pop_matrix();
        gl_matrix_mode_modelview();
        gl_pop_matrix();
    }
};

}  // namespace

// The order matters: render_output() sets final_tex and keystone_tex of this frame, and
// paint_preview() shows one of them in the panel.
void kro_render::paint()
{
    paint_controls();
    const unsigned preview = render_output();
    paint_preview(preview);
}

// Lists everything the mix depends on, so that equal keys mean an equal picture. The empty key
// means the mix must be drawn anew: a track is moving or unavailable, or a history is kept, which
// needs a texture of its own for each frame. The program number is included because a recompiled
// mix may look different. Ten values describe the stage and four each track, so two tracks give
// 18. Without tracks the key still has its ten values, and the cleared picture is kept too.
std::vector<double> kro_render::still_mix_key(unsigned tracks, int W, int H)
{
    if (history_depth > 0)
        return {};
    std::vector<double> key = {double(W),
                               double(H),
                               double(tracks),
                               double(mix_program ? mix_program->program : 0),
                               double(opacity()),
                               double(scale_factor()),
                               double(scale_ratio()),
                               double(rotation_degrees()),
                               double(translation_x()),
                               double(translation_y())};
    for (unsigned j = 0; j < tracks; ++j) {
        kro_render_track t;
        if (!render_hooks.track || !render_hooks.track(j, t) || !t.still)
            return {};
        key.insert(key.end(), {double(t.texture), double(t.picture), double(t.state), double(t.wipe_mode)});
    }
    return key;
}

void kro_render::acquire_still_output(int w, int h)
{
    if (still_output_tex && still_output_width == w && still_output_height == h)
        return;
    if (still_output_tex)
        kro_globalmediacache::release_texture(still_output_tex);
    still_output_tex = kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::kept,
                                                             kro_texture_kind::uncompressed, GL_BGRA);
    still_output_width = w;
    still_output_height = h;
    // A newly acquired texture does not hold the mix yet. This forces a draw even when the rest of
    // the key is the same as before.
    still_output_valid = false;
}

// Expects final_tex to be chosen already and an output_pass_restore to be alive, with blending,
// depth test and scissor off. It leaves unit 0 active, no mix program in use and the colour white
// for the passes that follow.
void kro_render::draw_mix(unsigned tracks, int W, int H)
{
    fbo->bind();

    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    gl_ortho(-0.5, 0.5, -0.5, 0.5, -1, 1);
    const float o = opacity();
    // Opacity darkens the colours and leaves alpha alone. The mix program receives it as gl_Color
    // and multiplies the sum of the tracks by it.
    gl_set_color(o, o, o, 1);
    fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, final_tex);
    gl_set_viewport(0, 0, W, H);
    // The clear may be left out only when the quad writes every pixel; otherwise the borders would
    // show whatever the texture held before.
    const bool covered = tracks > 0 && mix_program && mix_covers_target();
    if (!covered) {
        glClearColor(0, 0, 0, 0);
        gl_clear(GL_COLOR_BUFFER_BIT);
    }

    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_load_identity();
    // H is at least 1 here, as render_output() sees to it, so the division is defined.
    const double a = double(W) / double(H);
    const double r = std::max(double(scale_ratio()), 0.001);
    const double s = scale_factor();
    gl_translate(translation_x(), translation_y(), 0);
    gl_scale(1 / a, 1, 1);
    // The last matrix call acts on the quad first: ratio, scale, then the rotation between the two
    // aspect factors. Widening by a before turning and narrowing by 1 / a afterwards makes the
    // units square during the rotation, so the picture turns without shearing on a wide target.
    gl_rotate(rotation_degrees(), 0, 0, 1);
    gl_scale(a, 1, 1);
    gl_scale(s, s, 1);
    // The ratio trades width for height at constant area: 0.25 gives twice the width and half the
    // height. The lower bound of 0.001 on r keeps the division finite when the slider stands at 0.
    gl_scale(1 / (2 * r), 2 * r, 1);
    // Texture units and the program only once the target is attached:
    // taking pool textures binds textures on the active unit.
    if (tracks > 0 && mix_program) {
        bind_mix_inputs(tracks);
        gl_draw_fan_multitex(int(tracks), 1, 1, -0.5f, 0.5f);
    }
    gl_pop_matrix();
    gl_reset_texture_units();
    glActiveTexture(GL_TEXTURE0);
    if (mix_program)
        mix_program->use_program(false);
    gl_set_color(1, 1, 1, 1);
}

unsigned kro_render::render_output()
{
    const int W = std::max(render_width, 1), H = std::max(render_height, 1);
    // Comes before the key is built, since it may compile a new program, whose number is part of
    // the key.
    render_inputs();
    const unsigned tracks = compiled_tracks;
    if (!fbo)
        fbo.reset(new FramebufferObject);

    // While every track shows a still picture and nothing of the mix
    // changes, the last mix is this frame's too: it is kept in a texture of
    // the stage's own and not drawn again.
    const std::vector<double> mix_key = still_mix_key(tracks, W, H);
    const bool still = !mix_key.empty();
    if (still)
        acquire_still_output(W, H);
    // Reuse needs all three conditions; acquire_still_output() just above may have withdrawn the
    // second because of a new size.
    const bool reuse = still && still_output_valid && mix_key == still_output_key;
    if (still) {
        final_tex = still_output_tex;
    } else {
        // While the mix moves there is no still picture to announce, and output_picture_version()
        // and paint_preview() both go by this flag.
        still_output_valid = false;
        final_tex = next_output_texture(W, H);
    }
    bool drew = !reuse;
    unsigned preview = final_tex;
    {
        output_pass_restore restore;
        gl_capability_guard no_blend(GL_BLEND, false);
        gl_capability_guard no_depth(GL_DEPTH_TEST, false);
        gl_capability_guard no_scissor(GL_SCISSOR_TEST, false);
        if (!reuse) {
            draw_mix(tracks, W, H);
            // Adds 1 for a still mix and 0 otherwise. The count serves as the version number of
            // the still picture, so it must rise with every redraw of it.
            still_output_draws += still;
        } else {
            gl_set_viewport(0, 0, W, H);
        }
        if (still) {
            // Recorded only after draw_mix() has returned, so a draw ended by an exception does
            // not register its key.
            still_output_key = mix_key;
            still_output_valid = true;
        }

        if (luminance_requested) {
            drew = true;
            // When the mix is reused nothing has bound the framebuffer yet, and
            // measure_luminance() needs it. At this point final_tex is still the plain mix, so the
            // final effect does not influence the luminance.
            fbo->bind();
            measure_luminance();
        }

        if (final_effect_name != no_effect && global_effectregistry) {
            gl_push_identity_matrices();
            kro_effectuser user;
            user.widget = this;
            drew = true;
            const int result = global_effectregistry->apply(nullptr, final_tex, final_effect_name, user, W, H);
            // A negative result or the placeholder texture means the effect gave no picture; the
            // mix then stays the output.
            if (result >= 0 && unsigned(result) != texture_pool().placeholder_rgb()) {
                final_tex = unsigned(result);
                store_effect_output(W, H);
            }
            gl_pop_identity_matrices();
        }
        // Until here preview is the mix before the effect. With the toggle on, the preview follows
        // the effect result, but not the keystone pass.
        if (preview_finalfx_toggle.kro_choice::get_value() > 0.5f)
            preview = final_tex;

        // The keystone pass; one that would give the picture back unchanged
        // is left out, and the output is the final picture itself.
        if (keystone_leaves_picture_unchanged()) {
            keystone_tex = final_tex;
        } else {
            drew = true;
            gl_push_identity_matrices();
            keystone_tex = per_frame_texture(W, H, GL_BGRA);
            gl_matrix_mode_projection();
            gl_ortho(0, 1, 0, 1, -1, 1);
            gl_matrix_mode_modelview();
            gl_set_viewport(0, 0, W, H);
            {
                gl_capability_guard texturing(GL_TEXTURE_2D, true);
                glBindTexture(GL_TEXTURE_2D, final_tex);
                // The hook finds its source as the bound texture and gets its target as the
                // argument, with a 0 to 1 projection and the viewport at the full render size.
                if (render_hooks.keystone_output_pass)
                    render_hooks.keystone_output_pass(keystone_tex);
                else
                    render_copy_bound_texture(*fbo, keystone_tex);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            gl_pop_identity_matrices();
        }
    }
    // What the output window (another context) shows next is on its way;
    // nothing is flushed when nothing was drawn.
    if (drew)
        glFlush();

    bool virtual_open;
    {
        singleton_ref<kro_config> cfg;
        virtual_open = cfg->get_bool("/media/virtual/", "open", true);
    }
    // The virtual output is drawn only while something reads it.
    const bool virtual_read = (long long)frame_counter.load() - virtual_output_asked <= virtual_output_linger;
    // render_virtual_output() also takes a pending screenshot, so the other branch has to do that
    // itself when nobody reads the virtual output. While the virtual output is closed, a requested
    // screenshot stays pending.
    if (virtual_open && virtual_read) {
        render_virtual_output();
    } else {
        // What comes next draws into the window, as after the virtual pass.
        fbo_reset_bind_stack();
        if (virtual_open && screenshot_requested)
            take_screenshot(recorded_texture());
    }
    return preview;
}

bool kro_render::keystone_leaves_picture_unchanged()
{
    // Without a keystone pass the picture is copied as it is.
    if (!render_hooks.keystone_output_pass)
        return true;
    // When the hook that could vouch for an unchanged picture is missing, the keystone pass is
    // drawn.
    return render_hooks.keystone_leaves_picture_unchanged && render_hooks.keystone_leaves_picture_unchanged();
}

bool kro_render::mix_covers_target()
{
    // Unrotated, the quad spans half its scaled width and height either side
    // of the translation; it covers the target when that reaches the edges.
    if (std::fmod(double(rotation_degrees()), 360.0) != 0.0)
        return false;
    // These are the same factors and the same lower bound as in draw_mix() and must change
    // together with it. Ratio 0.5 and scale 1 give half sizes of 0.5, which just cover a centred
    // target; at scale 2 they are 1, which allows a shift of up to 0.5 either way.
    const double r = std::max(double(scale_ratio()), 0.001), s = scale_factor();
    const double half_w = 0.5 * s / (2 * r), half_h = 0.5 * s * 2 * r;
    return std::abs(double(translation_x())) + 0.5 <= half_w && std::abs(double(translation_y())) + 0.5 <= half_h;
}

// Reading is what keeps the virtual output alive: the frame number noted here lets render_output()
// go on drawing it for virtual_output_linger frames. The texture returned comes from an earlier
// pass, so a first read may find none or an old picture.
unsigned kro_render::read_virtual_output()
{
    virtual_output_asked = frame_counter.load();
    return virtual_output_tex;
}

void kro_render::bind_output_texture(bool before_keystone)
{
    glBindTexture(GL_TEXTURE_2D, output_texture(before_keystone));
}

bool kro_render::output_picture_version(uint64_t &version) const
{
    // keystone_tex equals the still texture only when neither the final effect nor the keystone
    // pass has put another texture in its place. In all other cases the output may change from
    // frame to frame, and no version is given.
    if (!still_output_tex || !still_output_valid || keystone_tex != still_output_tex)
        return false;
    version = uint64_t(still_output_draws);
    return true;
}

void kro_render::update_preview()
{
    render_preview(final_tex, 128, 128);
}

// --- virtual output and screenshots

unsigned kro_render::recorded_texture()
{
    // Without the hook the picture before the keystone pass is recorded.
    const bool before = render_hooks.record_before_keystone ? render_hooks.record_before_keystone() : true;
    return before ? final_tex : keystone_tex;
}

void kro_render::render_virtual_output()
{
    const unsigned source = recorded_texture();
    if (!fbo)
        fbo.reset(new FramebufferObject);
    {
        gl_viewport_guard viewport;
        gl_capability_guard no_blend(GL_BLEND, false);
        gl_capability_guard no_depth(GL_DEPTH_TEST, false);
        gl_capability_guard no_scissor(GL_SCISSOR_TEST, false);
        if (!virtual_output_tex)
            virtual_output_tex = kro_globalmediacache::acquire_texture(640, 480, kro_texture_lifetime::kept,
                                                                       kro_texture_kind::uncompressed, GL_RGBA);
        fbo->bind();
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, virtual_output_tex);
        // The picture is stretched over 640 x 480 whatever its own proportions are.
        draw_scaled_into_attachment(source, 640, 480);
        // Unbinds the framebuffer so that later drawing goes to the window again.
        fbo_reset_bind_stack();
    }
    if (screenshot_requested)
        take_screenshot(source);
}

bool kro_render::screenshot_path(const std::string &folder, const std::string &name, long frame, std::string &path,
                                 std::string &error)
{
    std::string file;
    if (name.empty()) {
        char text[64];
        // The frame number is used only when no name was given: frame 1500 becomes
        // Kroventis_Frame_1500.png.
        std::snprintf(text, sizeof text, "Kroventis_Frame_%ld.png", frame);
        file = text;
    } else {
        // As unsigned char, the bytes of UTF-8 letters are 0x80 and above and pass the test; as
        // signed values they would be negative and count as control characters.
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7f) {
                error = "screenshot name holds a control character";
                return false;
            }
        file = plain_file_name(name);
        if (file.empty()) {
            error = "screenshot name \"" + name + "\" names no file";
            return false;
        }
    }
    // Only the last element of the name is joined to the folder: "shots" and "a/b.png" give
    // "shots/b.png". An empty folder leaves a path relative to the working folder.
    path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += file;
    return true;
}

bool kro_render::request_screenshot(const std::string &name)
{
    std::string path, error;
    // Run only to refuse a bad name at once; the path is thrown away and built again in
    // take_screenshot() with the real frame number. Frame 0 does here, since the number does not
    // decide whether a name is accepted. A second request before the next output replaces the
    // first.
    if (!screenshot_path(screenshot_folder, name, 0, path, error)) {
        report_error("Screenshot refused: " + error);
        return false;
    }
    screenshot_name = name;
    screenshot_requested = true;
    return true;
}

void kro_render::take_screenshot(unsigned source)
{
    // Cleared before anything can fail, so a failed screenshot is reported once and not tried
    // again in every frame.
    screenshot_requested = false;
    std::string path, error;
    if (!screenshot_path(screenshot_folder, screenshot_name, long(frame_counter.load()), path, error)) {
        report_error("Screenshot refused: " + error);
        return;
    }
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, source);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    // Calculated in long long because the product may exceed int, while allocate() is given an
    // int. Negative sizes count as 0 and are refused with the empty ones.
    const long long bytes = (long long)std::max(w, 0) * std::max(h, 0) * 3;
    if (bytes <= 0 || bytes > INT_MAX) {
        glBindTexture(GL_TEXTURE_2D, 0);
        report_error("Screenshot failed: the output picture has no usable size");
        return;
    }
    singleton_ref<kro_heapmanager> heap;
    auto *pixels = static_cast<unsigned char *>(heap->allocate(int(bytes)));
    if (!pixels) {
        glBindTexture(GL_TEXTURE_2D, 0);
        report_error("Screenshot failed: out of memory");
        return;
    }
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Without padding a row is exactly w * 3 bytes, which is what the buffer was sized for and the
    // pitch given to FreeImage below. With an alignment of 4, a row of 5 pixels would take 16
    // bytes instead of 15.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, 0);

    // FALSE marks the first row as the bottom one, which is how OpenGL delivers them. The bitmap
    // holds its own copy of the pixels, so the buffer is released right after.
    FIBITMAP *whole = FreeImage_ConvertFromRawBits(pixels, w, h, w * 3, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                                   FI_RGBA_BLUE_MASK, FALSE);
    heap->release(pixels);
    std::string png;
    if (whole) {
        // The render-size picture at the lower left, inside the texture.
        const int cw = std::min<int>(std::max(render_width, 1), w), ch = std::min<int>(std::max(render_height, 1), h);
        // FreeImage_Copy() counts rows from the top, so the lower part begins at h - ch: 1080 rows
        // in a texture of 2048 are rows 968 to 2048.
        FIBITMAP *cut = FreeImage_Copy(whole, 0, h - ch, cw, h);
        if (cut) {
            png = png_with_mark(cut);
            FreeImage_Unload(cut);
        }
        FreeImage_Unload(whole);
    }
    // Reached by a failed conversion, a failed cut and a failed encoding alike, as each leaves png
    // empty. No file has been touched by then.
    if (png.empty()) {
        report_error("Screenshot could not be saved as " + path + ": the picture could not be encoded");
        return;
    }
    const std::string folder = screenshot_folder.empty() ? std::string() : screenshot_folder;
    // Folder and file are passed separately, so that the folder can be opened on its own. Without
    // a slash in path, rfind() gives npos, and npos + 1 wraps to 0, which takes the whole text as
    // the file name.
    const std::string failure = write_screenshot_file(folder, path.substr(path.rfind('/') + 1), png);
    if (!failure.empty())
        report_error("Screenshot could not be saved as " + path + ": " + failure);
}

// --- audio sliders

void kro_render::set_audio_slider_count(size_t n)
{
    // Sliders survive for as long as the number of channels stays the same. Any change rebuilds
    // them all at gain 1, so their earlier positions are lost.
    if (n == audio_sliders.size())
        return;
    audio_sliders.clear();
    for (size_t i = 0; i < n; ++i) {
        audio_sliders.emplace_back(new kro_audioslider);
        audio_sliders.back()->bbox = {0, 0, 1, 1};
        audio_sliders.back()->set_value(1.0f);
    }
}

// Draws one slider for each level and returns their gains in the same order. A slider is one unit
// wide and ten high, and the next one begins 1.2 widths further right.
std::vector<float> kro_render::paint_audio_sliders(const std::vector<float> &levels, double unit)
{
    set_audio_slider_count(levels.size());
    std::vector<float> gains;
    gl_matrix_guard matrix;
    gl_scale(unit, unit * 10, 1);
    for (size_t i = 0; i < audio_sliders.size() && i < levels.size(); ++i) {
        kro_audioslider &slider = *audio_sliders[i];
        slider.level = levels[i];
        gl_set_color(0.35f, 0.35f, 0.35f, 1);
        slider.paint();
        gl_set_color(0.25f, 0.25f, 0.25f, 1);
        slider.draw_bbox_outline();
        gl_translate(1.2, 0, 0);
        gains.push_back(slider.get_value());
    }
    return gains;
}

// --- the panel

void kro_render::paint_controls()
{
    const float w = get_width(), h = get_height();
    const t_rgba panel_colour{0.15f, 0.15f, 0.15f, 1}, control_colour{0.35f, 0.35f, 0.35f, 1};
    gl_matrix_mode_modelview();
    gl_set_color(panel_colour);
    kro_widget::paint();
    gl_lift_guard lift(0.01);

    header_label.set_x2(4 * (w - 0.5f));
    // The row is drawn at a scale of 0.25, so w / 0.25 is the panel width in its units. One unit
    // on the left is for the openers and 4.5 on the right for zoom_pan; three widgets share the
    // rest. A width of 10 gives (40 - 5.5) / 3 = 11.5, and the row ends at 35.5, where zoom_pan
    // begins.
    const float clock_width = ((w / 0.25f) - 5.5f) / 3;
    wall_clock_label.set_x2(clock_width);
    show_clock_label.set_x2(clock_width);
    keystone_view_toggle.set_x2(clock_width);
    // The clock texts change only when the frame number is a multiple of 25; in between the labels
    // keep their text.
    if (frame_counter.load() % 25 == 0) {
        wall_clock_label.set_text(wxDateTime::Now().Format("%H:%M:%S"));
        show_clock_label.set_text(wxTimeSpan::Milliseconds(show_clock_ms.load()).Format("%H:%M:%S"));
    }

    {
        gl_matrix_guard row;
        gl_translate(bbox.x1, bbox.y1, 0);
        gl_scale(0.25, 0.25, 1);
        gl_translate(1, 0, 0);
        gl_set_color(panel_colour);
        wall_clock_label.paint();
        gl_translate(clock_width, 0, 0);
        show_clock_label.paint();
        gl_translate(clock_width, 0, 0);
        keystone_view_toggle.paint();
    }
    {
        gl_matrix_guard corner;
        gl_translate(bbox.x2, bbox.y1, 0);
        gl_scale(0.25, 0.25, 1);
        gl_translate(-4.5, 0, 0);
        gl_set_color(panel_colour);
        zoom_pan.paint();
    }
    {
        gl_matrix_guard openers;
        gl_translate(bbox.x1, bbox.y1, 0);
        gl_scale(0.25, 0.25, 1);
        gl_set_color(panel_colour);
        transforms_opener.paint();
        const bool over_transforms = transforms_opener.is_mouse_over();
        gl_translate(0, 1, 0);
        effects_opener.paint();
        const bool over_effects = effects_opener.is_mouse_over();
        if (over_transforms || over_effects) {
            header_label.set_text(wxGetTranslation(over_transforms ? "Final Transforms" : "Final Effects"));
            // The origin is at the upper opener by now, so the label for the lower one has to go
            // back down by 1. With both reported under the mouse, the transforms win.
            gl_translate(1.2, over_transforms ? -1 : 0, 0);
            header_label.paint();
        }
    }

    const bool transforms_open = transforms_opener.kro_choice::get_value() > 0.5f;
    // At most one panel is open; the transforms take precedence when both openers are switched on.
    const bool effects_open = !transforms_open && effects_opener.kro_choice::get_value() > 0.5f;
    if (!transforms_open && !effects_open)
        return;
    kro_panel &panel = transforms_open ? transforms_panel : effects_panel;
    // The panel hangs down from the opener that belongs to it: the rows are 0.25 high, so the
    // first ends at 0.25 and the second at 0.5.
    const float top = bbox.y1 + (transforms_open ? 0.25f : 0.5f);
    const float height = transforms_open ? h : h + 4;
    gl_lift_guard over(0.1);
    panel.set_bbox(bbox.x1 + 0.25f, top - height, bbox.x1 + 0.25f + (w - 0.5f), top);
    gl_set_color(panel_colour);
    panel.paint();
    panel.begin_clip();
    {
        gl_matrix_guard content;
        gl_lift_guard above(0.01);
        gl_translate(panel.bbox.x1 + 0.625, top - 0.25, 0);
        gl_scale(0.25, 0.25, 1);
        // Lifts the contents as the panel is scrolled; a position of 1 amounts to 7.8 units, the
        // height of six slider rows of 1.3.
        gl_translate(0, panel.get_scroll_position() * 1.3 * 6, 0);
        gl_set_color(control_colour);
        if (transforms_open) {
            for (kro_slider_ext *slider : transform_sliders) {
                gl_translate(0, -1.3, 0);
                gl_set_color(control_colour);
                slider->paint();
            }
            gl_translate(0, -1.3, 0);
            gl_set_color(control_colour);
            reset_button.paint();
        } else {
            gl_translate(0, -1, 0);
            gl_set_color(panel_colour);
            preview_finalfx_label.paint();
            {
                gl_matrix_guard toggle;
                gl_translate(preview_finalfx_label.get_width() + 0.1, 0, 0);
                gl_set_color(control_colour);
                preview_finalfx_toggle.paint();
            }
            gl_translate(0, -1.25, 0);
            gl_set_color(control_colour);
            effect_list.paint();
            // The controls share the space below the list, so they are painted only while it is
            // closed, and only for an effect the registry has loaded.
            if (!effect_list.is_open() && final_effect_name != no_effect && global_effectregistry &&
                global_effectregistry->find_loaded(final_effect_name)) {
                gl_translate(0, -1.25, 0);
                // The number of parameters is not known here; the loop ends at the first index for
                // which the registry has no control.
                for (int i = 0;; ++i) {
                    kro_wptr<kro_widget> control = global_effectregistry->param_control(final_effect_name, this, i);
                    kro_widget *c = control.get_or_null();
                    if (!c)
                        break;
                    c->set_x2(20.0f);
                    gl_translate(0, -(c->get_height() + 0.25), 0);
                    gl_set_color(control_colour);
                    c->paint();
                }
            }
        }
    }
    panel.end_clip();
}

void kro_render::paint_preview(unsigned texture)
{
    const float w = get_width(), margin = 0.05f * w;
    const t_rect backdrop(bbox.x1 + margin, bbox.y1 + margin, bbox.x2 - margin, bbox.y2 - margin);
    // A widget without area gets neither a preview nor audio sliders, and the channel gains are
    // left as they are.
    if (backdrop.x1 <= backdrop.x0 || backdrop.y1 <= backdrop.y0)
        return;
    gl_lift_guard lift(0.005);
    gl_set_color(0, 0, 0, 1);
    backdrop.fill();

    const t_widget_box r = get_window_extents();
    {
        // A rectangle narrower than the margins clips everything away.
        const float x0 = r.x1 + 15, y0 = r.y1 + 15;
        gl_scissor_guard clip(x0, y0, std::max(x0, r.x2 - 15), std::max(y0, r.y2 - 15));
        gl_matrix_guard matrix;
        gl_lift_guard above(0.001);
        const float cx = (backdrop.x0 + backdrop.x1) / 2, cy = (backdrop.y0 + backdrop.y1) / 2;
        // The origin moves to the middle of the backdrop so that zooming keeps the centre in
        // place; the rectangle drawn below is given relative to it.
        gl_translate(cx, cy, 0);
        apply_widget_scale_translate(zoom_pan);
        unsigned shown = keystone_view_toggle.kro_choice::get_value() > 0.5f ? keystone_tex : texture;
        // The kept mix of still tracks is the same picture until drawn again;
        // a changing one is followed a few times a second.
        if (shown == still_output_tex && still_output_valid) {
            // The version tells the damage tracking whether the picture has changed since it was
            // last drawn. The copy used for moving pictures is not needed meanwhile and is given
            // back.
            draw_damage_texture_version(shown, uint64_t(still_output_draws));
            preview_copy.release();
        } else if (shown) {
            int w = 0, h = 0;
            texture_pool().texture_size(GL_TEXTURE_2D, shown, w, h);
            // Another view is shown at once.
            const long view = (keystone_view_toggle.kro_choice::get_value() > 0.5f ? 2 : 0) +
                              (preview_finalfx_toggle.kro_choice::get_value() > 0.5f ? 1 : 0);
            preview_copy.follow(shown, w, h, view);
            shown = preview_copy.shown(shown);
        }
        gl_set_color(1, 1, 1, 1);
        gl_draw_texture_fitted(shown, 0, 1.0f, 1.0f,
                               t_rect(backdrop.x0 - cx, backdrop.y0 - cy, backdrop.x1 - cx, backdrop.y1 - cy));
    }

    std::vector<float> levels;
    const bool audio = Singleton<kro_audiomanager>::peek() != nullptr;
    if (audio) {
        singleton_ref<kro_audiomanager> manager;
        levels = manager->channel_levels();
    }
    const float rect_height = r.y2 - r.y1;
    // The height in pixels is a divisor just below.
    if (rect_height <= 0)
        return;
    const float pixel_margin = 0.05f * (r.x2 - r.x1);
    const double k = std::max(0.0f, rect_height - 2 * pixel_margin);
    // The first factor turns pixels into widget units, the second is the slider width in pixels, a
    // twentieth of the usable height and at most 5. A preview of 400 x 300 leaves 260 pixels, so
    // the width is capped at 5 and a slider is 50 high; at 400 x 100 it is 3 and 30.
    const double unit = (get_height() / rect_height) * std::min(k / 20, 5.0);
    gl_matrix_guard matrix;
    gl_lift_guard above(0.002);
    gl_translate(backdrop.x0 + unit, backdrop.y0 + unit, 0);
    const std::vector<float> gains = paint_audio_sliders(levels, unit);
    // The gains go to the audio manager with each paint, so a moved slider takes effect when the
    // panel is next drawn.
    if (audio && !gains.empty()) {
        singleton_ref<kro_audiomanager> manager;
        manager->set_channel_gains(gains);
    }
}
