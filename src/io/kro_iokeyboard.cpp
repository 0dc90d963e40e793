/*
 * Turns the keys of the main canvas into device events and translates between key pairs and the
 * texts shown for them. The constructor fills one name table, which event_suggestions,
 * event_to_text and text_to_event all read, so a new name reaches each of them at once. Key
 * presses take a separate path: on_key normalises the code, leaves out what must not become an
 * event, compares the value with the last one kept for that key and modifier pair, and posts only
 * changes.
 */
#include "io/kro_iokeyboard.h"

#include <wx/event.h>

#include "core/kro_config.h"
#include "show/kro_editor.h"
#include "widgets/kro_spinctrl.h"

kro_iokeyboard *global_iokeyboard = nullptr;

// The device's row: code and names; how it is made, removed and found;
// its places in the shutdown order, the show file and the device choice.
const kro_iokind kro_iokeyboard_kind{io_device_keyboard, "keyboard", "keyboard", "Keyboard",
                                     io_kind_create<kro_iokeyboard, global_iokeyboard>,
                                     io_kind_destroy<kro_iokeyboard, global_iokeyboard>,
                                     io_kind_instance<kro_iokeyboard, global_iokeyboard>,
                                     2, 2, 2};

kro_iokeyboard::kro_iokeyboard() : kro_iobase(kro_iokeyboard_kind.name, kro_iokeyboard_kind.code) { build_key_names(); }

kro_iokeyboard::~kro_iokeyboard() = default;

void kro_iokeyboard::build_key_names()
{
    // Numbers the names upward from first, so a name's place in its list decides its code:
    // inserting or removing one shifts every later name of that run. In the run from 300, "start"
    // is 300 and "shift" is 306.
    auto run = [this](int first, std::initializer_list<const char *> names) {
        for (const char *name : names)
            key_names[std::string("(") + name + ")"] = first++;
    };
    const int plain[] = {8, 9, 13, 27, 32, 127};
    const char *plain_names[] = {"back", "tab", "return", "esc", "space", "delete"};
    for (int i = 0; i < 6; ++i)
        run(plain[i], {plain_names[i]});
    run(300, {"start", "lbutton", "rbutton", "cancel", "mbutton", "clear", "shift", "alt", "control", "menu", "pause",
              "capital", "end", "home", "left", "up", "right", "down", "select", "print", "execute", "snapshot",
              "insert", "help", "num0", "num1", "num2", "num3", "num4"});
    // The numeric pad's 5 key (329) has no name; "(num5)" is the 6 key.
    run(330, {"num5", "num7", "num8", "num9", "multiply", "add", "separator", "subtract", "decimal", "divide"});
    // Fills 340 to 363, the gap between "(divide)" at 339 and "(num)" at 364.
    for (int f = 1; f <= 24; ++f)
        key_names["(f" + std::to_string(f) + ")"] = 339 + f;
    run(364, {"num", "scroll", "pgup", "pgdown", "numspace", "numtab", "numenter", "numf1", "numf2", "numf3", "numf4",
              "numhome", "numleft", "numup", "numright", "numdown", "numprior", "numnext", "numend", "numbegin",
              "numinsert", "numdelete", "numequal", "nummultiply", "numadd", "numseparator", "numsubtract",
              "numdecimal", "numdivide"});
    // Second names for 380 and 381, beside "(numprior)" and "(numnext)". All four read back;
    // event_to_text shows these two, as they sort first.
    run(380, {"numpgup", "numgdown"});
}

std::vector<std::string> kro_iokeyboard::event_suggestions()
{
    std::vector<std::string> names;
    for (const auto &entry : key_names)
        names.push_back(entry.first);
    return names;
}

std::string kro_iokeyboard::event_to_text(int keyA, int keyB)
{
    if (keyA == io_no_key && keyB == io_no_key)
        return "--/--";
    std::string text;
    if (keyA & 1)
        text += "(shift+)";
    if (keyA & 2)
        text += "(ctrl+)";
    for (const auto &entry : key_names)
        if (entry.second == keyB)
            return text + entry.first;
    return text + char(keyB & 0xFF);
}

void kro_iokeyboard::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    keyA = 0;
    std::string rest = text;
    for (auto [prefix, bit] : {std::pair<const char *, int>{"(shift+)", 1}, {"(ctrl+)", 2}})
        if (rest.find(prefix) != std::string::npos) {
            keyA |= bit;
            // Cuts through the first closing bracket, so the prefixes must stand in the order
            // event_to_text writes: "(shift+)(ctrl+)a" becomes "(ctrl+)a", then "a", giving keyA 3
            // and keyB 97.
            rest = rest.substr(rest.find(')') + 1);
        }
    auto name = key_names.find(rest);
    if (name != key_names.end())
        keyB = name->second;
    else
        keyB = rest.empty() ? 0 : int(static_cast<signed char>(rest[0]));
}

void kro_iokeyboard::on_key(wxKeyEvent &event, bool down)
{
    on_key(event.GetKeyCode(), event.ShiftDown(), event.ControlDown(), down);
}

int kro_iokeyboard::normalised_key(int key_code)
{
    return key_code >= 'A' && key_code <= 'Z' ? key_code + ('a' - 'A') : key_code;
}

void kro_iokeyboard::on_key(int key_code, bool shift, bool control, bool down)
{
    // Letters count in lower case, whoever passes the key on.
    key_code = normalised_key(key_code);
    // The editor's kiosk state, not the start-up setting: kiosk mode can be
    // entered from the menu and left from the banner.
    bool kiosk = false;
    if (global_editor) {
        kiosk = global_editor->is_kiosk_mode();
    } else {
        singleton_ref<kro_config> store;
        kiosk = store->get_bool("/windows/misc/", "kiosk_mode", false);
    }
    if (kiosk || spinctrl_focus)
        return;
    // Shift and Control count only as bits of keyA, not as keys of their own.
    if (key_code == WXK_SHIFT || key_code == WXK_CONTROL)
        return;
    const int keyA = (shift ? 1 : 0) | (control ? 2 : 0);
    const float value = down ? 1.0f : 0.0f;
    float &state = key_states[keyA][key_code];  // a new entry starts at 0.0
    // A held key repeats its press; only the first differs from the stored state and posts. A
    // release with no press on record equals the starting 0.0 and posts nothing.
    if (state == value)
        return;
    state = value;
    post_event(keyA, key_code, value, io_event_value, io_device_keyboard);
}
