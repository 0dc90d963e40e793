/*
 * Turns shader source into an effect with adjustable controls. Parsing reads the specially named
 * uniforms into lists of samplers, controls, built-in values and draw buffers, then compiles the
 * text. A successful render binds the textures and sets the uniforms from those lists, leaving the
 * program in use for the caller to draw with until end_render. Control widgets and accumulation
 * textures belong to a user widget: they are made when first needed, kept in maps keyed by that
 * widget, and freed by release_user.
 */
#include "effects/kro_effectbase.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include <wx/regex.h>
#include <tinyxml.h>

#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_platformutils.h"
#include "effects/kro_render.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_colorpicker.h"
#include "widgets/kro_slider_ext.h"

namespace {

// Both folder functions work on this one string through the reference; empty means that no folder
// exists.
std::string &temp_folder_text()
{
    static std::string folder;
    return folder;
}

// A declaration statement: "uniform", blank or tab, type, blank or tab,
// name, ";". Both groups are greedy and "." crosses line breaks.
wxRegEx &statement_pattern()
{
    // In "uniform float kro_millis_kro;" group 2 is "float" and group 3 the name. The last blank
    // or tab separates them, so "highp float" would come out whole as the type.
    static wxRegEx pattern(".{0,}(uniform)[ \t](.*)[ \t](.*)(;)", wxRE_EXTENDED);
    return pattern;
}
// Compiled with the program's start, not at the first parse.
const bool pattern_ready = statement_pattern().IsValid();

std::vector<std::string> split(const std::string &text, char separator)
{
    // Empty pieces are kept, and empty text gives one empty piece. Callers rely on this when they
    // read pieces[0] without a test.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}

// Digits with at most one decimal point, at least one digit, nothing else.
bool parse_number(const std::string &piece, double &value)
{
    // "1." and ".5" pass; "." fails for want of a digit and "-1" for its sign. The value is
    // written only on success.
    int digits = 0, points = 0;
    for (char c : piece) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    if (digits == 0 || points > 1)
        return false;
    value = std::strtod(piece.c_str(), nullptr);
    return true;
}

// The value of the leading decimal digits, 0 without any.
int leading_number(const std::string &piece)
{
    int value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        // Stopping here keeps the int from overflowing: the largest result is 10000009, and
        // "12345678" gives 1234567.
        if (value > 1000000)
            break;
    }
    return value;
}

bool starts_with(const std::string &text, const char *prefix)
{
    // compare cuts the range to the text's length, so a text shorter than the prefix is simply
    // unequal.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The position plus one is the code kept in builtins and tested by render and append_still_key, so
// reordering the words changes what they mean there.
const char *const builtin_words[] = {"millis",       "maxU",         "maxV",
                                     "reciprocalU",  "reciprocalV",  "framenumber",
                                     "footagesizeX", "footagesizeY", "footageframelength",
                                     "viewportsizeX", "viewportsizeY", "outputLuminance1x1"};

// Frame and history sampler numbers: sign word, "_", magnitude.
int signed_number(const std::string &rest)
{
    // "plus_2_kro" gives 2 and "minus_2_kro" gives -2; a first word other than "plus" counts as
    // minus.
    const std::vector<std::string> pieces = split(rest, '_');
    const int sign = pieces[0] == "plus" ? 1 : -1;
    return sign * (pieces.size() > 1 ? leading_number(pieces[1]) : 0);
}

bool is_clip_kind(const kro_effectuser &user)
{
    if (!user.widget)
        return false;
    const int code = user.widget->get_type_code();
    return code == kro_effect_clip || code == kro_effect_preload_clip;
}

}  // namespace

int gl_max_draw_buffers()
{
    // Asked once and then remembered, so the first call needs a current GL context. A query that
    // yields nothing counts as 1.
    static int count = 0;
    if (count == 0) {
        GLint value = 0;
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &value);
        count = value > 0 ? value : 1;
    }
    return count;
}

unsigned effect_frame_texture(kro_cached_media *medium, long frame, kro_media_user *user)
{
    // A result of 0 means there is no texture; render counts it as a missing frame for clip
    // samplers.
    if (!medium || medium->frame_count == 0)
        return 0;
    medium->load_frame(int(frame), 0);
    unsigned frame_and_texture = unsigned(frame);
    return medium->upload_frame(frame_and_texture, user, 1);
}

kro_effectbase::kro_effectbase()
{
    (void)pattern_ready;
}

// Control widgets and accumulation textures are not the effect's to free
// here: at teardown the widgets have gone with the widget registry.
kro_effectbase::~kro_effectbase() = default;

void kro_effectbase::release_all_users()
{
    // The users are collected first because release_user erases from the maps walked here. A user
    // listed twice does no harm: the second release finds nothing.
    std::vector<const kro_widget *> users;
    for (const auto &entry : all_controls)
        users.push_back(entry.first);
    for (const sampler &s : samplers)
        for (const auto &entry : s.accumulation)
            users.push_back(entry.first);
    for (const kro_widget *user : users)
        release_user(user);
}

const std::string &kro_effectbase::temp_folder()
{
    std::string &folder = temp_folder_text();
    // The folder is made at the first request. After a failure the string stays empty, so the next
    // call tries again.
    if (folder.empty()) {
        const std::string made = kro_make_run_folder("effects");
        if (!made.empty())
            folder = made + "/";
        else
            report_error("cannot create a temporary folder for effect pictures in " + kro_temporary_root());
    }
    return folder;
}

void kro_effectbase::remove_temp_folder()
{
    std::string &folder = temp_folder_text();
    if (folder.empty())
        return;
    // Packs write plain files only, directly in the folder.
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string file = entry->d_name;
            if (file != "." && file != "..")
                unlink((folder + file).c_str());
        }
        closedir(dir);
    }
    // rmdir removes only an empty directory, so the files have to go first.
    rmdir(folder.c_str());
    // Clearing lets a later temp_folder call make a new folder.
    folder.clear();
}

// Gives false either with a reason added to error by parse_declaration, or without one when the
// version test or the compilation fails. Clearing the samplers also drops their accumulation maps
// with the texture numbers in them, so release_all_users has to come before a second parse.
bool kro_effectbase::parse_source(std::istream &in, std::string &error)
{
    samplers.clear();
    sampler_array.clear();
    controls.clear();
    builtins.clear();
    draw_buffers.clear();

    std::string text, line;
    while (std::getline(in, line)) {
        // getline stops at "\n", so a line ending in "\r\n" still carries its "\r".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A lone "\r" ends a line too.
        for (size_t at; (at = line.find('\r')) != std::string::npos;)
            line[at] = '\n';
        text += line + "\n";
    }
    // Block comments go first, so a "//" inside one has no effect. An unclosed one stays in the
    // text, and the break keeps the loop from finding it forever.
    for (size_t open; (open = text.find("/*")) != std::string::npos;) {
        const size_t close = text.find("*/", open);
        if (close == std::string::npos)
            break;
        text.erase(open, close + 2 - open);
    }
    // The line break is erased with the comment, so the next line moves up behind what stood
    // before the "//".
    for (size_t open; (open = text.find("//")) != std::string::npos;) {
        const size_t end = text.find('\n', open);
        text.erase(open, end == std::string::npos ? std::string::npos : end + 1 - open);
    }

    wxRegEx &pattern = statement_pattern();
    size_t start = 0;
    // The pattern sees one statement at a time, since its greedy groups would otherwise run across
    // several declarations. Text after the last ";" is not examined.
    for (size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1) {
        const wxString statement = wxString::FromUTF8(text.substr(start, end + 1 - start));
        if (!pattern.Matches(statement))
            continue;
        const std::string type = pattern.GetMatch(statement, 2).utf8_string();
        const std::string uniform = pattern.GetMatch(statement, 3).utf8_string();
        if (!parse_declaration(type, uniform, error))
            return false;
    }

    text += "\r\n\r\n";
    // Comments are gone by now, so only a directive in the remaining text counts. Nothing is added
    // to error here.
    if (text.find("#version 130") != std::string::npos)
        return false;
    return compile(name, "", text) && program != 0;
}

// True means taken or ignored, false means that a reason was added to error and the parse stops. A
// name without the "kro_" start and a "_kro" is an ordinary uniform and is ignored. Type and
// underscore count tell the rest apart: a float with 2 is a built-in value, a float with 6 a
// slider, a vec4 with 7 a colour.
bool kro_effectbase::parse_declaration(const std::string &type, const std::string &uniform, std::string &error)
{
    if (!starts_with(uniform, "kro_") || uniform.find("_kro") == std::string::npos)
        return true;
    const size_t underscores = size_t(std::count(uniform.begin(), uniform.end(), '_'));
    if (type == "sampler2D") {
        sampler s;
        s.uniform_name = uniform;
        if (starts_with(uniform, "kro_tex_plus_") || starts_with(uniform, "kro_tex_minus_")) {
            // Skipping the 8 characters of "kro_tex_" leaves the sign word in front, as
            // signed_number expects.
            s.number = signed_number(uniform.substr(8));
        } else if (starts_with(uniform, "kro_accum_buffer_")) {
            s.number = leading_number(split(uniform.substr(17), '_')[0]);
            // Buffer n writes colour attachment 1 + n; position 0 is the result.
            const int slots = gl_max_draw_buffers();
            // The first buffer needs two entries because the result's own is added with it. With 8
            // slots, numbers 0 to 6 pass and 7 is refused.
            if (s.number + 1 >= slots || int(draw_buffers.size()) + (draw_buffers.empty() ? 2 : 1) > slots) {
                error += "accumulation buffer " + std::to_string(s.number) + " has no draw buffer " + name;
                return false;
            }
            if (draw_buffers.empty())
                draw_buffers.push_back(GL_COLOR_ATTACHMENT0_EXT);
            // Entries follow the order of declaration. If buffer 2 is declared first, fragment
            // output 1 goes to attachment 3.
            draw_buffers.push_back(GL_COLOR_ATTACHMENT0_EXT + 1 + unsigned(s.number));
        } else if (starts_with(uniform, "kro_tex_render_")) {
            s.number = signed_number(uniform.substr(15));
        } else {
            // Twelve is the 8 characters skipped below plus the closing "_kro"; the test also
            // keeps substr(8) within the text.
            if (uniform.size() < 12)
                return true;
            const std::string rest = uniform.substr(8, uniform.rfind("_kro") - 8);
            const size_t cut = rest.rfind('_');
            if (uniform.rfind("_kro") < 8 || cut == std::string::npos)
                return true;
            // For an effect named "blur", "kro_tex_mask_png_kro" leaves "mask_png" and gives
            // "blurmask.png". The file must already be in the temporary folder when the source is
            // parsed.
            const std::string file = name + rest.substr(0, cut) + "." + rest.substr(cut + 1);
            const std::string path = temp_folder() + file;
            if (!global_mediacache || access(path.c_str(), R_OK) != 0) {
                error += "corrupt shader missing aux texture " + file + " " + name;
                return false;
            }
            // Copies of the sampler share this slot. The callback holds it weakly, so a picture
            // that arrives after the samplers are gone is not written anywhere.
            s.aux_arriving = std::make_shared<kro_cached_media *>(nullptr);
            const std::weak_ptr<kro_cached_media *> arrival = s.aux_arriving;
            samplers.push_back(s);
            global_mediacache->open_media_in_background(path, [arrival](kro_cached_media *picture) {
                if (const std::shared_ptr<kro_cached_media *> slot = arrival.lock())
                    *slot = picture;
            });
            return true;
        }
        samplers.push_back(s);
        // This is a separate copy, and picture samplers have returned above without one. Render
        // fills the accumulation textures of the copy in samplers.
        sampler_array.push_back(s);
        return true;
    }
    if (type == "float" && underscores == 2) {
        // "kro_maxU_kro" gives "maxU", which is code 2.
        const std::string word = uniform.substr(4, uniform.rfind('_') - 4);
        for (int code = 1; code <= 12; ++code) {
            if (word == builtin_words[code - 1]) {
                builtins.push_back({uniform, code});
                return true;
            }
        }
        error += "unknown uniform named " + word + " " + name;
        return false;
    }
    const bool slider = type == "float" && underscores == 6;
    const bool colour = type == "vec4" && underscores == 7;
    if (!slider && !colour)
        return true;
    std::string middle = uniform.substr(uniform.find('_') + 1);
    middle.erase(middle.rfind('_'));
    // A name cannot contain a point, so "x" stands for it. "kro_vertslider_Size_0_10_0x5_kro"
    // becomes the pieces vertslider, Size, 0, 10 and 0.5. The label is changed too: "Max" turns
    // into "Ma.".
    std::replace(middle.begin(), middle.end(), 'x', '.');
    const std::vector<std::string> pieces = split(middle, '_');
    if (pieces[0] != (slider ? "vertslider" : "colorcontrol")) {
        error += "unknown effect widget type (token,fx name) " + pieces[0] + "," + name;
        return false;
    }
    t_effectcontrol c;
    c.uniform_name = uniform;
    c.label = pieces[1];
    // ensure_controls builds the widget by this number, and render compares the same numbers with
    // the widget's type code.
    c.kind = slider ? 3 : 35;
    for (size_t i = 2; i < pieces.size(); ++i) {
        // The underscore count fixes the number of values, 3 for a slider and 4 for a colour,
        // which bounds the index.
        if (!parse_number(pieces[i], c.values[i - 2])) {
            error += "ill formatted number (token,fx name) " + pieces[i] + "," + name;
            return false;
        }
    }
    controls.push_back(c);
    return true;
}

// Drops the program and binds the placeholder to whichever texture unit is active, so the caller
// does not go on with a half-prepared effect.
bool kro_effectbase::fail_render()
{
    use_program(false);
    glBindTexture(GL_TEXTURE_2D, texture_pool().placeholder_rgb());
    return false;
}

// Needs a medium or an input texture, and a user widget. True leaves the program and textures
// bound, to be undone by end_render after drawing; false leaves the state of fail_render. A
// missing control widget throws instead.
bool kro_effectbase::render(kro_cached_media *medium, unsigned input, const kro_effectuser &user, double width,
                            double height)
{
    texture_sizes.clear();
    if ((!medium && input == 0) || !user.widget)
        return fail_render();
    if (!draw_buffers.empty())
        glDrawBuffers(GLsizei(draw_buffers.size()), draw_buffers.data());
    use_program(true);
    bool all_frames_present = true;
    unsigned last_bound = 0;
    const bool clip_user = is_clip_kind(user);
    for (size_t i = 0; i < samplers.size(); ++i) {
        sampler &s = samplers[i];
        const int location = uniform_location(s.uniform_name);
        if (location < 0)
            return fail_render();
        // The sampler's position in the list is also its texture unit, so the order of samplers
        // decides both.
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        gl_set_capability(GL_TEXTURE_2D, true);
        glUniform1i(location, GLint(i));
        unsigned bound = 0;
        int w = 0, h = 0;
        bool append = true;
        // Takes over the background picture once it has arrived; from then on the pointer is kept.
        if (!s.aux && s.aux_arriving)
            s.aux = *s.aux_arriving;
        if (s.aux) {
            bound = effect_frame_texture(s.aux, 0, user.media_user);
            s.aux->get_frame_size(w, h);
        } else if (s.aux_arriving) {
            w = h = 1;  // not there yet: the unit samples nothing
        } else if (starts_with(s.uniform_name, "kro_tex_render_")) {
            bound = kro_render::history_texture(s.number, input);
            kro_globalmediacache::texture_size(GL_TEXTURE_2D, bound, w, h);
        } else if (starts_with(s.uniform_name, "kro_accum_buffer_")) {
            std::vector<unsigned> &slots = s.accumulation[user.widget];
            if (slots.empty())
                slots.assign(size_t(gl_max_draw_buffers()), 0);
            // In range because the parser refused numbers without a free attachment.
            unsigned &texture = slots[size_t(s.number)];
            const GLenum attachment = GL_COLOR_ATTACHMENT0_EXT + 1 + GLenum(s.number);
            // The texture is made at this user's first render, in the size given then, and kept
            // for the following ones, which is how the effect sees its earlier output.
            if (texture == 0) {
                texture = kro_globalmediacache::acquire_texture(int(width), int(height), kro_texture_lifetime::kept,
                                                                kro_texture_kind::uncompressed, GL_BGRA);
                // A new buffer starts black and transparent.
                glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_2D, texture, 0);
                // Narrows drawing to the new buffer, so the clear leaves the result and the other
                // buffers alone. The full list is restored after it.
                glDrawBuffer(attachment);
                glClearColor(0, 0, 0, 0);
                gl_clear(GL_COLOR_BUFFER_BIT);
                glDrawBuffers(GLsizei(draw_buffers.size()), draw_buffers.data());
            }
            bound = texture;
            kro_globalmediacache::texture_size(GL_TEXTURE_2D, bound, w, h);
            // Attached at each render, since another user's texture may still sit on this
            // attachment.
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_2D, texture, 0);
        } else if (medium) {
            if (!clip_user) {
                append = false;
            } else {
                // A sampler with number -2 asks for frame 8 while the clip is at 10. The sum can
                // fall outside the clip, hence the wrapping.
                const unsigned index = medium->wrap_frame_index(s.number + user.current_frame);
                bound = effect_frame_texture(medium, long(index), user.media_user);
                // A placeholder counts as a frame not yet there: it is bound, but its size is not
                // recorded, so texture_sizes can hold fewer pairs than there are samplers.
                if (bound == 0 || bound == texture_pool().placeholder_rgb() ||
                    bound == texture_pool().placeholder_rgba()) {
                    all_frames_present = false;
                    append = false;
                } else {
                    medium->get_frame_size(w, h);
                }
            }
        } else {
            // Without a medium the plain frame samplers read the input texture, whatever their
            // number.
            bound = input;
            w = int(width);
            h = int(height);
        }
        glBindTexture(GL_TEXTURE_2D, bound);
        if (append) {
            texture_sizes.push_back(w);
            texture_sizes.push_back(h);
        }
        last_bound = bound;
    }

    for (size_t n = 0; n < controls.size(); ++n) {
        const int location = uniform_location(controls[n].uniform_name);
        if (location < 0)
            log_message("shader corrupt: (param not found in compiled shader) %s, %s", name.c_str(),
                        controls[n].uniform_name.c_str());
        // ensure_controls adds one widget per entry in the same order, so the index serves both
        // lists.
        kro_wptr<kro_widget> widget = control(user.widget, int(n));
        if (!widget)
            throw "Null pointer";
        if (widget->get_type_code() == 3) {
            glUniform1fARB(location, widget->get_value());
        } else if (widget->get_type_code() == 35) {
            float r, g, b, a;
            dynamic_cast<kro_colorpicker &>(*widget).get_rgb(r, g, b, a);
            // Alpha goes out as 1 whatever the picker holds, so append_still_key can leave it out
            // of its key.
            glUniform4f(location, r, g, b, 1.0f);
        }
    }

    int last_w = 0, last_h = 0;
    if (last_bound)
        kro_globalmediacache::texture_size(GL_TEXTURE_2D, last_bound, last_w, last_h);
    // The last sampler's texture gives the footage size, unless a medium is there and none of its
    // frames was missing.
    int footage_w = last_w, footage_h = last_h;
    if (medium && all_frames_present)
        medium->get_frame_size(footage_w, footage_h);
    for (const t_effectbuiltin &b : builtins) {
        const int location = uniform_location(b.uniform_name);
        if (location < 0)
            log_message("shader corrupt: (uniform not found in compiled shader / possibly unused) %s, %s",
                        name.c_str(), b.uniform_name.c_str());
        float value = 1.0f;
        // The codes are positions in builtin_words counted from 1. Codes 2 to 5, the maxU to
        // reciprocalV words, keep the 1.0 set above.
        switch (b.code) {
        case 1: value = float(show_clock_ms.load()); break;
        case 6: value = medium && clip_user ? float(user.current_frame) : 0.0f; break;
        case 7: value = float(footage_w); break;
        case 8: value = float(footage_h); break;
        case 9: value = medium ? float(medium->frame_count) : 0.0f; break;
        case 10: value = float(render_width); break;
        case 11: value = float(render_height); break;
        case 12: value = float(kro_render::output_luminance()); break;
        default: break;
        }
        glUniform1fARB(location, value);
    }
    return true;
}

// Adds numbers that change whenever this effect's own part of the picture could change. It refuses
// when something outside the key may alter the result: clock, frame number, luminance, history,
// accumulation or a picture still loading. The medium and the input are not covered, and after
// false the key may already hold some of the numbers.
bool kro_effectbase::append_still_key(const kro_effectuser &user, std::vector<double> &key)
{
    if (!user.widget || !draw_buffers.empty() || uses_multiple_samplers())
        return false;
    for (const t_effectbuiltin &b : builtins)
        if (b.code == 1 || b.code == 6 || b.code == 12)
            return false;
    key.insert(key.end(), {double(reinterpret_cast<uintptr_t>(this)), double(program), double(render_width),
                           double(render_height), double(user.place_open)});
    for (sampler &s : samplers) {
        if (!s.aux && s.aux_arriving)
            s.aux = *s.aux_arriving;
        if (s.aux) {
            // A negative version marks a picture that cannot be keyed as a still.
            const long version = s.aux->still_picture_version();
            if (version < 0)
                return false;
            key.insert(key.end(), {double(reinterpret_cast<uintptr_t>(s.aux)), double(version)});
        } else if (s.aux_arriving || starts_with(s.uniform_name, "kro_tex_render_") ||
                   starts_with(s.uniform_name, "kro_accum_buffer_")) {
            return false;
        }
    }
    for (size_t n = 0; n < controls.size(); ++n) {
        kro_wptr<kro_widget> widget = control(user.widget, int(n));
        if (!widget)
            return false;
        if (widget->get_type_code() == 3) {
            key.push_back(widget->get_value());
        } else if (widget->get_type_code() == 35) {
            float r, g, b, a;
            dynamic_cast<kro_colorpicker &>(*widget).get_rgb(r, g, b, a);
            key.insert(key.end(), {r, g, b});
        }
    }
    return true;
}

// Belongs after the drawing that follows a successful render; earlier it would take the program
// and textures away from that drawing.
void kro_effectbase::end_render()
{
    gl_reset_texture_units();
    use_program(false);
}

// The pointer serves only as a map key and is not followed, so an unknown or already released user
// changes nothing.
void kro_effectbase::release_user(const kro_widget *user)
{
    for (std::vector<sampler> *list : {&samplers, &sampler_array}) {
        for (sampler &s : *list) {
            auto found = s.accumulation.find(user);
            if (found == s.accumulation.end())
                continue;
            for (unsigned &texture : found->second)
                if (texture)
                    kro_globalmediacache::release_texture(texture);
            s.accumulation.erase(found);
        }
    }
    auto found = all_controls.find(user);
    if (found != all_controls.end()) {
        std::vector<kro_wptr<kro_widget>> &list = found->second;
        // Deletes in the reverse order of creation and passes over entries that no longer give a
        // widget.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (kro_widget *widget = it->get_or_null())
                delete widget;
            it->reset();
        }
        all_controls.erase(found);
    }
    // These lists point to the widgets just deleted, so they are only erased; deleting here too
    // would free them twice.
    colour_controls.erase(user);
    slider_controls.erase(user);
}

void kro_effectbase::ensure_controls(kro_widget *user)
{
    // Controls are made once per user, so their settings survive later calls.
    if (!user || all_controls.count(user))
        return;
    std::vector<kro_wptr<kro_widget>> &all = all_controls[user];
    for (const t_effectcontrol &c : controls) {
        if (c.kind == 3) {
            auto *slider = new kro_slider_ext;
            slider->set_caption(wxString::FromUTF8(c.label));
            slider->set_x2(13.0f);
            slider->loval = float(c.values[0]);
            // Keeps the upper limit from falling below the lower: with 5 and 2, both become 5.
            slider->hival = float(std::max(c.values[1], c.values[0]));
            slider->set_range(c.values[0], c.values[1]);
            // The third number is held between 0 and 1: 0.5 stays and 3 becomes 1.
            const float position = float(std::min(1.0, std::max(0.0, c.values[2])));
            // The qualified name calls the base class's set_value even if the slider overrides it.
            slider->kro_widget::set_value(position);
            slider->set_default_value(position);
            slider->set_tooltip(wxString::FromUTF8(c.label));
            slider->set_parent(kro_wptr<kro_widget>(user));
            all.emplace_back(slider);
            // The same widget enters both lists: the full one for control, this one for counting
            // sliders alone.
            slider_controls[user].emplace_back(slider);
        } else if (c.kind == 35) {
            auto *picker = new kro_colorpicker;
            picker->set_rgba(float(c.values[0]), float(c.values[1]), float(c.values[2]), float(c.values[3]));
            picker->set_tooltip(wxString::FromUTF8(c.label));
            picker->set_parent(kro_wptr<kro_widget>(user));
            all.emplace_back(picker);
            colour_controls[user].emplace_back(picker);
        }
    }
}

kro_wptr<kro_widget> kro_effectbase::pick(std::map<const kro_widget *, std::vector<kro_wptr<kro_widget>>> &map,
                                          kro_widget *user, int n)
{
    // Looking up a control creates the user's set if needed. The index counts within the given
    // map: with a slider, a colour and a slider, control 2 is slider_control 1. A null user or an
    // index out of range gives an empty pointer.
    ensure_controls(user);
    auto found = map.find(user);
    if (found == map.end() || n < 0 || size_t(n) >= found->second.size())
        return kro_wptr<kro_widget>();
    return found->second[size_t(n)];
}

kro_wptr<kro_widget> kro_effectbase::control(kro_widget *user, int n)
{
    return pick(all_controls, user, n);
}

kro_wptr<kro_widget> kro_effectbase::color_control(kro_widget *user, int n)
{
    return pick(colour_controls, user, n);
}

kro_wptr<kro_widget> kro_effectbase::slider_control(kro_widget *user, int n)
{
    return pick(slider_controls, user, n);
}

void kro_effectbase::load_control(kro_widget *user, int n, TiXmlElement *node, intptr_t flag)
{
    // A missing control is skipped here, while save_controls throws.
    if (kro_wptr<kro_widget> widget = control(user, n))
        widget->load_xml(node, flag);
}

void kro_effectbase::save_controls(kro_widget *user, TiXmlNode *element)
{
    // Saves in declaration order, the same numbering that load_control takes.
    for (size_t n = 0; n < controls.size(); ++n) {
        kro_wptr<kro_widget> widget = control(user, int(n));
        if (!widget)
            throw "Null pointer";
        widget->save_xml(element);
    }
}

void kro_effectbase::draw_controls(kro_widget *user)
{
    gl_push_matrix();
    for (size_t n = 0; n < controls.size(); ++n) {
        kro_wptr<kro_widget> widget = control(user, int(n));
        if (!widget)
            throw "Null pointer";
        widget->paint();
        // Each control is drawn 1.1 units to the right of the one before, so the third stands at
        // 2.2.
        gl_translate(1.1, 0, 0);
    }
    gl_pop_matrix();
}

void kro_effectbase::parameter_values(const std::string &prefix, std::map<std::string, double> &values,
                                      kro_widget *user)
{
    for (size_t n = 0; n < controls.size(); ++n) {
        kro_wptr<kro_widget> widget = control(user, int(n));
        if (!widget)
            throw "Null pointer";
        // With the prefix "fx", three controls fill "fx0" to "fx2". Entries already under those
        // names are overwritten and others stay.
        values[prefix + std::to_string(n)] = widget->get_value();
    }
}
