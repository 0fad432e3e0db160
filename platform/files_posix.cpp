#include "platform/files.h"

#include "platform/folders_posix.h"
#include "platform/paths.h"
#include "platform/posix_call.h"
#include "platform/read_ahead_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

struct File {
    int descriptor = -1;           // -1 once closed
    bool leased = false;           // a write lease was had on it
    bool holds_read_ahead = false; // no file is read ahead while it is open (read_ahead_hold_for)
    int error = 0;                 // of the last call that failed (file_error)
    // Taken for writing: what the reservation and the flush need to know of it, from then.
    bool taken = false;
    std::uint64_t taken_length = 0;
    std::uint64_t allocated = 0; // bytes of the blocks it held
    dev_t device = 0;
};

namespace {

// Keeps the error of the call that just failed with the file.
bool failed(File& file, int error = errno) {
    file.error = error;
    return false;
}

FileFailure failure_of(FileFault fault, int error = 0) {
    return {fault, error == 0 ? std::string() : error_words(error)};
}

// Why an open to read, or an examination, failed. An open that would have to wait for another
// program's lease to be broken fails at once (O_NONBLOCK); a link in the name's place, where none
// is followed, is no regular file.
FileFailure read_failure(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return failure_of(file_fault_not_readable, error);
    case EWOULDBLOCK:
        return failure_of(file_fault_locked, error);
    case ELOOP:
        return failure_of(file_fault_not_regular, error);
    case EMFILE:
    case ENFILE:
        return failure_of(file_fault_out_of_handles, error);
    default:
        return failure_of(file_fault_other, error);
    }
}

// Why an open to write, or a question whether one would do, failed.
FileFailure write_failure(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return failure_of(file_fault_read_only, error);
    case ETXTBSY:
        return failure_of(file_fault_running_program, error);
    default:
        return read_failure(error);
    }
}

// Why a lock or a lease could not be had: another program's, or the system's refusal.
FileFailure lock_failure(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES
               ? failure_of(file_fault_locked, error)
               : failure_of(file_fault_other, error);
}

// This process's standard output and error, whose identity a run doesn't change: taken once.
struct OwnOutput {
    bool known;
    dev_t device;
    ino_t inode;
};

OwnOutput own_output(int descriptor) {
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0)
        return {false, 0, 0};
    return {true, facts.st_dev, facts.st_ino};
}

bool is_own_output(const struct stat& file) {
    static const OwnOutput output = own_output(1);
    static const OwnOutput error = own_output(2);
    for (const OwnOutput& own : {output, error})
        if (own.known && own.device == file.st_dev && own.inode == file.st_ino)
            return true;
    return false;
}

int open_at(int folder, const std::string& name, int flags) {
    const int descriptor = call_uninterrupted(
        [&] { return ::openat(folder, name.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    return descriptor;
}

// Sole use against every other process: its flock and its record locks (POSIX fcntl and lockf
// locks conflict with an open-file-description lock), and, where this process may take one, a
// write lease, which makes any later open wait until the file is closed; `leased` tells whether
// it was had.
bool take_sole_use(int descriptor, bool& leased) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        return false;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_SETLK, &whole) != 0)
        return false;
    // Refused while another descriptor of the file is open anywhere, or to a non-owner: the
    // length checks of the write cover those cases.
    leased = ::fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0;
    return true;
}

// Set once an open through /proc/self/fd found no /proc: names are then opened as they are.
std::atomic<bool> proc_missing = false;

// Opens the file that `named` stands for anew, with `flags`: through /proc/self/fd, without a
// look-up of its name, which may lead to another file by now.
int reopen(int named, int flags) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", named);
    const int descriptor =
        call_uninterrupted([&] { return ::open(path, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (descriptor < 0 && errno == ENOENT)
        proc_missing = true;
    return descriptor;
}

// Opens the entry `name` of the folder with `flags`, but only once it is known to be a regular
// file: the name is first taken with O_PATH, which opens nothing, so that a FIFO or device that
// another user put in the file's place is seen by its type and never opened (which would release
// a writer blocked on a FIFO); `not_regular` tells that it was no regular file. Without /proc, the
// name is opened as it is.
int open_regular_at(int folder, const std::string& name, int flags, bool& not_regular) {
    not_regular = false;
    if (!proc_missing) {
        const int named = open_at(folder, name, O_PATH | (flags & O_NOFOLLOW));
        if (named < 0)
            return -1;
        struct stat facts {};
        int descriptor = -1;
        int error = errno;
        if (::fstat(named, &facts) != 0) {
            error = errno;
        } else if (!S_ISREG(facts.st_mode)) {
            not_regular = true;
            error = ENOENT;
        } else {
            descriptor = reopen(named, flags & ~O_NOFOLLOW);
            error = errno;
        }
        ::close(named);
        if (!proc_missing) {
            errno = error;
            return descriptor;
        }
    }
    return open_at(folder, name, flags);
}

// True when the file's entries must be opened with care: its folder may be written by another
// user, who may swap them, or it is a link the user named, which leads anywhere.
bool opened_with_care(Folder& folder, bool follow_link) {
    return follow_link || folder_entries_may_be_swapped(folder);
}

// File systems on which overwriting a byte takes new space, and a reservation of a range that is
// already allocated proves nothing.
bool copies_on_write(long type) {
    constexpr long bcachefs_magic = 0xca451a4e;
    constexpr long zfs_magic = 0x2fc12fc1;
    return type == BTRFS_SUPER_MAGIC || type == bcachefs_magic || type == zfs_magic;
}

// The type of the file system of a device, asked once per device and run.
long file_system_type(int descriptor, dev_t device) {
    thread_local dev_t known_device = 0;
    thread_local long known_type = -1;
    if (known_type < 0 || device != known_device) {
        struct statfs disk {};
        known_type = ::fstatfs(descriptor, &disk) == 0 ? static_cast<long>(disk.f_type) : 0;
        known_device = device;
    }
    return known_type;
}

// File systems that may take a write and report its failure only when they send it on, at a
// flush or a close: network file systems and FUSE (its write-back cache).
bool reports_write_errors_late(long type) {
    return type == NFS_SUPER_MAGIC || type == SMB_SUPER_MAGIC || type == CIFS_SUPER_MAGIC ||
           type == SMB2_SUPER_MAGIC || type == FUSE_SUPER_MAGIC;
}

// After a write that failed late, the page cache may still hold what was written: it is dropped,
// so that a later read shows what the storage holds.
void forget_cached(int descriptor) {
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
}

// What writing `bytes` takes of a file system whose free space it is compared with: data is not
// all, the file system's own records grow with it.
std::uint64_t with_records(std::uint64_t bytes) {
    return bytes + bytes / 8 + (1u << 20);
}

// The file system's free bytes. Root may use the blocks a file system keeps back for it, except
// on a copy-on-write one, whose free count includes room that only its own records can use.
std::uint64_t free_bytes_of(const struct statfs& disk) {
    const bool reserve_is_ours =
        ::geteuid() == 0 && !copies_on_write(static_cast<long>(disk.f_type));
    const std::uint64_t blocks = reserve_is_ours ? disk.f_bfree : disk.f_bavail;
    return blocks * static_cast<std::uint64_t>(disk.f_bsize);
}

// True when the file system has room for `needed` bytes more (`with_records` counted).
bool free_space_for(const struct statfs& disk, std::uint64_t needed) {
    return free_bytes_of(disk) >= needed;
}

// True when some of the file's bytes in [from, to) are in extents that it shares with other files
// (reflinked copies), where an overwrite takes new blocks, or when that can't be found out.
bool shares_extents(int descriptor, std::uint64_t from, std::uint64_t to) {
    constexpr std::uint32_t batch = 32;
    alignas(fiemap) unsigned char room[sizeof(fiemap) + batch * sizeof(fiemap_extent)];
    auto* const asked = reinterpret_cast<fiemap*>(room);
    while (from < to) {
        std::memset(room, 0, sizeof room);
        asked->fm_start = from;
        asked->fm_length = to - from;
        asked->fm_extent_count = batch;
        if (::ioctl(descriptor, FS_IOC_FIEMAP, asked) != 0)
            return true;
        const std::uint32_t found = asked->fm_mapped_extents;
        if (found == 0)
            return false; // only holes are left
        for (std::uint32_t i = 0; i < found; ++i)
            if ((asked->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0)
                return true;
        const fiemap_extent& last = asked->fm_extents[found - 1];
        if ((last.fe_flags & FIEMAP_EXTENT_LAST) != 0)
            return false;
        from = last.fe_logical + last.fe_length;
    }
    return false;
}

// File systems whose files may share extents with other files without copying on every write.
bool may_share_extents(long type) {
    return type == XFS_SUPER_MAGIC;
}

// The pool of a device: for btrfs the file system's UUID, which its subvolumes share under device
// numbers of their own; elsewhere the device. Asked once per device and run.
SpacePool pool_of(int descriptor, dev_t device, long type) {
    thread_local dev_t known_device = 0;
    thread_local SpacePool known_pool{};
    thread_local bool known = false;
    if (known && device == known_device)
        return known_pool;
    SpacePool pool{0, static_cast<std::uint64_t>(device)};
    btrfs_ioctl_fs_info_args facts{};
    if (type == BTRFS_SUPER_MAGIC && ::ioctl(descriptor, BTRFS_IOC_FS_INFO, &facts) == 0) {
        std::memcpy(&pool.high, facts.fsid, sizeof pool.high);
        std::memcpy(&pool.low, facts.fsid + sizeof pool.high, sizeof pool.low);
    }
    known_device = device;
    known_pool = pool;
    known = true;
    return pool;
}

// How the space for writing [from, to) of the file is had: `compared` with the free space (the
// whole range where an overwrite takes new blocks), or else reserved from `start` on (holes and
// growth: a file without holes may grow into the rest of its last block).
struct SpaceWay {
    bool compared = false;
    std::uint64_t start = 0;
};

bool space_way(File& file, std::uint64_t from, std::uint64_t to, SpaceWay& way) {
    way = {false, from};
    if (!file.taken) {
        struct statfs disk {};
        if (::fstatfs(file.descriptor, &disk) != 0)
            return failed(file);
        way.compared = copies_on_write(static_cast<long>(disk.f_type));
        return true;
    }
    const long type = file_system_type(file.descriptor, file.device);
    way.compared = copies_on_write(type) ||
                   (may_share_extents(type) && shares_extents(file.descriptor, from, to));
    if (!way.compared && file.allocated >= file.taken_length)
        way.start = std::max(from, std::max(file.taken_length, file.allocated));
    return true;
}

} // namespace

bool file_path_reachable(const std::string& path) {
    return path.size() <= open_path_limit;
}

bool file_open(Folder& folder, const std::string& name, const std::string& path, bool follow_link,
               OpenedFile& file, bool& out_of_handles) {
    out_of_handles = false;
    file.failure = {};
    if (name.empty() || path.size() > open_path_limit) {
        file.failure = failure_of(file_fault_other, ENAMETOOLONG);
        return false;
    }
    FileOwner opened(new File);
    const int parent = folder_descriptor(folder);
    // A followed link is examined before the open, so that it is opened only when it leads to a
    // regular file; a listed entry is known to be one by its type in the listing.
    struct stat examined {};
    if (follow_link && ::fstatat(parent, name.c_str(), &examined, 0) != 0) {
        // A link that leads round in a loop leads to no file, as a dangling one does.
        file.failure = errno == ELOOP ? failure_of(file_fault_other, ELOOP) : read_failure(errno);
        return false;
    }
    if (follow_link && !S_ISREG(examined.st_mode)) {
        file.failure = failure_of(file_fault_not_regular);
        return false;
    }
    const int flags = O_RDONLY | (follow_link ? 0 : O_NOFOLLOW);
    bool not_regular = false;
    const int descriptor = opened_with_care(folder, follow_link)
                               ? open_regular_at(parent, name, flags, not_regular)
                               : open_at(parent, name, flags);
    if (descriptor < 0) {
        file.failure = not_regular ? failure_of(file_fault_not_regular) : read_failure(errno);
        out_of_handles = file.failure.fault == file_fault_out_of_handles;
        return false;
    }
    opened->descriptor = descriptor; // closed by the owner unless handed on
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0) {
        file.failure = failure_of(file_fault_other, errno);
        return false;
    }
    // The file opened must be the one examined, not one swapped in after the examination.
    if (!S_ISREG(facts.st_mode) ||
        (follow_link && (facts.st_dev != examined.st_dev || facts.st_ino != examined.st_ino))) {
        file.failure = failure_of(file_fault_not_regular);
        return false;
    }
    // This process's own output is never rewritten: it is not read either.
    if (is_own_output(facts)) {
        file.failure = failure_of(file_fault_own_output);
        return false;
    }
    file.handle = std::move(opened);
    file.size = static_cast<std::uint64_t>(facts.st_size);
    file.identity = {static_cast<std::uint64_t>(facts.st_dev), 0,
                     static_cast<std::uint64_t>(facts.st_ino), true};
    file.link_count = static_cast<std::uint32_t>(facts.st_nlink);
    return true;
}

bool file_take_for_writing(Folder& folder, const std::string& name, bool follow_link,
                           bool other_names, OpenedFile& file, bool& out_of_handles) {
    out_of_handles = false;
    file.failure = {};
    // No write permission for anyone: read-only, even for a root who could open it for writing.
    File& held = *file.handle;
    held.error = 0;
    struct stat read_facts {};
    if (::fstat(held.descriptor, &read_facts) != 0) {
        file.failure = failure_of(file_fault_other, errno);
        return failed(held);
    }
    if (is_own_output(read_facts)) {
        file.failure = failure_of(file_fault_own_output);
        return false;
    }
    if ((read_facts.st_mode & 0222) == 0) {
        file.failure = failure_of(file_fault_read_only);
        return false;
    }
    // The reading descriptor goes before the locks and the lease are taken: a lease is refused
    // while it is open, and its locks would conflict with the writing one's. Where the name may
    // lead to another file by now, the file read is opened again through that descriptor.
    const int reading = held.descriptor;
    const bool careful = opened_with_care(folder, follow_link) && !proc_missing;
    const int reopened = careful ? reopen(reading, O_RDWR) : -1;
    const int reopen_error = errno;
    ::close(reading);
    held.descriptor = -1;
    const int descriptor =
        careful ? reopened
                : open_at(folder_descriptor(folder), name, O_RDWR | (follow_link ? 0 : O_NOFOLLOW));
    if (descriptor < 0) {
        const int error = careful ? reopen_error : errno;
        file.failure = write_failure(error);
        out_of_handles = file.failure.fault == file_fault_out_of_handles;
        return failed(held, error);
    }
    struct stat facts {};
    bool leased = false;
    const bool have_facts = ::fstat(descriptor, &facts) == 0;
    const int facts_error = errno;
    if (have_facts && !held.holds_read_ahead)
        held.holds_read_ahead =
            read_ahead_hold_for(static_cast<std::uint32_t>(facts.st_nlink), other_names);
    if (!have_facts) {
        file.failure = failure_of(file_fault_other, facts_error);
        failed(held, facts_error);
    } else if (!S_ISREG(facts.st_mode) ||
               static_cast<std::uint64_t>(facts.st_dev) != file.identity.volume ||
               static_cast<std::uint64_t>(facts.st_ino) != file.identity.low) {
        file.failure = failure_of(file_fault_not_regular);
    } else if (is_own_output(facts)) {
        // This process's own output is held by another program, as far as a rewrite goes.
        file.failure = failure_of(file_fault_own_output);
    } else if ((facts.st_mode & 0222) == 0) {
        // No write permission for anyone: read-only, even for a root who could write it.
        file.failure = failure_of(file_fault_read_only);
    } else if (!take_sole_use(descriptor, leased)) {
        const int error = errno;
        file.failure = lock_failure(error);
        failed(held, error);
    }
    if (file.failure.fault != file_fault_none) {
        ::close(descriptor);
        return false;
    }
    held.descriptor = descriptor;
    held.leased = leased;
    held.taken = true;
    held.taken_length = static_cast<std::uint64_t>(facts.st_size);
    held.allocated = static_cast<std::uint64_t>(facts.st_blocks) * 512;
    held.device = facts.st_dev;
    file.size = static_cast<std::uint64_t>(facts.st_size);
    return true;
}

bool file_could_take_for_writing(Folder& folder, const std::string& name, bool follow_link,
                                 OpenedFile& file) {
    const int descriptor = file.handle->descriptor;
    struct stat facts {};
    struct statvfs disk {};
    file.failure = {};
    // As the take asks: its own output first, then a mode without write bits, then the rights
    // (a running program's file is refused there too), then the file system.
    if (::fstat(descriptor, &facts) != 0)
        file.failure = failure_of(file_fault_other, errno);
    else if (is_own_output(facts))
        file.failure = failure_of(file_fault_own_output);
    else if ((facts.st_mode & 0222) == 0)
        file.failure = failure_of(file_fault_read_only);
    else if (::faccessat(folder_descriptor(folder), name.c_str(), W_OK,
                         AT_EACCESS | (follow_link ? 0 : AT_SYMLINK_NOFOLLOW)) != 0)
        file.failure = write_failure(errno);
    else if (::fstatvfs(descriptor, &disk) != 0)
        file.failure = failure_of(file_fault_other, errno);
    else if ((disk.f_flag & ST_RDONLY) != 0)
        file.failure = failure_of(file_fault_read_only, EROFS);
    if (file.failure.fault != file_fault_none)
        return false;
    // Another process's flock or record lock would refuse the run; a flock on the reading
    // descriptor, let go at once, and a question about record locks, show one without a write.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        file.failure = lock_failure(errno);
        return false;
    }
    ::flock(descriptor, LOCK_UN);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_GETLK, &whole) != 0) {
        file.failure = failure_of(file_fault_other, errno);
        return false;
    }
    if (whole.l_type != F_UNLCK) {
        file.failure = failure_of(file_fault_locked);
        return false;
    }
    return true;
}

bool file_read_at(File& file, std::uint64_t offset, char* buffer, std::size_t count,
                  std::size_t& got) {
    if (offset == 0 && !read_ahead_wanted()) {
        // The first read of a file asks only for what the page cache holds: files that must come
        // from the disk show that the listings should ask for their next files ahead of time.
        iovec room{buffer, count};
        const ssize_t done =
            call_uninterrupted([&] { return ::preadv2(file.descriptor, &room, 1, 0, RWF_NOWAIT); });
        if (done >= 0) {
            read_ahead_first_read(true);
            got = static_cast<std::size_t>(done);
            return true;
        }
        if (errno == EAGAIN) {
            read_ahead_first_read(false);
        } else if (errno != EOPNOTSUPP && errno != EINVAL) {
            got = 0;
            return failed(
                file); // a read that failed, not one the system can't make without waiting
        }
    }
    const ssize_t done = call_uninterrupted(
        [&] { return ::pread(file.descriptor, buffer, count, static_cast<off_t>(offset)); });
    got = done > 0 ? static_cast<std::size_t>(done) : 0;
    return done >= 0 || failed(file);
}

bool file_write_at(File& file, std::uint64_t offset, const char* data, std::size_t count,
                   std::size_t& written) {
    written = 0;
    while (written < count) {
        const ssize_t done = call_uninterrupted([&] {
            return ::pwrite(file.descriptor, data + written, count - written,
                            static_cast<off_t>(offset + written));
        });
        if (done <= 0)
            return failed(file, done < 0 ? errno : EIO);
        written += static_cast<std::size_t>(done);
    }
    return true;
}

bool file_length(File& file, std::uint64_t& length) {
    struct stat facts {};
    if (::fstat(file.descriptor, &facts) != 0)
        return failed(file);
    length = static_cast<std::uint64_t>(facts.st_size);
    return true;
}

bool file_set_length(File& file, std::uint64_t length) {
    const int result = call_uninterrupted(
        [&] { return ::ftruncate(file.descriptor, static_cast<off_t>(length)); });
    return result == 0 || failed(file);
}

bool file_space_need(File& file, std::uint64_t from, std::uint64_t to, SpaceNeed& need) {
    need = {};
    SpaceWay way;
    if (!space_way(file, from, to, way))
        return false;
    const long type = file_system_type(file.descriptor, file.device);
    need.pool = pool_of(file.descriptor, file.device, type);
    need.gives_back = file.taken && to < file.taken_length;
    if (to <= way.start)
        return true;
    need.bytes = way.compared ? with_records(to - way.start) : to - way.start;
    struct statfs disk {};
    if (::fstatfs(file.descriptor, &disk) != 0)
        return failed(file);
    need.free = free_bytes_of(disk);
    return true;
}

ReserveResult file_reserve(File& file, std::uint64_t from, std::uint64_t to, std::uint64_t others,
                           std::uint64_t& counted) {
    counted = 0;
    if (to <= from)
        return reserve_done;
    const int descriptor = file.descriptor;
    SpaceWay way;
    if (!space_way(file, from, to, way))
        return reserve_failed;
    if (to <= way.start)
        return reserve_done;
    struct statfs disk {};
    const auto compare = [&] {
        if (::fstatfs(descriptor, &disk) != 0) {
            failed(file);
            return reserve_failed;
        }
        if (!free_space_for(disk, with_records(to - way.start) + others)) {
            failed(file, ENOSPC);
            return reserve_short;
        }
        counted = with_records(to - way.start);
        return reserve_done;
    };
    if (way.compared)
        return compare();
    const int result = call_uninterrupted([&] {
        return ::fallocate(descriptor, 0, static_cast<off_t>(way.start),
                           static_cast<off_t>(to - way.start));
    });
    if (result == 0)
        return reserve_done;
    const int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS)
        return compare();
    failed(file, error);
    return error == ENOSPC || error == EDQUOT ? reserve_short : reserve_failed;
}

bool file_settle_space(File& file) {
    return call_uninterrupted([&] { return ::syncfs(file.descriptor); }) == 0 || failed(file);
}

bool file_sole_use_kept(File& file) {
    // A lease that another open breaks shows as no longer a write lease at once.
    return !file.leased || ::fcntl(file.descriptor, F_GETLEASE) == F_WRLCK;
}

bool file_flush(File& file) {
    const int descriptor = file.descriptor;
    if (!file.taken || !reports_write_errors_late(file_system_type(descriptor, file.device)))
        return true;
    const int result = call_uninterrupted([&] { return ::fdatasync(descriptor); });
    if (result == 0)
        return true;
    failed(file);
    forget_cached(descriptor);
    return false;
}

bool file_close_check(File& file) {
    const int descriptor = file.descriptor;
    // A close of a copy is a close of the file for the file system (it is told of every one),
    // while the locks and the lease, which belong to the file's open, stay. Where no descriptor is
    // left for a copy, the data is flushed instead, which reports the same.
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    const bool written_out = copy >= 0 ? ::close(copy) == 0 : ::fdatasync(descriptor) == 0;
    if (!written_out) {
        failed(file);
        forget_cached(descriptor);
    }
    return written_out;
}

int file_error(const File& file) {
    return file.error;
}

FileFailure file_failure(const File& file) {
    if (file.error == 0)
        return {};
    if (file.error == EMFILE || file.error == ENFILE)
        return failure_of(file_fault_out_of_handles, file.error);
    return failure_of(file_fault_other, file.error);
}

void file_close(File* file) {
    if (file == nullptr)
        return;
    if (file->descriptor >= 0)
        ::close(file->descriptor);
    if (file->holds_read_ahead)
        read_ahead_release();
    delete file;
}

bool file_read_whole(Folder& folder, const std::string& name, const std::string&, bool follow_link,
                     std::uint64_t limit, std::string& content) {
    content.clear();
    bool not_regular = false;
    const int descriptor = open_regular_at(folder_descriptor(folder), name,
                                           O_RDONLY | (follow_link ? 0 : O_NOFOLLOW), not_regular);
    if (descriptor < 0)
        return false;
    struct stat facts {};
    bool whole = ::fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode) &&
                 static_cast<std::uint64_t>(facts.st_size) <= limit;
    char buffer[16384];
    while (whole) {
        const ssize_t got =
            call_uninterrupted([&] { return ::read(descriptor, buffer, sizeof buffer); });
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        whole = content.size() <= limit;
    }
    ::close(descriptor);
    return whole;
}

bool file_identity_of(Folder& folder, const std::string& name, const std::string& path,
                      bool follow_link, FileIdentity& identity, std::uint32_t& link_count,
                      FileFailure& failure) {
    struct stat facts {};
    if (name.empty() || path.size() > open_path_limit) {
        failure = failure_of(file_fault_other, ENAMETOOLONG);
        return false;
    }
    if (::fstatat(folder_descriptor(folder), name.c_str(), &facts,
                  follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        failure = read_failure(errno);
        return false;
    }
    if (!S_ISREG(facts.st_mode)) {
        failure = failure_of(file_fault_not_regular);
        return false;
    }
    identity = {static_cast<std::uint64_t>(facts.st_dev), 0,
                static_cast<std::uint64_t>(facts.st_ino), true};
    link_count = static_cast<std::uint32_t>(facts.st_nlink);
    return true;
}

bool file_length_of(Folder& folder, const std::string& name, const std::string& path,
                    bool follow_link, std::uint64_t& length) {
    struct stat facts {};
    if (name.empty() || path.size() > open_path_limit ||
        ::fstatat(folder_descriptor(folder), name.c_str(), &facts,
                  follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(facts.st_mode))
        return false;
    length = static_cast<std::uint64_t>(facts.st_size);
    return true;
}
