/*
 * Copies a shared block into a stream texture and copes with the block going away. With a block,
 * read_into checks its length and state, takes the lock without waiting, copies, and then asks
 * whether the block broke meanwhile. Failed checks end in lose, which drops the block and sets the
 * time from which read_into may call the opener again.
 */
#include "media/kro_bridgereader.h"

#include <utility>

#include "core/kro_error.h"
#include "media/kro_streamtexture.h"
#include "platform/IPCMemory.h"

int kro_bridgereader::reopen_interval_ms = 500;

kro_bridgereader::kro_bridgereader(std::string what, opener reopen) : what(std::move(what)), reopen(std::move(reopen))
{
}

kro_bridgereader::~kro_bridgereader() = default;

void kro_bridgereader::adopt(std::unique_ptr<IPCMemory> opened)
{
    ipc = std::move(opened);
    if (ipc)
        ipc->watch_for_faults();
}

void kro_bridgereader::lose(const char *why)
{
    log_error(what + ": its producer went wrong (" + why + "); the last picture stays until it comes back");
    ipc.reset();
    next_try = std::chrono::steady_clock::now() + std::chrono::milliseconds(reopen_interval_ms);
}

void kro_bridgereader::read_into(kro_streamtexture &stream, uint64_t offset, uint64_t length)
{
    if (!ipc) {
        const auto now = std::chrono::steady_clock::now();
        if (!reopen || now < next_try)
            return;
        // Set before the attempt, so an opener that returns null is also not asked again until the
        // interval has passed.
        next_try = now + std::chrono::milliseconds(reopen_interval_ms);
        adopt(reopen());
        if (!ipc)
            return;
        log_notice("%s: its producer is back", what.c_str());
    }
    if (offset + length > ipc->size()) {
        lose("its block is shorter than the picture");
        return;
    }
    if (!ipc->intact()) {
        lose("its block shrank or was replaced");
        return;
    }
    // A held lock is no loss: this call copies nothing and the block is kept.
    if (!ipc->try_lock())
        return;
    stream.write(ipc->data() + offset, unsigned(length), 0);
    ipc->unlock();
    if (ipc->broken())
        lose("its block shrank while it was read");
}
