/*
 * Holds the ordered table of media kinds and answers which kind a file, a name or a number belongs
 * to. Each lookup walks the same table and returns the first row that matches, so the order
 * decides when two rows would accept the same file. The two name helpers serve the rows' own
 * tests.
 */
#include "media/kro_mediakinds.h"


#include <algorithm>
#include <cctype>

#include "media/kro_cached_media.h"
#include "media/kro_cached_pic.h"
#include "media/kro_cached_swf.h"
#include "media/kro_cachedpicturefolder.h"
#include "media/kro_cachedtext.h"
#include "media/kro_livecapture.h"
#include "media/kro_mediaclassjitter.h"
#include "media/kro_videobridge.h"
#include "media/kro_cachedquicktime.h"
#include "media/kro_ffmpegmedia.h"

std::string kro_media_extension(const std::string &file)
{
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    // The folder is cut off first, so a dot in a folder name does not count. "a/b.tar.GZ" gives
    // "gz", while ".hidden" and "clip." give an empty extension.
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    // tolower is undefined for negative values, so bytes above 127 go in as unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

std::string kro_media_stem(const std::string &file)
{
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes and the case stays: "B.tar.gz" gives "B.tar", and ".hidden" is
    // returned whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// --- The table: one line per kind, in the order names are recognised.
const std::vector<const kro_mediakind *> &kro_media_kinds()
{
    // Rows are held by address, so the table must not outlive them; they are globals, which last
    // until exit.
    static const std::vector<const kro_mediakind *> kinds{
        &kro_cachedpicturefolder_kind,
        &kro_cached_pic_kind,
        &kro_videobridge_kind,
        &kro_cachedtext_kind,
        &kro_cached_swf_kind,
        &kro_ffmpegmedia_kind,
        &kro_cachedquicktime_kind,
        &kro_livecapture_kind,
        &kro_mediaclassjitter_kind,
    };
    return kinds;
}

const kro_mediakind *kro_media_kind_for_file(const std::string &file)
{
    if (file.empty())
        return nullptr;
    for (const kro_mediakind *kind : kro_media_kinds())
        if (kind->recognises && kind->recognises(file))
            return kind;
    return nullptr;
}

const kro_mediakind *kro_media_kind_for_name(const std::string &name)
{
    // Rows without a claims_name test are skipped. An empty name is not filtered out here as it is
    // for files, so the tests must cope with it.
    for (const kro_mediakind *kind : kro_media_kinds())
        if (kind->claims_name && kind->claims_name(name))
            return kind;
    return nullptr;
}

const kro_mediakind *kro_media_kind_of(int kind_number)
{
    for (const kro_mediakind *kind : kro_media_kinds())
        if (kind->kind_number == kind_number)
            return kind;
    return nullptr;
}
