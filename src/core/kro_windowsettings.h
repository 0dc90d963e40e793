#pragma once
// The window and mouse-wheel settings that the shell reads (start-up, the
// window lock, the output and render sizes, the mouse wheel) and the output
// windows dialog edits: one default per key, so that whichever reads a
// missing key first writes the same value.
#include "core/kro_settingkeys.h"

namespace window_settings {
constexpr kro_int_setting main_x{"/windows/main/", "posX", 100};
constexpr kro_int_setting main_y{"/windows/main/", "posY", 100};
constexpr kro_int_setting main_width{"/windows/main/", "sizeX", 1024};
constexpr kro_int_setting main_height{"/windows/main/", "sizeY", 650};
constexpr kro_int_setting output_x{"/windows/out/", "posX", 50};
constexpr kro_int_setting output_y{"/windows/out/", "posY", 50};
constexpr kro_int_setting output_width{"/windows/out/", "sizeX", 320};
constexpr kro_int_setting output_height{"/windows/out/", "sizeY", 240};
constexpr kro_bool_setting use_different_rendersize{"/windows/out/", "use_different_rendersize", false};
constexpr kro_int_setting render_width{"/windows/out/", "rendersizeX", 320};
constexpr kro_int_setting render_height{"/windows/out/", "rendersizeY", 240};
constexpr kro_bool_setting remove_decoration{"/windows/out/", "removedecoration", false};
// Thousandths of a widget's range that one mouse-wheel notch moves it.
constexpr kro_int_setting fader_sensitivity{"/windows/misc/", "fadersensivity", 50};
// The widget path the mouse wheel moves; "---" names none.
constexpr kro_text_setting wheel_target{"/windows/misc/", "defaulttarget", "---"};
}  // namespace window_settings
