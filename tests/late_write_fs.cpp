// A FUSE file system for the tests: it passes every call through to a backing folder, with the
// kernel's write-back cache on, so that a write is taken into the page cache and sent on only at
// a flush, an fsync or a close. Writes sent on for a file whose name begins with "lost" fail with
// EIO there, as a network file system's writes fail when its server is gone.
//   late_write_fs BACKING MOUNTPOINT    (stays in the foreground until unmounted)
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string backing;

std::string real_path(const char* path) {
    return backing + path;
}

int result_of(int value) {
    return value < 0 ? -errno : value;
}

void* start(fuse_conn_info* connection, fuse_config* config) {
    connection->want |= FUSE_CAP_WRITEBACK_CACHE;
    config->use_ino = 1;
    return nullptr;
}

int get_attributes(const char* path, struct stat* facts, fuse_file_info* file) {
    if (file != nullptr)
        return result_of(::fstat(static_cast<int>(file->fh), facts));
    return result_of(::lstat(real_path(path).c_str(), facts));
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags) {
    DIR* folder = ::opendir(real_path(path).c_str());
    if (folder == nullptr)
        return -errno;
    while (const dirent* entry = ::readdir(folder))
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    ::closedir(folder);
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    // The cache may read through a descriptor opened only for writing.
    int flags = file->flags & ~O_ACCMODE;
    flags |= (file->flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : O_RDWR;
    const int descriptor = ::open(real_path(path).c_str(), flags);
    if (descriptor < 0)
        return -errno;
    file->fh = static_cast<std::uint64_t>(descriptor);
    return 0;
}

int read_file(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    return static_cast<int>(
        result_of(static_cast<int>(::pread(static_cast<int>(file->fh), buffer, size, offset))));
}

int write_file(const char* path, const char* data, size_t size, off_t offset,
               fuse_file_info* file) {
    const char* name = std::strrchr(path, '/');
    if (name != nullptr && std::strncmp(name + 1, "lost", 4) == 0)
        return -EIO;
    return static_cast<int>(
        result_of(static_cast<int>(::pwrite(static_cast<int>(file->fh), data, size, offset))));
}

int set_length(const char* path, off_t length, fuse_file_info* file) {
    if (file != nullptr)
        return result_of(::ftruncate(static_cast<int>(file->fh), length));
    return result_of(::truncate(real_path(path).c_str(), length));
}

int set_times(const char* path, const timespec times[2], fuse_file_info* file) {
    if (file != nullptr)
        return result_of(::futimens(static_cast<int>(file->fh), times));
    return result_of(::utimensat(AT_FDCWD, real_path(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int sync_file(const char*, int, fuse_file_info* file) {
    return result_of(::fdatasync(static_cast<int>(file->fh)));
}

int release_file(const char*, fuse_file_info* file) {
    ::close(static_cast<int>(file->fh));
    return 0;
}

int disk_facts(const char*, struct statvfs* disk) {
    return result_of(::statvfs(backing.c_str(), disk));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    backing = argv[1];
    fuse_operations operations{};
    operations.init = start;
    operations.getattr = get_attributes;
    operations.readdir = read_folder;
    operations.open = open_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.truncate = set_length;
    operations.utimens = set_times;
    operations.fsync = sync_file;
    operations.release = release_file;
    operations.statfs = disk_facts;
    char name[] = "late_write_fs";
    char foreground[] = "-f";
    char* arguments[] = {name, foreground, argv[2], nullptr};
    return fuse_main(3, arguments, &operations, nullptr);
}
