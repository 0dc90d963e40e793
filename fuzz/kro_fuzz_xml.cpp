// One XML file kind through the bounded reader with that kind's limits, then
// walked as its loader walks it: the root looked up by its name, every
// element and attribute read as text and as numbers, the document printed.
// KRO_FUZZ_ROOT names the kind's root element; KRO_FUZZ_MAX_DEPTH and
// KRO_FUZZ_MAX_BYTES its limits where they differ from the reader's own.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml.h>

#include "core/kro_xmlreader.h"

namespace {

void walk(const TiXmlElement &element, unsigned &sum)
{
    // Iterative, as a loader of any depth the reader lets through may be.
    const TiXmlElement *e = &element;
    while (e) {
        for (const TiXmlAttribute *a = e->FirstAttribute(); a; a = a->Next()) {
            int i = 0;
            double d = 0;
            a->QueryIntValue(&i);
            a->QueryDoubleValue(&d);
            sum += unsigned(i) + std::string(a->Name()).size() + std::string(a->Value()).size();
        }
        if (const char *text = e->GetText())
            sum += std::string(text).size();
        if (const TiXmlElement *child = e->FirstChildElement()) {
            e = child;
            continue;
        }
        while (e && e != &element && !e->NextSiblingElement())
            e = e->Parent() ? e->Parent()->ToElement() : nullptr;
        if (!e || e == &element)
            break;
        e = e->NextSiblingElement();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kro_xml_limits limits;
#ifdef KRO_FUZZ_MAX_DEPTH
    limits.max_depth = KRO_FUZZ_MAX_DEPTH;
#endif
#ifdef KRO_FUZZ_MAX_BYTES
    limits.max_bytes = KRO_FUZZ_MAX_BYTES;
#endif
    TiXmlDocument document;
    if (!kro_parse_xml(reinterpret_cast<const char *>(data), size, document, limits).empty())
        return 0;
    unsigned sum = 0;
    if (const TiXmlElement *root = document.FirstChildElement(KRO_FUZZ_ROOT))
        walk(*root, sum);
    if (const TiXmlElement *root = document.RootElement())
        walk(*root, sum);
    TiXmlPrinter printer;
    document.Accept(&printer);
    sum += unsigned(printer.Size());
    TiXmlDocument copy(document);  // copies recurse as parsing does
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
