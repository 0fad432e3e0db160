#include "platform/read_ahead_posix.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// Requests go to an io_uring as a linked chain per file: open into a slot of the ring's own file
// table, ask for the file's pages, close the slot. The system runs the chains of many files at
// once in its own workers, so the opens' look-ups and the reads' submissions leave the walk's
// thread. Where no ring can be had, or the system cancels its requests, each request is made at
// once with plain calls.

namespace {

constexpr unsigned ring_entries = 256;
constexpr unsigned slot_count = 128; // files a request may hold open at a time
constexpr unsigned steps_per_request = 3;
// The completion that frees a slot: its close's, which comes whether or not the steps before it
// succeeded.
constexpr std::uint64_t close_step = slot_count;
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

struct Slot {
    AheadTicket ticket = 0;
    bool busy = false; // a request holds the slot until its close completes
    int folder = 0;    // the descriptor its open is relative to, while busy
    std::array<char, 256> name{};
};

struct Ring {
    unsigned registered = 0; // the ring's index among this thread's registered rings
    unsigned* sq_head = nullptr;
    unsigned* sq_tail = nullptr;
    unsigned sq_mask = 0;
    unsigned* sq_array = nullptr;
    io_uring_sqe* sqes = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned cq_mask = 0;
    io_uring_cqe* cqes = nullptr;
    unsigned local_tail = 0; // the SQ tail as filled, ahead of the shared one until submitted
    unsigned sq_entries = 0;
    std::array<Slot, slot_count> slots{};
    unsigned free_slots[slot_count] = {};
    unsigned free_count = 0;
    AheadTicket serial = 0;
};

// The walk asks for files ahead and settles them; a thread that takes a file with other names for
// writing settles them all: one lock over the ring.
std::mutex ring_lock;

Ring ring;
unsigned holds = 0;          // read_ahead_hold without its release
std::thread::id ring_thread; // the one thread that may enter the ring (see set_up_ring)
bool ring_tried = false;
bool ring_ready = false;
// Set once the system cancelled a request, as it does when it can't start the workers that run
// them (a limit on processes): later requests are made at once.
bool ring_declined = false;

// The folder descriptors that requests of a ring given up name: no moment comes when those are
// known to be done, so each stays open to the end of the run, lest its number name another folder.
std::array<int, slot_count> kept_folders{};
unsigned kept_count = 0;

// Leaves the ring alone from now on: what it still runs ends on its own, and every later request
// is made at once.
void give_up_ring() {
    ring_ready = false;
    for (const Slot& slot : ring.slots) {
        if (!slot.busy)
            continue;
        bool known = false;
        for (unsigned i = 0; i < kept_count; ++i)
            known = known || kept_folders[i] == slot.folder;
        if (!known)
            kept_folders[kept_count++] = slot.folder;
    }
}

unsigned load_acquire(const unsigned* place) {
    return std::atomic_ref<const unsigned>(*place).load(std::memory_order_acquire);
}

void store_release(unsigned* place, unsigned value) {
    std::atomic_ref<unsigned>(*place).store(value, std::memory_order_release);
}

char* offset_in(void* base, unsigned offset) {
    return static_cast<char*>(base) + offset;
}

bool set_up_ring() {
    io_uring_params params{};
    const long descriptor = ::syscall(__NR_io_uring_setup, ring_entries, &params);
    if (descriptor < 0)
        return false;
    const int ring_descriptor = static_cast<int>(descriptor);
    // A table of empty slots: the opens fill it and the closes empty it.
    io_uring_rsrc_register table{};
    table.nr = slot_count;
    table.flags = IORING_RSRC_REGISTER_SPARSE;
    const std::size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const std::size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const std::size_t rings_size = sq_size > cq_size ? sq_size : cq_size;
    const std::size_t sqes_size = params.sq_entries * sizeof(io_uring_sqe);
    void* rings = MAP_FAILED;
    void* sqes = MAP_FAILED;
    if ((params.features & IORING_FEAT_SINGLE_MMAP) != 0 &&
        ::syscall(__NR_io_uring_register, ring_descriptor, IORING_REGISTER_FILES2, &table,
                  sizeof table) == 0) {
        rings = ::mmap(nullptr, rings_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                       ring_descriptor, IORING_OFF_SQ_RING);
        sqes = ::mmap(nullptr, sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      ring_descriptor, IORING_OFF_SQES);
    }
    if (rings == MAP_FAILED || sqes == MAP_FAILED) {
        if (rings != MAP_FAILED)
            ::munmap(rings, rings_size);
        if (sqes != MAP_FAILED)
            ::munmap(sqes, sqes_size);
        ::close(ring_descriptor);
        return false;
    }
    // The ring is entered by its registered index, so that it takes no descriptor of the
    // process's own: the walk may need them all. The index is the registering thread's alone.
    io_uring_rsrc_update index{};
    index.offset = -1U; // any free index
    index.data = static_cast<__u64>(ring_descriptor);
    const bool registered = ::syscall(__NR_io_uring_register, ring_descriptor,
                                      IORING_REGISTER_RING_FDS, &index, 1) == 1;
    ::close(ring_descriptor);
    if (!registered) {
        ::munmap(rings, rings_size);
        ::munmap(sqes, sqes_size);
        return false;
    }
    ring.registered = index.offset;
    ring.sq_head = reinterpret_cast<unsigned*>(offset_in(rings, params.sq_off.head));
    ring.sq_tail = reinterpret_cast<unsigned*>(offset_in(rings, params.sq_off.tail));
    ring.sq_mask = *reinterpret_cast<unsigned*>(offset_in(rings, params.sq_off.ring_mask));
    ring.sq_array = reinterpret_cast<unsigned*>(offset_in(rings, params.sq_off.array));
    ring.sqes = static_cast<io_uring_sqe*>(sqes);
    ring.cq_head = reinterpret_cast<unsigned*>(offset_in(rings, params.cq_off.head));
    ring.cq_tail = reinterpret_cast<unsigned*>(offset_in(rings, params.cq_off.tail));
    ring.cq_mask = *reinterpret_cast<unsigned*>(offset_in(rings, params.cq_off.ring_mask));
    ring.cqes = reinterpret_cast<io_uring_cqe*>(offset_in(rings, params.cq_off.cqes));
    ring.local_tail = *ring.sq_tail;
    ring.sq_entries = params.sq_entries;
    for (unsigned slot = 0; slot < slot_count; ++slot)
        ring.free_slots[ring.free_count++] = slot_count - 1 - slot;
    return true;
}

bool have_ring() {
    if (!ring_tried) {
        ring_tried = true;
        ring_ready = set_up_ring();
        ring_thread = std::this_thread::get_id();
    }
    return ring_ready;
}

// Takes in the completions that have arrived; a slot is free again once its close has completed.
void take_completions() {
    unsigned head = *ring.cq_head;
    const unsigned tail = load_acquire(ring.cq_tail);
    for (; head != tail; ++head) {
        const io_uring_cqe& done = ring.cqes[head & ring.cq_mask];
        ring_declined = ring_declined || done.res == -ECANCELED;
        if (done.user_data < close_step)
            continue; // an earlier step that failed; its close still follows
        const auto index = static_cast<unsigned>(done.user_data - close_step);
        ring.slots[index].busy = false;
        ring.free_slots[ring.free_count++] = index;
    }
    store_release(ring.cq_head, head);
}

// Submits what was filled in and, when `wait`, blocks until at least one completion arrives.
void enter(bool wait) {
    store_release(ring.sq_tail, ring.local_tail);
    for (;;) {
        const unsigned pending = ring.local_tail - load_acquire(ring.sq_head);
        if (pending == 0 && !wait)
            return;
        const unsigned flags = IORING_ENTER_REGISTERED_RING | (wait ? IORING_ENTER_GETEVENTS : 0u);
        const long done = ::syscall(__NR_io_uring_enter, ring.registered, pending, wait ? 1u : 0u,
                                    flags, nullptr, 0);
        if (done >= 0)
            break;
        if (errno == EAGAIN || errno == EBUSY) {
            take_completions(); // the system wants completions taken before it takes more
        } else if (errno != EINTR) {
            give_up_ring(); // the system stopped taking requests from it
            return;
        }
    }
    take_completions();
}

bool room_for_request() {
    return ring.sq_entries - (ring.local_tail - load_acquire(ring.sq_head)) >= steps_per_request;
}

io_uring_sqe& next_sqe(std::uint64_t user_data) {
    io_uring_sqe& sqe = ring.sqes[ring.local_tail & ring.sq_mask];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.user_data = user_data;
    ring.sq_array[ring.local_tail & ring.sq_mask] = ring.local_tail & ring.sq_mask;
    ++ring.local_tail;
    return sqe;
}

void ask_at_once(int folder, const std::string& name) {
    const int descriptor = ::openat(folder, name.c_str(), open_flags | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_WILLNEED);
    ::close(descriptor);
}

// Whether the ring can take one more request now: a free slot, waited for if need be, and room
// for its steps in the submission queue.
bool ring_takes_request() {
    if (ring.free_count == 0)
        take_completions();
    while (ring_ready && ring.free_count == 0)
        enter(true);
    if (ring_ready && !room_for_request())
        enter(false);
    // A queue the system took none of the waiting steps from is left as after a failed call.
    if (ring_ready && !room_for_request())
        give_up_ring();
    return ring_ready;
}

} // namespace

AheadTicket read_ahead_ask(int folder, const std::string& name) {
    const std::lock_guard<std::mutex> held(ring_lock);
    if (holds > 0)
        return 0;
    if (!have_ring() || ring_declined || name.size() >= Slot{}.name.size() ||
        !ring_takes_request()) {
        ask_at_once(folder, name);
        return 0;
    }
    const unsigned index = ring.free_slots[--ring.free_count];
    Slot& slot = ring.slots[index];
    slot.ticket = ++ring.serial * slot_count + index;
    slot.busy = true;
    slot.folder = folder;
    std::memcpy(slot.name.data(), name.c_str(), name.size() + 1);

    // Each step runs even when the one before failed, so that the slot is always emptied. Only a
    // failed step and the close report their end. The open's look-up is left to the system's
    // workers at once: most names are not cached yet.
    io_uring_sqe& open = next_sqe(index);
    open.opcode = IORING_OP_OPENAT;
    open.flags = IOSQE_IO_HARDLINK | IOSQE_CQE_SKIP_SUCCESS | IOSQE_ASYNC;
    open.fd = folder;
    open.addr = reinterpret_cast<std::uintptr_t>(slot.name.data());
    open.open_flags = open_flags;
    open.file_index = index + 1;

    io_uring_sqe& advise = next_sqe(index);
    advise.opcode = IORING_OP_FADVISE;
    advise.flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK | IOSQE_CQE_SKIP_SUCCESS;
    advise.fd = static_cast<int>(index);
    advise.fadvise_advice = POSIX_FADV_WILLNEED;

    io_uring_sqe& close = next_sqe(index + close_step);
    close.opcode = IORING_OP_CLOSE;
    close.file_index = index + 1;
    return slot.ticket;
}

void read_ahead_submit() {
    const std::lock_guard<std::mutex> held(ring_lock);
    if (ring_ready)
        enter(false);
}

void read_ahead_settle(AheadTicket ticket) {
    if (ticket == 0)
        return;
    const std::lock_guard<std::mutex> held(ring_lock);
    const Slot& slot = ring.slots[ticket % slot_count];
    if (!ring_ready || slot.ticket != ticket || !slot.busy)
        return;
    take_completions();
    while (ring_ready && slot.ticket == ticket && slot.busy)
        enter(true);
}

void read_ahead_hold() {
    std::unique_lock<std::mutex> held(ring_lock);
    ++holds;
    if (!ring_ready)
        return;
    take_completions();
    while (ring_ready && ring.free_count < slot_count) {
        if (std::this_thread::get_id() == ring_thread) {
            enter(true);
            continue;
        }
        // A registered ring is entered only by the thread that registered it. Every request
        // asked for is submitted at once, so the others' completions arrive without an enter.
        held.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held.lock();
        take_completions();
    }
}

void read_ahead_release() {
    const std::lock_guard<std::mutex> held(ring_lock);
    --holds;
}

bool read_ahead_names_folder(int folder) {
    const std::lock_guard<std::mutex> held(ring_lock);
    for (unsigned i = 0; i < kept_count; ++i)
        if (kept_folders[i] == folder)
            return true;
    return false;
}
