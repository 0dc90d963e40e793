#include "io/kro_iodmx.h"

kro_iodmx *global_iodmx = nullptr;

kro_iodmx::kro_iodmx() : kro_iobase("DMX") {}

kro_iodmx::~kro_iodmx() = default;
