// The DMX fixture reader on a fixture file's text, as the bounded reader
// gives it: a fixture it loads is saved and loaded again, and the second
// save is the first one's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_xmlreader.h"
#include "grabbers/kro_fixture.h"
#include "io/kro_iodmx.h"

// Loading and saving send nothing and write no file: the DMX device and
// the file writer are never reached.
kro_iodmx *global_iodmx = nullptr;
bool kro_iodmx::set_channel(int, unsigned, int) { std::abort(); }
std::string kro_replace_xml_file(const std::string &, const TiXmlDocument &, unsigned) { std::abort(); }

namespace {

std::string saved_text(const kro_fixture &fixture)
{
    TiXmlDocument document;
    fixture.save(&document);
    TiXmlPrinter printer;
    document.Accept(&printer);
    return printer.CStr();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TiXmlDocument document;
    if (!kro_parse_xml(reinterpret_cast<const char *>(data), size, document).empty())
        return 0;
    const TiXmlElement *root = document.RootElement();
    if (!root || std::string(root->Value()) != "KRO_DMX_Fixture")
        return 0;
    kro_fixture fixture;
    fixture.load(root);
    const std::string first = saved_text(fixture);
    TiXmlDocument again;
    if (!kro_parse_xml(first, again).empty() || !again.RootElement())
        std::abort();  // its own save unreadable
    kro_fixture reloaded;
    reloaded.load(again.RootElement());
    if (saved_text(reloaded) != first)
        std::abort();  // a value lost or changed on the way
    return 0;
}
