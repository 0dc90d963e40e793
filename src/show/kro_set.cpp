#include "show/kro_set.h"

#include "core/kro_config.h"

kro_set *global_set = nullptr;

bool kro_set::load_file(const std::string &)
{
    // No set format is read yet: nothing is loaded, and the caller is told so.
    clear();
    return false;
}

void kro_set::load_startup_set()
{
    singleton_ref<kro_config> cfg;
    int type = cfg->get_int("/windows/defaultset/", "type", 1);
    if (type == 1)
        load_file(".lastset.krs");
    else if (type == 2)
        load_file(cfg->get_string("/windows/defaultset/", "defaultsetpath", ""));
}

void kro_set::save_last_set()
{
    singleton_ref<kro_config> cfg;
    if (cfg->get_int("/windows/defaultset/", "type", 1) != 1)
        return;
    // An empty set has nothing to keep; the set file writer fills this in.
}

void kro_set::clear() {}
