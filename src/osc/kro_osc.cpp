#include "osc/kro_osc.h"

#include <ip/IpEndpointName.h>
#include <ip/UdpSocket.h>

#include "core/kro_config.h"
#include "core/kro_error.h"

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

void kro_osc::send_reply(const void *packet, std::size_t size)
{
    if (!packet || size == 0)
        return;
    std::string address;
    int port = 0;
    {
        singleton_ref<kro_config> cfg;
        if (!cfg->get_bool("/osc/", "sendingreply", false))
            return;
        port = cfg->get_int("/osc/sendingreply/", "port", 7003);
        address = cfg->get_string("/osc/sendingreply/", "address", "10.0.0.2");
    }
    if (port < 1 || port > 65535)
        return;
    try {
        UdpTransmitSocket socket(IpEndpointName(address.c_str(), port));
        socket.Send(static_cast<const char *>(packet), size);
    } catch (const std::exception &e) {
        log_message("OSC reply to %s:%d failed: %s", address.c_str(), port, e.what());
    }
}
