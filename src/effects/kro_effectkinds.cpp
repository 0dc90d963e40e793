/*
 * Holds the one table of effect kinds, FreeFrameGL row first, that the registry's scan walks.
 */
#include "effects/kro_effectkinds.h"

#include "effects/kro_fxffgl.h"
#include "effects/kro_fxpack.h"

// --- The table: one line per kind.
const std::vector<const kro_effectkind *> &kro_effect_kinds()
{
    static const std::vector<const kro_effectkind *> kinds{
        &kro_fxffgl_kind,
        &kro_fxpack_kind,
    };
    return kinds;
}
