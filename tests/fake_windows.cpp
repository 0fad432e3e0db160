/*
 * Keeps a tree of folders, files and junctions in memory and answers the Win32 calls from it. A
 * test calls fake_windows_reset, then builds the tree with the fake_add functions. A path given to
 * a call goes through split_root and locate to a Node, and an open or a search turns that into an
 * Open, filed under a handle number that later calls look up with open_of. The tree, the handles,
 * the recorded paths and the hook share one FakeSystem without a lock; the last error is kept per
 * thread.
 */
#include "tests/fake_windows.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

// One file, folder or junction. It doesn't know its own name: the parent holds that, so several
// names can share one Node as hard links. `children` and `names` have the same keys and must
// change together, since lookups use the first and listings need both.
struct Node {
    FakeEntry facts;
    bool folder = false;
    std::string junction; // the full path it leads to, for a junction
    std::map<std::u16string, std::shared_ptr<Node>> children; // by upper-cased name
    std::map<std::u16string, std::u16string> names;           // upper-cased name: as written
};

struct Listed {
    std::u16string name;
    std::shared_ptr<Node> node; // null for "." and ".."
};

// What a handle stands for, be it an open file, folder or search. Holding the Node by shared
// pointer keeps it alive while the handle is open, even if its name is gone from the tree.
struct Open {
    std::shared_ptr<Node> node;
    DWORD access = 0;
    DWORD share = 0;
    std::int64_t position = 0;
    std::vector<Listed> listing; // a search handle's entries still to come
};

struct FakeSystem {
    std::map<std::u16string, std::shared_ptr<Node>> roots; // "C:", "\\SERVER\SHARE", "\\.\PIPE"
    std::map<std::uintptr_t, Open> opens;
    // Counted up and not used again before a reset, so a closed handle is reported as invalid
    // instead of reaching a later open.
    std::uintptr_t next_handle = 0x100;
    std::uint64_t next_index = 1;
    std::vector<std::string> asked;
    std::function<void(const std::string&)> hook;
};

FakeSystem& fake() {
    static FakeSystem system;
    return system;
}

// Calls that succeed leave this as it was, so it tells something only right after a failure.
thread_local DWORD last_error = 0;

// Folds ASCII letters only; other units must match exactly.
char16_t upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

std::u16string upper(std::u16string_view text) {
    std::u16string shown(text);
    std::transform(shown.begin(), shown.end(), shown.begin(),
                   [](char16_t unit) { return upper(unit); });
    return shown;
}

std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end()); // the tests name paths in ASCII
}

// A unit outside ASCII becomes one '?', so a recorded path can't always be turned back into the
// one asked for.
std::string narrow(std::u16string_view text) {
    std::string shown;
    for (const char16_t unit : text)
        shown += unit < 0x80 ? static_cast<char>(unit) : '?';
    return shown;
}

bool separator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

// Drops empty parts and ".", so "\t\\.\sub/" gives "t" and "sub". A ".." is kept as an ordinary
// name and is not resolved.
std::vector<std::u16string> components(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (const char16_t unit : path) {
        if (!separator(unit)) {
            part += unit;
            continue;
        }
        if (!part.empty() && part != u".")
            parts.push_back(part);
        part.clear();
    }
    // The last name has no separator after it to push it in the loop.
    if (!part.empty() && part != u".")
        parts.push_back(part);
    return parts;
}

// The root a full path begins with, and the names after it; false for a path that names none.
bool split_root(std::u16string_view path, std::u16string& root,
                std::vector<std::u16string>& parts) {
    const bool two = path.size() >= 2 && separator(path[0]) && separator(path[1]);
    // "\\?\" and "\\.\" are treated alike: "\\?\C:\t" gives the root "C:" and the name "t", just
    // as "C:\t" does.
    if (two && path.size() >= 4 && (path[2] == u'?' || path[2] == u'.') && separator(path[3])) {
        std::vector<std::u16string> rest = components(path.substr(4));
        if (rest.empty())
            return false;
        if (rest[0].size() == 2 && rest[0][1] == u':') {
            root = upper(rest[0]);
        } else if (upper(rest[0]) == u"PIPE") {
            root = u"\\\\.\\PIPE";
        } else if (upper(rest[0]) == u"UNC" && rest.size() >= 3) {
            // Built in the same form as for a plain share path, so "\\?\UNC\server\share\a" and
            // "\\server\share\a" reach the same root.
            root = u"\\\\" + upper(rest[1]) + u"\\" + upper(rest[2]);
            // Leaves the share in first place, which the assignment below skips: {UNC, server,
            // share, a} becomes {share, a}, and the names are {a}.
            rest.erase(rest.begin(), rest.begin() + 2);
        } else {
            return false;
        }
        parts.assign(rest.begin() + 1, rest.end());
        return true;
    }
    if (two) {
        std::vector<std::u16string> rest = components(path.substr(2));
        // A server without a share is no root.
        if (rest.size() < 2)
            return false;
        root = u"\\\\" + upper(rest[0]) + u"\\" + upper(rest[1]);
        parts.assign(rest.begin() + 2, rest.end());
        return true;
    }
    if (path.size() >= 2 && path[1] == u':') {
        root = upper(path.substr(0, 2));
        parts = components(path.substr(2));
        return true;
    }
    root = u"C:"; // the current folder is C:'s root
    parts = components(path);
    return true;
}

// Declared ahead because locate and through_junction call each other.
std::shared_ptr<Node> locate(std::u16string_view path, bool follow_last);

// Gives the node itself unless it is a junction. The target is looked up anew each time, so a
// junction may be added before the folder it leads to; until then the result is null.
std::shared_ptr<Node> through_junction(std::shared_ptr<Node> node) {
    for (int hops = 0; node && !node->junction.empty() && hops < 8; ++hops)
        node = locate(wide(node->junction), true);
    return node;
}

// Walks down one name at a time and gives null as soon as one is missing. Junctions on the way are
// always followed; `follow_last` decides whether one in last place gives its target or itself. A
// path of a root alone gives the root's node.
std::shared_ptr<Node> locate(std::u16string_view path, bool follow_last) {
    std::u16string root;
    std::vector<std::u16string> parts;
    // The count comes first because operator[] on the map would add an empty root for an unknown
    // drive or share.
    if (!split_root(path, root, parts) || fake().roots.count(root) == 0)
        return nullptr;
    std::shared_ptr<Node> node = fake().roots[root];
    for (std::size_t i = 0; i < parts.size() && node; ++i) {
        const auto child = node->children.find(upper(parts[i]));
        node = child == node->children.end() ? nullptr : child->second;
        if (node && (i + 1 < parts.size() || follow_last))
            node = through_junction(node);
    }
    return node;
}

// The folder that holds the last name of `path`, made with every missing folder above it.
std::shared_ptr<Node> make_parent(const std::string& path, std::u16string& last) {
    std::u16string root;
    std::vector<std::u16string> parts;
    // A bare root such as "C:\" has no last name to add, so it is refused as well.
    if (!split_root(wide(path), root, parts) || parts.empty())
        throw std::invalid_argument("no full path: " + path);
    // A reference into the map, so filling `top` also files the new root. Drives and shares thus
    // come into being with the first entry added below them.
    std::shared_ptr<Node>& top = fake().roots[root];
    if (!top) {
        top = std::make_shared<Node>();
        top->folder = true;
        top->facts.index = top->facts.id_low = fake().next_index++;
    }
    std::shared_ptr<Node> node = top;
    // Stops one short of the end: for "C:\t\sub\a" it finds or makes "t" and "sub" and hands back
    // "a" in `last`.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::shared_ptr<Node>& child = node->children[upper(parts[i])];
        if (!child) {
            child = std::make_shared<Node>();
            child->folder = true;
            child->facts.index = child->facts.id_low = fake().next_index++;
            node->names[upper(parts[i])] = parts[i];
        }
        node = child;
    }
    last = parts.back();
    return node;
}

// Takes the place of an entry that already has this name in the folder, whatever its case.
void insert(const std::string& path, std::shared_ptr<Node> node) {
    std::u16string last;
    const std::shared_ptr<Node> parent = make_parent(path, last);
    // A given identity is kept, so a test can give two entries the same one or set the halves of
    // the ID apart from the index.
    if (!node->facts.given_id)
        node->facts.index = node->facts.id_low = fake().next_index++;
    parent->children[upper(last)] = std::move(node);
    parent->names[upper(last)] = last;
}

// FILE_ATTRIBUTE_NORMAL stands in only when no other bit is set: a plain file gives 0x80, a
// read-only one 0x1, a folder 0x10 and a junction 0x410.
DWORD attributes_of(const Node& node) {
    DWORD attributes = node.facts.attributes;
    if (node.folder)
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!node.junction.empty())
        attributes |= FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// The folder rights FILE_LIST_DIRECTORY and FILE_TRAVERSE have the same values as FILE_READ_DATA
// and FILE_EXECUTE, so opens of folders are covered by this mask too.
constexpr DWORD reads = GENERIC_READ | FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD writes = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;

// Whether two opens of one entry may stand together: access for attributes only takes no part.
bool shareable(DWORD held_access, DWORD held_share, DWORD access, DWORD share) {
    const auto takes_part = [](DWORD wanted) { return (wanted & (reads | writes | DELETE)) != 0; };
    if (!takes_part(held_access) || !takes_part(access))
        return true;
    const auto allowed = [](DWORD wanted, DWORD shared) {
        return ((wanted & reads) == 0 || (shared & FILE_SHARE_READ) != 0) &&
               ((wanted & writes) == 0 || (shared & FILE_SHARE_WRITE) != 0) &&
               ((wanted & DELETE) == 0 || (shared & FILE_SHARE_DELETE) != 0);
    };
    // Must hold both ways: each side's access has to be allowed by the other's share. If a reader
    // that shares only reading holds the file, a writer is refused however much it shares; a
    // second reader that shares nothing is refused too, because the first one is already reading.
    return allowed(access, held_share) && allowed(held_access, share);
}

// Compares nodes, not paths, so an open through one hard link or through a junction counts against
// every other name of the file.
bool shareable_with_opens(const std::shared_ptr<Node>& node, DWORD access, DWORD share) {
    for (const auto& [handle, open] : fake().opens)
        if (open.node == node && !shareable(open.access, open.share, access, share))
            return false;
    return true;
}

// Sets the last error itself, so callers only have to return their failure value. The pointer
// stays good until that handle is closed or the system is reset; opening others doesn't move it.
Open* open_of(HANDLE handle) {
    const auto found = fake().opens.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == fake().opens.end()) {
        last_error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return &found->second;
}

HANDLE new_handle(Open open) {
    const std::uintptr_t handle = fake().next_handle++;
    fake().opens[handle] = std::move(open);
    return reinterpret_cast<HANDLE>(handle);
}

// "*" any run, "?" one unit, case-insensitive; "*.*" everything. (Not the system's own rules:
// the services filter what the listing gives.)
bool fake_match(std::u16string_view name, std::u16string_view pattern) {
    // Also applies to what is left of a longer pattern, so "a*.*" matches "abc", which has no dot.
    if (pattern == u"*.*")
        pattern = u"*";
    if (pattern.empty())
        return name.empty();
    // The star either ends here or takes one unit and stays. For "ab.txt" and "*.txt" it takes "a"
    // and "b", then ends, and the rest matches unit by unit.
    if (pattern[0] == u'*')
        return fake_match(name, pattern.substr(1)) ||
               (!name.empty() && fake_match(name.substr(1), pattern));
    return !name.empty() && (pattern[0] == u'?' || upper(pattern[0]) == upper(name[0])) &&
           fake_match(name.substr(1), pattern.substr(1));
}

// The size fields stay zero.
void fill(const Listed& entry, WIN32_FIND_DATAW& record) {
    record = {};
    // "." and ".." have no node and are shown as plain folders.
    record.dwFileAttributes = entry.node ? attributes_of(*entry.node) : FILE_ATTRIBUTE_DIRECTORY;
    record.dwReserved0 =
        entry.node && !entry.node->junction.empty() ? IO_REPARSE_TAG_MOUNT_POINT : 0;
    // Room is left for the ending zero, which is already there from clearing the record: at most
    // 259 units are copied.
    const std::size_t length = std::min<std::size_t>(entry.name.size(), MAX_PATH - 1);
    std::copy_n(entry.name.begin(), length, record.cFileName);
}

} // namespace

void fake_windows_reset() {
    FakeSystem& system = fake();
    // Drops the tree, handles, recorded paths and hook together. The last error lies outside
    // FakeSystem and is kept. Handle numbers start again, so none from before may be used
    // afterwards.
    system = FakeSystem{};
    system.roots[u"C:"] = std::make_shared<Node>();
    system.roots[u"C:"]->folder = true;
    system.roots[u"C:"]->facts.index = system.roots[u"C:"]->facts.id_low = system.next_index++;
}

void fake_add_folder(const std::string& path, const FakeEntry& entry) {
    // Looked up without following a last junction, so that a junction at this path is replaced and
    // the folder it leads to keeps its facts.
    if (const std::shared_ptr<Node> made = locate(wide(path), false); made && made->folder) {
        made->facts = entry; // made for an entry below it: it keeps its entries
        if (!entry.given_id)
            made->facts.index = made->facts.id_low = fake().next_index++;
        return;
    }
    auto node = std::make_shared<Node>();
    node->facts = entry;
    node->folder = true;
    insert(path, node);
}

void fake_add_file(const std::string& path, const FakeEntry& entry) {
    auto node = std::make_shared<Node>();
    node->facts = entry;
    insert(path, node);
}

// `existing` must already be in the tree, as its node is used unchecked.
void fake_add_link(const std::string& path, const std::string& existing) {
    const std::shared_ptr<Node> node = locate(wide(existing), false);
    ++node->facts.links;
    std::u16string last;
    const std::shared_ptr<Node> parent = make_parent(path, last);
    // Filed by hand and not through insert, which would give the node a new index; both names must
    // show one identity.
    parent->children[upper(last)] = node;
    parent->names[upper(last)] = last;
}

// `folder` stays false and the target isn't checked. attributes_of adds the folder and reparse
// bits because `junction` is set, so `target` must not be empty.
void fake_add_junction(const std::string& path, const std::string& target) {
    auto node = std::make_shared<Node>();
    node->junction = target;
    insert(path, node);
}

// Follows a last junction. "(missing)" lets a test tell an absent file from an empty one.
std::string fake_content(const std::string& path) {
    const std::shared_ptr<Node> node = locate(wide(path), true);
    return node ? node->facts.content : "(missing)";
}

bool fake_rename(const std::string& from, const std::string& to) {
    std::u16string root;
    std::vector<std::u16string> parts;
    // A junction in last place is not followed, so the junction itself is renamed.
    const std::shared_ptr<Node> node = locate(wide(from), false);
    // The renamer asks for DELETE and shares everything, so what decides is whether each open
    // handle that takes part in sharing has FILE_SHARE_DELETE.
    if (!node || !split_root(wide(from), root, parts) || parts.empty() ||
        !shareable_with_opens(node, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return false;
    const std::u16string last = parts.back();
    parts.pop_back();
    // The old parent is found again by path with junctions followed, so the name is erased from
    // the folder that really holds it.
    std::u16string parent_path = root;
    for (const std::u16string& part : parts)
        parent_path += u"\\" + part;
    const std::shared_ptr<Node> parent = locate(parent_path, true);
    // Erased before the insert: a rename that changes only the case of letters has the same key,
    // and erasing afterwards would remove the new entry.
    parent->children.erase(upper(last));
    parent->names.erase(upper(last));
    insert(to, node);
    return true;
}

void fake_on_open(std::function<void(const std::string&)> hook) {
    fake().hook = std::move(hook);
}

const std::vector<std::string>& fake_paths_asked() {
    return fake().asked;
}

BOOL SetThreadErrorMode(DWORD, DWORD* previous) {
    if (previous != nullptr)
        *previous = 0;
    return TRUE;
}

void SetLastError(DWORD error) {
    last_error = error;
}

DWORD GetLastError() {
    return last_error;
}

// Opens what exists and never creates or empties a file; the disposition is not looked at. A
// missing entry is reported first, then denied access, then a sharing conflict.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD,
                   DWORD flags, HANDLE) {
    const std::u16string path(name);
    // Recorded before the lookup, so failed opens are on the list too.
    fake().asked.push_back(narrow(path));
    const std::shared_ptr<Node> node = locate(path, (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0);
    if (!node) {
        last_error = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // A junction opened as itself counts as a folder, so it needs FILE_FLAG_BACKUP_SEMANTICS as
    // well.
    const bool folder = node->folder || !node->junction.empty();
    // The read-only attribute doesn't keep a folder from being opened for writing.
    const bool read_only = (node->facts.attributes & FILE_ATTRIBUTE_READONLY) != 0 && !folder;
    if ((folder && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) ||
        (read_only && (access & writes) != 0)) {
        last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    if (!shareable_with_opens(node, access, share)) {
        last_error = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    // Filed before the hook runs, so a fake_rename made from the hook already meets this handle's
    // sharing.
    const HANDLE handle = new_handle({node, access, share, 0, {}});
    if (fake().hook)
        fake().hook(narrow(path));
    return handle;
}

BOOL CloseHandle(HANDLE handle) {
    if (open_of(handle) == nullptr)
        return FALSE;
    fake().opens.erase(reinterpret_cast<std::uintptr_t>(handle));
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    // Search handles are in the same table as file handles, so one close serves both.
    return CloseHandle(search);
}

DWORD GetFileType(HANDLE handle) {
    const Open* open = open_of(handle);
    return open == nullptr ? 0 : open->node->facts.pipe ? FILE_TYPE_PIPE : FILE_TYPE_DISK;
}

DWORD GetFileSize(HANDLE handle, DWORD* high) {
    const Open* open = open_of(handle);
    const std::uint64_t size = open == nullptr ? 0 : open->node->facts.content.size();
    *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
    const Open* open = open_of(handle);
    if (open == nullptr)
        return FALSE;
    size->QuadPart = static_cast<LONGLONG>(open->node->facts.content.size());
    return TRUE;
}

// The size fields stay zero; the 64-bit index is split into two halves.
BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* facts) {
    const Open* open = open_of(handle);
    if (open == nullptr)
        return FALSE;
    const Node& node = *open->node;
    *facts = {};
    facts->dwFileAttributes = attributes_of(node);
    facts->dwVolumeSerialNumber = node.facts.serial;
    facts->nNumberOfLinks = node.facts.links;
    facts->nFileIndexHigh = static_cast<DWORD>(node.facts.index >> 32);
    facts->nFileIndexLow = static_cast<DWORD>(node.facts.index);
    return TRUE;
}

// The buffer's size must be exactly that of the structure asked for. Other kinds and sizes fail
// with ERROR_INVALID_PARAMETER, and so does FileIdInfo when has_id_info is false, which lets a
// test play a volume without 128-bit IDs.
BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, void* facts,
                                  DWORD size) {
    const Open* open = open_of(handle);
    if (open == nullptr)
        return FALSE;
    const Node& node = *open->node;
    if (kind == FileAttributeTagInfo && size == sizeof(FILE_ATTRIBUTE_TAG_INFO)) {
        FILE_ATTRIBUTE_TAG_INFO tagged{attributes_of(node),
                                       node.junction.empty() ? 0 : IO_REPARSE_TAG_MOUNT_POINT};
        std::memcpy(facts, &tagged, sizeof tagged);
        return TRUE;
    }
    if (kind == FileIdInfo && size == sizeof(FILE_ID_INFO) && node.facts.has_id_info) {
        FILE_ID_INFO id{};
        id.VolumeSerialNumber = node.facts.serial;
        // The low half fills the first 8 bytes and the high half the last 8, each in the machine's
        // byte order.
        std::memcpy(id.FileId.Identifier, &node.facts.id_low, 8);
        std::memcpy(id.FileId.Identifier + 8, &node.facts.id_high, 8);
        std::memcpy(facts, &id, sizeof id);
        return TRUE;
    }
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
}

// Moves the position that SetEndOfFile uses; ReadFile and WriteFile take theirs from `place` and
// leave this one alone. From 100, FILE_CURRENT with -20 gives 80, while other methods count from
// the start.
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* at, DWORD method) {
    Open* open = open_of(handle);
    if (open == nullptr)
        return FALSE;
    open->position = (method == FILE_CURRENT ? open->position : 0) + distance.QuadPart;
    if (at != nullptr)
        at->QuadPart = open->position;
    return TRUE;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* done, OVERLAPPED* place) {
    *done = 0;
    const Open* open = open_of(handle);
    if (open == nullptr)
        return FALSE;
    const std::string& content = open->node->facts.content;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. OffsetHigh 1
    // with Offset 0 is byte 4294967296.
    const std::uint64_t offset =
        (static_cast<std::uint64_t>(place->OffsetHigh) << 32) | place->Offset;
    // A read that starts at or past the end is a failure with its own error, not a success of 0
    // bytes, so an empty file fails at offset 0.
    if (offset >= content.size()) {
        last_error = ERROR_HANDLE_EOF;
        return FALSE;
    }
    // A read across the end succeeds with the bytes there are.
    const std::size_t got = std::min<std::size_t>(count, content.size() - offset);
    std::memcpy(buffer, content.data() + offset, got);
    *done = static_cast<DWORD>(got);
    return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* place) {
    *done = 0;
    Open* open = open_of(handle);
    if (open == nullptr)
        return FALSE;
    std::string& content = open->node->facts.content;
    const std::uint64_t offset =
        (static_cast<std::uint64_t>(place->OffsetHigh) << 32) | place->Offset;
    // A write past the end fills the gap with zeros: 3 bytes, then 2 written at offset 5, make 7
    // with zeros at 3 and 4.
    if (content.size() < offset + count)
        content.resize(offset + count, '\0');
    std::memcpy(content.data() + offset, buffer, count);
    *done = count;
    return TRUE;
}

// Cuts or extends to the handle's position, so SetFilePointerEx has to come first; on a fresh
// handle the position is 0 and the file is emptied.
BOOL SetEndOfFile(HANDLE handle) {
    Open* open = open_of(handle);
    if (open == nullptr)
        return FALSE;
    open->node->facts.content.resize(static_cast<std::size_t>(open->position), '\0');
    return TRUE;
}

// A relative name is taken to be relative to C:\.
DWORD GetFullPathNameW(LPCWSTR name, DWORD size, WCHAR* buffer, WCHAR** file_part) {
    std::u16string path(name);
    if (path.size() < 2 || path[1] != u':')
        path = u"C:\\" + path;
    if (file_part != nullptr)
        *file_part = nullptr;
    // When the buffer is too small it is left alone and the result counts the ending zero;
    // otherwise the result leaves it out. For "C:\a", a size of 4 returns 5, and a size of 5
    // writes the path and returns 4.
    if (path.size() >= size)
        return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = u'\0';
    return static_cast<DWORD>(path.size());
}

DWORD GetFileAttributesW(LPCWSTR name) {
    const std::u16string path(name);
    fake().asked.push_back(narrow(path));
    const std::shared_ptr<Node> node = locate(path, true);
    if (!node) {
        last_error = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(*node);
}

// The fake process has no standard handles, and its system no messages.
HANDLE GetStdHandle(DWORD) {
    return INVALID_HANDLE_VALUE;
}

DWORD FormatMessageW(DWORD, const void*, DWORD, DWORD, WCHAR*, DWORD, void*) {
    return 0;
}

HANDLE FindFirstFileW(LPCWSTR query, WIN32_FIND_DATAW* record) {
    const std::u16string text(query);
    fake().asked.push_back(narrow(text));
    // Cuts after the last separator: "C:\t\*.txt" becomes the folder "C:\t\" and the pattern
    // "*.txt". A query that ends in a separator has no pattern and finds nothing.
    std::size_t cut = text.size();
    while (cut > 0 && !separator(text[cut - 1]))
        --cut;
    const std::u16string pattern = text.substr(cut);
    const std::shared_ptr<Node> folder = locate(text.substr(0, cut), true);
    std::vector<Listed> listing;
    if (folder && folder->folder && !pattern.empty()) {
        std::u16string root;
        std::vector<std::u16string> parts;
        // A root has no "." and "..", so the listing of an empty drive fails as not found.
        if (split_root(text.substr(0, cut), root, parts) && !parts.empty())
            for (const char16_t* dots : {u".", u".."})
                if (fake_match(dots, pattern))
                    listing.push_back({dots, nullptr});
        // The matches are gathered now, in the order of their upper-cased names, so entries added
        // or removed later don't change a running search.
        for (const auto& [key, child] : folder->children)
            if (fake_match(folder->names[key], pattern))
                listing.push_back({folder->names[key], child});
    }
    if (listing.empty()) {
        last_error = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    fill(listing.front(), *record);
    listing.erase(listing.begin());
    // The first match is already in the record; the handle keeps the rest. With access 0 it never
    // stands in the way of another open.
    return new_handle({folder, 0, 0, 0, std::move(listing)});
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* record) {
    Open* open = open_of(search);
    if (open == nullptr)
        return FALSE;
    if (open->listing.empty()) {
        // Marks the normal end of a listing, as distinct from a bad handle. The search stays open
        // until FindClose.
        last_error = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    fill(open->listing.front(), *record);
    open->listing.erase(open->listing.begin());
    return TRUE;
}
