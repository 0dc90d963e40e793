#include "io/kro_iomidi.h"

kro_iomidi *global_iomidi = nullptr;

kro_iomidi::kro_iomidi() : kro_iobase("MIDI") {}

kro_iomidi::~kro_iomidi() = default;
