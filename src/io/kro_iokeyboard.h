#pragma once
// The Keyboard control device.
#include "io/kro_iobase.h"

class wxKeyEvent;

class kro_iokeyboard : public kro_iobase {
public:
    kro_iokeyboard();
    ~kro_iokeyboard() override;

    std::string device_name() override { return "Keyboard"; }
    std::string event_to_text(int keyA, int keyB) override;
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;
    // Turns a key of the main canvas into a device event.
    void on_key(wxKeyEvent &event, bool down);
};

extern kro_iokeyboard *global_iokeyboard;
