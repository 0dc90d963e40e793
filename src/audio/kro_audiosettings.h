#pragma once
// The settings of the audio manager, of clip sound and of the bottom-left
// panel's analyser and beat loop, shared by their readers and the device
// settings dialog.
#include "core/kro_settingkeys.h"

namespace audio_settings {
// Read when the audio manager starts: without it no stream opens.
constexpr kro_bool_setting open_audio{"/audiomanager/out/", "open_audio", true};
// A clip takes this cascading fade when it is created or cleared.
constexpr kro_bool_setting use_cascading_fade{"/audiomanager/clips/", "use_cascading_fade", true};
// A clip that no layer uses plays at volume zero.
constexpr kro_bool_setting silent_if_no_layer{"/audiomanager/clips/", "silent_if_no_layer", true};
}  // namespace audio_settings

namespace generator_settings {
// Read when the panel is made: the damp controller and the band sliders.
constexpr kro_bool_setting open_audio_analyzer{"/generators/", "openaudioanalyzer", true};
constexpr kro_int_setting audio_controls{"/generators/", "audiocontrols", 16};
// Read whenever the panel draws or the tempo is asked for.
constexpr kro_bool_setting show_time_loop{"/generators/", "showtimeloop", true};
// 0 the beat detector, 1 the tapped tempo, 2 the MIDI clock.
constexpr kro_int_setting beat_detection_type{"/generators/", "beatdetectiontype", 0};
}  // namespace generator_settings
