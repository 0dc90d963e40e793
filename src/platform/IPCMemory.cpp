/*
 * Shares a named block of memory between processes as a mapped file, with a named semaphore as its
 * lock. Create opens or makes both and ends any block held before; Close lets go of them but
 * leaves the file and the semaphore's name for the other side. In between, watch_for_faults and
 * intact tell whether the mapping can still be read, and try_lock and unlock guard the content.
 * The folder and semaphore tag are common to the whole process, under folder_lock.
 */
#include "platform/IPCMemory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kro_faultguard.h"

namespace {

std::mutex folder_lock;
bool folder_known = false;
std::string block_folder = "/tmp";
std::string semaphore_tag;

// Called with folder_lock held. The environment is read once, and not at all if set_folder came
// first.
void know_folder()
{
    if (folder_known)
        return;
    folder_known = true;
    const char *test_folder = std::getenv("KROVENTIS_TEST_IPC_FOLDER");
    if (!test_folder || !*test_folder)
        return;
    block_folder = test_folder;
    // The last part of the path, less the characters name_allowed refuses, becomes the tag:
    // "/tmp/run 1" gives "run1".
    std::string tag = block_folder.substr(block_folder.find_last_of('/') + 1);
    tag.erase(std::remove_if(tag.begin(), tag.end(), [](char c) { return !IPCMemory::name_allowed(std::string(1, c)); }),
              tag.end());
    semaphore_tag = tag;
}

// A file or semaphore that someone else may have placed: ours, regular,
// written by nobody else.
bool trusted(const struct stat &st, std::string &why)
{
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = "owned by another user";
        return false;
    }
    // Mode 0644 passes, 0664 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "writable by others";
        return false;
    }
    return true;
}

}  // namespace

// Without "/" and "." a name cannot lead out of the folder, and the "." that semaphore_name puts
// after the tag cannot be part of a name.
bool IPCMemory::name_allowed(const std::string &name)
{
    if (name.empty() || name.size() > 255)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

void IPCMemory::set_folder(const std::string &folder, const std::string &tag)
{
    std::lock_guard<std::mutex> guard(folder_lock);
    folder_known = true;
    block_folder = folder;
    semaphore_tag = tag;
}

std::string IPCMemory::folder()
{
    std::lock_guard<std::mutex> guard(folder_lock);
    know_folder();
    return block_folder;
}

// With the tag "run1", block "show" gets "/run1.show"; without a tag, "/show".
std::string IPCMemory::semaphore_name(const std::string &name)
{
    std::lock_guard<std::mutex> guard(folder_lock);
    know_folder();
    return semaphore_tag.empty() ? "/" + name : "/" + semaphore_tag + "." + name;
}

// The result of Create is not passed on; after a failure mError holds the reason and mSemaphoreOk
// is false.
IPCMemory::IPCMemory(const char *name, uint64_t size, int flag) { Create(name, size, flag); }

IPCMemory::~IPCMemory() { Close(); }

void IPCMemory::Close()
{
    // The watch ends before the memory is unmapped, as the address range may be given to something
    // else afterwards. Each field is reset, so a second Close finds nothing left to release.
    kro_unwatch_block(mWatch);
    mWatch = -1;
    if (mData)
        munmap(mData, mSize);
    mData = nullptr;
    if (mFd >= 0)
        close(mFd);
    mFd = -1;
    if (mSemaphoreID)
        sem_close(mSemaphoreID);
    mSemaphoreID = nullptr;
    mSemaphoreOk = false;
}

bool IPCMemory::fail(const std::string &why)
{
    mError = why;
    return false;
}

bool IPCMemory::Create(const char *name, uint64_t size, int flag, bool grow_short, const existing_size &sized)
{
    Close();
    mError.clear();
    mExisted = false;
    mSize = size;
    mFlag = flag;
    mPath[0] = 0;
    const std::string block = name ? name : "";
    if (!name_allowed(block))
        return fail("bad block name");
    const std::string path = folder() + "/" + block;
    if (path.size() >= sizeof mPath)
        return fail("block path too long");
    std::memcpy(mPath, path.c_str(), path.size() + 1);

    // O_EXCL lets one process create the file; another that comes at the same time gets EEXIST and
    // opens it below.
    int fd = open(mPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (size == 0 || ftruncate(fd, off_t(size)) != 0) {
            // The text is built before close, which may change errno. The new file is removed so
            // that no empty block is left for the next opener.
            const std::string why = size == 0 ? "no size" : std::string("ftruncate: ") + std::strerror(errno);
            close(fd);
            unlink(mPath);
            return fail(why);
        }
    } else {
        if (errno != EEXIST)
            return fail(std::string("open: ") + std::strerror(errno));
        mExisted = true;
        // O_NONBLOCK: a FIFO in its place must not hold us up; O_NOFOLLOW: a
        // planted symlink is refused.
        fd = open(mPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(std::string("open: ") + std::strerror(errno));
        struct stat st {};
        std::string why;
        // fstat looks at the file already open, so what is checked is what gets mapped, even if
        // the path changes meanwhile.
        if (fstat(fd, &st) != 0 || !trusted(st, why)) {
            close(fd);
            return fail(why.empty() ? "cannot stat" : why);
        }
        const uint64_t length = uint64_t(st.st_size);
        // The callback works out the block size from the first bytes and the file length,
        // replacing the size passed in; 0 means it does not know the content.
        if (sized) {
            uint8_t head[120] = {0};
            const ssize_t got = pread(fd, head, sizeof head, 0);
            mSize = sized(head, got > 0 ? size_t(got) : 0, length);
            if (mSize == 0) {
                close(fd);
                return fail("unknown block content");
            }
        }
        // Touching mapped pages past the end of the file raises SIGBUS. A file of 4096 bytes for a
        // block of 8192 is extended with zeros if grow_short is set, and refused otherwise.
        if (length < mSize) {
            if (!grow_short || ftruncate(fd, off_t(mSize)) != 0) {
                close(fd);
                return fail("block too short");
            }
        }
    }
    void *mapping = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        close(fd);
        return fail(std::string("mmap: ") + std::strerror(errno));
    }
    // Kept open: the file's length is checked before each read.
    mFd = fd;
    mData = mapping;
    if (!open_semaphore(block)) {
        std::fputs("bridge: no mSemaphoreID\n", stderr);
        munmap(mData, mSize);
        mData = nullptr;
        return fail("no mSemaphoreID");
    }
    mSemaphoreOk = true;
    return true;
}

bool IPCMemory::open_semaphore(const std::string &block)
{
    const std::string name = semaphore_name(block);
    // The count starts at 1, which means the lock is free.
    sem_t *semaphore = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (semaphore == SEM_FAILED) {
        if (errno != EEXIST)
            return false;
        // glibc keeps named semaphores as files under /dev/shm.
        struct stat st {};
        std::string why;
        const std::string file = "/dev/shm/sem." + name.substr(1);
        // lstat does not follow a symlink, so one placed here is refused as not a regular file.
        if (lstat(file.c_str(), &st) != 0 || !trusted(st, why))
            return false;
        semaphore = sem_open(name.c_str(), 0);
        if (semaphore == SEM_FAILED)
            return false;
        // A count above 1 (an older handshake's posts) would let both sides
        // in at once.
        int value = 0;
        // A count of 3 is taken down to 1 in two steps. A count of 0 is left alone, as someone may
        // hold the lock.
        while (sem_getvalue(semaphore, &value) == 0 && value > 1)
            if (sem_trywait(semaphore) != 0)
                break;
    }
    mSemaphoreID = semaphore;
    return true;
}

void IPCMemory::watch_for_faults()
{
    if (mData && mWatch < 0)
        mWatch = kro_watch_block(mData, size_t(mSize));
}

bool IPCMemory::broken() const { return kro_block_broken(mWatch); }

bool IPCMemory::intact()
{
    if (!mData || mFd < 0 || broken())
        return false;
    struct stat open_file {}, named {};
    if (fstat(mFd, &open_file) != 0 || uint64_t(open_file.st_size) < mSize)
        return false;
    // The path must still lead to the file that is mapped; a removed or replaced file fails. Inode
    // numbers are unique within one device, hence both comparisons.
    return stat(mPath, &named) == 0 && named.st_ino == open_file.st_ino && named.st_dev == open_file.st_dev;
}

bool IPCMemory::try_lock() { return mSemaphoreID && sem_trywait(mSemaphoreID) == 0; }

// Three tries with a pause of 10 ms sleep twice, about 20 ms in all; there is no sleep after the
// last try.
bool IPCMemory::try_lock(int tries, int pause_ms)
{
    for (int i = 0; i < tries; ++i) {
        if (try_lock())
            return true;
        if (i + 1 < tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return false;
}

// Call it only after a try_lock that succeeded: an extra post raises the count to 2 and lets both
// sides in at once.
void IPCMemory::unlock()
{
    if (mSemaphoreID)
        sem_post(mSemaphoreID);
}

// 1 means free and 0 taken; -1 means there is no semaphore or it cannot be read.
int IPCMemory::count()
{
    int value = -1;
    if (!mSemaphoreID || sem_getvalue(mSemaphoreID, &value) != 0)
        return -1;
    return value;
}
