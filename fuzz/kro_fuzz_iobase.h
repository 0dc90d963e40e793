#pragma once
// The control devices' base reduced to what a device's reading calls: what
// the device posts is collected in fuzz_posted_events, its records counted
// in fuzz_records; loading and saving a map end the run.
#include <vector>

#include "io/kro_iobase.h"

extern std::vector<t_keyed_event> fuzz_posted_events;
extern int fuzz_records;
