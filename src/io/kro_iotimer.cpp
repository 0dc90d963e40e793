#include "io/kro_iotimer.h"

kro_iotimer *global_iotimer = nullptr;

kro_iotimer::kro_iotimer() : kro_iobase("timer", io_device_timer) {}

kro_iotimer::~kro_iotimer() = default;

// The device's own notation joins with its input; until then its key pairs
// read and write as "keyA/keyB".
std::string kro_iotimer::event_to_text(int keyA, int keyB)
{
    return io_key_pair_text(keyA, keyB);
}

void kro_iotimer::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    io_read_key_pair(text, keyA, keyB);
}

void iotimer_fire_system_start()
{
    // The timer's events join with its own code; nothing raises them yet.
}
