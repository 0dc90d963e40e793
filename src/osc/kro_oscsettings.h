#pragma once
// Every OSC setting with its section, key and default, read in one place so
// that no two readers disagree on a default.
#include <string>
#include <vector>

#include "core/kro_config.h"
#include "core/kro_settingkeys.h"

using kro_osc_bool_setting = kro_bool_setting;
using kro_osc_int_setting = kro_int_setting;
using kro_osc_text_setting = kro_text_setting;

namespace osc_settings {
constexpr kro_osc_bool_setting receive{"/osc/", "receive", false};
constexpr kro_osc_bool_setting receive_rs232{"/osc/rs232/", "receive_osc_rs232", false};
constexpr kro_osc_bool_setting dump_received{"/osc/", "dump_received", false};
constexpr kro_osc_bool_setting translate_int{"/osc/rs232/", "translate_int", false};
constexpr kro_osc_int_setting receive_port{"/osc/receiving/", "port", 7000};
// The local address to bind as a 32-bit number in host order; -1: any.
constexpr kro_osc_int_setting receive_address{"/osc/receiving/", "address", -1};
// Peers whose datagrams are taken: IPv4 addresses ("10.0.0.7") or prefixes
// ("10.0.0.0/24", "10.0.0."), separated by blanks or commas; empty: every peer.
constexpr kro_osc_text_setting allowed_peers{"/osc/receiving/", "allowed_peers", ""};
constexpr kro_osc_bool_setting send{"/osc/", "send", false};
constexpr kro_osc_int_setting sending_port{"/osc/sending/", "port", 7001};
constexpr kro_osc_text_setting sending_address{"/osc/sending/", "address", "10.0.0.2"};
constexpr kro_osc_text_setting filter_out{"/osc/sending/", "filter_out", ""};
constexpr kro_osc_bool_setting sending_reply{"/osc/", "sendingreply", false};
constexpr kro_osc_int_setting reply_port{"/osc/sendingreply/", "port", 7003};
constexpr kro_osc_text_setting reply_address{"/osc/sendingreply/", "address", "10.0.0.2"};
constexpr kro_osc_text_setting broadcast_address{"/osc/broadcast/", "address", "10.0.0.2"};
constexpr kro_osc_bool_setting timesync{"/osc/broadcast/", "timesync", false};
constexpr kro_osc_bool_setting force_listen{"/osc/broadcast/", "force_listen_timesync_regardless_ip", false};
// The machines whose time signals are taken, as allowed_peers; empty: the
// broadcast address (the subnet, when it ends in .255).
constexpr kro_osc_text_setting pool_peers{"/osc/broadcast/", "pool_peers", ""};
// The most a time signal moves the show clock ahead; one further ahead moves
// it this far (the clock catches up over several signals). A signal behind
// the clock never sets it back.
constexpr kro_osc_int_setting max_clock_step{"/osc/broadcast/", "max_clock_step_ms", 1000};
constexpr kro_osc_bool_setting distribute_io_events{"/osc/broadcast/", "distribute_io_events", false};
// Off: a script's send_osc reaches only the sending and reply endpoints and
// the pool's peers.
constexpr kro_osc_bool_setting scripts_send_anywhere{"/osc/", "scripts_send_anywhere", false};
// The folders whose files a peer may have loaded ("load_folders") are read
// by the confinement check in core/kro_peeraccess.h.
}  // namespace osc_settings
