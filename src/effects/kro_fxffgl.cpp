/*
 * Runs FreeFrameGL plug-in libraries as effects, with one library per effect object and one
 * plug-in instance per widget. The constructor tries the library, opens a short-lived instance to
 * turn its parameters into slider controls, and releases it. render finds or opens the widget's
 * instance, sets its parameters, prepares the input texture and lets the plug-in draw into the
 * framebuffer bound by the caller. Loading, instance, parameter and drawing calls run through
 * guarded inside a GL state guard. A crash or timeout there ends in switch_off, after which render
 * shows the input unchanged.
 */
#include "effects/kro_fxffgl.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "core/kro_config.h"
#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_glerrors.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectkinds.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "platform/kro_faultguard.h"
#include "widgets/kro_widget.h"

// Around every call into a plug-in: the state a plug-in may change and the
// rest of the program relies on is saved and put back, then the state
// layer learns its caches again. Errors the plug-in left are drained and
// reported once per plug-in, so they are never blamed on a later pass.
class kro_ffgl_call_guard {
public:
    explicit kro_ffgl_call_guard(kro_fxffgl &effect) : effect(effect)
    {
        // Drawing still queued belongs to the state before the plug-in, so it goes out before that
        // state can change.
        draw_batch_flush();
        // Collecting older errors now means that those found in the destructor come from the
        // guarded section.
        gl_check_errors("the pass before a FreeFrameGL plug-in");
        // Both depths are taken before our own push, so popping back down to them removes our
        // entry too.
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &attrib_depth);
        glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &client_depth);
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        // The attribute stacks do not cover the framebuffer and program bindings or the contents
        // of the matrices, so these are read one by one.
        for (size_t i = 0; i < bindings_count; ++i)
            glGetIntegerv(binding_names[i], &bindings[i]);
        glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
        // Each texture unit has its own texture matrix. Unit 0 is selected for the reading, then
        // the unit that was active comes back from the bindings read above.
        glActiveTexture(GL_TEXTURE0);
        glGetDoublev(GL_TEXTURE_MATRIX, texture_matrix);
        glActiveTexture(GLenum(bindings[active_unit]));
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    }
    ~kro_ffgl_call_guard()
    {
        drain_errors();
        // A plug-in that pushed without popping leaves its entries above ours.
        while (current(GL_CLIENT_ATTRIB_STACK_DEPTH) > client_depth)
            glPopClientAttrib();
        // With a depth of 2 at the start, our push makes 3; a plug-in that leaves two entries
        // makes 5, and three pops return to 2. The last pop is the one that restores our saved
        // attributes.
        while (current(GL_ATTRIB_STACK_DEPTH) > attrib_depth)
            glPopAttrib();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(bindings[draw_framebuffer]));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(bindings[read_framebuffer]));
        glBindRenderbuffer(GL_RENDERBUFFER, GLuint(bindings[renderbuffer]));
        glUseProgram(GLuint(bindings[program]));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(bindings[array_buffer]));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(bindings[element_buffer]));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(bindings[unpack_buffer]));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(bindings[pack_buffer]));
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(modelview);
        // The same unit as in the constructor must be active here, or the matrix would land on
        // another unit.
        glActiveTexture(GL_TEXTURE0);
        glMatrixMode(GL_TEXTURE);
        glLoadMatrixd(texture_matrix);
        glMatrixMode(GLenum(matrix_mode));
        // The saved 2D texture was the one bound to this unit, so the unit has to be selected
        // before the texture is bound.
        glActiveTexture(GLenum(bindings[active_unit]));
        glBindTexture(GL_TEXTURE_2D, GLuint(bindings[texture_2d]));
        // Our own calls here are right; what is left is not ours to hide.
        drain_errors();
        gl_forget_caches();
    }
    kro_ffgl_call_guard(const kro_ffgl_call_guard &) = delete;
    kro_ffgl_call_guard &operator=(const kro_ffgl_call_guard &) = delete;

private:
    static GLint current(GLenum name)
    {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }
    void drain_errors()
    {
        GLenum first = GL_NO_ERROR;
        // GL can hold several error flags at once, so one call is not enough; the limit ends the
        // loop even if glGetError keeps returning an error.
        for (int n = 0; n < 32; ++n) {
            const GLenum error = glGetError();
            if (error == GL_NO_ERROR)
                break;
            if (first == GL_NO_ERROR)
                first = error;
        }
        // The flag lives in the effect, not in the guard, so it lasts across calls. Later errors
        // are still drained, just not reported.
        if (first == GL_NO_ERROR || effect.gl_errors_reported)
            return;
        effect.gl_errors_reported = true;
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", first);
        report_error("FreeFrameGL plug-in " + effect.plugin_path + " left GL error " + code);
    }

    // The order must match binding_names below, since the constructor fills bindings by position.
    // bindings_count stays last to give the array size.
    enum : size_t {
        draw_framebuffer,
        read_framebuffer,
        renderbuffer,
        program,
        active_unit,
        texture_2d,
        array_buffer,
        element_buffer,
        unpack_buffer,
        pack_buffer,
        bindings_count
    };
    static constexpr GLenum binding_names[bindings_count] = {
        GL_DRAW_FRAMEBUFFER_BINDING, GL_READ_FRAMEBUFFER_BINDING, GL_RENDERBUFFER_BINDING,
        GL_CURRENT_PROGRAM,          GL_ACTIVE_TEXTURE,           GL_TEXTURE_BINDING_2D,
        GL_ARRAY_BUFFER_BINDING,     GL_ELEMENT_ARRAY_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING,
        GL_PIXEL_PACK_BUFFER_BINDING};

    kro_fxffgl &effect;
    GLint attrib_depth = 0, client_depth = 0;
    GLint bindings[bindings_count] = {};
    GLint matrix_mode = GL_MODELVIEW;
    GLdouble projection[16], modelview[16], texture_matrix[16];
};

namespace {

bool is_bundle(const std::string &entry) { return entry.find("bundle") != std::string::npos; }

// The plug-in's library lies inside the bundle, named as the bundle is.
std::unique_ptr<kro_effectbase> make_plugin(const std::string &path, const std::string &, const std::string &name)
{
    // For the entry "Glow.bundle" the library path ends in "Glow.bundle/Glow.so".
    return std::make_unique<kro_fxffgl>(path + "/" + name + ".so");
}

bool is_clip_kind(const kro_effectuser &user)
{
    // The widget is used without a test; render has returned for a null one before it gets here.
    const int code = user.widget->get_type_code();
    return code == kro_effect_clip || code == kro_effect_preload_clip;
}

const char failed_section[] = "/effects/";
const char failed_key[] = "failed_plugins";

// A library as it lies on disk: "<size>|<time of change in ns>|<path>".
std::string library_identity(const std::string &path)
{
    struct stat info;
    // An empty identity means the file cannot be examined: failed_before then answers false and
    // remember_failed records nothing.
    if (stat(path.c_str(), &info) != 0)
        return std::string();
    const long long changed = (long long)(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    // The path comes last so that remember_failed can find older entries by their ending, whatever
    // size and time they carry.
    return std::to_string((long long)(info.st_size)) + "|" + std::to_string(changed) + "|" + path;
}

bool failed_before(const std::string &path)
{
    const std::string identity = library_identity(path);
    if (identity.empty())
        return false;
    singleton_ref<kro_config> cfg;
    const std::vector<std::string> failed = cfg->get_string_array(failed_section, failed_key);
    // The whole identity has to match, so a library replaced by one of another size or time of
    // change is tried again.
    return std::find(failed.begin(), failed.end(), identity) != failed.end();
}

// The library's entry replaces any older one of the same path.
void remember_failed(const std::string &path)
{
    const std::string identity = library_identity(path);
    if (identity.empty())
        return;
    singleton_ref<kro_config> cfg;
    std::vector<std::string> failed = cfg->get_string_array(failed_section, failed_key);
    // The leading bar makes the whole path count: "|/a/x.so" does not match an entry that ends in
    // "|/b/a/x.so".
    const std::string ending = "|" + path;
    failed.erase(std::remove_if(failed.begin(), failed.end(),
                                [&](const std::string &entry) {
                                    return entry.size() >= ending.size() &&
                                           entry.compare(entry.size() - ending.size(), ending.size(), ending) == 0;
                                }),
                 failed.end());
    failed.push_back(identity);
    cfg->set_string_array(failed_section, failed_key, failed);
    // Saved at once, so the record is there at the next start even if this run ends badly.
    cfg->save();
}

std::string signal_name(int sig)
{
    // Gives "SEGV" for a segmentation fault, without the prefix, and null for a number it does not
    // know.
    const char *name = sigabbrev_np(sig);
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

void load_identities()
{
    // The modelview matrix comes last and so stays the current one. The texture matrix changed is
    // that of the active unit.
    for (GLenum mode : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) {
        glMatrixMode(mode);
        glLoadIdentity();
    }
}

// The texture over the whole viewport of the bound target, as it is.
void draw_whole(unsigned texture)
{
    // Leaves program, capabilities, matrices and texture unit changed, so callers need a
    // kro_ffgl_call_guard around it; render and pass_through hold one.
    glUseProgram(0);
    for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_LIGHTING, GL_CULL_FACE})
        glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    load_identities();
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Replace mode takes colour and alpha from the texture alone, whatever the current colour is.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnableClientState(GL_VERTEX_ARRAY);
    gl_draw_fan_multitex(1, 1, 1, -1, 1);
}

}  // namespace

// The final false keeps plug-ins out of selectable_names; they are registered and can be applied
// by name all the same.
const kro_effectkind kro_fxffgl_kind{"FreeFrameGL plug-in", is_bundle, make_plugin, false};

int kro_fxffgl::probe_limit_ms = 10000;
int kro_fxffgl::call_limit_ms = 5000;
// Can be exchanged or emptied; with an empty function the constructor goes on without a trial. The
// limit is read at each call, so a later change of probe_limit_ms counts.
std::function<kro_probe_result(const std::string &)> kro_fxffgl::probe = [](const std::string &path) {
    return kro_probe_ffgl_plugin(path, probe_limit_ms);
};

kro_fxffgl::kro_fxffgl(const std::string &path) : plugin_path(path)
{
    // The object still exists and keeps its name in the registry, but has no controls, and render
    // passes its input through.
    if (failed_before(plugin_path)) {
        switched_off = true;
        log_error("FreeFrameGL plug-in " + plugin_path +
                  " is not loaded: it failed at an earlier start and has not changed since");
        return;
    }
    const kro_probe_result tried = probe ? probe(plugin_path) : kro_probe_result{};
    if (tried.outcome == kro_probe_outcome::failed) {
        // This also records the library as failed, so the next start skips the trial until the
        // file changes.
        switch_off(tried.why);
        return;
    }
    if (tried.outcome == kro_probe_outcome::no_probe && !tried.why.empty())
        log_message("FreeFrameGL plug-in %s is loaded untried: %s", plugin_path.c_str(), tried.why.c_str());
    t_instance first;
    // The size is arbitrary for the user: this instance only serves to open the library and is
    // released below. Widgets get their own in ensure_instance.
    if (!open_plugin(320, 240, first)) {
        if (switched_off)
            return;
        report_error("Cannot create FFGL plugin instance " + plugin_path);
        release_instance(first);
        return;
    }
    for (int n = 0; n < host.parameter_count(); ++n) {
        const std::string label = host.parameter_name(n);
        // The first empty name ends the list instead of being skipped, because render uses the
        // position of a control as the parameter number.
        if (label.empty())
            break;
        t_effectcontrol c;
        c.label = label;
        // A slider whose first three values are 0, 1 and the plug-in's own default.
        c.kind = 3;
        c.values[0] = 0.0;
        c.values[1] = 1.0;
        c.values[2] = host.parameter_default(n);
        controls.push_back(c);
    }
    if (host.bounded())
        log_message("FreeFrameGL plug-in %s: parameters beyond %d and name bytes beyond %d are left out",
                    plugin_path.c_str(), int(kro_ffgl_max_parameters), int(kro_ffgl_name_bytes));
    release_instance(first);
}

kro_fxffgl::~kro_fxffgl()
{
    // Instances end before the library is unloaded, since ending them runs the library's code.
    for (auto &entry : instances)
        release_instance(*entry.second);
    instances.clear();
    if (host.loaded()) {
        kro_ffgl_call_guard guard(*this);
        guarded("deinitialise", [&] { host.unload(); });
    }
}

bool kro_fxffgl::guarded(const char *step, const std::function<void()> &fn)
{
    // Every guarded step becomes a no-op once the plug-in is switched off, so release paths need
    // no test of their own.
    if (switched_off)
        return false;
    // When this does not finish, fn may have stopped halfway. Callers therefore drop what it was
    // to deliver and look at the return value first.
    const kro_guard_result ended = kro_run_guarded(fn, call_limit_ms);
    if (ended.end == kro_guard_end::finished)
        return true;
    switch_off(ended.end == kro_guard_end::fault
                   ? "it crashed (" + signal_name(ended.signal) + ") during " + step
                   : "it did not return within " + std::to_string(call_limit_ms) + " ms during " + step);
    return false;
}

// A plug-in that faulted is never called again, not even to end its
// instances: what it holds stays held for the rest of the run.
void kro_fxffgl::switch_off(const std::string &reason)
{
    // The first reason stands; a second call neither logs nor records again.
    if (switched_off)
        return;
    switched_off = true;
    host.abandon();
    // The pointers are dropped without ending the instances, while the framebuffers stay for
    // release_instance to free.
    for (auto &entry : instances)
        entry.second->plugin = nullptr;
    remember_failed(plugin_path);
    log_error("FreeFrameGL plug-in " + plugin_path + " is switched off: " + reason);
}

bool kro_fxffgl::load_library()
{
    if (host.loaded())
        return true;
    // The library is loaded at most once per effect. After a refusal, later calls go straight to
    // the report below.
    if (!library_tried) {
        library_tried = true;
        std::string why;
        kro_ffgl_call_guard guard(*this);
        bool loaded = false;
        // No report is needed here, as switch_off has already logged why.
        if (!guarded("initialise", [&] { loaded = host.load(plugin_path, why); }))
            return false;
        if (loaded)
            return true;
        log_message("FreeFrameGL plug-in %s refused: %s", plugin_path.c_str(), why.c_str());
    }
    report_error("Cannot open FreeFrameGL plug-in " + plugin_path);
    return false;
}

bool kro_fxffgl::open_plugin(int width, int height, t_instance &instance)
{
    {
        // The old instance ends first, so a t_instance holds one plug-in instance at a time. The
        // block closes this guard before load_library sets up its own.
        kro_ffgl_call_guard guard(*this);
        instance.framebuffer.free_resources();
        guarded("deinstantiate", [&] { host.deinstantiate(instance.plugin); });
        instance.plugin = nullptr;
    }
    // Comes before the steps that can fail, so that ensure_instance finds the new size and does
    // not open the plug-in again at the next frame.
    instance.framebuffer.create(uint32_t(width), uint32_t(height));
    if (switched_off || !load_library())
        return false;
    kro_ffgl_call_guard guard(*this);
    void *made = nullptr;
    if (!guarded("instantiate", [&] { made = host.instantiate(uint32_t(width), uint32_t(height)); }))
        return false;
    instance.plugin = made;
    // A null instance is an ordinary refusal: the open fails, but the plug-in is not switched off.
    return instance.plugin != nullptr;
}

// An instance that does not open is reported once here and stays unopened
// until its user renders at another size.
void kro_fxffgl::open_for_user(int width, int height, t_instance &instance)
{
    // The other two causes, a library that did not load and a plug-in switched off, have been
    // reported by then.
    if (!open_plugin(width, height, instance) && host.loaded() && !switched_off)
        report_error("Cannot create FFGL plugin instance " + plugin_path + " at " + std::to_string(width) + " x " +
                     std::to_string(height));
}

void kro_fxffgl::release_instance(t_instance &instance)
{
    kro_ffgl_call_guard guard(*this);
    guarded("deinstantiate", [&] { host.deinstantiate(instance.plugin); });
    instance.plugin = nullptr;
    instance.framebuffer.free_resources();
    instance.framebuffer = kro_ffgl_framebuffer();
    instance.input_copy.free_resources();
    instance.input_copy = kro_ffgl_framebuffer();
}

bool kro_fxffgl::ensure_instance(const kro_effectuser &user, kro_cached_media *, int width, int height)
{
    if (!user.widget)
        return false;
    auto found = instances.find(user.widget);
    if (found != instances.end()) {
        t_instance &instance = *found->second;
        // A plug-in instance is made for one size, so a change of either side means ending it and
        // opening another.
        if (instance.framebuffer.width != uint32_t(width) || instance.framebuffer.height != uint32_t(height))
            open_for_user(width, height, instance);
        return true;
    }
    std::unique_ptr<t_instance> instance(new t_instance);
    open_for_user(width, height, *instance);
    // Stored even when the plug-in did not open, which keeps the next frame from trying again.
    // True therefore means that an entry exists; render still tests its plugin pointer.
    instances[user.widget] = std::move(instance);
    return true;
}

// The plug-in reads the picture from the lower left width x height of a
// texture of the hardware size; an input of another size is drawn into one.
kro_ffgl_texture kro_fxffgl::describe_input(t_instance &instance, unsigned texture, int width, int height)
{
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    const uint32_t hw = kro_ffgl_power_of_two(w), hh = kro_ffgl_power_of_two(h);
    int tw = 0, th = 0;
    kro_globalmediacache::texture_size(GL_TEXTURE_2D, texture, tw, th);
    // An input that already has the hardware size is handed over directly, without a copy.
    if (uint32_t(tw) == hw && uint32_t(th) == hh)
        return kro_ffgl_texture{w, h, hw, hh, texture};
    kro_ffgl_framebuffer &copy = instance.input_copy;
    if (copy.width != hw || copy.height != hh)
        copy.create(hw, hh);
    // A picture of exactly that size and format (the registry's pool
    // textures) is copied without drawing, and without binding the copy's
    // framebuffer: on a software renderer every change of the bound target
    // ends a batch of queued drawing.
    GLint format = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    // The image copy neither scales nor converts, so both size and format must agree; other inputs
    // are drawn into the copy below.
    if (GLEW_ARB_copy_image && format == GL_RGBA8 && uint32_t(tw) == w && uint32_t(th) == h &&
        copy.ensure_color_texture()) {
        glCopyImageSubData(texture, GL_TEXTURE_2D, 0, 0, 0, 0, copy.color_texture, GL_TEXTURE_2D, 0, 0, 0, 0,
                           GLsizei(w), GLsizei(h), 1);
        return kro_ffgl_texture{w, h, hw, hh, copy.color_texture};
    }
    if (!copy.bind_as_target())
        return kro_ffgl_texture{w, h, hw, hh, texture};
    // The quad fills the viewport, so an input of any size is scaled to w x h in the lower left
    // corner.
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    draw_whole(texture);
    return kro_ffgl_texture{w, h, hw, hh, copy.color_texture};
}

bool kro_fxffgl::render(kro_cached_media *medium, unsigned input, const kro_effectuser &user, double width,
                        double height)
{
    // Emptied before the early returns, so a frame that draws nothing counts no bound textures.
    texture_sizes.clear();
    if (!user.widget)
        return false;
    int w = int(width), h = int(height);
    if (global_effectregistry)
        global_effectregistry->output_size(user, int(width), int(height), w, h);
    // A preload clip's reduced height can be 0; nothing is drawn then, and apply returns the
    // placeholder.
    if (w <= 0 || h <= 0)
        return false;
    unsigned texture = input;
    if (medium) {
        // Only the two clip types may hand over a medium, whose frame then replaces the input
        // texture.
        if (!is_clip_kind(user))
            throw "Null pointer";
        const unsigned index = medium->wrap_frame_index(user.current_frame);
        texture = effect_frame_texture(medium, long(index), user.media_user);
    }
    GLint target = 0;
    // The caller's framebuffer is where the result belongs, so its name is kept before later steps
    // bind others.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    if (switched_off)
        return pass_through(texture, GLuint(target), w, h);
    if (!ensure_instance(user, medium, w, h))
        return false;
    // Tested a second time because opening the instance can itself switch the plug-in off.
    if (switched_off)
        return pass_through(texture, GLuint(target), w, h);
    t_instance &instance = *instances.at(user.widget);
    // Opened again only at a new size, not tried every frame.
    if (!instance.plugin)
        return false;
    if (texture == 0)
        return false;
    texture_sizes = {w, h};

    // The plug-in draws straight into the registry's target, cleared here
    // to transparent black together with the depth buffer: one clear, after
    // the input's copy, keeps the clear and the plug-in's drawing in one
    // batch of a software renderer.
    bool processed = false;
    {
        kro_ffgl_call_guard guard(*this);
        // The standard's time is in seconds.
        const double time = is_clip_kind(user) ? user.play_position_ms / 1000.0 : 0.0;
        std::vector<float> values;
        for (size_t n = 0; n < controls.size(); ++n) {
            kro_wptr<kro_widget> slider = control(user.widget, int(n));
            // Sliders are read before the guarded call, so no widget code runs inside it. -1 marks
            // a missing slider, and the loop below leaves that parameter as the plug-in has it.
            values.push_back(slider ? float(slider->get_value()) : -1.0f);
        }
        if (!guarded("set parameters", [&] {
                host.set_time(instance.plugin, time);
                for (size_t n = 0; n < values.size(); ++n)
                    if (values[n] >= 0.0f)
                        host.set_parameter(instance.plugin, int(n), values[n]);
            }))
            return false;
        // Must come before the target is bound, because drawing the copy binds a framebuffer of
        // its own.
        kro_ffgl_texture described = describe_input(instance, texture, w, h);
        if (!instance.framebuffer.bind_host_as_target(GLuint(target))) {
            instance.framebuffer.release_host();
            report_error("FBO Bind As Render Target Failed");
            return false;
        }
        glViewport(0, 0, w, h);
        load_identities();
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        void *plugin = instance.plugin;
        // Two failures differ here: a crash or timeout switches the plug-in off and shows the
        // input, while a plug-in that returns failure is only reported and is called again next
        // frame.
        if (!guarded("process", [&] { processed = host.process(plugin, described, GLuint(target)); })) {
            instance.framebuffer.release_host();
            // Opens a second guard inside this one; they nest because each pops only to the depth
            // it found.
            return pass_through(texture, GLuint(target), w, h);
        }
        instance.framebuffer.release_host();
    }
    if (!processed)
        report_error("FFGL: ProcessOpenGL failed");
    return processed;
}

// A switched-off plug-in's users show their input as it is.
bool kro_fxffgl::pass_through(unsigned texture, GLuint target, int width, int height)
{
    if (texture == 0)
        return false;
    // One pair of width and height, which bound_texture_count reads as one texture.
    texture_sizes = {width, height};
    kro_ffgl_call_guard guard(*this);
    // Bound by name, since the plug-in may have left another framebuffer bound when it stopped.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glViewport(0, 0, width, height);
    draw_whole(texture);
    return true;
}

void kro_fxffgl::release_user(const kro_widget *user)
{
    auto found = instances.find(user);
    if (found != instances.end()) {
        // Ends the plug-in instance and frees its framebuffers while the entry still holds them;
        // erase comes after.
        release_instance(*found->second);
        instances.erase(found);
    }
    // Runs for widgets without an instance too, because the base class keeps controls per user as
    // well.
    kro_effectbase::release_user(user);
}
