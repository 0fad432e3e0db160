#include "platform/folders_posix.h"

#include "platform/posix_call.h"
#include "platform/read_ahead_posix.h"
#include "platform/wildcard.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// An entry read from the listing before its turn.
struct PendingEntry {
    std::string name;
    unsigned char type;
    AheadTicket ticket = 0; // its file asked for, while the request may still hold it open
};

struct Folder {
    int descriptor; // what the opens and look-ups relative to the folder use
    DIR* listing;   // owns the descriptor; null for a folder that may be entered, not read
    int read_error; // why it can't be read, where it can't
    std::string pattern;
    std::deque<PendingEntry> ahead; // matching entries read ahead, their files asked for
    bool literal = false;           // the pattern is one name, looked up rather than listed
    bool files_wanted = false;      // the listing's files are read soon: ask for them ahead
    bool at_end = false;            // the listing has yielded its last entry
    // folder_entries_may_be_swapped, once asked: 0 or 1; threads that open the folder's files ask.
    std::atomic<signed char> swappable = -1;
    Folder* next_kept = nullptr; // in the list of folders kept open to the end of the run
};

namespace {

// Folders closed that stay open to the end of the run (see folder_close); the last thread done
// with a folder closes it.
std::mutex kept_lock;
Folder* kept_open = nullptr;

// How many entries of a listing are read ahead of their turn once files come from the disk.
constexpr std::size_t read_ahead_entries = 64;

// Forgets the entries read ahead, once no request for their files is still under way.
void drop_ahead(Folder& folder) {
    for (const PendingEntry& entry : folder.ahead)
        read_ahead_settle(entry.ticket);
    folder.ahead.clear();
}

// The next entry of the listing that matches the pattern, straight from the listing. A listing at
// its end is not asked again: each readdir there would cost a system call.
bool read_match(Folder& folder, PendingEntry& entry) {
    if (folder.at_end)
        return false;
    while (const dirent* item = ::readdir(folder.listing)) {
        if (!wildcard_match(item->d_name, folder.pattern))
            continue;
        entry.name.assign(item->d_name);
        entry.type = item->d_type;
        return true;
    }
    folder.at_end = true;
    return false;
}

FolderFault fault_of(int error) {
    switch (error) {
    case ENOENT:
        return folder_fault_missing;
    case ENOTDIR:
        return folder_fault_not_folder;
    case EACCES:
    case EPERM:
        return folder_fault_denied;
    case EMFILE:
    case ENFILE:
        return folder_fault_out_of_handles;
    case ENAMETOOLONG:
        return folder_fault_name_too_long;
    default:
        return folder_fault_other;
    }
}

void fail(FolderFailure& failure, int error) {
    failure.fault = fault_of(error);
    failure.reason = std::strerror(error);
    if (!failure.reason.empty() && failure.reason[0] >= 'A' && failure.reason[0] <= 'Z')
        failure.reason[0] = static_cast<char>(failure.reason[0] - 'A' + 'a');
}

// Opens a folder to be listed, or, where it may be entered but not read, only to look names up
// in it. Null, with `failure` saying why, when it can't be opened or is no folder.
Folder* open_folder_at(int parent, const char* name, int flags, FolderFailure& failure) {
    int descriptor = call_uninterrupted(
        [&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags); });
    const int read_error = descriptor < 0 ? errno : 0;
    if (read_error == EACCES)
        descriptor = ::openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
    if (descriptor < 0) {
        fail(failure, errno);
        return nullptr;
    }
    DIR* listing = read_error == 0 ? ::fdopendir(descriptor) : nullptr;
    if (read_error == 0 && listing == nullptr) {
        fail(failure, errno);
        ::close(descriptor);
        return nullptr;
    }
    return new Folder{descriptor, listing, read_error, {}, {}, false, false, false, -1, nullptr};
}

// Notes from the folder's own facts whether a user other than this process's may write it: it
// is another user's (root, who may write anything anyway, aside), or its group or everyone may.
void note_writers(Folder& folder, const struct stat& facts) {
    const bool others_write = (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                              (facts.st_uid != ::geteuid() && facts.st_uid != 0);
    folder.swappable = others_write ? 1 : 0;
}

// The type a listing gives for a file mode; a FIFO stands for every kind that is never opened.
unsigned char listed_type(mode_t mode) {
    return S_ISREG(mode) ? DT_REG : S_ISDIR(mode) ? DT_DIR : S_ISLNK(mode) ? DT_LNK : DT_FIFO;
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
        type = listed_type(facts.st_mode);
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

Folder* folder_open(const std::string& folder_text, FolderFailure& failure) {
    return open_folder_at(AT_FDCWD, folder_text.empty() ? "." : folder_text.c_str(), 0, failure);
}

Folder* folder_open_child(Folder& parent, const std::string& name, const std::string&,
                          FolderFailure& failure) {
    return open_folder_at(parent.descriptor, name.c_str(), O_NOFOLLOW, failure);
}

bool folder_listable(Folder& folder, FolderFailure& failure) {
    if (folder.listing != nullptr)
        return true;
    fail(failure, folder.read_error);
    return false;
}

bool folder_has_entry(Folder& folder, const std::string& name, FolderFailure& failure) {
    struct stat facts {};
    if (::fstatat(folder.descriptor, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    fail(failure, errno);
    return false;
}

int folder_descriptor(Folder& folder) {
    return folder.descriptor;
}

bool folder_entries_may_be_swapped(Folder& folder) {
    if (folder.swappable < 0) {
        struct stat facts {};
        if (::fstat(folder.descriptor, &facts) != 0)
            return true;
        note_writers(folder, facts);
    }
    return folder.swappable == 1;
}

void folder_close(Folder* folder) {
    if (folder == nullptr)
        return;
    drop_ahead(*folder);
    // Kept open, with its listing, to the end of the run: a request may still name its number.
    if (read_ahead_names_folder(folder->descriptor)) {
        const std::lock_guard<std::mutex> held(kept_lock);
        folder->next_kept = kept_open;
        kept_open = folder;
        return;
    }
    if (folder->listing != nullptr)
        ::closedir(folder->listing);
    else
        ::close(folder->descriptor);
    delete folder;
}

bool folder_search_first(Folder& folder, const std::string& pattern, ListingUse use,
                         FolderEntry& entry) {
    drop_ahead(folder);
    folder.files_wanted = use == listing_for_files;
    folder.pattern = pattern;
    folder.literal = pattern.find_first_of("*?") == std::string::npos;
    if (!folder.literal) {
        if (folder.listing == nullptr)
            return false; // a folder that may not be read lists nothing
        ::rewinddir(folder.listing);
        folder.at_end = false;
        return folder_search_next(folder, entry);
    }
    // A name without wildcards is looked up, not listed: a folder that may be entered but not
    // read still yields it, as its own path would.
    struct stat facts {};
    if (pattern.empty() ||
        ::fstatat(folder.descriptor, pattern.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const PendingEntry named{pattern, listed_type(facts.st_mode)};
    entry.attributes = entry_attributes(folder.descriptor, named);
    entry.name = pattern;
    return true;
}

bool folder_search_next(Folder& folder, FolderEntry& entry) {
    if (folder.literal || folder.listing == nullptr)
        return false; // the one name was looked up by the first call
    const int descriptor = folder.descriptor;
    PendingEntry next;
    // A request opens its file by name, which in a folder that another user may write could be a
    // FIFO's by then: no file is asked for ahead there.
    if (read_ahead_wanted() && folder.files_wanted && !folder_entries_may_be_swapped(folder)) {
        // Entries keep the listing's order; only their files are asked for early.
        while (folder.ahead.size() < read_ahead_entries && read_match(folder, next)) {
            folder.ahead.push_back(std::move(next));
            PendingEntry& asked = folder.ahead.back();
            if (asked.type == DT_REG)
                asked.ticket = read_ahead_ask(descriptor, asked.name);
        }
        read_ahead_submit();
    }
    if (!folder.ahead.empty()) {
        next = std::move(folder.ahead.front());
        folder.ahead.pop_front();
        read_ahead_settle(next.ticket);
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

bool folder_identity(Folder& folder, FileIdentity& identity) {
    struct stat facts {};
    if (::fstat(folder.descriptor, &facts) != 0)
        return false;
    note_writers(folder, facts); // the same facts, asked for here anyway
    identity = {static_cast<std::uint64_t>(facts.st_dev), 0,
                static_cast<std::uint64_t>(facts.st_ino), true};
    return true;
}
