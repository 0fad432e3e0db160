#include "platform/files.h"

#include "platform/folders_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t open_path_limit = 4095; // bytes; PATH_MAX less its terminating zero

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

} // namespace

bool file_open(Folder& folder, const std::string& name, const std::string& path, bool follow_link,
               OpenedFile& file) {
    if (name.empty() || path.size() > open_path_limit)
        return false;
    const int parent = folder_descriptor(folder);
    // A followed link is examined before the open, so that it is opened only when it leads to a
    // regular file; a listed entry is known to be one by its type in the listing.
    struct stat examined {};
    if (follow_link &&
        (::fstatat(parent, name.c_str(), &examined, 0) != 0 || !S_ISREG(examined.st_mode)))
        return false;
    int descriptor;
    do {
        descriptor =
            ::openat(parent, name.c_str(),
                     O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return false;
    struct stat facts {};
    const bool usable =
        ::fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode) &&
        // the file opened is the one examined, not one swapped in after the examination
        (!follow_link || (facts.st_dev == examined.st_dev && facts.st_ino == examined.st_ino)) &&
        // no write permission for anyone: read-only, even for a root who could write it
        (facts.st_mode & 0222) != 0 &&
        // this process's own output is held by another program, as far as a rewrite goes
        !is_own_output(facts) && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (!usable) {
        ::close(descriptor);
        return false;
    }
    file.handle = descriptor;
    file.is_disk = true;
    file.size = static_cast<std::uint64_t>(facts.st_size);
    file.volume = static_cast<std::uint64_t>(facts.st_dev);
    file.index = static_cast<std::uint64_t>(facts.st_ino);
    file.link_count = static_cast<std::uint32_t>(facts.st_nlink);
    return true;
}

bool file_read(FileHandle handle, char* buffer, std::size_t count, std::size_t& got) {
    ssize_t done;
    do {
        done = ::read(static_cast<int>(handle), buffer, count);
    } while (done < 0 && errno == EINTR);
    got = done > 0 ? static_cast<std::size_t>(done) : 0;
    return done >= 0;
}

bool file_write_at(FileHandle handle, std::uint64_t offset, const char* data, std::size_t count,
                   std::size_t& written) {
    written = 0;
    while (written < count) {
        const ssize_t done = ::pwrite(static_cast<int>(handle), data + written, count - written,
                                      static_cast<off_t>(offset + written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        written += static_cast<std::size_t>(done);
    }
    return true;
}

bool file_set_length(FileHandle handle, std::uint64_t length) {
    int result;
    do {
        result = ::ftruncate(static_cast<int>(handle), static_cast<off_t>(length));
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

FileReserve file_reserve(FileHandle handle, std::uint64_t length) {
    const int result = ::posix_fallocate(static_cast<int>(handle), 0, static_cast<off_t>(length));
    if (result == 0)
        return reserve_done;
    if (result == EOPNOTSUPP || result == EINVAL || result == ENOSYS)
        return reserve_unsupported;
    return reserve_failed;
}

void file_close(FileHandle handle) {
    ::close(static_cast<int>(handle));
}
