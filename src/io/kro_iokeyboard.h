#pragma once
// The Keyboard control device: key presses and releases of the main canvas
// become events. keyA holds the modifiers (1 Shift, 2 Control), keyB the key
// code (letters in lower case); the value is 1.0 while the key is down.
// GUI thread only.
#include <map>

#include "io/kro_iobase.h"
#include "io/kro_iokinds.h"

class wxKeyEvent;

class kro_iokeyboard : public kro_iobase {
public:
    kro_iokeyboard();
    ~kro_iokeyboard() override;

    // Every key name, in name order.
    std::vector<std::string> event_suggestions() override;
    std::string device_name() override { return "Keyboard"; }
    // "(shift+)" and "(ctrl+)" before the key's name or its character.
    std::string event_to_text(int keyA, int keyB) override;
    // Every text reads as some key: a name of the table, else its first
    // character (0 for an empty text).
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;
    // Turns a key of the main canvas into a device event.
    void on_key(wxKeyEvent &event, bool down);
    // The same for a key given by its code and modifier state.
    void on_key(int key_code, bool shift, bool control, bool down);
    // A key code as the device counts it: letters in lower case.
    static int normalised_key(int key_code);

private:
    void build_key_names();

    std::map<std::string, int> key_names;
    std::map<int, std::map<int, float>> key_states;
};

extern kro_iokeyboard *global_iokeyboard;
// The kind's row in the device table.
extern const kro_iokind kro_iokeyboard_kind;
