// The kiosk show list on a file of the input's bytes, as the kiosk dialog
// reads it: one entry per element of the root, and each entry's command run
// as the dialog's Select runs it (simulated device events, here to the
// keyboard device), then delivered as the next frame does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "core/kro_xmlreader.h"
#include "dialogs/kro_dialog_kioskmode.h"
#include "io/kro_iobase.h"
#include "io/kro_iokeyboard.h"
#include "kro_fuzz_model.h"

KRO_FUZZ_MODEL_PROGRAM("kro_fuzz_kiosk")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static kro_iokeyboard keyboard;
    static const std::string input = kro_fuzz_scratch("kro_fuzz_kiosk", ".xml");
    if (!kro_fuzz_write(input, data, size))
        return 0;
    std::string why;
    const std::vector<t_kiosk_mode_entry> entries = kro_dialog_kioskmode::read_entries(input, why);
    TiXmlDocument document;
    const bool readable = kro_read_xml_file(input, document).empty() && document.RootElement();
    if (readable != why.empty())
        std::abort();  // a list read that the reader refuses, or the other way round
    size_t elements = 0;
    if (readable)
        for (const TiXmlElement *e = document.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
            ++elements;
    if (entries.size() != elements)
        std::abort();  // an entry lost or made up
    for (const t_kiosk_mode_entry &entry : entries)
        io_simulate_commands(entry.command);
    keyboard.dispatch();
    return 0;
}
