#include "io/kro_iokeyboard.h"

kro_iokeyboard *global_iokeyboard = nullptr;

kro_iokeyboard::kro_iokeyboard() : kro_iobase("Keyboard") {}

kro_iokeyboard::~kro_iokeyboard() = default;

void kro_iokeyboard::on_key(wxKeyEvent &, bool) {}
