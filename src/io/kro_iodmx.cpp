#include "io/kro_iodmx.h"

kro_iodmx *global_iodmx = nullptr;

kro_iodmx::kro_iodmx() : kro_iobase("dmx", io_device_dmx) {}

kro_iodmx::~kro_iodmx() = default;

// The device's own notation joins with its input; until then its key pairs
// read and write as "keyA/keyB".
std::string kro_iodmx::event_to_text(int keyA, int keyB)
{
    return io_key_pair_text(keyA, keyB);
}

void kro_iodmx::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    io_read_key_pair(text, keyA, keyB);
}
