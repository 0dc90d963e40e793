/*
 * Wraps minizip for archives on disk and lists the entries of an archive held in memory. Reader
 * and writer each own one handle, null when opening failed, which their methods test before use.
 * Reading takes two steps: locate selects an entry, then read_current inflates it. Writing is a
 * run of add calls closed by finish. The in-memory listing gives minizip a table of callbacks that
 * act on a memory_stream instead of a file.
 */
#include "core/kro_ziparchive.h"

#include <algorithm>
#include <ctime>
#include <sstream>

#include <zlib.h>

namespace {

// A read-only stream over bytes in memory for the zip reader.
struct memory_stream {
    // Borrowed: the string must outlive the zip handle that reads through this stream.
    const std::string *bytes;
    ZPOS64_T at = 0;
};

voidpf ZCALLBACK memory_open(voidpf opaque, const void *, int mode)
{
    // Accepts plain read access only; a null return makes the open fail.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    // Owned by the zip handle from here on and freed in memory_close.
    return new memory_stream{static_cast<const std::string *>(opaque)};
}

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void *buf, uLong size)
{
    auto *s = static_cast<memory_stream *>(stream);
    // At or past the end nothing is left, so the read returns 0 instead of wrapping the
    // subtraction.
    const ZPOS64_T left = s->at < s->bytes->size() ? s->bytes->size() - s->at : 0;
    const uLong n = uLong(std::min<ZPOS64_T>(left, size));
    std::copy_n(s->bytes->data() + s->at, n, static_cast<char *>(buf));
    s->at += n;
    return n;
}

uLong ZCALLBACK memory_write(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream)
{
    return static_cast<memory_stream *>(stream)->at;
}

long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *s = static_cast<memory_stream *>(stream);
    const ZPOS64_T size = s->bytes->size();
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = s->at;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Written as a subtraction so that base + offset cannot overflow. With 100 bytes and base 60,
    // offset 40 reaches the end and is allowed, while 41 is refused and leaves the position
    // unchanged.
    if (offset > size || base > size - offset)
        return -1;
    s->at = base + offset;
    return 0;
}

int ZCALLBACK memory_close(voidpf, voidpf stream)
{
    delete static_cast<memory_stream *>(stream);
    return 0;
}

int ZCALLBACK memory_error(voidpf, voidpf)
{
    return 0;
}

}  // namespace

kro_zip_reader::kro_zip_reader(const std::string &path) : file(unzOpen64(path.c_str())) {}

kro_zip_reader::~kro_zip_reader()
{
    if (file)
        unzClose(file);
}

bool kro_zip_reader::locate(const std::string &name)
{
    // The 1 asks minizip for a case-sensitive comparison.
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
        // Counts the bytes really inflated, not the size the archive declares, and tests before
        // appending, so content never exceeds limit. An entry of exactly limit bytes passes. After
        // a failure content keeps what was read so far.
        if (content.size() + size_t(got) > limit) {
            too_large = true;
            ok = false;
            break;
        }
        content.append(block, size_t(got));
    }
    // Runs after a failed or stopped read too, so that the entry does not stay open. minizip
    // reports the checksum result only here.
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
    // minizip counts months from 0 as std::tm does but takes the full year, so only the year is
    // shifted.
    info.tmz_date.tm_year = unsigned(local.tm_year + 1900);
    // Sizes from 0xffffffff up do not fit the 32-bit fields of a plain zip entry, so such content
    // asks for the zip64 form.
    if (zipOpenNewFileInZip64(file, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, content.size() >= 0xffffffffu ? 1 : 0) != ZIP_OK)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < content.size()) {
        // The write call takes an unsigned length, so content goes out in pieces of at most 1 MiB:
        // 2.5 MiB takes three calls. Empty content skips the loop and leaves an empty entry.
        const size_t piece = std::min<size_t>(content.size() - done, 1u << 20);
        ok = zipWriteInFileInZip(file, content.data() + done, unsigned(piece)) == ZIP_OK;
        done += piece;
    }
    // The close stands before ok so that the entry is closed even after a failed write.
    return zipCloseFileInZip(file) == ZIP_OK && ok;
}

bool kro_zip_writer::finish()
{
    if (!file)
        return false;
    const bool ok = zipClose(file, nullptr) == ZIP_OK;
    // Cleared even when closing failed, so the destructor does not close the handle again and
    // later calls to add or finish return false.
    file = nullptr;
    return ok;
}

bool zip_entry_name_climbs(const std::string &name)
{
    if (name.find('\\') != std::string::npos)
        return true;
    std::stringstream pieces(name);
    // Only a whole piece counts: "a/../b" climbs, "a..b" does not.
    for (std::string piece; std::getline(pieces, piece, '/');)
        if (piece == "..")
            return true;
    return false;
}

bool zip_entry_names_in_memory(const std::string &bytes, std::vector<std::string> &names)
{
    names.clear();
    std::vector<zip_declared_entry> entries;
    const bool whole = zip_entries_in_memory(bytes, entries);
    // Names gathered before a failure are still handed over, so the result must be checked to know
    // whether the list is complete.
    for (zip_declared_entry &entry : entries)
        names.push_back(std::move(entry.name));
    return whole;
}

bool zip_entries_in_memory(const std::string &bytes, std::vector<zip_declared_entry> &entries)
{
    entries.clear();
    zlib_filefunc64_def functions = {};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    // The const is cast away only to fit the void pointer; memory_open restores it.
    functions.opaque = const_cast<std::string *>(&bytes);
    unzFile zip = unzOpen2_64("memory", &functions);
    if (!zip)
        return false;
    // Carries the reason the walk stopped. Only the end-of-list code counts as success, so an
    // error in the middle returns false with the earlier entries kept.
    int at = unzGoToFirstFile(zip);
    for (; at == UNZ_OK; at = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[1024];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            at = UNZ_ERRNO;
            break;
        }
        // A name longer than the buffer would be read cut short.
        if (info.size_filename >= sizeof name) {
            at = UNZ_BADZIPFILE;
            break;
        }
        entries.push_back({std::string(name, info.size_filename), info.uncompressed_size});
    }
    unzClose(zip);
    return at == UNZ_END_OF_LIST_OF_FILE;
}
