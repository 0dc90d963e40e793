#pragma once
// One effect: a GLSL fragment program and what its source declares about
// itself (the pictures it samples, the controls a user can change, the values
// fed to it every frame). The registry keeps one object per effect name and
// shares it between every widget that applies it; what differs per widget
// (its control widgets and accumulation buffers) is kept per user, keyed by
// the user's address.
//
// GUI thread only, main GL context current for parse, render and release.
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kro_glslproxy.h"
#include "widgets/kro_ptrbase.h"

class kro_cached_media;
class kro_media_user;
class kro_widget;
class TiXmlNode;
class TiXmlElement;

// Who an effect works for, as the caller knows it: the widget whose controls
// and buffers it keeps, the medium's user for frames, that widget's current
// frame, and whether a preload clip's place is open.
struct kro_effectuser {
    kro_widget *widget = nullptr;
    kro_media_user *media_user = nullptr;
    double current_frame = 0;
    bool place_open = true;
    // A clip's play position in milliseconds (0 for other widgets).
    double play_position_ms = 0;
};

// Widget type codes effects are applied for.
enum : int { kro_effect_output_stage = 7, kro_effect_preload_clip = 14, kro_effect_clip = 55 };

class kro_effectbase : public kro_glslproxy {
public:
    struct sampler {
        std::string uniform_name;
        int number = 0;
        kro_cached_media *aux = nullptr;
        // A picture of the pack opens without holding up the frame loop: the
        // registry hands it over here and the next render takes it as aux;
        // until then the effect renders without it.
        std::shared_ptr<kro_cached_media *> aux_arriving;
        // Per user, one texture per possible draw buffer (0 until used).
        std::map<const kro_widget *, std::vector<unsigned>> accumulation;
    };
    struct t_effectcontrol {
        std::string uniform_name;
        std::string label;
        int kind = 0;  // 3 slider, 35 colour picker
        double values[4] = {0, 0, 0, 0};
    };
    struct t_effectbuiltin {
        std::string uniform_name;
        int code = 0;
    };

    kro_effectbase();
    virtual ~kro_effectbase();
    kro_effectbase(const kro_effectbase &) = delete;
    kro_effectbase &operator=(const kro_effectbase &) = delete;

    virtual bool load() = 0;
    // Binds the program and its inputs for the user; true when the caller may
    // draw. width and height are the size the caller asked for.
    virtual bool render(kro_cached_media *medium, unsigned input, const kro_effectuser &user, double width,
                        double height);
    virtual void release_user(const kro_widget *user);
    // True when render has drawn the result into the bound framebuffer
    // itself: the caller then draws no quad with the bound inputs, and does
    // not clear the target first (render clears it to transparent black).
    virtual bool draws_result() const { return false; }
    // Appends what decides the effect's result for the user besides its
    // input and returns true when that result is the same on every frame
    // these values and the input are: no clock, frame number or output
    // luminance fed to it, no history or feedback buffers, and every picture
    // of its pack arrived and still. False when it may change by itself.
    virtual bool append_still_key(const kro_effectuser &user, std::vector<double> &key);
    // What the effect keeps for every user.
    void release_all_users();
    void end_render();

    // Reads an effect source, records its declarations (emptied first) and
    // compiles it. False on a format error (one message appended to error),
    // on a "#version 130" source (no message) and when the program does not
    // build (the shader box reports it).
    bool parse_source(std::istream &in, std::string &error);

    void ensure_controls(kro_widget *user);
    kro_wptr<kro_widget> control(kro_widget *user, int n);
    kro_wptr<kro_widget> color_control(kro_widget *user, int n);
    kro_wptr<kro_widget> slider_control(kro_widget *user, int n);
    void load_control(kro_widget *user, int n, TiXmlElement *node, intptr_t flag);
    void save_controls(kro_widget *user, TiXmlNode *element);
    void draw_controls(kro_widget *user);
    void parameter_values(const std::string &prefix, std::map<std::string, double> &values, kro_widget *user);
    bool uses_multiple_samplers() const { return sampler_array.size() > 1; }
    size_t bound_texture_count() const { return texture_sizes.size() / 2; }

    // One private folder per process (mkdtemp, 0700, ending in "/") where
    // packs put their pictures; made on first use.
    static const std::string &temp_folder();
    // Removes the folder and everything in it; the next use makes a new one.
    static void remove_temp_folder();

    std::vector<int> texture_sizes;
    std::vector<sampler> samplers;
    std::vector<t_effectcontrol> controls;
    std::vector<t_effectbuiltin> builtins;
    std::string name;
    std::vector<unsigned> draw_buffers;
    std::vector<sampler> sampler_array;
    std::map<const kro_widget *, std::vector<kro_wptr<kro_widget>>> all_controls;
    std::map<const kro_widget *, std::vector<kro_wptr<kro_widget>>> colour_controls;
    std::map<const kro_widget *, std::vector<kro_wptr<kro_widget>>> slider_controls;

private:
    bool fail_render();
    kro_wptr<kro_widget> pick(std::map<const kro_widget *, std::vector<kro_wptr<kro_widget>>> &map,
                              kro_widget *user, int n);
    bool parse_declaration(const std::string &type, const std::string &uniform, std::string &error);
};

// GL_MAX_DRAW_BUFFERS, asked of GL once.
int gl_max_draw_buffers();
// The medium's frame uploaded for the user; 0 when it has none.
unsigned effect_frame_texture(kro_cached_media *medium, long frame, kro_media_user *user);
