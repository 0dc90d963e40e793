#include "io/kro_programmablemap.h"

#include <wx/intl.h>

kro_programmablemap::kro_programmablemap() { set_tooltip(wxGetTranslation("Drag-Drop IO Programming Map")); }

kro_programmablemap::~kro_programmablemap() = default;
