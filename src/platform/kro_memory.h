#pragma once
// Memory the system can still give to programs, read from the kernel
// directly (no helper programs are started).

// Bytes available without swapping: "MemAvailable" of /proc/meminfo, or free
// and buffer memory from sysinfo on kernels without that line; -1 when
// neither can be read.
long long kro_free_memory_bytes();
