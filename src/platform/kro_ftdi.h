#pragma once
// The FTDI D2XX driver, loaded at run time. The library counts as loaded
// only when all fourteen entry points are present.
#include <cstdint>
#include <string>

using FT_HANDLE = void *;
using FT_STATUS = unsigned long;
using FT_DWORD = unsigned int;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr unsigned long FT_PURGE_RX = 1, FT_PURGE_TX = 2;

class kro_ftdi_library {
public:
    kro_ftdi_library() = default;
    // The library stays loaded for the life of the process.
    ~kro_ftdi_library() = default;
    kro_ftdi_library(const kro_ftdi_library &) = delete;
    kro_ftdi_library &operator=(const kro_ftdi_library &) = delete;

    // Loads the file (a name is looked up as the system looks up libraries);
    // false when it does not load or lacks an entry point. loaded_file()
    // tells which of the two.
    bool load(const std::string &file);
    bool ready() const { return complete; }
    bool loaded_file() const { return handle != nullptr; }

    FT_STATUS (*FT_ListDevices)(void *, void *, FT_DWORD) = nullptr;
    FT_STATUS (*FT_Open)(int, FT_HANDLE *) = nullptr;
    FT_STATUS (*FT_OpenEx)(void *, FT_DWORD, FT_HANDLE *) = nullptr;
    FT_STATUS (*FT_Close)(FT_HANDLE) = nullptr;
    FT_STATUS (*FT_Read)(FT_HANDLE, void *, FT_DWORD, FT_DWORD *) = nullptr;
    FT_STATUS (*FT_Write)(FT_HANDLE, void *, FT_DWORD, FT_DWORD *) = nullptr;
    FT_STATUS (*FT_Purge)(FT_HANDLE, unsigned long) = nullptr;
    FT_STATUS (*FT_SetTimeouts)(FT_HANDLE, unsigned long, unsigned long) = nullptr;
    FT_STATUS (*FT_SetBaudRate)(FT_HANDLE, unsigned long) = nullptr;
    FT_STATUS (*FT_GetLatencyTimer)(FT_HANDLE, unsigned char *) = nullptr;
    FT_STATUS (*FT_GetDriverVersion)(FT_HANDLE, FT_DWORD *) = nullptr;
    FT_STATUS (*FT_ResetDevice)(FT_HANDLE) = nullptr;
    FT_STATUS (*FT_GetStatus)(FT_HANDLE, FT_DWORD *, FT_DWORD *, FT_DWORD *) = nullptr;
    FT_STATUS (*FT_GetQueueStatus)(FT_HANDLE, FT_DWORD *) = nullptr;

private:
    void *handle = nullptr;
    bool complete = false;
};
