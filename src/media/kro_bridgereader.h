#pragma once
// The reading side of a bridge block that another program writes (the video
// bridges and the Jitter bridge): once per drawn frame the block's bytes go
// to the medium's stream texture when the block is whole and its semaphore
// is free. The block's length is checked before each read, and a block that
// shrinks during the copy is caught (IPCMemory::watch_for_faults). A block
// that shrank, broke or was replaced is let go with one log record; the
// stream keeps its last picture, and the block is opened again, every
// reopen_interval_ms, once its producer is back.
//
// GUI thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IPCMemory;
class kro_streamtexture;

class kro_bridgereader {
public:
    // Opens the block again; null while it cannot be opened.
    using opener = std::function<std::unique_ptr<IPCMemory>()>;

    // what names the bridge in the log ("video bridge cam2").
    kro_bridgereader(std::string what, opener reopen);
    ~kro_bridgereader();

    void adopt(std::unique_ptr<IPCMemory> opened);
    IPCMemory *block() const { return ipc.get(); }
    // Hands length bytes from offset to the stream, when the block allows.
    void read_into(kro_streamtexture &stream, uint64_t offset, uint64_t length);

    static int reopen_interval_ms;

private:
    void lose(const char *why);

    std::string what;
    opener reopen;
    std::unique_ptr<IPCMemory> ipc;
    std::chrono::steady_clock::time_point next_try;
};
