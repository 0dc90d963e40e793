/*
 * Turns the entries of a folder into effect objects and lets the rest of the program reach them by
 * name. A scan fills the owning list, the map by name and the two name lists together; the map
 * holds plain pointers into the owning list, so both are emptied together. Calls that take a name
 * go through find_loaded, which loads the effect. apply settles the output size, prepares the
 * shared framebuffer and a plain GL state, and has the effect render into a texture.
 */
#include "effects/kro_effectregistry.h"

#include <algorithm>
#include <dirent.h>

#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "effects/kro_effectkinds.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_widget.h"

kro_effectregistry *global_effectregistry = nullptr;

kro_effectregistry::kro_effectregistry(const std::string &effects_folder)
    : folder(effects_folder.empty() ? resource_path("./effects/") : effects_folder)
{
    // Creates the effects as well as listing them; a FreeFrameGL effect already opens its plug-in
    // in its constructor.
    scan();
}

kro_effectregistry::~kro_effectregistry()
{
    // Another registry may have become the global one; its pointer must survive this destructor.
    if (global_effectregistry == this)
        global_effectregistry = nullptr;
    clear();
    fbo.reset();
    kro_effectbase::remove_temp_folder();
}

void kro_effectregistry::clear()
{
    // append_still_key puts this number into its key, so a result kept from before a clear cannot
    // pass for one made by a new effect of the same name.
    ++generation;
    effects_by_name.clear();
    while (!effects.empty())
        effects.pop_back();
}

void kro_effectregistry::scan()
{
    // The users' controls go with their effects; users ask anew by name.
    for (auto &effect : effects)
        effect->release_all_users();
    clear();
    all_names.clear();
    selectable_names.clear();
    if (!folder.empty() && folder.back() != '/')
        folder += "/";
    std::vector<std::string> entries;
    // A folder that does not open leaves the list empty and the registry without effects.
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                entries.push_back(entry->d_name);
        }
        closedir(dir);
    }
    // The file system's order is not stable across machines; sorted, the
    // entry listed later (Blur.zip after Blur.fxpack) wins the name.
    std::sort(entries.begin(), entries.end());
    for (const std::string &entry : entries) {
        if (entry[0] == '_')
            continue;
        const size_t dot = entry.rfind('.');
        // Only the last extension goes: "Blur.soft.zip" becomes "Blur.soft", and an entry without
        // a dot keeps its whole name.
        const std::string name = dot == std::string::npos || dot == 0 ? entry : entry.substr(0, dot);
        for (const kro_effectkind *kind : kro_effect_kinds()) {
            if (!kind->recognises(entry))
                continue;
            effects.push_back(kind->create(folder + entry, entry, name));
            // A later effect of the same name takes over the map entry only. The earlier object
            // stays in the owning list, and all_names carries the name twice.
            effects_by_name[name] = effects.back().get();
            all_names.push_back(name);
            if (kind->selectable && !is_internal(name))
                selectable_names.push_back(name);
        }
    }
}

bool kro_effectregistry::ensure_loaded(const std::string &name)
{
    return find_loaded(name) != nullptr;
}

kro_effectbase *kro_effectregistry::find_loaded(const std::string &name)
{
    // Asked for by the frame's render and the widgets' paint: what is missing
    // is a log record, never a box that holds the canvas.
    kro_log_only_scope unattended;
    auto found = effects_by_name.find(name);
    // load is called at every lookup, so an effect that failed before is tried again and can
    // become usable.
    const char *problem = found == effects_by_name.end() ? "does not exist"
                          : !found->second->load()       ? "could not be loaded"
                                                         : nullptr;
    if (problem) {
        // insert tells whether the name is new to the set: a name missing for 100 frames gives one
        // report.
        if (unusable_reported.insert(name).second)
            report_error("effect " + name + " " + problem);
        return nullptr;
    }
    if (unusable_reported.erase(name))
        log_message("effect %s is usable again", name.c_str());
    return found->second;
}

void kro_effectregistry::output_size(const kro_effectuser &user, int width, int height, int &out_width,
                                     int &out_height)
{
    // One zero replaces both sides, so 0 x 300 asks for the full render size.
    if (width == 0 || height == 0) {
        width = render_width;
        height = render_height;
    }
    if (!user.widget)
        throw "Null pointer";
    out_width = width;
    out_height = height;
    const int code = user.widget->get_type_code();
    if (code == kro_effect_output_stage) {
        out_width = render_width;
        out_height = render_height;
    } else if (code == kro_effect_preload_clip && !user.place_open) {
        // The width alone picks the divisor: 1920 x 1080 passes 960 and stops at 480, so d is 4
        // and the size 480 x 270.
        int d = 1;
        while (width / d > 512)
            d *= 2;
        out_width = width / d;
        out_height = height / d;
    }
}

int kro_effectregistry::apply(kro_cached_media *source, unsigned input, const std::string &name,
                              const kro_effectuser &user, int width, int height, unsigned target)
{
    kro_log_only_scope unattended;
    kro_effectbase *effect = find_loaded(name);
    if (!effect)
        return -33;
    int w, h;
    output_size(user, width, height, w, h);
    // The division can reach zero: 2048 x 3 becomes 512 x 0, and a texture needs at least one row.
    w = std::max(w, 1);
    h = std::max(h, 1);
    const unsigned texture = target ? target
                                    : kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::per_frame,
                                                                            kro_texture_kind::uncompressed, GL_RGBA);
    if (!fbo)
        fbo.reset(new FramebufferObject);
    fbo->bind();
    fbo->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture);
    // The framebuffer is shared by all effects, so further colour buffers attached for an earlier
    // one must not receive this one's output.
    for (int i = 1; i < gl_max_draw_buffers(); ++i)
        fbo->unbind_attachment(GL_COLOR_ATTACHMENT0_EXT + GLenum(i));
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    gl_set_viewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    // An effect that draws its result clears the target itself, together
    // with any buffer it adds to it.
    if (!effect->draws_result())
        gl_clear(GL_COLOR_BUFFER_BIT);
    gl_matrix_mode_projection();
    gl_load_identity();
    gl_ortho(-1, 1, -1, 1, -1, 1);
    gl_matrix_mode_modelview();
    // An effect writes its results as they are, alpha and accumulation
    // buffers included.
    gl_capability_guard no_blend(GL_BLEND, false);
    gl_capability_guard no_depth(GL_DEPTH_TEST, false);
    // Gets the size asked for, not w and h; the FreeFrameGL effect calls output_size itself.
    const bool drawn = effect->render(source, input, user, width, height);
    if (drawn && !effect->draws_result())
        gl_draw_fan_multitex(std::max<int>(1, int(effect->bound_texture_count())), 1, 1, -1, 1);
    effect->end_render();
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    kro_globalmediacache::release_scratch_textures();
    // When nothing was drawn the placeholder is returned even if a target was given, so callers
    // must use the returned name.
    return int(drawn ? texture : texture_pool().placeholder_rgb());
}

bool kro_effectregistry::append_still_key(const std::string &name, const kro_effectuser &user,
                                          std::vector<double> &key)
{
    kro_effectbase *effect = find_loaded(name);
    if (!effect)
        return false;
    key.push_back(double(generation));
    return effect->append_still_key(user, key);
}

void kro_effectregistry::save_parameters(const std::string &name, kro_widget *user, TiXmlNode *element)
{
    if (kro_effectbase *effect = find_loaded(name))
        effect->save_controls(user, element);
}

void kro_effectregistry::load_parameter(const std::string &name, int n, kro_widget *user, TiXmlElement *node,
                                        intptr_t context)
{
    if (kro_effectbase *effect = find_loaded(name))
        effect->load_control(user, n, node, context);
}

void kro_effectregistry::parameter_values(const std::string &prefix, std::map<std::string, double> &values,
                                          const std::string &name, kro_widget *user)
{
    if (kro_effectbase *effect = find_loaded(name))
        effect->parameter_values(prefix, values, user);
}

kro_wptr<kro_widget> kro_effectregistry::param_control(const std::string &name, kro_widget *user, int n)
{
    kro_effectbase *effect = find_loaded(name);
    return effect ? effect->control(user, n) : kro_wptr<kro_widget>();
}

kro_wptr<kro_widget> kro_effectregistry::color_control(const std::string &name, kro_widget *user, int n)
{
    kro_effectbase *effect = find_loaded(name);
    return effect ? effect->color_control(user, n) : kro_wptr<kro_widget>();
}

bool kro_effectregistry::uses_multiple_samplers(const std::string &name)
{
    kro_effectbase *effect = find_loaded(name);
    return effect && effect->uses_multiple_samplers();
}

void kro_effectregistry::release_user(const kro_widget *user)
{
    // Walks the owning list instead of the map, which also reaches effects whose name a later one
    // took over, and loads nothing for a widget that is leaving.
    for (auto &effect : effects)
        effect->release_user(user);
}
