#pragma once
// The file system behind tests/fake_windows/windows.h, so that the Win32 file and folder services
// run on Linux: drives ("C:"), shares ("\\server\share") and the named pipes under "\\.\pipe\",
// with identities, reparse points, sharing and a record of the paths asked for. What a test does
// with it is declared here.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FakeEntry {
    std::uint32_t attributes = 0; // FILE_ATTRIBUTE_* other than the folder and reparse bits
    std::string content;
    bool pipe = false; // a named pipe: GetFileType tells so, once it is open
    std::uint32_t links = 1;
    // Identity: unless `given_id`, every entry gets a fresh index, the same as its 128-bit ID's
    // low half, as on NTFS.
    bool given_id = false;
    std::uint32_t serial = 0x5EED; // the volume serial number of GetFileInformationByHandle
    std::uint64_t index = 0;
    bool has_id_info = true; // FileIdInfo is answered, with serial and ID below
    std::uint64_t id_high = 0;
    std::uint64_t id_low = 0;
};

// An empty drive C:, nothing else, no handle open, no path recorded, no hook.
void fake_windows_reset();

// Adds a folder, with every folder above it that is missing, at a full path ("C:\t\sub").
void fake_add_folder(const std::string& path, const FakeEntry& entry = {});
void fake_add_file(const std::string& path, const FakeEntry& entry);
// Another name for an existing file: the same file, its link count raised.
void fake_add_link(const std::string& path, const std::string& existing);
// A junction at `path` that leads to the folder `target` (a full path).
void fake_add_junction(const std::string& path, const std::string& target);

std::string fake_content(const std::string& path);

// Renames an entry as another program would, taking it with delete access: false while this
// process holds a handle to it that doesn't share delete access.
bool fake_rename(const std::string& from, const std::string& to);

// Called after each open that succeeds, with the path given to CreateFileW.
void fake_on_open(std::function<void(const std::string&)> hook);

// Every path given to CreateFileW, FindFirstFileW and GetFileAttributesW, in order.
const std::vector<std::string>& fake_paths_asked();
