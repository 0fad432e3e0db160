#pragma once
// One file, opened for reading and writing with sole use. Offsets and lengths in bytes.
#include <cstddef>
#include <cstdint>
#include <string>

struct Folder;

using FileHandle = std::intptr_t;

struct OpenedFile {
    FileHandle handle;
    bool is_disk;       // a regular file on a disk (not a pipe, device or socket)
    std::uint64_t size; // as the file system reports it at the open
    // Identity of the file: device and inode (Win32: volume serial number and file index).
    std::uint64_t volume;
    std::uint64_t index;
    std::uint32_t link_count; // names the file has
};

// Opens the entry `name` of `folder`, an existing regular file, for reading and writing, never
// creating one. A link is followed only when `follow_link` is set; the file opened is the one that
// was examined, or the open fails. Fails too when the file is read-only, held by another program
// (or is this process's own standard output or error), not a regular file, missing, or its full
// path `path` is longer than the platform's limit for an open.
bool file_open(Folder& folder, const std::string& name, const std::string& path, bool follow_link,
               OpenedFile& file);

// Reads up to `count` bytes from the current position (the first byte after the open).
bool file_read(FileHandle handle, char* buffer, std::size_t count, std::size_t& got);

// Writes all `count` bytes at `offset`; `written` tells how many went out.
bool file_write_at(FileHandle handle, std::uint64_t offset, const char* data, std::size_t count,
                   std::size_t& written);

// Makes `length` the end of the file.
bool file_set_length(FileHandle handle, std::uint64_t length);

enum FileReserve { reserve_done, reserve_unsupported, reserve_failed };

// Reserves the space for a file of `length` bytes before a growing write, so that a full disk
// fails before any byte changes. The file's length may already be `length` afterwards.
FileReserve file_reserve(FileHandle handle, std::uint64_t length);

void file_close(FileHandle handle);
