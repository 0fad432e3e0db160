// Preloaded into the program by the fault tests (LD_PRELOAD) to make its file calls fail: the
// shipped program has no such path of its own. Each call kind takes its outcomes, one letter a
// call, from an environment variable:
//   PELLOMARCH_FAULT_PWRITE, _READ, _FALLOCATE, _FTRUNCATE, _CLOSE
//   o  the call runs as usual          h  it moves half of its bytes (a short read or write)
//   f  it fails with EIO (ENOSPC for fallocate); a close closes and then reports EIO
//   *  after a letter: that letter for every further call
// Calls past the end of the letters run as usual. Only descriptors above 2 are touched.
//   PELLOMARCH_FAULT_SWAP=NAME|PATH|TARGET  at the first openat of NAME, PATH is renamed to
//   PATH.swapped and a link to TARGET put in its place: an entry swapped after it was listed.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct Plan {
    const char* variable;
    int calls;
};

char next_outcome(Plan& plan) {
    const char* letters = std::getenv(plan.variable);
    if (letters == nullptr)
        return 'o';
    const std::size_t length = std::strlen(letters);
    const std::size_t call = static_cast<std::size_t>(plan.calls++);
    for (std::size_t i = 0, k = 0; i < length; ++i) {
        if (letters[i] == '*')
            continue;
        const bool repeats = i + 1 < length && letters[i + 1] == '*';
        if (k == call || repeats)
            return letters[i];
        ++k;
    }
    return 'o';
}

template <typename Function> Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

Plan pwrite_plan{"PELLOMARCH_FAULT_PWRITE", 0};
Plan read_plan{"PELLOMARCH_FAULT_READ", 0};
Plan fallocate_plan{"PELLOMARCH_FAULT_FALLOCATE", 0};
Plan ftruncate_plan{"PELLOMARCH_FAULT_FTRUNCATE", 0};
Plan close_plan{"PELLOMARCH_FAULT_CLOSE", 0};

ssize_t shim_pwrite(const char* name, int fd, const void* data, size_t count, off_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
    static const Pwrite next = real<Pwrite>(name);
    if (fd > 2) {
        const char outcome = next_outcome(pwrite_plan);
        if (outcome == 'f') {
            errno = EIO;
            return -1;
        }
        if (outcome == 'h' && count > 1)
            count /= 2;
    }
    return next(fd, data, count, offset);
}

int shim_fallocate(const char* name, int fd, off_t offset, off_t length) {
    using Fallocate = int (*)(int, off_t, off_t);
    static const Fallocate next = real<Fallocate>(name);
    if (fd > 2 && next_outcome(fallocate_plan) == 'f')
        return ENOSPC; // posix_fallocate reports its error as the result
    return next(fd, offset, length);
}

int shim_ftruncate(const char* name, int fd, off_t length) {
    using Ftruncate = int (*)(int, off_t);
    static const Ftruncate next = real<Ftruncate>(name);
    if (fd > 2 && next_outcome(ftruncate_plan) == 'f') {
        errno = EIO;
        return -1;
    }
    return next(fd, length);
}

void swap_once(const char* name) {
    static bool swapped = false;
    const char* plan = std::getenv("PELLOMARCH_FAULT_SWAP");
    if (swapped || plan == nullptr)
        return;
    const std::string text = plan;
    const std::size_t first = text.find('|');
    const std::size_t second = text.find('|', first + 1);
    const std::string path = text.substr(first + 1, second - first - 1);
    if (text.substr(0, first) != name)
        return;
    swapped = true;
    if (::rename(path.c_str(), (path + ".swapped").c_str()) != 0 ||
        ::symlink(text.substr(second + 1).c_str(), path.c_str()) != 0)
        std::abort();
}

int shim_openat(const char* name, int folder, const char* path, int flags, va_list rest) {
    using Openat = int (*)(int, const char*, int, ...);
    static const Openat next = real<Openat>(name);
    swap_once(path);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    return next(folder, path, flags, mode);
}

} // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int result = shim_openat("openat", folder, path, flags, rest);
    va_end(rest);
    return result;
}
int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int result = shim_openat("openat64", folder, path, flags, rest);
    va_end(rest);
    return result;
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    return shim_pwrite("pwrite", fd, data, count, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
    return shim_pwrite("pwrite64", fd, data, count, offset);
}

ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read next = real<Read>("read");
    if (fd > 2) {
        const char outcome = next_outcome(read_plan);
        if (outcome == 'f') {
            errno = EIO;
            return -1;
        }
        if (outcome == 'h' && count > 1)
            count /= 2;
    }
    return next(fd, buffer, count);
}

int posix_fallocate(int fd, off_t offset, off_t length) {
    return shim_fallocate("posix_fallocate", fd, offset, length);
}
int posix_fallocate64(int fd, off_t offset, off_t length) {
    return shim_fallocate("posix_fallocate64", fd, offset, length);
}

int ftruncate(int fd, off_t length) {
    return shim_ftruncate("ftruncate", fd, length);
}
int ftruncate64(int fd, off_t length) {
    return shim_ftruncate("ftruncate64", fd, length);
}

int close(int fd) {
    using Close = int (*)(int);
    static const Close next = real<Close>("close");
    const int result = next(fd);
    if (fd > 2 && next_outcome(close_plan) == 'f') {
        errno = EIO;
        return -1;
    }
    return result;
}

} // extern "C"
