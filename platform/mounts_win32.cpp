#include "platform/mounts.h"

// Win32 mounts volumes on folders only, and the walk enters no folder twice: no file is shown
// under a second name by a mount.
std::set<std::pair<std::uint64_t, std::uint64_t>> files_mounted_under(Folder&) {
    return {};
}
