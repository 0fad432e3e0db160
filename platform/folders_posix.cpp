#include "platform/folders_posix.h"

#include "platform/wildcard_posix.h"

#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// An entry read from the listing before its turn.
struct PendingEntry {
    std::string name;
    unsigned char type;
};

struct Folder {
    DIR* listing; // owns the folder's descriptor, which the opens relative to it use
    std::string pattern;
    std::deque<PendingEntry> ahead; // matching entries read ahead, their files asked for
};

namespace {

bool reading_ahead = false;

// How many entries of a listing are read ahead of their turn once files come from the disk.
constexpr std::size_t read_ahead_entries = 64;

// Asks the system to read a regular file into the page cache, without waiting for it. Only a
// regular file by its listed type is opened, never through a link, and closed at once.
void ask_for(int folder, const std::string& name) {
    const int descriptor =
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_WILLNEED);
    ::close(descriptor);
}

// The next entry of the listing that matches the pattern, straight from the listing.
bool read_match(Folder& folder, PendingEntry& entry) {
    while (const dirent* item = ::readdir(folder.listing)) {
        if (!wildcard_match(item->d_name, folder.pattern))
            continue;
        entry.name.assign(item->d_name);
        entry.type = item->d_type;
        return true;
    }
    return false;
}

Folder* folder_from(int descriptor) {
    if (descriptor < 0)
        return nullptr;
    DIR* listing = ::fdopendir(descriptor);
    if (listing == nullptr) {
        ::close(descriptor);
        return nullptr;
    }
    return new Folder{listing, {}, {}};
}

int open_folder_at(int parent, const char* name, int flags) {
    int descriptor;
    do {
        descriptor = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The attribute word of a listed name. A link is examined through (a link to a folder counts as a
// folder) and marked; an entry of unknown type is examined without following it.
std::uint32_t entry_attributes(int folder, const PendingEntry& item) {
    std::uint32_t attributes = item.name[0] == '.' ? attribute_hidden : 0;
    unsigned char type = item.type;
    if (type == DT_UNKNOWN) {
        struct stat facts {};
        if (::fstatat(folder, item.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
            return attributes | attribute_no_open;
        type = S_ISREG(facts.st_mode)   ? DT_REG
               : S_ISDIR(facts.st_mode) ? DT_DIR
               : S_ISLNK(facts.st_mode) ? DT_LNK
                                        : DT_FIFO;
    }
    if (type == DT_LNK) {
        struct stat facts {}; // a dangling link is no folder
        const bool folder_target =
            ::fstatat(folder, item.name.c_str(), &facts, 0) == 0 && S_ISDIR(facts.st_mode);
        return attributes | attribute_link | (folder_target ? attribute_folder : 0);
    }
    if (type == DT_DIR)
        return attributes | attribute_folder;
    return attributes | (type == DT_REG ? 0 : attribute_no_open);
}

} // namespace

const std::size_t query_text_limit = 4095; // PATH_MAX less its terminating zero

Folder* folder_open(const std::string& folder_text) {
    return folder_from(
        open_folder_at(AT_FDCWD, folder_text.empty() ? "." : folder_text.c_str(), 0));
}

Folder* folder_open_child(Folder& parent, const std::string& name, const std::string&,
                          bool& out_of_handles) {
    const int descriptor = open_folder_at(::dirfd(parent.listing), name.c_str(), O_NOFOLLOW);
    out_of_handles = descriptor < 0 && (errno == EMFILE || errno == ENFILE);
    return folder_from(descriptor);
}

int folder_descriptor(Folder& folder) {
    return ::dirfd(folder.listing);
}

void folder_close(Folder* folder) {
    if (folder == nullptr)
        return;
    ::closedir(folder->listing);
    delete folder;
}

void folder_listings_read_ahead() {
    reading_ahead = true;
}

bool folder_search_first(Folder& folder, const std::string& pattern, FolderEntry& entry) {
    ::rewinddir(folder.listing);
    folder.ahead.clear();
    folder.pattern = pattern;
    return folder_search_next(folder, entry);
}

bool folder_search_next(Folder& folder, FolderEntry& entry) {
    const int descriptor = ::dirfd(folder.listing);
    PendingEntry next;
    if (reading_ahead) {
        // Entries keep the listing's order; only their files are asked for early.
        while (folder.ahead.size() < read_ahead_entries && read_match(folder, next)) {
            if (next.type == DT_REG)
                ask_for(descriptor, next.name);
            folder.ahead.push_back(std::move(next));
        }
    }
    if (!folder.ahead.empty()) {
        next = std::move(folder.ahead.front());
        folder.ahead.pop_front();
    } else if (!read_match(folder, next)) {
        return false;
    }
    entry.attributes = entry_attributes(descriptor, next);
    entry.name = std::move(next.name);
    return true;
}

std::uint32_t root_attributes(const std::string& root) {
    struct stat facts {};
    if (::stat(root.c_str(), &facts) != 0)
        return 0;
    return S_ISDIR(facts.st_mode) ? attribute_folder : 0;
}

bool folder_identity(Folder& folder, std::uint64_t& volume, std::uint64_t& index) {
    struct stat facts {};
    if (::fstat(::dirfd(folder.listing), &facts) != 0)
        return false;
    volume = static_cast<std::uint64_t>(facts.st_dev);
    index = static_cast<std::uint64_t>(facts.st_ino);
    return true;
}
