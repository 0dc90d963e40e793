#include "media/kro_globalmediacache.h"

kro_globalmediacache *global_mediacache = nullptr;

kro_globalmediacache::kro_globalmediacache() = default;
kro_globalmediacache::~kro_globalmediacache() = default;

void kro_globalmediacache::housekeeping() {}
void kro_globalmediacache::trim_memory() {}
void kro_globalmediacache::full_cleanup() {}
void kro_globalmediacache::open_files(const std::vector<std::string> &, int, int) {}
