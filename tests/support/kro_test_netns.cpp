/*
 * Joins two network namespaces by a veth pair, and removes them, through ip commands run in a
 * shell, and writes the plug-in settings of an OLA daemon.
 */
#include "kro_test_netns.h"

#include <fstream>

#include "kro_test_support.h"

namespace kro_test {

bool make_veth_namespaces(const std::string &a, const std::string &address_a, const std::string &b,
                          const std::string &address_b)
{
    // Linux allows 15 characters in a link name, so a namespace name can have at most 14 here.
    const std::string link_a = a + "v", link_b = b + "v";
    return run_capture("ip netns add " + a + " && ip netns add " + b + " && ip link add " + link_a +
                       " type veth peer name " + link_b + " && ip link set " + link_a + " netns " + a +
                       " && ip link set " + link_b + " netns " + b + " && ip -n " + a + " addr add " + address_a +
                       "/24 brd + dev " + link_a + " && ip -n " + b + " addr add " + address_b + "/24 brd + dev " +
                       link_b + " && ip -n " + a + " link set " + link_a + " up && ip -n " + b + " link set " +
                       link_b + " up && ip -n " + a + " link set lo up && ip -n " + b + " link set lo up");
}

void delete_namespaces(const std::string &a, const std::string &b)
{
    // The semicolon lets the second deletion run even if the first fails. The veth pair goes with
    // its namespaces.
    run_capture("ip netns del " + a + "; ip netns del " + b);
}

void write_ola_artnet_config(const std::string &folder, const std::string &address, int subnet)
{
    // One file per plug-in; the folder must exist already, as ofstream does not create it.
    for (const char *plugin : {"dummy", "e131", "espnet", "ftdidmx", "gpio", "karate", "kinet", "milinst", "opendmx",
                               "openpixelcontrol", "osc", "pathport", "renard", "sandnet", "shownet", "spi",
                               "stageprofi", "uartdmx", "usbdmx", "usbserial"})
        std::ofstream(folder + "/ola-" + plugin + ".conf") << "enabled = false\n";
    std::ofstream(folder + "/ola-artnet.conf")
        << "always_broadcast = false\nenabled = true\nip = " << address
        << "\nlong_name = peer\nnet = 0\noutput_ports = 4\nshort_name = peer\nsubnet = " << subnet
        << "\nuse_limited_broadcast = false\nuse_loopback = false\n";
}

}  // namespace kro_test
