#include "platform/mounts.h"

// Win32 mounts volumes on folders only, and the walk enters no folder twice: no file is shown
// under a second name by a mount.
std::set<FileIdentity> files_mounted_under(Folder&) {
    return {};
}
