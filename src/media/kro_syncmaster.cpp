/*
 * Supplies the base audio skew from the configuration, passing 0.0 as the default.
 */
#include "media/kro_syncmaster.h"

#include "core/kro_config.h"
#include "core/kro_singleton.h"

double kro_syncmaster::audio_skew_seconds()
{
    singleton_ref<kro_config> cfg;
    return cfg->get_double("/audiomanager/syncmaster/", "audio_skew_default_in_seconds", 0.0);
}
