// Preloaded into the program by the fault tests (LD_PRELOAD) to make its file calls fail: the
// shipped program has no such path of its own. Each call kind takes its outcomes, one letter a
// call, from an environment variable:
//   PELLOMARCH_FAULT_PWRITE, _READ (pread), _PLAIN_READ (read of a file whose last name is
//   PELLOMARCH_FAULT_PLAIN_READ_NAME), _FALLOCATE, _FTRUNCATE, _CLOSE, _RING_ENTER
//   o  the call runs as usual          h  it moves half of its bytes (a short read or write)
//   f  it fails with EIO (ENOSPC for fallocate); a close closes and an io_uring_enter submits,
//      then each reports EIO
//   l  (close) the file's first byte turns to zero, then the close closes and reports EIO: a write
//      that a file system sent on at the close, and lost
//   A close counts only where its descriptor is open for writing.
//   *  after a letter: that letter for every further call
// Calls past the end of the letters run as usual. Only descriptors above 2 are touched.
//   PELLOMARCH_FAULT_OPEN_WRITE  each openat for writing takes a letter too: o, or m (it fails with
//   EMFILE, as where no descriptor is left).
//   PELLOMARCH_FAULT_SWAP=NAME|PATH|TARGET  at the first openat of NAME, PATH is renamed to
//   PATH.swapped and a link to TARGET put in its place: an entry swapped after it was listed.
//   PELLOMARCH_FAULT_APPEND=NAME|TEXT  at the first openat of NAME, the file is opened once more
//   for appending, and TEXT appended through that at the first pwrite (with
//   PELLOMARCH_FAULT_APPEND_AT=fallocate, at the first fallocate): another writer. With
//   PELLOMARCH_FAULT_CUT=N as well, that writer cuts the file to N bytes there instead.
//   PELLOMARCH_FAULT_PUT=NAME|PATH|FROM  at the first openat of NAME, PATH is renamed to
//   PATH.swapped and FROM (a FIFO, say) renamed to PATH: another entry put in the place of one
//   listed. With PELLOMARCH_FAULT_PUT_AT=read as well, at the first read of a file instead.
//   PELLOMARCH_FAULT_STOP=N  right after the Nth pwrite, the process stops itself (SIGSTOP), as a
//   run stopped with Ctrl+Z.
//   PELLOMARCH_FAULT_FOLDER_CLOSES=FILE  each folder that the program closes (closedir, or close
//   of a folder's descriptor) is logged to FILE by its path, a line each.
//   PELLOMARCH_FAULT_PAUSE=DIR  at the first flock, DIR/paused is made and the call waits until
//   DIR/go exists: a run held between its open and its lock. With PELLOMARCH_FAULT_PAUSE_AT=pwrite,
//   at the first pwrite instead: a run held while a file is being written.
//   PELLOMARCH_FAULT_SIGNAL=N  at the first pwrite, the process sends itself signal N.
//   PELLOMARCH_FAULT_NEW=N  every allocation by operator new of N bytes or more fails (not in a
//   sanitized build, whose runtime owns the allocator). With PELLOMARCH_FAULT_NEW_WHILE_CHANGING
//   set, only while a file changes: from a pwrite, fallocate or ftruncate until the next close.
//   With PELLOMARCH_FAULT_NEW_IN_THREADS set, only in threads other than the process's first.
//   PELLOMARCH_FAULT_UNCACHED=1  a read that may only take what the page cache holds (preadv2
//   with RWF_NOWAIT) finds nothing there: the files seem to come from the disk.
//   PELLOMARCH_FAULT_NO_RING=1  io_uring_setup fails with ENOSYS: a system without io_uring.
//   PELLOMARCH_FAULT_READ_DELAY=MS  each read of a file (pread, preadv2) waits MS milliseconds
//   first: a slow disk.
//   PELLOMARCH_FAULT_IN_FLIGHT=FILE  the most files written at once (from a file's first pwrite
//   to its close) is logged to FILE, a line each time it grows. With PELLOMARCH_FAULT_WRITE_WAIT=MS
//   as well, each pwrite waits MS milliseconds first: writes that take a while.
//   PELLOMARCH_FAULT_LEASES=FILE  each write lease asked for is logged to FILE, a line each:
//   "held", or "refused"; and "broken" when a lease held is no longer whole at its close. With
//   PELLOMARCH_FAULT_LEASE_WAIT=MS as well, the program waits MS milliseconds after each lease
//   it gets: a file held leased for a while.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The program calls in from several threads: what the shim keeps between calls is atomic, and a
// fault that happens once is claimed by the one call that makes it.
struct Plan {
    const char* variable;
    std::atomic<int> calls;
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

using Openat = int (*)(int, const char*, int, ...);
using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
using Pread = ssize_t (*)(int, void*, size_t, off_t);
using Preadv2 = ssize_t (*)(int, const struct iovec*, int, off_t, int);
using Fcntl = int (*)(int, int, ...);
using Syscall = long (*)(long, ...);
using Fallocate = int (*)(int, int, off_t, off_t);
using Flock = int (*)(int, int);
using Ftruncate = int (*)(int, off_t);
using Close = int (*)(int);
using Closedir = int (*)(DIR*);

// The real calls, looked up once by `look_up_real_calls` before the program's threads start, so
// that no override passes through a function-local static set up at run time: the runtime's guard
// of one waits with syscall(SYS_futex), which lands in this shim again.
struct RealCalls {
    Openat openat, openat64;
    Pwrite pwrite, pwrite64;
    Pread pread, pread64;
    Preadv2 preadv2;
    Fcntl fcntl, fcntl64;
    Syscall syscall;
    Fallocate fallocate, fallocate64;
    Flock flock;
    Ftruncate ftruncate, ftruncate64;
    Close close;
    Closedir closedir;
};
RealCalls real_calls = {};

// The real call kept in `kept`, or, for a call made before the lookup (by the loader or the
// runtime, on the one thread there is then), looked up now.
template <typename Function> Function next_of(Function kept, const char* name) {
    return kept != nullptr ? kept : real<Function>(name);
}

__attribute__((constructor)) void look_up_real_calls() {
    RealCalls& calls = real_calls;
    calls.openat = real<Openat>("openat");
    calls.openat64 = real<Openat>("openat64");
    calls.pwrite = real<Pwrite>("pwrite");
    calls.pwrite64 = real<Pwrite>("pwrite64");
    calls.pread = real<Pread>("pread");
    calls.pread64 = real<Pread>("pread64");
    calls.preadv2 = real<Preadv2>("preadv2");
    calls.fcntl = real<Fcntl>("fcntl");
    calls.fcntl64 = real<Fcntl>("fcntl64");
    calls.syscall = real<Syscall>("syscall");
    calls.fallocate = real<Fallocate>("fallocate");
    calls.fallocate64 = real<Fallocate>("fallocate64");
    calls.flock = real<Flock>("flock");
    calls.ftruncate = real<Ftruncate>("ftruncate");
    calls.ftruncate64 = real<Ftruncate>("ftruncate64");
    calls.close = real<Close>("close");
    calls.closedir = real<Closedir>("closedir");
}

Plan pwrite_plan{"PELLOMARCH_FAULT_PWRITE", 0};
Plan read_plan{"PELLOMARCH_FAULT_READ", 0};
Plan plain_read_plan{"PELLOMARCH_FAULT_PLAIN_READ", 0};
Plan fallocate_plan{"PELLOMARCH_FAULT_FALLOCATE", 0};
Plan ftruncate_plan{"PELLOMARCH_FAULT_FTRUNCATE", 0};
Plan close_plan{"PELLOMARCH_FAULT_CLOSE", 0};
Plan ring_enter_plan{"PELLOMARCH_FAULT_RING_ENTER", 0};
Plan open_write_plan{"PELLOMARCH_FAULT_OPEN_WRITE", 0};
std::atomic<bool> changing = false; // a file has been changed since the last close

void before_pwrite();

// Descriptors holding a write lease that PELLOMARCH_FAULT_LEASES follows.
std::atomic<bool> leased[4096] = {};

// Appends the line to the file that the setting `variable` names, if it is set.
void log_line(const char* variable, const std::string& line) {
    if (const char* log = std::getenv(variable)) {
        // Closed past this shim's own close, whose plans count only the program's calls.
        const int file = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const std::string text = line + "\n";
        if (::write(file, text.data(), text.size()) < 0)
            std::abort();
        next_of(real_calls.close, "close")(file);
    }
}

void log_lease(const char* line) {
    log_line("PELLOMARCH_FAULT_LEASES", line);
}

// Logs the descriptor's path when it is a folder's, before it is closed.
void log_folder_close(int fd) {
    struct stat facts {};
    if (std::getenv("PELLOMARCH_FAULT_FOLDER_CLOSES") == nullptr || ::fstat(fd, &facts) != 0 ||
        !S_ISDIR(facts.st_mode))
        return;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length > 0)
        log_line("PELLOMARCH_FAULT_FOLDER_CLOSES",
                 std::string(path, static_cast<std::size_t>(length)));
}

int shim_fcntl(Fcntl kept, const char* name, int fd, int command, long argument) {
    const Fcntl next = next_of(kept, name);
    const int result = next(fd, command, argument);
    const int error = errno;
    if (command == F_SETLEASE && argument == F_WRLCK && fd >= 0 && fd < 4096 &&
        std::getenv("PELLOMARCH_FAULT_LEASES") != nullptr) {
        leased[fd] = result == 0;
        log_lease(result == 0 ? "held" : "refused");
        if (const char* wait = std::getenv("PELLOMARCH_FAULT_LEASE_WAIT"); wait && result == 0)
            ::usleep(static_cast<useconds_t>(std::atoi(wait)) * 1000);
    }
    errno = error;
    return result;
}

void after_pwrite();

// Descriptors being written, for PELLOMARCH_FAULT_IN_FLIGHT: how many are at once, and the most.
std::atomic<bool> written[4096] = {};
std::atomic<int> written_now = 0;
std::atomic<int> written_most = 0;

void note_written(int fd) {
    if (std::getenv("PELLOMARCH_FAULT_IN_FLIGHT") == nullptr || fd >= 4096 ||
        written[fd].exchange(true))
        return;
    const int now = ++written_now;
    for (int most = written_most; now > most;)
        if (written_most.compare_exchange_weak(most, now)) {
            log_line("PELLOMARCH_FAULT_IN_FLIGHT", std::to_string(now));
            break;
        }
}

void note_closed(int fd) {
    if (fd >= 0 && fd < 4096 && written[fd].exchange(false))
        --written_now;
}

ssize_t shim_pwrite(Pwrite kept, const char* name, int fd, const void* data, size_t count,
                    off_t offset) {
    const Pwrite next = next_of(kept, name);
    if (fd <= 2)
        return next(fd, data, count, offset);
    changing = true;
    before_pwrite();
    const char outcome = next_outcome(pwrite_plan);
    if (outcome == 'f') {
        errno = EIO;
        return -1;
    }
    if (outcome == 'h' && count > 1)
        count /= 2;
    if (const char* wait = std::getenv("PELLOMARCH_FAULT_WRITE_WAIT"))
        ::usleep(static_cast<useconds_t>(std::atoi(wait)) * 1000);
    note_written(fd);
    const ssize_t result = next(fd, data, count, offset);
    const int error = errno;
    after_pwrite();
    errno = error;
    return result;
}

void append_once(const char* call);

int shim_fallocate(Fallocate kept, const char* name, int fd, int mode, off_t offset, off_t length) {
    const Fallocate next = next_of(kept, name);
    append_once("fallocate");
    if (fd > 2)
        changing = true;
    if (fd > 2 && next_outcome(fallocate_plan) == 'f') {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, mode, offset, length);
}

// Half of what a read from `offset` could return: of the bytes the file has left, not of the room.
size_t half_read(int fd, size_t count, off_t offset) {
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || facts.st_size <= offset)
        return count / 2;
    const size_t left = static_cast<size_t>(facts.st_size - offset);
    const size_t available = left < count ? left : count;
    return available > 1 ? available / 2 : available;
}

// The read plan for a read of `count` bytes at `offset`: false when the read is to fail (errno
// set); else `count` is what it may move.
bool planned_read(int fd, size_t& count, off_t offset) {
    if (fd <= 2)
        return true;
    if (const char* delay = std::getenv("PELLOMARCH_FAULT_READ_DELAY"); delay != nullptr) {
        const long milliseconds = std::atol(delay);
        const timespec wait{milliseconds / 1000, milliseconds % 1000 * 1000000};
        ::nanosleep(&wait, nullptr);
    }
    const char outcome = next_outcome(read_plan);
    if (outcome == 'f') {
        errno = EIO;
        return false;
    }
    if (outcome == 'h' && count > 1)
        count = half_read(fd, count, offset);
    return true;
}

void put_once(const char* call, const char* name);

ssize_t shim_pread(Pread kept, const char* name, int fd, void* buffer, size_t count, off_t offset) {
    const Pread next = next_of(kept, name);
    if (fd > 2)
        put_once("read", nullptr);
    if (!planned_read(fd, count, offset))
        return -1;
    return next(fd, buffer, count, offset);
}

int shim_ftruncate(Ftruncate kept, const char* name, int fd, off_t length) {
    const Ftruncate next = next_of(kept, name);
    if (fd > 2)
        changing = true;
    if (fd > 2 && next_outcome(ftruncate_plan) == 'f') {
        errno = EIO;
        return -1;
    }
    return next(fd, length);
}

void swap_once(const char* name) {
    static std::atomic<bool> swapped = false;
    const char* plan = std::getenv("PELLOMARCH_FAULT_SWAP");
    if (swapped || plan == nullptr)
        return;
    const std::string text = plan;
    const std::size_t first = text.find('|');
    const std::size_t second = text.find('|', first + 1);
    const std::string path = text.substr(first + 1, second - first - 1);
    if (text.substr(0, first) != name || swapped.exchange(true))
        return;
    if (::rename(path.c_str(), (path + ".swapped").c_str()) != 0 ||
        ::symlink(text.substr(second + 1).c_str(), path.c_str()) != 0)
        std::abort();
}

// PELLOMARCH_FAULT_PUT at `call` ("openat", with the name opened, or "read").
void put_once(const char* call, const char* name) {
    static std::atomic<bool> put = false;
    const char* plan = std::getenv("PELLOMARCH_FAULT_PUT");
    const char* at = std::getenv("PELLOMARCH_FAULT_PUT_AT");
    if (put || plan == nullptr || std::string(at != nullptr ? at : "openat") != call)
        return;
    const std::string text = plan;
    const std::size_t first = text.find('|');
    const std::size_t second = text.find('|', first + 1);
    if ((name != nullptr && text.substr(0, first) != name) || put.exchange(true))
        return;
    const std::string path = text.substr(first + 1, second - first - 1);
    if (::rename(path.c_str(), (path + ".swapped").c_str()) != 0 ||
        ::rename(text.substr(second + 1).c_str(), path.c_str()) != 0)
        std::abort();
}

void after_pwrite() {
    static std::atomic<int> writes = 0;
    const char* stop = std::getenv("PELLOMARCH_FAULT_STOP");
    if (stop != nullptr && ++writes == std::atoi(stop))
        ::raise(SIGSTOP);
}

std::atomic<int> appender = -1;

void append_once(const char* call) {
    static std::atomic<bool> appended = false;
    const char* at = std::getenv("PELLOMARCH_FAULT_APPEND_AT");
    if (std::string(at != nullptr ? at : "pwrite") != call || appended.exchange(true))
        return;
    const char* plan = std::getenv("PELLOMARCH_FAULT_APPEND");
    if (plan == nullptr || appender < 0)
        return;
    if (const char* cut = std::getenv("PELLOMARCH_FAULT_CUT")) {
        if (next_of(real_calls.ftruncate, "ftruncate")(appender, std::atoll(cut)) != 0)
            std::abort();
        return;
    }
    const std::string text = std::string(plan).substr(std::string(plan).find('|') + 1);
    if (::write(appender, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
}

// Makes DIR/paused and waits until DIR/go exists, once, where PELLOMARCH_FAULT_PAUSE_AT names the
// call (flock when it is unset).
void pause_once(const char* call) {
    static std::atomic<bool> paused = false;
    const char* folder = std::getenv("PELLOMARCH_FAULT_PAUSE");
    const char* at = std::getenv("PELLOMARCH_FAULT_PAUSE_AT");
    if (folder == nullptr || std::strcmp(at != nullptr ? at : "flock", call) != 0 ||
        paused.exchange(true))
        return;
    const std::string base = folder;
    ::close(::open((base + "/paused").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    for (int waited = 0; ::access((base + "/go").c_str(), F_OK) != 0 && waited < 3000; ++waited)
        ::usleep(10000);
}

void before_pwrite() {
    static std::atomic<bool> done = false;
    if (done.exchange(true))
        return;
    pause_once("pwrite");
    if (const char* signal = std::getenv("PELLOMARCH_FAULT_SIGNAL"))
        ::kill(::getpid(), std::atoi(signal));
    append_once("pwrite");
}

int shim_openat(Openat kept, const char* name, int folder, const char* path, int flags,
                va_list rest) {
    const Openat next = next_of(kept, name);
    swap_once(path);
    put_once("openat", path);
    const char* plan = std::getenv("PELLOMARCH_FAULT_APPEND");
    if (plan != nullptr && appender < 0 &&
        std::string(plan).substr(0, std::string(plan).find('|')) == path)
        appender = next(folder, path, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    if ((flags & O_ACCMODE) != O_RDONLY && next_outcome(open_write_plan) == 'm') {
        errno = EMFILE;
        return -1;
    }
    return next(folder, path, flags, mode);
}

} // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int result = shim_openat(real_calls.openat, "openat", folder, path, flags, rest);
    va_end(rest);
    return result;
}
// What a build with _FORTIFY_SOURCE calls for an openat whose flags are not known at compile time.
int __openat_2(int folder, const char* path, int flags) {
    return openat(folder, path, flags, 0);
}
int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int result = shim_openat(real_calls.openat64, "openat64", folder, path, flags, rest);
    va_end(rest);
    return result;
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    return shim_pwrite(real_calls.pwrite, "pwrite", fd, data, count, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
    return shim_pwrite(real_calls.pwrite64, "pwrite64", fd, data, count, offset);
}

ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read next = real<Read>("read");
    const char* name = std::getenv("PELLOMARCH_FAULT_PLAIN_READ_NAME");
    if (fd > 2 && name != nullptr) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, target, sizeof target - 1);
        target[length > 0 ? length : 0] = '\0';
        const char* last = std::strrchr(target, '/');
        if (last != nullptr && std::strcmp(last + 1, name) == 0 &&
            next_outcome(plain_read_plan) == 'f') {
            errno = EIO;
            return -1;
        }
    }
    return next(fd, buffer, count);
}

// What read() is with _FORTIFY_SOURCE.
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) {
    return read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return shim_pread(real_calls.pread, "pread", fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return shim_pread(real_calls.pread64, "pread64", fd, buffer, count, offset);
}

// The first read of a file asks the page cache alone; it follows the same plan as pread.
ssize_t preadv2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
    const Preadv2 next = next_of(real_calls.preadv2, "preadv2");
    if (fd > 2)
        put_once("read", nullptr);
    if ((flags & RWF_NOWAIT) != 0 && std::getenv("PELLOMARCH_FAULT_UNCACHED") != nullptr) {
        errno = EAGAIN;
        return -1;
    }
    if (count != 1)
        return next(fd, pieces, count, offset, flags);
    struct iovec piece = pieces[0];
    if (!planned_read(fd, piece.iov_len, offset))
        return -1;
    return next(fd, &piece, 1, offset, flags);
}

// The third argument of fcntl is a word: a number or a pointer.
int fcntl(int fd, int command, ...) {
    va_list list;
    va_start(list, command);
    const long argument = va_arg(list, long);
    va_end(list);
    return shim_fcntl(real_calls.fcntl, "fcntl", fd, command, argument);
}
int fcntl64(int fd, int command, ...) {
    va_list list;
    va_start(list, command);
    const long argument = va_arg(list, long);
    va_end(list);
    return shim_fcntl(real_calls.fcntl64, "fcntl64", fd, command, argument);
}

// The program makes io_uring calls through syscall(), which takes up to six word arguments.
long syscall(long number, ...) {
    const Syscall next = next_of(real_calls.syscall, "syscall");
    if (number == SYS_io_uring_setup && std::getenv("PELLOMARCH_FAULT_NO_RING") != nullptr) {
        errno = ENOSYS;
        return -1;
    }
    va_list list;
    va_start(list, number);
    long arguments[6];
    for (long& argument : arguments)
        argument = va_arg(list, long);
    va_end(list);
    const long result = next(number, arguments[0], arguments[1], arguments[2], arguments[3],
                             arguments[4], arguments[5]);
    if (number == SYS_io_uring_enter && next_outcome(ring_enter_plan) == 'f') {
        errno = EIO;
        return -1;
    }
    return result;
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    return shim_fallocate(real_calls.fallocate, "fallocate", fd, mode, offset, length);
}
int fallocate64(int fd, int mode, off_t offset, off_t length) {
    return shim_fallocate(real_calls.fallocate64, "fallocate64", fd, mode, offset, length);
}

// The call shares its name with the record-lock struct of <fcntl.h>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int fd, int operation) {
    const Flock next = next_of(real_calls.flock, "flock");
    pause_once("flock");
    return next(fd, operation);
}
#pragma GCC diagnostic pop

int ftruncate(int fd, off_t length) {
    return shim_ftruncate(real_calls.ftruncate, "ftruncate", fd, length);
}
int ftruncate64(int fd, off_t length) {
    return shim_ftruncate(real_calls.ftruncate64, "ftruncate64", fd, length);
}

int close(int fd) {
    const Close next = next_of(real_calls.close, "close");
    const Fcntl flags_of = next_of(real_calls.fcntl, "fcntl");
    if (fd >= 0 && fd < 4096 && leased[fd]) {
        leased[fd] = false;
        if (flags_of(fd, F_GETLEASE) != F_WRLCK)
            log_lease("broken");
    }
    const bool writing = fd > 2 && (flags_of(fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
    const char outcome = writing ? next_outcome(close_plan) : 'o';
    if (outcome == 'l') {
        if (next_of(real_calls.pwrite, "pwrite")(fd, "", 1, 0) != 1)
            std::abort();
    }
    log_folder_close(fd);
    note_closed(fd);
    const int result = next(fd);
    if (fd > 2)
        changing = false;
    if (outcome == 'f' || outcome == 'l') {
        errno = EIO;
        return -1;
    }
    return result;
}

int closedir(DIR* folder) {
    const Closedir next = next_of(real_calls.closedir, "closedir");
    log_folder_close(::dirfd(folder));
    return next(folder);
}

} // extern "C"

#if !defined(PELLOMARCH_SHIM_KEEPS_ALLOCATOR)
namespace {

bool allocation_fails(std::size_t size) {
    const char* limit = std::getenv("PELLOMARCH_FAULT_NEW");
    if (std::getenv("PELLOMARCH_FAULT_NEW_WHILE_CHANGING") != nullptr && !changing)
        return false;
    if (std::getenv("PELLOMARCH_FAULT_NEW_IN_THREADS") != nullptr && ::gettid() == ::getpid())
        return false;
    return limit != nullptr && size >= static_cast<std::size_t>(std::atoll(limit));
}

void* allocate(std::size_t size) noexcept {
    return allocation_fails(size) ? nullptr : std::malloc(size == 0 ? 1 : size);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

// The aligned forms, freed by the runtime's aligned delete, which takes memory of aligned_alloc.
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    const auto align = static_cast<std::size_t>(alignment);
    if (allocation_fails(size))
        return nullptr;
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* memory = operator new[](size, alignment, std::nothrow))
        return memory;
    throw std::bad_alloc();
}
#endif
