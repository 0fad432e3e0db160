#pragma once
// One file at a time: opened to be read, and taken for writing with sole use only when it is to be
// rewritten. Offsets and lengths in bytes. Reads, writes and length changes name their offset and
// leave the file position as they found it, on both platforms (POSIX pread and pwrite; Win32 an
// OVERLAPPED offset, the position put back), so no call depends on where another one left it.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct Folder;

// An open file, as its platform holds it (POSIX: a descriptor; Win32: a handle).
struct File;

// Closes the file and frees what holds it; null does nothing.
void file_close(File* file);

struct FileCloser {
    void operator()(File* file) const { file_close(file); }
};
using FileOwner = std::unique_ptr<File, FileCloser>;

// Reads the whole of the entry `name` of `folder`, whose full path is `path`, a regular file of at
// most `limit` bytes, into `content`: opened for reading only, shared with every other use, so
// that no other program's hold on it is disturbed, and never a FIFO or device. A link is followed
// only with `follow_link`. False when it is missing, no regular file, too long or can't be read.
bool file_read_whole(Folder& folder, const std::string& name, const std::string& path,
                     bool follow_link, std::uint64_t limit, std::string& content);

// Identity of a file or folder on this machine: its volume and its ID there (POSIX: device and
// inode; Win32: the volume serial number and the 128-bit file ID where the file system has one,
// else the 64-bit file index). One that the system doesn't give (Win32: an ID of 0, as some
// network servers report for every file) is not `known`, and is taken as equal to no other.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t high = 0; // the ID's upper half: 0 but where IDs have 128 bits (ReFS)
    std::uint64_t low = 0;
    bool known = false;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// Why a file could not be had: opened, taken for writing, or read.
enum FileFault : std::int32_t {
    file_fault_none = 0,
    file_fault_not_regular,      // no regular file, or no longer the file that was examined
    file_fault_own_output,       // this process's standard output or error
    file_fault_unreachable_name, // Win32: a name that would reach another entry, or none
    file_fault_not_readable,     // no permission to read it
    file_fault_read_only,        // its mode or attribute, its file system, or no right to write it
    file_fault_locked,           // locked, leased or held without sharing by another program
    file_fault_running_program,  // a program is running from it
    file_fault_out_of_handles,   // the process may hold no more open files
    file_fault_other,            // the failing call's error: `FileFailure::reason` says
};

struct FileFailure {
    FileFault fault = file_fault_none;
    std::string reason; // the system's words, in lower case ("input/output error")
};

struct OpenedFile {
    FileOwner handle;
    std::uint64_t size; // as the file system reports it at the open
    FileIdentity identity;
    std::uint32_t link_count; // names the file has
    // Why `file_open`, `file_take_for_writing` or `file_could_take_for_writing` failed.
    FileFailure failure;
};

// The error of the last call on the file that failed (POSIX: its errno; Win32: its last-error
// value), so that a lock can be told from a failed read; 0 where what failed was no call (a
// read-only mode, another file in the opened one's place, this process's own output).
int file_error(const File& file);

// That error as a failure: `file_fault_none` for 0, else its fault and the system's words.
FileFailure file_failure(const File& file);

// False where the full path is longer than the system opens a file by at all (POSIX: PATH_MAX
// bytes; Win32: 32,767 UTF-16 units of its absolute "\\?\" form), so that the file can't be
// reached however it is named.
bool file_path_reachable(const std::string& path);

// Opens the entry `name` of `folder`, an existing regular file, to be read, never creating one. A
// link is followed only when `follow_link` is set; the file opened is the one that was examined,
// or the open fails. Fails too when the file is not a regular file, this process's own standard
// output or error (POSIX; Win32 holds those open, so the open fails), missing, or its full path
// `path` is longer than the platform's limit for an open; `out_of_handles` then tells that the
// process may hold no more open files, and `failure` in `file` why the open failed. No other
// kind of file is ever opened in its place, also where another user may swap the folder's entries
// (POSIX: where /proc is mounted). (Win32 opens for reading and writing with no sharing here, so
// what holds for a taken file holds from the open on.)
bool file_open(Folder& folder, const std::string& name, const std::string& path, bool follow_link,
               OpenedFile& file, bool& out_of_handles);

// The identity and the number of names of the entry `name` of `folder` (through a link only with
// `follow_link`), asked without opening it for reading or writing, so that no lease, lock or
// sharing of another's is disturbed. False, with `failure` saying why, when they can't be had, or
// the entry is no regular file.
bool file_identity_of(Folder& folder, const std::string& name, const std::string& path,
                      bool follow_link, FileIdentity& identity, std::uint32_t& link_count,
                      FileFailure& failure);

// The length of the entry `name` of `folder`, a regular file, asked without opening it, for a file
// that could not be opened: false where it can't be had.
bool file_length_of(Folder& folder, const std::string& name, const std::string& path,
                    bool follow_link, std::uint64_t& length);

// Takes the opened file for writing with sole use: no other process may hold a lock on it, and
// where the system allows it no other process may open it until it is closed. What `handle` holds
// may be replaced by another one to the same file, and `size` is taken anew. False, with the file
// closed and `failure` saying why, when the file is read-only, locked or held by another program
// (a running one too), is this process's own standard output or error, or is no longer the file
// that was opened; `out_of_handles` then
// tells that the process may hold no more open files (POSIX: the file is opened anew for writing,
// and another thread may have taken the descriptor it let go). What was read before may have
// changed since (POSIX): the caller reads the file again. With `other_names` (the run may meet the
// file under another name), this process opens no other file ahead of its turn while the file is
// held, as such an open could be of its other name and break the hold.
bool file_take_for_writing(Folder& folder, const std::string& name, bool follow_link,
                           bool other_names, OpenedFile& file, bool& out_of_handles);

// True when `file_take_for_writing` would take the opened file, found without taking it, for a
// preview: POSIX opens nothing for writing and keeps no lock, so no watcher sees a write and no
// lease is broken; it asks for write access, the mode's write bits, a writable file system, and
// whether another process holds a lock on the file. (What only an open for writing can show,
// such as a program that is running from the file, it can't.) Win32: the open holds the file
// with sole use already. False, with `failure` saying why, where it would not.
bool file_could_take_for_writing(Folder& folder, const std::string& name, bool follow_link,
                                 OpenedFile& file);

// Reads up to `count` bytes from `offset`.
bool file_read_at(File& file, std::uint64_t offset, char* buffer, std::size_t count,
                  std::size_t& got);

// Writes all `count` bytes at `offset`; `written` tells how many went out.
bool file_write_at(File& file, std::uint64_t offset, const char* data, std::size_t count,
                   std::size_t& written);

// The file's length now; false when it can't be had.
bool file_length(File& file, std::uint64_t& length);

// Makes `length` the end of the file.
bool file_set_length(File& file, std::uint64_t length);

// True while the file is still held for sole use: false once another process may have it (POSIX:
// the write lease taken on it is being broken, as another process wants to open it, or is gone,
// as the break time has passed). Where no lease could be had, the length checks are all there is.
bool file_sole_use_kept(File& file);

// Makes the data written reach the file's storage where a file system may take a write and report
// its failure only later (network and FUSE file systems); elsewhere there is nothing to do. False
// when a write failed: what is read from the file afterwards is what its storage holds.
bool file_flush(File& file);

// Reports what a close of the file would: a file system that sends writes on only at a close says
// there that one failed. The file stays open and held. False when a write failed: what is read
// from the file afterwards is what its storage holds.
bool file_close_check(File& file);

// The storage that a file's blocks come from: file systems that share their free space have the
// same one (POSIX: the subvolumes of one btrfs file system, by its UUID; elsewhere one per
// device; Win32: one per volume).
struct SpacePool {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend auto operator<=>(const SpacePool&, const SpacePool&) = default;
};

// What writing [from, to) of a taken file may take of its pool's free space, found without taking
// any: `bytes` at most, the file system's own records included where the space is compared with
// the free space; 0 where the writes only go over blocks the file holds. `gives_back`: the file
// gets shorter, and its pool may have more room once it is written. `free`: the pool's free space
// now, as its figures show it, where `bytes` is not 0 (Win32: not asked, taken as without end).
struct SpaceNeed {
    SpacePool pool;
    std::uint64_t bytes = 0;
    bool gives_back = false;
    std::uint64_t free = 0;
};
bool file_space_need(File& file, std::uint64_t from, std::uint64_t to, SpaceNeed& need);

enum ReserveResult : std::int32_t {
    reserve_done = 0,
    reserve_short = 1, // the pool has too little room now
    reserve_failed = 2,
};

// Makes sure that the file system can take every byte written over [from, to) before any is
// written, so that a full disk fails before the file changes: space is reserved where the system
// can reserve it, holes and growth included. Where it can't (copy-on-write file systems, where
// overwriting takes new space; extents shared with other files; a file system without
// reservations), the need is compared with the free space, less `others`: what other write-backs
// in flight on the same pool may still take; `counted` is then what this one may take, in the same
// terms, else 0. The file's length may already be `to` afterwards.
ReserveResult file_reserve(File& file, std::uint64_t from, std::uint64_t to, std::uint64_t others,
                           std::uint64_t& counted);

// Makes the figures of free space of the file's pool show what the writes so far took and gave
// back, where they may lag behind (POSIX: the file system is synced, which commits a copy-on-write
// file system's transaction and frees the blocks that writes replaced); false when that fails.
bool file_settle_space(File& file);
