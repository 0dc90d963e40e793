#include "media/kro_decoderthreads.h"

// Nothing is ever orphaned while no decoder movie kind exists: the list of
// orphans and its lock arrive with the decoder threads themselves.
void clear_orphaned_decoders() {}
