#pragma once
// The settings of the DMX device, its Art-Net node and the MIDI device,
// shared by the devices and the device settings dialog. All are read when
// the device is made, so a change applies from the next start.
#include "core/kro_settingkeys.h"

namespace dmx_settings {
constexpr kro_bool_setting connect_on_start{"/io/dmx/", "connectonstart", false};
constexpr kro_bool_setting prefer_showjockey{"/io/dmx/", "preferSHOWJOCKEY", false};
constexpr kro_bool_setting prefer_dedmx{"/io/dmx/", "preferDEDMX", false};
}  // namespace dmx_settings

namespace artnet_settings {
constexpr kro_bool_setting open_artnet{"/io/dmx/artnet/", "open_artnet", false};
constexpr kro_text_setting network_interface{"/io/dmx/artnet/", "networkinterface", "2.0.0.2"};
constexpr kro_int_setting port{"/io/dmx/artnet/", "port", 0};
constexpr kro_int_setting subnet{"/io/dmx/artnet/", "subnet", 0};
constexpr kro_text_setting short_name{"/io/dmx/artnet/", "shortname", "Kroventis1"};
constexpr kro_text_setting long_name{"/io/dmx/artnet/", "longname",
                                     "Kroventis Mediaserver Number One ( The one behind the stage at the left side )"};
}  // namespace artnet_settings

namespace midi_settings {
// A string array: the port names the MIDI device opens, outputs with " (output)".
constexpr const char *active_devices_section = "/io/midi/devices/";
constexpr const char *active_devices_name = "active_midi_devices";
constexpr kro_bool_setting translate_note_on_off{"/io/midi/", "translate_note_on_off", false};
constexpr kro_bool_setting sync_to_time_code{"/io/midi/", "timesynctomtc", true};
constexpr kro_bool_setting time_code_to_playlist{"/io/midi/", "sendtimecodetoplaylist", true};
}  // namespace midi_settings

namespace script_settings {
// Processor time in milliseconds that one run of a mapping line's script may
// take before it is stopped: read when the script engine starts.
constexpr kro_int_setting run_limit_ms{"/io/scripts/", "run_limit_ms", 250};
constexpr int min_run_limit_ms = 10, max_run_limit_ms = 600000;
}  // namespace script_settings
