// What the readers under fuzz link against but never reach on their reading
// paths: the error reporter's records are dropped, and the media services
// the chunk reader's loading half calls end the run, so that reaching one
// shows as a finding.
#include <cstdlib>

#include "core/kro_error.h"
#include "media/kro_cached_media.h"
#include "media/kro_memcachefile.h"
#include "media/kro_texturepool.h"

void report_error(const char *) {}
void log_message(const char *, ...) {}

kro_texturepool &texture_pool() { std::abort(); }
void kro_texturepool::add_load_record(const tloadproto &) { std::abort(); }
void kro_cached_media::get_frame_size(int &, int &) { std::abort(); }
unsigned kro_cached_media::wrap_frame_index(double) { std::abort(); }
kro_memcachefile::kro_memcachefile(int, kro_cached_media *) { std::abort(); }
kro_memcachefile::~kro_memcachefile() {}
void kro_memcachefile::publish() { std::abort(); }
