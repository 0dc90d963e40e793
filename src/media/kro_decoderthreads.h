#pragma once
// The decoder threads of decoder movies. A thread whose movie let go of it
// while it was still decoding is kept as an orphan until it has ended; the
// registry's per-frame upkeep and its destruction clear them.
//
// No decoder movie kind exists yet, so no thread is ever orphaned.

// Waits for and deletes every orphaned decoder thread, the newest first.
void clear_orphaned_decoders();
