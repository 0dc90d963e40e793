#include "io/kro_iotuio.h"

kro_iotuio *global_iotuio = nullptr;

kro_iotuio::kro_iotuio() : kro_iobase("tuio", io_device_tuio) {}

kro_iotuio::~kro_iotuio() = default;

// The device's own notation joins with its input; until then its key pairs
// read and write as "keyA/keyB".
std::string kro_iotuio::event_to_text(int keyA, int keyB)
{
    return io_key_pair_text(keyA, keyB);
}

void kro_iotuio::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    io_read_key_pair(text, keyA, keyB);
}
