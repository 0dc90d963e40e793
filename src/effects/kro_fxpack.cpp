#include "effects/kro_fxpack.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

#include "core/kro_error.h"
#include "core/kro_ziparchive.h"

namespace {

// Writes under a temporary name and renames, so that a reader never sees half a picture.
bool write_whole(const std::string &path, const std::string &content)
{
    std::string temporary = path + ".part-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote <= 0)
            break;
        done += size_t(wrote);
    }
    const bool ok = done == content.size() && close(fd) == 0;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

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
    kro_zip_reader zip(archive_path);
    if (!zip.is_open()) {
        report_error("cannot read effect pack " + archive_path);
        return false;
    }
    const std::string &folder = temp_folder();
    if (folder.empty())
        return false;
    std::string source;
    bool have_source = false;
    for (int at = unzGoToFirstFile(zip.file); at == UNZ_OK; at = unzGoToNextFile(zip.file)) {
        unz_file_info64 info;
        char raw_name[1024];
        if (unzGetCurrentFileInfo64(zip.file, &info, raw_name, sizeof raw_name, nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        const std::string entry = raw_name;
        const bool picture = entry.rfind("textures/", 0) == 0;
        const bool effect = entry.rfind("effects/", 0) == 0;
        if (!picture && !effect)
            continue;
        const std::string file = entry.substr(picture ? 9 : 8);
        if (zip_entry_name_climbs(file)) {
            report_error("unsafe entry name " + entry + " refused in effect pack " + archive_path);
            continue;
        }
        // Only plain names directly in the folder: subfolders are not unpacked.
        if (file.empty() || file.find('/') != std::string::npos || file.find('.') == std::string::npos)
            continue;
        if (effect && (have_source || file.size() < 5 || file.compare(file.size() - 4, 4, ".krf") != 0))
            continue;
        std::string content;
        bool too_large = false;
        if (!zip.read_current(picture ? picture_limit : source_limit, content, too_large)) {
            if (too_large)
                report_error("entry " + entry + " is larger than " + std::to_string((picture ? picture_limit : source_limit) >> 20) +
                             " MiB, refused in effect pack " + archive_path);
            else
                report_error("cannot read entry " + entry + " in effect pack " + archive_path);
            continue;
        }
        if (effect) {
            source = content;
            have_source = true;
        } else if (!write_whole(folder + name + file, content)) {
            report_error("cannot write picture " + folder + name + file + " of effect pack " + archive_path);
            return false;
        }
    }
    if (!have_source) {
        report_error("No shader source in effect pack " + archive_path);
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
