#include "osc/kro_osc.h"

#include "core/kro_config.h"

kro_osc *global_osc = nullptr;

kro_osc::kro_osc()
{
    singleton_ref<kro_config> cfg;
    receive = cfg->get_bool("/osc/", "receive", false);
}

kro_osc::~kro_osc() = default;

void kro_osc::service() {}

// The broadcast sender joins here; until it exists no event leaves the machine.
void kro_osc::distribute_io_event(const std::string &, const std::string &, float, int) {}
