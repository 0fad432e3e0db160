#include "platform/mounts.h"

#include "platform/folders_posix.h"
#include "platform/posix_call.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Field `index` (from 0) of a line of /proc/self/mountinfo, whose fields are apart by one blank.
std::string_view field_of(std::string_view line, int index) {
    for (; index > 0; --index) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return {};
        line.remove_prefix(blank + 1);
    }
    return line.substr(0, line.find_first_of(" \n"));
}

// A path as the table writes it: a blank, tab, line feed or backslash as "\" and three octal
// digits.
std::string unescaped(std::string_view field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3) {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// True when `path` lies in the folder `top` (both absolute, without a trailing "/").
bool lies_in(const std::string& path, const std::string& top) {
    if (top == "/")
        return path.size() > 1;
    return path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/';
}

// Notes the identity of what the mount that a line of the table names shows, when that is a
// file in the folder `top`.
void note_mount(std::string_view line, const std::string& top, std::set<FileIdentity>& files) {
    // A file system mounted whole shows its root folder; only a mount of a part of one (a bind
    // mount) can show a file.
    if (field_of(line, 3) == "/")
        return;
    const std::string point = unescaped(field_of(line, 4));
    struct stat facts {};
    if (lies_in(point, top) &&
        ::fstatat(AT_FDCWD, point.c_str(), &facts, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0 &&
        !S_ISDIR(facts.st_mode))
        files.insert({static_cast<std::uint64_t>(facts.st_dev), 0,
                      static_cast<std::uint64_t>(facts.st_ino), true});
}

struct DescriptorCloser {
    int descriptor;
    ~DescriptorCloser() { ::close(descriptor); }
};

} // namespace

std::set<FileIdentity> files_mounted_under(Folder& top) {
    std::set<FileIdentity> files;
    // The folder's path as the mount table writes paths: from this process's root.
    char place[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder_descriptor(top));
    const ssize_t length = ::readlink(link.c_str(), place, sizeof place);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof place || place[0] != '/')
        return files;
    const std::string top_path(place, static_cast<std::size_t>(length));
    const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        return files;
    const DescriptorCloser closer{table};
    std::string line;
    char chunk[4096];
    for (;;) {
        const ssize_t got = call_uninterrupted([&] { return ::read(table, chunk, sizeof chunk); });
        if (got <= 0)
            break;
        for (const char c : std::string_view(chunk, static_cast<std::size_t>(got))) {
            if (c != '\n') {
                line += c;
                continue;
            }
            note_mount(line, top_path, files);
            line.clear();
        }
    }
    return files;
}
