#include "core/kro_ziparchive.h"

#include <algorithm>
#include <ctime>
#include <sstream>

#include <zlib.h>

kro_zip_reader::kro_zip_reader(const std::string &path) : file(unzOpen64(path.c_str())) {}

kro_zip_reader::~kro_zip_reader()
{
    if (file)
        unzClose(file);
}

bool kro_zip_reader::locate(const std::string &name)
{
    return file && unzLocateFile(file, name.c_str(), 1) == UNZ_OK;
}

bool kro_zip_reader::read_current(unsigned long limit, std::string &content, bool &too_large)
{
    too_large = false;
    content.clear();
    if (!file || unzOpenCurrentFile(file) != UNZ_OK)
        return false;
    char block[4096];
    bool ok = true;
    for (;;) {
        const int got = unzReadCurrentFile(file, block, sizeof block);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (content.size() + size_t(got) > limit) {
            too_large = true;
            ok = false;
            break;
        }
        content.append(block, size_t(got));
    }
    if (unzCloseCurrentFile(file) != UNZ_OK)
        ok = false;  // a CRC mismatch
    return ok;
}

kro_zip_writer::kro_zip_writer(const std::string &path) : file(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}

kro_zip_writer::~kro_zip_writer()
{
    if (file)
        zipClose(file, nullptr);
}

bool kro_zip_writer::add(const std::string &name, const std::string &content)
{
    if (!file)
        return false;
    zip_fileinfo info = {};
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = unsigned(local.tm_sec);
    info.tmz_date.tm_min = unsigned(local.tm_min);
    info.tmz_date.tm_hour = unsigned(local.tm_hour);
    info.tmz_date.tm_mday = unsigned(local.tm_mday);
    info.tmz_date.tm_mon = unsigned(local.tm_mon);
    info.tmz_date.tm_year = unsigned(local.tm_year + 1900);
    if (zipOpenNewFileInZip64(file, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, content.size() >= 0xffffffffu ? 1 : 0) != ZIP_OK)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < content.size()) {
        const size_t piece = std::min<size_t>(content.size() - done, 1u << 20);
        ok = zipWriteInFileInZip(file, content.data() + done, unsigned(piece)) == ZIP_OK;
        done += piece;
    }
    return zipCloseFileInZip(file) == ZIP_OK && ok;
}

bool kro_zip_writer::finish()
{
    if (!file)
        return false;
    const bool ok = zipClose(file, nullptr) == ZIP_OK;
    file = nullptr;
    return ok;
}

bool zip_entry_name_climbs(const std::string &name)
{
    if (name.find('\\') != std::string::npos)
        return true;
    std::stringstream pieces(name);
    for (std::string piece; std::getline(pieces, piece, '/');)
        if (piece == "..")
            return true;
    return false;
}
