#include "io/kro_iotuio.h"

kro_iotuio *global_iotuio = nullptr;

kro_iotuio::kro_iotuio() : kro_iobase("TUIO") {}

kro_iotuio::~kro_iotuio() = default;
