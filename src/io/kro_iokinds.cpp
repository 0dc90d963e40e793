#include "io/kro_iokinds.h"

#include <algorithm>

#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "io/kro_iotimer.h"
#include "io/kro_iotuio.h"

// --- The kinds the program does not have yet: offered, never made. Each row
// moves to its kind's own file when the kind lands; its table line stays.
namespace {

// The Wii controller keeps its place in the device choice; choosing it
// selects no device.
const kro_iokind wii_kind{0, "wii", "wii", "Wii", nullptr, nullptr, nullptr, -1, -1, 3};

}  // namespace

// --- The table: one line per kind, in creation order.
const std::vector<const kro_iokind *> &kro_io_kinds()
{
    static const std::vector<const kro_iokind *> kinds{
        &kro_iodmx_kind,
        &kro_iomidi_kind,
        &kro_iotimer_kind,
        &kro_iokeyboard_kind,
        &kro_iotuio_kind,
        &wii_kind,
    };
    return kinds;
}

std::vector<const kro_iokind *> kro_io_kinds_by(int kro_iokind::*place)
{
    std::vector<const kro_iokind *> kinds;
    for (const kro_iokind *kind : kro_io_kinds())
        if (kind->*place >= 0)
            kinds.push_back(kind);
    std::stable_sort(kinds.begin(), kinds.end(),
                     [place](const kro_iokind *a, const kro_iokind *b) { return a->*place < b->*place; });
    return kinds;
}
