// The least work the job needs, to measure against: walk the tree, read each file once with
// read(2), search it, build the new content once, and write back only a changed file. As
// Pellomarch does, it enters no hidden folder (hidden files are read), and a file with more than
// one name (a hard link) is taken once, at its first name in walk order.
//   floor full|search|read FOLDER FIND REPLACE [--wide]
// "read" stops after reading, "search" after searching; "--wide" matches UTF-16 units.
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Mode { read_only, read_and_search, full };
Mode mode = full;
bool wide = false;
std::string find;
std::string replacement;
std::set<std::pair<dev_t, ino_t>> linked; // the files with several names met so far

// Next match at or after `from`; a wide match must start on an even byte.
const char* next_match(const char* from, const char* end) {
    while (from + find.size() <= end) {
        const void* hit =
            memmem(from, static_cast<std::size_t>(end - from), find.data(), find.size());
        if (hit == nullptr)
            return nullptr;
        const char* at = static_cast<const char*>(hit);
        if (!wide || (at - from) % 2 == 0)
            return at;
        from = at + 1; // the next even byte: `from` stays even relative to the start
    }
    return nullptr;
}

void process(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR);
    struct stat facts {};
    if (fd < 0 || fstat(fd, &facts) != 0 || facts.st_size == 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    if (facts.st_nlink > 1 && !linked.emplace(facts.st_dev, facts.st_ino).second) {
        close(fd);
        return;
    }
    const std::size_t size = static_cast<std::size_t>(facts.st_size);
    std::unique_ptr<char[]> content(new char[size]);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t part = read(fd, content.get() + got, size - got);
        if (part <= 0)
            break;
        got += static_cast<std::size_t>(part);
    }
    const char* begin = content.get();
    const char* end = begin + (wide ? got - got % 2 : got);
    if (mode == read_only) {
        close(fd);
        return;
    }
    std::size_t count = 0;
    for (const char* at = next_match(begin, end); at != nullptr;
         at = next_match(at + find.size(), end))
        ++count;
    if (mode == read_and_search || count == 0) {
        close(fd);
        return;
    }
    const std::size_t tail = got - static_cast<std::size_t>(end - begin); // a wide file's odd byte
    const std::size_t new_size = got + count * replacement.size() - count * find.size();
    std::unique_ptr<char[]> built(new char[new_size]);
    char* out = built.get();
    const char* done = begin;
    for (const char* at = next_match(begin, end); at != nullptr;
         at = next_match(at + find.size(), end)) {
        std::memcpy(out, done, static_cast<std::size_t>(at - done));
        out += at - done;
        std::memcpy(out, replacement.data(), replacement.size());
        out += replacement.size();
        done = at + find.size();
    }
    std::memcpy(out, done, static_cast<std::size_t>(end - done) + tail);
    std::size_t written = 0;
    while (written < new_size) {
        const ssize_t part =
            pwrite(fd, built.get() + written, new_size - written, static_cast<off_t>(written));
        if (part <= 0)
            break;
        written += static_cast<std::size_t>(part);
    }
    if (ftruncate(fd, static_cast<off_t>(new_size)) != 0)
        written = 0;
    close(fd);
}

void walk(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = readdir(listing)) {
        const bool hidden = entry->d_name[0] == '.';
        const std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_DIR && !hidden)
            walk(path);
        else if (entry->d_type == DT_REG)
            process(path);
    }
    closedir(listing);
}

std::string units_of(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    const std::string_view chosen = argv[1];
    mode = chosen == "read" ? read_only : chosen == "search" ? read_and_search : full;
    wide = argc > 5 && std::string_view(argv[5]) == "--wide";
    find = wide ? units_of(argv[3]) : argv[3];
    replacement = wide ? units_of(argv[4]) : argv[4];
    walk(argv[2]);
    return 0;
}
