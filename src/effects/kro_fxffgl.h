#pragma once
// A FreeFrameGL plug-in of a bundle in the effects folder ("<name>.bundle"
// holding "<name>.so"), as an effect: one slider per parameter of the
// plug-in, one plug-in instance per using widget. The instance draws
// straight into the registry's result texture (with a depth buffer of its
// own, both cleared by render), so the registry neither clears the texture
// nor draws a quad of its own after it.
//
// The library is loaded and initialised once, by the constructor, which
// reads the parameters through a probe instance; it is closed with the
// effect. Every call into the plug-in runs inside a guard that saves and
// restores GL state, makes the state layer learn its caches again, and
// drains the GL errors the plug-in left (reported once per plug-in).
//
// A plug-in is first tried in a process of its own (platform/kro_ffglprobe.h),
// and every call into it is guarded (platform/kro_faultguard.h): one that
// crashes, aborts or does not return within call_limit_ms is switched off for
// the run with one log record, and its users show their input unchanged. A
// library that failed is remembered by path, size and time of change in the
// configuration ("/effects/" "failed_plugins") and not loaded again until
// it changes.
//
// GUI thread only, main GL context current.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "effects/kro_effectbase.h"
#include "platform/kro_ffglhost.h"
#include "platform/kro_ffglprobe.h"

class kro_fxffgl : public kro_effectbase {
public:
    struct t_instance {
        kro_ffgl_framebuffer framebuffer;
        // The plug-in's instance; null while it has not opened.
        void *plugin = nullptr;
        // The input at the hardware size the plug-in is told, when the
        // input's own texture is not of that size.
        kro_ffgl_framebuffer input_copy;
    };

    explicit kro_fxffgl(const std::string &path);
    ~kro_fxffgl() override;

    // The constructor has done the work.
    bool load() override { return true; }
    // False (the registry shows its placeholder) when the user's instance
    // has not opened, the framebuffer cannot be bound or the plug-in fails.
    bool render(kro_cached_media *medium, unsigned input, const kro_effectuser &user, double width,
                double height) override;
    void release_user(const kro_widget *user) override;
    bool draws_result() const override { return true; }
    // A plug-in's result may change with every call.
    bool append_still_key(const kro_effectuser &, std::vector<double> &) override { return false; }

    // The user's instance at width x height: made at the first request,
    // opened again at a new size, left as it is (opened or not) at the same
    // size. False for a null user.
    bool ensure_instance(const kro_effectuser &user, kro_cached_media *medium, int width, int height);
    bool open_plugin(int width, int height, t_instance &instance);
    void release_instance(t_instance &instance);

    // Whether the plug-in faulted, hung or failed at an earlier start.
    bool is_switched_off() const { return switched_off; }

    // Tries the library before it is loaded (tests replace it).
    static std::function<kro_probe_result(const std::string &path)> probe;
    static int probe_limit_ms;
    static int call_limit_ms;

    std::string plugin_path;
    std::map<const kro_widget *, std::unique_ptr<t_instance>> instances;
    kro_ffglhost host;

private:
    bool load_library();
    // Runs fn, a call into the plug-in named by step; false when the plug-in
    // is switched off, before or by this call.
    bool guarded(const char *step, const std::function<void()> &fn);
    void switch_off(const std::string &reason);
    bool pass_through(unsigned texture, GLuint target, int width, int height);
    void open_for_user(int width, int height, t_instance &instance);
    kro_ffgl_texture describe_input(t_instance &instance, unsigned texture, int width, int height);

    bool library_tried = false;
    bool gl_errors_reported = false;
    bool switched_off = false;

    friend class kro_ffgl_call_guard;
};

// The kind's row in the table of kro_effectkinds.h.
struct kro_effectkind;
extern const kro_effectkind kro_fxffgl_kind;
