#pragma once
// Which of the two ways a movie file plays: "external" (a decoder movie,
// decoded live with its sound) or "internal" (the cached movie, whose frames
// are compressed into the frame cache first, without sound). The answer for
// a file is kept in the configuration under "/media/mediafilesettings/" and
// the sanitised full path, attribute "internal_externalcodec"; the operator
// is asked once when both "prefer_external" settings ("/media/avi/",
// "/media/quicktime/") are off.
#include <functional>
#include <string>

// True when the file is to be a decoder movie; false for files the decoder
// cannot open and for files played the internal way.
bool external_codec_for_file(const std::string &file);

// The question to the operator: the file's name with its extension as the
// title; answers true for the internal way, and sets remember when the
// answer is to be kept. The shell installs the dialog; without one the
// answer is external, not kept.
using kro_codec_asker = std::function<bool(const std::string &title, bool &remember)>;
extern kro_codec_asker ask_codec_choice;
// Whether the call runs on the main thread (replaceable for tests).
extern std::function<bool()> codec_choice_on_main_thread;
