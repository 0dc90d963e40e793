/*
 * Turns a zip pack on disk into a shader effect. The factory function builds the object and opens
 * it at once; open stores the path and hands over to load, which keeps the outcome in two flags,
 * so the archive is read at most once per object. Reading unpacks the pictures and parses the
 * source from memory.
 */
#include "effects/kro_fxpack.h"

#include <sstream>

#include "core/kro_error.h"
#include "effects/kro_effectkinds.h"
#include "effects/kro_fxpack_contents.h"

namespace {

bool is_pack(const std::string &entry)
{
    return entry.find("fxpack") != std::string::npos || entry.find("zip") != std::string::npos;
}

std::unique_ptr<kro_effectbase> make_pack(const std::string &path, const std::string &, const std::string &name)
{
    auto pack = std::make_unique<kro_fxpack>(name);
    // The result is not looked at: a pack that cannot be read is still returned, with failed set.
    pack->open(path);
    return pack;
}

}  // namespace

const kro_effectkind kro_fxpack_kind{"effect pack", is_pack, make_pack, true};

kro_fxpack::kro_fxpack(const std::string &effect_name)
{
    name = effect_name;
}

bool kro_fxpack::open(const std::string &path)
{
    archive_path = path;
    return load();
}

bool kro_fxpack::load()
{
    if (loaded)
        return true;
    if (failed)
        return false;
    loaded = read_pack();
    failed = !loaded;
    return loaded;
}

bool kro_fxpack::read_pack()
{
    const std::string &folder = temp_folder();
    if (folder.empty())
        return false;
    std::string source;
    bool have_source = false;
    // The effect name goes straight before the picture name, so a.png of an effect Glow becomes
    // Glowa.png, apart from another effect's a.png.
    if (!kro_fxpack_unpack(archive_path, folder + name, source, have_source))
        return false;
    if (!have_source) {
        log_error("No shader source in effect pack " + archive_path);
        return false;
    }
    std::istringstream in(source);
    std::string error;
    if (parse_source(in, error))
        return true;
    if (!error.empty())
        report_error(error + archive_path);
    return false;
}
