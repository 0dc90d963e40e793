#pragma once
// The script bindings: the object "kro" and the function "print_console"
// (kro_jsproxies.cpp) and the classes "widget", "grabber" and "media"
// (kro_jsproxy_*.cpp) of every mapping-line script. Three ways out of a
// native: a wrong argument count or a failed conversion stops the running
// script silently (the native returns false with no pending exception);
// misuse of a script object throws an Error the script can catch
// (throw_js_error); "send_osc" returns its problems as its result text.
//
// Script objects hold weak references only: one whose widget or element is
// gone answers -33, 0 or nothing. GUI thread only, like every script.
#include <functional>
#include <string>

#include "widgets/kro_ptrbase.h"

class kro_keystone2element;

// The text the error reporter appends to the script console: the separator
// and "A Javascript error occurred in Script NAME, line N:\nMESSAGE\n", the
// message part at most 1023 bytes.
std::string js_error_text(const std::string &script, int line, const std::string &message);
// The file name a screenshot request of a script gets: the last path
// element, without control characters; "_kroventis_screenshot" when that
// leaves nothing; ".png" added unless it ends so.
std::string js_screenshot_name(const std::string &requested);

// How "grabber" finds a warp element by its name. Until the shell installs
// the keystone editor's find_element_by_name it answers none.
extern std::function<kro_wptr<kro_keystone2element>(const std::string &name)> js_find_element_by_name;

// The engine's default error report: shows the script console and appends
// js_error_text to it; the error reporter gets the report too.
void js_report_to_console(const std::string &script, int line, const std::string &message);
