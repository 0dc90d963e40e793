#include "io/kro_iokeyboard.h"

kro_iokeyboard *global_iokeyboard = nullptr;

kro_iokeyboard::kro_iokeyboard() : kro_iobase("keyboard", io_device_keyboard) {}

kro_iokeyboard::~kro_iokeyboard() = default;

// The device's own notation joins with its input; until then its key pairs
// read and write as "keyA/keyB".
std::string kro_iokeyboard::event_to_text(int keyA, int keyB)
{
    return io_key_pair_text(keyA, keyB);
}

void kro_iokeyboard::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    io_read_key_pair(text, keyA, keyB);
}

void kro_iokeyboard::on_key(wxKeyEvent &, bool) {}
