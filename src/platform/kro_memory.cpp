/*
 * Reads the kernel's own estimate of available memory and falls back to sysinfo.
 */
#include "platform/kro_memory.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

long long kro_free_memory_bytes()
{
    if (FILE *file = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        // Stays -1 unless the line is found; 2048 kB gives 2097152 bytes.
        long long kib = -1;
        while (std::fgets(line, sizeof line, file))
            if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1)
                break;
        std::fclose(file);
        if (kib >= 0)
            return kib * 1024;
    }
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return -1;
    // sysinfo counts in blocks of mem_unit bytes.
    return (static_cast<long long>(info.freeram) + static_cast<long long>(info.bufferram)) *
           static_cast<long long>(info.mem_unit);
}
