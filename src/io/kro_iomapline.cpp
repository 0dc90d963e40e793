/*
 * Carries one mapping line between its eventmap fields and its XML element, packs and unpacks the
 * script that goes with it, and holds the choices offered while a line is edited. The two
 * directions treat the script differently: write_iomapline takes plain text and packs it itself,
 * while read_iomapline hands back the packed form for unpack_script to turn into text. Reading is
 * lenient: a missing or unusable integer leaves the field's default in place.
 */
#include "io/kro_iomapline.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <liblzf/lzf.h>
#include <wx/intl.h>

#include "core/kro_base64.h"
#include "io/kro_iobase.h"
#include "media/kro_cachechunk.h"
#include "widgets/kro_widget.h"

namespace {

// "%d" reading: leading blanks, a sign and digits; anything else is missing.
bool read_int(const TiXmlElement &element, const char *name, int &out)
{
    const char *text = element.Attribute(name);
    if (!text)
        return false;
    // strtol sets errno but does not clear it, so an old ERANGE would reject a good number. out is
    // written only on success, which is how a default survives. "12.7" gives 12; "3000000000" fits
    // a 64-bit long but is refused by the int limits.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = int(v);
    return true;
}

}  // namespace

std::string pack_script(const std::string &text)
{
    if (text.empty())
        return "";
    const unsigned length = unsigned(text.size() + 1);  // with the zero byte
    std::vector<char> packed(lzf_pack_bound(length));
    const unsigned size = lzf_compress(text.c_str(), length, packed.data(), unsigned(packed.size()));
    // lzf_compress returns 0 when the result does not fit the buffer; the caller then gets the
    // same empty text as for an empty script.
    if (size == 0)
        return "";
    return base64_encode(packed.data(), size);
}

std::string unpack_script(const std::string &packed, std::string *problem)
{
    if (problem)
        problem->clear();
    const std::string bytes = base64_decode(packed);
    if (bytes.empty())
        return "";
    auto fail = [problem](const char *why) {
        if (problem)
            *problem = why;
        return std::string();
    };
    // Checked before the multiplication and the casts to unsigned below, which keeps them in
    // range.
    if (bytes.size() > max_script_bytes)
        return fail("packed script too large");
    // The unpacked size is not stored, so it is guessed and raised on demand: 300 packed bytes try
    // 1200, then 2400, then 4800. From 262144 packed bytes on, the first try is already the full
    // limit.
    size_t capacity = std::min(bytes.size() * 4, max_script_bytes);
    for (;;) {
        std::vector<char> out(capacity, 0);
        // lzf_decompress returns 0 on failure and gives the reason in errno: E2BIG means the
        // buffer was too small and a larger one is worth trying, anything else counts as damage.
        // Clearing it first keeps an older value from being taken for the reason.
        errno = 0;
        const unsigned size = lzf_decompress(bytes.data(), unsigned(bytes.size()), out.data(), unsigned(out.size()));
        if (size > 0) {
            const std::string text(out.data(), size);
            // Drops the zero byte pack_script added and whatever follows it; without one, find
            // gives npos and the whole text is kept.
            return text.substr(0, text.find('\0'));
        }
        if (errno != E2BIG)
            return fail("packed script is damaged");
        // The try at the limit has failed, which ends the loop. The zero byte counts towards the
        // limit, so a script from pack_script can have 1048575 bytes at most.
        if (capacity >= max_script_bytes)
            return fail("packed script unpacks to more than 1 MiB");
        capacity = std::min(capacity * 2, max_script_bytes);
    }
}

eventmap read_iomapline(const TiXmlElement &element, std::string &packed_script)
{
    eventmap line;
    read_int(element, "keyA", line.keyA);
    read_int(element, "keyB", line.keyB);
    const char *receiver = element.Attribute("receiver");
    line.receiver = receiver ? receiver : "";
    const char *script = element.Attribute("script");
    packed_script = script ? script : "";
    xml_read_number(element, "delta", line.delta);
    xml_read_number(element, "time", line.time);
    read_int(element, "type", line.type);
    // Must follow the reads above, since type decides whether the delta and time just read may
    // stay. A line of type 2 with a time of 1000 comes back with time 0.
    if (line.type == 1 || line.type == 2)
        line.delta = line.time = 0;
    return line;
}

TiXmlElement write_iomapline(int keyA, int keyB, const std::string &receiver, const std::string &script,
                             double delta, double time, int type)
{
    // TinyXML writes attributes in the order they are set, so the sequence of calls fixes the
    // stored form. delta and time go out as given for types 1 and 2 too; read_iomapline is what
    // zeroes them.
    TiXmlElement element("iomapline");
    element.SetAttribute("keyA", keyA);
    element.SetAttribute("keyB", keyB);
    element.SetAttribute("receiver", receiver);
    if (!script.empty())
        element.SetAttribute("script", pack_script(script));
    element.SetAttribute("delta", xml_number_text(delta));
    element.SetAttribute("time", xml_number_text(time));
    element.SetAttribute("type", type);
    return element;
}

std::vector<wxString> io_mapping_type_names()
{
    // The place in the list is the stored type, so the two reserved entries hold 4 and 5 and keep
    // "go for and stop" at 6.
    return {wxGetTranslation("do nothing"),       wxGetTranslation("pass value"),
            wxGetTranslation("pass opposite value"), wxGetTranslation("go to"),
            wxGetTranslation("(reserved)"),       wxGetTranslation("(reserved)"),
            wxGetTranslation("go for and stop"),  wxGetTranslation("go for and loop"),
            wxGetTranslation("go for and bounce"), wxGetTranslation("go to jittering"),
            wxGetTranslation("randomly move")};
}

const std::vector<const char *> io_step_choices = {"10.0", "1.0", "0.1", "0.0", "-0.1"};

const std::vector<const char *> io_time_choices = {"0", "1", "10", "100", "200", "500", "1000", "2000", "10000"};

// "[put no. here]" marks the place of the number that the rows before it give as 1, 2 and 3.
const std::vector<const char *> io_receiver_suggestions = {
    "/kro/keystone_io_animator",
    "/kro/set",
    "/kro/editor",
    "/kro/trackmanager",
    "/kro/layermanager",
    "/kro/beatbutton",
    "--------",
    "/kro/playlist/gotostart",
    "/kro/playlist/gotoprev",
    "/kro/playlist/play",
    "/kro/playlist/pause",
    "/kro/playlist/gotonext",
    "/kro/playlist/gotocue",
    "--------",
    "/kro/set/first",
    "/kro/set/prev",
    "/kro/set/play",
    "/kro/set/next",
    "--------",
    "/kro/render",
    "/kro/render/opacity",
    "/kro/render/scale",
    "/kro/render/scalexy",
    "/kro/render/translationx",
    "/kro/render/translationy",
    "/kro/render/rotation",
    "/kro/render/aspectratio",
    "/kro/render/reset",
    "/kro/render/effect/1/param/1",
    "--------",
    "/kro/track/1",
    "/kro/track/active",
    "--------",
    "/kro/preload/1/trigger",
    "/kro/preload/2/trigger",
    "/kro/preload/3/trigger",
    "/kro/preload/[put no. here]/trigger",
    "--------",
    "/kro/preload/1/flipflop",
    "/kro/preload/2/flipflop",
    "/kro/preload/3/flipflop",
    "/kro/preload/[put no. here]/flipflop",
    "--------",
    "/kro/fixture/1/opacity",
    "/kro/fixture/2/scale",
    "/kro/fixture/3/scalexy",
    "/kro/fixture/4/translationx",
    "/kro/fixture/5/translationy",
    "/kro/fixture/6/rotation",
    "/kro/fixture/7/mode",
    "/kro/fixture/8/aspectratio",
    "/kro/fixture/9/reset",
    "/kro/fixture/10/clip/speed",
    "/kro/fixture/11/clip/position",
    "/kro/fixture/12/clip/reset",
    "--------",
    "/kro/track/active/layer/active/opacity",
    "/kro/track/active/layer/active/scale",
    "/kro/track/active/layer/active/scalexy",
    "/kro/track/active/layer/active/translationx",
    "/kro/track/active/layer/active/translationy",
    "/kro/track/active/layer/active/rotation",
    "/kro/track/active/layer/active/mode",
    "/kro/track/active/layer/active/aspectratio",
    "/kro/track/active/layer/active/reset",
    "--------",
    "/kro/track/active/layer/active/clip/keyin",
    "/kro/track/active/layer/active/clip/keyout",
    "/kro/track/active/layer/active/clip/speed",
    "/kro/track/active/layer/active/clip/position",
    "/kro/track/active/layer/active/clip/mode",
    "/kro/track/active/layer/active/clip/reset",
    "/kro/track/active/layer/active/clip/effect",
    "/kro/track/active/layer/active/clip/moreeffects",
    "/kro/track/active/layer/active/clip/effectbatch",
    "/kro/track/active/layer/active/clip/clips",
    "--------",
    "/kro/track/active/layer/active/clip/effect/1/param/1",
    "/kro/track/active/layer/active/clip/effect/1/param/2",
    "/kro/track/active/layer/active/clip/effect/2/param/1",
    "/kro/track/active/layer/active/clip/effect/1/color/1/red",
    "/kro/track/active/layer/active/clip/effect/1/color/1/green",
    "/kro/track/active/layer/active/clip/effect/1/color/1/blue",
    "/kro/track/active/layer/active/clip/effect/1/color/1/hue",
    "/kro/track/active/layer/active/clip/effect/1/color/1/saturation",
    "/kro/track/active/layer/active/clip/effect/1/color/1/value",
    "/kro/track/1/layer/1/clip/effect/3/param/2",
    "--------",
    "/kro/keystone/element/1/pivot/col/1/row/1/xposition",
    "/kro/keystone/element/1/pivot/col/1/row/1/yposition",
};
