#pragma once
// The user's writable data of the program: "$XDG_DATA_HOME/Kroventis/"
// ($HOME/.local/share when unset or not absolute). What the program makes
// for the user at run time (calibration maps) goes here; the resources folder
// holds what ships with it and is only read.
#include <string>

// The folder, "/", then the relative path unchanged.
std::string kro_data_path(const std::string &relative);

// Makes the folder kro_data_path(relative) with its missing parents, each
// mode 0755; "" on success, else what went wrong.
std::string kro_make_data_folder(const std::string &relative);

// The user's cache folder, without a trailing "/": $XDG_CACHE_HOME when it
// is absolute, else $HOME/.cache (the password database's home folder when
// $HOME is unset or not absolute, never a shared folder such as /tmp, where
// others could plant files).
std::string kro_cache_home();
