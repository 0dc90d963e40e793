#pragma once
// One named block of shared memory with its named semaphore, as the Jitter
// bridge and the video bridges use them: the file "/tmp/" + name, mapped
// shared, and the semaphore "/" + name. Both the program and the Jitter
// external open their blocks here.
//
// The block is created with O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600, its
// length set with ftruncate. A block that exists is opened with O_NOFOLLOW
// and used only when it is a regular file of our user that nobody else may
// write and at least as long as the mapping; anything else (a symlink, a
// FIFO, another user's file, a file of mode 0666, a short file) is refused
// and left as it is. The semaphore is a lock: created at 1, never posted at
// open, a count found above 1 (left by an older run) brought back to 1.
//
// Names hold letters, digits, "_" and "-" only, at most 255 characters.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <semaphore.h>

class IPCMemory {
public:
    // The mapping length for a block that already exists, from its first
    // bytes (up to 120 of them) and its file length; 0 refuses the block.
    using existing_size = std::function<uint64_t(const uint8_t *head, size_t head_length, uint64_t file_length)>;

    IPCMemory() = default;
    // flag is stored and not used (the external passes -1).
    IPCMemory(const char *name, uint64_t size, int flag);
    ~IPCMemory();
    IPCMemory(const IPCMemory &) = delete;
    IPCMemory &operator=(const IPCMemory &) = delete;

    // Opens (or creates) the block and its semaphore; true when both are
    // usable. grow_short lets an existing block shorter than size be grown
    // (the writer's data blocks); sized gives the mapping length of an
    // existing block (the video bridges adopt the header they find).
    bool Create(const char *name, uint64_t size, int flag, bool grow_short = false,
                const existing_size &sized = nullptr);
    // Unmaps the block and closes the semaphore.
    void Close();

    // For a block another program may shrink or replace while we read it:
    // a bus error inside the mapping no longer kills the program (it maps
    // zeros over the block and marks it broken, platform/kro_faultguard.h).
    void watch_for_faults();
    // Whether the block may be read now: no fault has replaced it, its file
    // still holds the whole mapping and is still the file of its name.
    bool intact();
    // Whether a fault has replaced the mapping since it was watched.
    bool broken() const;

    // One try-wait, or up to tries try-waits pause_ms apart; never blocks
    // longer.
    bool try_lock();
    bool try_lock(int tries, int pause_ms);
    // Posts the semaphore once; only after a try_lock that succeeded.
    void unlock();
    // The semaphore's count (-1 without one).
    int count();

    bool ok() const { return mData && mSemaphoreOk; }
    uint8_t *data() const { return static_cast<uint8_t *>(mData); }
    uint64_t size() const { return mSize; }
    bool existed() const { return mExisted; }
    const char *path() const { return mPath; }
    // Why the last Create failed ("" after a success).
    const std::string &error() const { return mError; }

    // True for a name of letters, digits, "_" and "-", 1 to 255 characters.
    static bool name_allowed(const std::string &name);
    // The folder of the block files ("/tmp") and a tag that sets a test's
    // semaphores apart ("" in use). The environment's
    // KROVENTIS_TEST_IPC_FOLDER sets both (the tag is its last part), for
    // tests that start programs.
    static void set_folder(const std::string &folder, const std::string &tag);
    static std::string folder();
    static std::string semaphore_name(const std::string &name);

    char mPath[1024] = {0};
    bool mExisted = false;
    uint64_t mSize = 0;
    void *mData = nullptr;
    sem_t *mSemaphoreID = nullptr;
    bool mSemaphoreOk = false;
    int mFlag = 0;

private:
    int mFd = -1;
    int mWatch = -1;
    bool fail(const std::string &why);
    bool open_semaphore(const std::string &name);

    std::string mError;
};
