#pragma once
// A setting of the configuration store with its section, key and default.
// A component declares its settings once as such constants, and every reader
// of the key (the component itself, the settings dialogs) reads it through
// that constant, so that no two readers name different defaults.
#include <string>

#include "core/kro_config.h"

struct kro_bool_setting {
    const char *section, *key;
    bool def;
    bool get(kro_config &cfg) const { return cfg.get_bool(section, key, def); }
    void set(kro_config &cfg, bool value) const { cfg.set_bool(section, key, value); }
};
struct kro_int_setting {
    const char *section, *key;
    int def;
    int get(kro_config &cfg) const { return cfg.get_int(section, key, def); }
    void set(kro_config &cfg, int value) const { cfg.set_int(section, key, value); }
};
struct kro_text_setting {
    const char *section, *key;
    const char *def;
    std::string get(kro_config &cfg) const { return cfg.get_string(section, key, def); }
    void set(kro_config &cfg, const std::string &value) const { cfg.set_string(section, key, value); }
};

// Device settings that objects of lower floors read too: a layer sends its
// sliders to motor faders when it takes a clip, a clip ignores a peer's
// "clear" for old remote panels.
namespace device_settings {
constexpr kro_bool_setting send_to_motorfader{"/io/midi/", "send_to_motorfader", false};
constexpr kro_bool_setting ignore_old_tn{"/osc/", "ignore_old_TN", false};
}  // namespace device_settings
