#pragma once
// The process-wide effect registry: every effect the effects folder offers,
// reached by name. Packs ("*fxpack*", "*zip*") and FreeFrameGL bundles
// ("*bundle*") are registered under their entry name without its last
// extension; entries beginning with "_" are deactivated. Names beginning with
// "sys_" are registered but not selectable.
//
// GUI thread only; scan and every apply need the main GL context current.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "effects/kro_effectbase.h"

class FramebufferObject;
class kro_cached_media;
class kro_widget;
class TiXmlNode;
class TiXmlElement;

class kro_effectregistry {
public:
    // Scans the effects folder, "./effects/" of the resources unless given.
    explicit kro_effectregistry(const std::string &effects_folder = std::string());
    ~kro_effectregistry();
    kro_effectregistry(const kro_effectregistry &) = delete;
    kro_effectregistry &operator=(const kro_effectregistry &) = delete;

    // Rebuilds the registry from the effects folder; both name lists are
    // emptied first, so each name found is listed once per entry.
    void scan();
    void clear();
    // True when the name is registered and its effect loaded; else reports
    // "effect <name> does not exist" or "effect <name> could not be loaded".
    bool ensure_loaded(const std::string &name);

    // Renders the named effect for the user into a pool texture of this
    // frame (or into target, a texture of the output size, when given): the
    // texture name, the 1x1 placeholder when the effect could not render,
    // -33 when the effect is missing or not loaded (reported). The source
    // medium, when given, is the effect's input, else the input texture. The
    // framebuffer stays bound; the caller resets the bind stack.
    int apply(kro_cached_media *source, unsigned input, const std::string &name, const kro_effectuser &user,
              int width, int height, unsigned target = 0);
    // Appends what the named effect's result depends on besides its input
    // (see kro_effectbase::append_still_key, and the registry's generation);
    // false when the effect is missing or its result may change by itself.
    bool append_still_key(const std::string &name, const kro_effectuser &user, std::vector<double> &key);
    // The size an effect renders for the user; width or height 0 asks for the
    // render size. A null widget throws "Null pointer".
    void output_size(const kro_effectuser &user, int width, int height, int &out_width, int &out_height);

    void save_parameters(const std::string &name, kro_widget *user, TiXmlNode *element);
    void load_parameter(const std::string &name, int n, kro_widget *user, TiXmlElement *node, intptr_t context);
    void parameter_values(const std::string &prefix, std::map<std::string, double> &values, const std::string &name,
                          kro_widget *user);
    kro_wptr<kro_widget> param_control(const std::string &name, kro_widget *user, int n);
    kro_wptr<kro_widget> color_control(const std::string &name, kro_widget *user, int n);
    bool uses_multiple_samplers(const std::string &name);
    void release_user(const kro_widget *user);
    // The loaded effect of the name, or null (reported as ensure_loaded does).
    kro_effectbase *find_loaded(const std::string &name);
    // Whether the name is one of the media's own conversions ("sys_"), which
    // no operator list, file or OSC message may choose.
    static bool is_internal(const std::string &name) { return name.compare(0, 4, "sys_") == 0; }

    std::vector<std::string> all_names;
    std::vector<std::string> selectable_names;
    std::vector<std::unique_ptr<kro_effectbase>> effects;
    std::map<std::string, kro_effectbase *> effects_by_name;
    std::string folder;
    // The render target of every apply, made at the first.
    std::unique_ptr<FramebufferObject> fbo;
    // Names asked for every frame while missing or failing to load: reported
    // once as the state starts, and once as it ends.
    std::set<std::string> unusable_reported;
    // Counts the clears: effects of one name before and after differ.
    unsigned long generation = 0;
};

extern kro_effectregistry *global_effectregistry;
