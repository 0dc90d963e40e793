/*
 * Replaces files whole by writing a temporary beside the target and renaming it over the old name.
 * A kro_replacement_file goes through open, writes to its stream and commit; its stream and
 * temporary name record what is still to be undone, which abandon does for a failed commit and for
 * the destructor. A successful commit also sweeps up temporaries of ended processes, recognised by
 * name. The two no-overwrite renames try the kernel's own no-replace rename first and fall back
 * where the file system lacks it.
 */
#include "core/kro_replacefile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string error_text(int error) { return std::strerror(error); }

// The temporaries of kro_replace_file beside path whose process has ended.
// Those of running processes (this one's other threads, another instance)
// may be in the middle of a save and stay.
void remove_temporaries_of_gone_runs(const std::string &path)
{
    const std::string folder = kro_folder_of(path);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir)) {
        if (!kro_is_temporary_of(entry->d_name, name))
            continue;
        // The name test guarantees a digit here, and strtol stops at the underscore: for a.cfg,
        // a.cfg.tmp123_4 is read from offset 9 and gives 123.
        const long pid = std::strtol(entry->d_name + name.size() + 4, nullptr, 10);
        // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves it
        // gone; EPERM means it runs under another user, so its file stays.
        if (pid <= 0 || pid == long(getpid()) || kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

}  // namespace

std::string kro_folder_of(const std::string &file)
{
    std::string::size_type slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return file.substr(0, slash);
}

std::string kro_replacement_file::open(const std::string &path, unsigned mode)
{
    abandon();
    // Shared by all threads, so two saves of one file in this process get different temporaries.
    // O_EXCL refuses an existing file of that name instead of writing into it.
    static std::atomic<unsigned> serial{0};
    target = path;
    temporary = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? mode & 0777 : 0666);
    if (fd < 0) {
        const std::string why = "cannot create " + temporary + ": " + error_text(errno);
        temporary.clear();
        return why;
    }
    // The umask cuts the mode given to open but not fchmod's, so the given or old mode is set
    // again here. With neither, the file keeps 0666 less the umask.
    struct stat old {};
    if (mode)
        fchmod(fd, mode & 07777);
    else if (stat(path.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);
    file = fdopen(fd, "wb");
    if (!file) {
        const std::string why = "cannot create " + temporary + ": " + error_text(errno);
        ::close(fd);
        unlink(temporary.c_str());
        temporary.clear();
        return why;
    }
    return std::string();
}

std::string kro_replacement_file::commit()
{
    if (!file)
        return "cannot write " + target + ": not open";
    // The order matters: fflush hands the buffered bytes to the kernel before fsync sends them to
    // the disk, and ferror catches an earlier failed write. All of it precedes the rename, so
    // unsynced content never takes the target's name.
    bool written = std::fflush(file) == 0 && !std::ferror(file) && fsync(fileno(file)) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    // fclose gives up the stream even when it fails, so abandon must not close it again.
    file = nullptr;
    if (!written) {
        const std::string why = "cannot write " + temporary + ": " + error_text(error);
        abandon();
        return why;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string why = "cannot replace " + target + ": " + error_text(errno);
        abandon();
        return why;
    }
    temporary.clear();
    // Syncing the folder makes the rename itself durable. The new file is already in place, so a
    // failure here does not fail the save.
    const int dir = ::open(kro_folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    remove_temporaries_of_gone_runs(target);
    return std::string();
}

void kro_replacement_file::abandon()
{
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    if (!temporary.empty()) {
        unlink(temporary.c_str());
        temporary.clear();
    }
}

std::string kro_replace_file(const std::string &path, const std::string &content, unsigned mode)
{
    kro_replacement_file replacement;
    const std::string why = replacement.open(path, mode);
    if (!why.empty())
        return why;
    // A short write shows in commit() through the stream's error flag.
    if (!content.empty())
        std::fwrite(content.data(), 1, content.size(), replacement.stream());
    return replacement.commit();
}

// The whole name must fit: for show.xml, show.xml.tmp47_0 passes, while show.xml.tmp47 and
// show.xml.tmp_0 do not.
bool kro_is_temporary_of(const std::string &name, const std::string &file)
{
    if (name.size() <= file.size() + 4 || name.compare(0, file.size(), file) != 0 ||
        name.compare(file.size(), 4, ".tmp") != 0)
        return false;
    size_t at = file.size() + 4;
    size_t digits = 0;
    while (at < name.size() && ascii_digit(name[at]))
        ++at, ++digits;
    if (digits == 0 || at >= name.size() || name[at] != '_')
        return false;
    ++at;
    if (at >= name.size())
        return false;
    while (at < name.size() && ascii_digit(name[at]))
        ++at;
    return at == name.size();
}

std::string kro_keep_aside(const std::string &path)
{
    for (int n = 1; n <= 10000; ++n) {
        const std::string aside = path + ".damaged" + (n > 1 ? "-" + std::to_string(n) : std::string());
        // Never over an earlier damaged file: each keeps its own name.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return std::string();
        // A file system without the no-replace rename.
        struct stat status {};
        // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
        if (lstat(aside.c_str(), &status) == 0)
            continue;
        return rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
    }
    return std::string();
}

std::string kro_rename_no_replace(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return std::string();
    if (errno != EINVAL && errno != ENOSYS)
        return std::strerror(errno);
    // A file system without the no-replace rename: a hard link refuses an
    // existing name as well.
    if (link(from.c_str(), to.c_str()) != 0)
        return std::strerror(errno);
    if (unlink(from.c_str()) != 0) {
        // Taken before the next unlink can change errno. Removing the new link leaves the file
        // under its old name alone.
        const std::string why = std::strerror(errno);
        unlink(to.c_str());
        return why;
    }
    return std::string();
}
