/*
 * Finds the row of a grabber kind by a linear walk of one shared table, either by exact record
 * name or by label.
 */
#include "grabbers/kro_grabberkinds.h"

#include <cstring>

#include <wx/intl.h>

#include "grabbers/kro_keystone2grabber_dmx.h"
#include "grabbers/kro_keystone2grabber_pixelserver.h"
#include "grabbers/kro_keystone2grabber_ipsink.h"

// --- The table: one line per kind.
const std::vector<const kro_grabberkind *> &kro_grabber_kinds()
{
    // Made at the first call, so the walk never meets a table that static initialisation has not
    // reached yet.
    static const std::vector<const kro_grabberkind *> kinds{
        &kro_keystone2grabber_dmx_kind,
        &kro_keystone2grabber_pixelserver_kind,
        &kro_keystone2grabber_ipsink_kind,
    };
    return kinds;
}

const kro_grabberkind *kro_grabber_kind_of_record(const char *record_name)
{
    // A null name matches no row and never reaches strcmp.
    for (const kro_grabberkind *kind : kro_grabber_kinds())
        if (record_name && std::strcmp(kind->record_name, record_name) == 0)
            return kind;
    return nullptr;
}

const kro_grabberkind *kro_grabber_kind_of_label(const wxString &label)
{
    // The label is translated anew at each comparison, so it matches what the current language
    // shows.
    for (const kro_grabberkind *kind : kro_grabber_kinds())
        if (label == wxGetTranslation(kind->label))
            return kind;
    return nullptr;
}
