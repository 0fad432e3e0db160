/*
 * Carries out the file calls on the byte string inside a File, whose members a test sets
 * beforehand to order failures and reads afterwards. Reads, length changes and space requests
 * succeed, while writes, flushes and the check at closing can be made to fail.
 */
#include "fake_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

bool file_read_at(File& file, std::uint64_t offset, char* buffer, std::size_t count,
                  std::size_t& got) {
    // A read at or past the end succeeds with `got` 0, and one across it is cut short: 10 bytes,
    // offset 8 and count 4 give 2.
    got = offset < file.bytes.size()
              ? std::min(count, file.bytes.size() - static_cast<std::size_t>(offset))
              : 0;
    std::memcpy(buffer, file.bytes.data() + std::min<std::size_t>(offset, file.bytes.size()), got);
    return true;
}

bool file_write_at(File& file, std::uint64_t offset, const char* data, std::size_t count,
                   std::size_t& written) {
    written = 0;
    // The count stays at 0 once used up, so later writes fail too. With 2, two writes succeed and
    // the third gives EIO; a negative count is never lowered.
    if (file.writes_before_failure == 0) {
        file.error = EIO;
        return false;
    }
    if (file.writes_before_failure > 0)
        --file.writes_before_failure;
    const auto at = static_cast<std::size_t>(offset);
    if (file.bytes.size() < at + count)
        file.bytes.resize(at + count, '\0');
    file.bytes.replace(at, count, data, count);
    written = count;
    // Runs after the new bytes are in place, so the deed acts on the file as written. The count is
    // raised before the call, which keeps it to one run.
    if (file.writes++ == 0 && file.at_first_write)
        file.at_first_write(file.bytes);
    return true;
}

bool file_length(File& file, std::uint64_t& length) {
    length = file.bytes.size();
    return true;
}

bool file_set_length(File& file, std::uint64_t length) {
    file.bytes.resize(static_cast<std::size_t>(length), '\0');
    return true;
}

bool file_space_need(File&, std::uint64_t, std::uint64_t, SpaceNeed& need) {
    need = {};
    return true;
}

ReserveResult file_reserve(File&, std::uint64_t, std::uint64_t, std::uint64_t,
                           std::uint64_t& counted) {
    counted = 0;
    return reserve_done;
}

bool file_settle_space(File&) {
    return true;
}

bool file_sole_use_kept(File& file) {
    return file.sole_use;
}

bool file_flush(File& file) {
    if (file.flush_fails)
        file.error = EIO;
    return !file.flush_fails;
}

bool file_close_check(File& file) {
    return file_flush(file);
}

int file_error(const File& file) {
    return file.error;
}

void file_close(File*) {}
