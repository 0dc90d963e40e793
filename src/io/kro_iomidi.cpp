#include "io/kro_iomidi.h"

kro_iomidi *global_iomidi = nullptr;

kro_iomidi::kro_iomidi() : kro_iobase("MIDI") {}

kro_iomidi::~kro_iomidi() = default;

void kro_iomidi::send_feedback(const std::string &, float) {}
