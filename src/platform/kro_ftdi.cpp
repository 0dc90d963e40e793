/*
 * Opens the driver library and fills the class's function pointers by symbol name; the object
 * counts as ready when none of the lookups came back null.
 */
#include "platform/kro_ftdi.h"

#include <dlfcn.h>

namespace {

template <class F>
bool entry(void *handle, const char *name, F &slot)
{
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

}  // namespace

bool kro_ftdi_library::load(const std::string &file)
{
    // A library that is already open is kept: a second call ignores its file name and only repeats
    // the lookups.
    if (!handle)
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    bool all = true;
    // The &= evaluates its right side even after a miss, so the entry points that exist are filled
    // in either way.
    all &= entry(handle, "FT_ListDevices", FT_ListDevices);
    all &= entry(handle, "FT_Open", FT_Open);
    all &= entry(handle, "FT_OpenEx", FT_OpenEx);
    all &= entry(handle, "FT_Close", FT_Close);
    all &= entry(handle, "FT_Read", FT_Read);
    all &= entry(handle, "FT_Write", FT_Write);
    all &= entry(handle, "FT_Purge", FT_Purge);
    all &= entry(handle, "FT_SetTimeouts", FT_SetTimeouts);
    all &= entry(handle, "FT_SetBaudRate", FT_SetBaudRate);
    all &= entry(handle, "FT_GetLatencyTimer", FT_GetLatencyTimer);
    all &= entry(handle, "FT_GetDriverVersion", FT_GetDriverVersion);
    all &= entry(handle, "FT_ResetDevice", FT_ResetDevice);
    all &= entry(handle, "FT_GetStatus", FT_GetStatus);
    all &= entry(handle, "FT_GetQueueStatus", FT_GetQueueStatus);
    complete = all;
    return complete;
}
