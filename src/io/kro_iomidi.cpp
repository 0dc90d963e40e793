#include "io/kro_iomidi.h"

kro_iomidi *global_iomidi = nullptr;

kro_iomidi::kro_iomidi() : kro_iobase("midi", io_device_midi) {}

kro_iomidi::~kro_iomidi() = default;

// Channel and first data byte: "1/7"; "--/--" for no keys.
std::string kro_iomidi::event_to_text(int keyA, int keyB)
{
    return io_key_pair_text(keyA, keyB);
}

void kro_iomidi::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    io_read_key_pair(text, keyA, keyB);
}
