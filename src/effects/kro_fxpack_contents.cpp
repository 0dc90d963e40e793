/*
 * Unpacks an effect pack in two passes over the zip directory, both choosing entries through the
 * same filter. The first pass adds up declared sizes and can refuse the pack before a byte is
 * inflated. The second inflates entry by entry against what is left of the total, keeps the source
 * in memory and writes pictures to disk, noting each path so that a later refusal can remove them.
 */
#include "effects/kro_fxpack_contents.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

#include "core/kro_error.h"
#include "core/kro_pictureheader.h"
#include "core/kro_replacefile.h"
#include "core/kro_ziparchive.h"

namespace {

// Unpacked pictures are private to the process that unpacks them; the
// whole-file writer keeps a reader from ever seeing half a picture.
bool write_whole(const std::string &path, const std::string &content)
{
    return kro_replace_file(path, content, 0600).empty();
}

// One entry the pack unpacks: a picture or the effect's source.
struct pack_entry {
    std::string entry, file;
    bool picture = false;
};

// The entry the zip reader stands on, when the pack unpacks it; unsafe names
// are reported.
bool unpacked_entry(kro_zip_reader &zip, const std::string &archive_path, pack_entry &out, unsigned long long &declared)
{
    unz_file_info64 info;
    char raw_name[1024];
    if (unzGetCurrentFileInfo64(zip.file, &info, raw_name, sizeof raw_name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    out.entry = raw_name;
    out.picture = out.entry.rfind("textures/", 0) == 0;
    const bool effect = out.entry.rfind("effects/", 0) == 0;
    if (!out.picture && !effect)
        return false;
    // Cuts off the folder, 9 characters for "textures/" and 8 for "effects/": "textures/a.png"
    // gives "a.png".
    out.file = out.entry.substr(out.picture ? 9 : 8);
    // Comes before the plain-name test below, which would drop such an entry without a report.
    if (zip_entry_name_climbs(out.file)) {
        log_error("unsafe entry name " + out.entry + " refused in effect pack " + archive_path);
        return false;
    }
    // Only plain names directly in the folder: subfolders are not unpacked.
    if (out.file.empty() || out.file.find('/') != std::string::npos || out.file.find('.') == std::string::npos)
        return false;
    // At least one character must stand before ".krf": "x.krf" passes, ".krf" does not. The size
    // test also comes first because size() - 4 would wrap for shorter names.
    if (effect && (out.file.size() < 5 || out.file.compare(out.file.size() - 4, 4, ".krf") != 0))
        return false;
    declared = info.uncompressed_size;
    return true;
}

}  // namespace

bool kro_fxpack_unpack(const std::string &archive_path, const std::string &prefix, std::string &source,
                       bool &have_source)
{
    using limits = kro_fxpack_limits;
    kro_zip_reader zip(archive_path);
    if (!zip.is_open()) {
        log_error("cannot read effect pack " + archive_path);
        return false;
    }
    // What the directory declares decides before anything is unpacked; the
    // bytes read are counted again, for entries that declare less than they hold.
    const std::string too_much =
        "effect pack " + archive_path + " unpacks to more than " + std::to_string(limits::total >> 20) + " MiB, refused";
    unsigned long long declared_total = 0;
    bool sources = false;
    for (int at = unzGoToFirstFile(zip.file); at == UNZ_OK; at = unzGoToNextFile(zip.file)) {
        pack_entry e;
        unsigned long long declared = 0;
        if (!unpacked_entry(zip, archive_path, e, declared) || (!e.picture && sources))
            continue;
        sources |= !e.picture;
        // An entry over its own limit is refused alone later, so it counts here with that limit at
        // most. Two pictures declaring 100 MiB count as 64 each, 128 together, which is not yet
        // over the total; one more declared byte refuses the pack.
        declared_total += std::min<unsigned long long>(declared, e.picture ? limits::picture : limits::source);
    }
    if (declared_total > limits::total) {
        log_error(too_much);
        return false;
    }
    std::vector<std::string> written;
    // Returns false so that the caller can leave with it. The source may be filled in by then, so
    // callers must go by the return value.
    auto refuse = [&written](const std::string &why) {
        for (const std::string &path : written)
            unlink(path.c_str());
        log_error(why);
        return false;
    };
    source.clear();
    have_source = false;
    unsigned long total = 0;
    for (int at = unzGoToFirstFile(zip.file); at == UNZ_OK; at = unzGoToNextFile(zip.file)) {
        pack_entry e;
        unsigned long long declared = 0;
        if (!unpacked_entry(zip, archive_path, e, declared) || (!e.picture && have_source))
            continue;
        const std::string &entry = e.entry, &file = e.file;
        const unsigned long entry_limit = e.picture ? limits::picture : limits::source;
        std::string content;
        bool too_large = false;
        // The read gets the smaller of the entry's limit and what the total leaves. After 100 MiB
        // a picture may take 28: if it holds more, the total was the tighter bound and the whole
        // pack is refused. While 64 MiB or more are left, a picture that is too large is skipped
        // alone.
        if (!zip.read_current(std::min(entry_limit, limits::total - total), content, too_large)) {
            if (too_large && limits::total - total < entry_limit)
                return refuse(too_much);
            if (too_large)
                log_error("entry " + entry + " is larger than " + std::to_string(entry_limit >> 20) +
                             " MiB, refused in effect pack " + archive_path);
            else
                log_error("cannot read entry " + entry + " in effect pack " + archive_path);
            continue;
        }
        // Counted before the header is looked at, so a picture refused below still uses up part of
        // the total.
        total += content.size();
        if (!e.picture) {
            source = content;
            have_source = true;
            continue;
        }
        const std::string target = prefix + file;
        const std::string refusal = kro_picture_header_refusal_in_memory(content, file);
        if (!refusal.empty()) {
            log_error("picture " + entry + " refused in effect pack " + archive_path + ": " + refusal);
            continue;
        }
        if (!write_whole(target, content))
            return refuse("cannot write picture " + target + " of effect pack " + archive_path);
        written.push_back(target);
    }
    // Also true for a pack without a source; the caller has to look at have_source.
    return true;
}
