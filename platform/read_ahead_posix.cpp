#include "platform/read_ahead_posix.h"

#include "platform/io_uring_posix.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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

std::atomic<bool> wanted = false;
// First reads that found their file in the page cache, and those since the last of them that
// didn't; that many in a row start reading ahead in a run that found files cached.
std::atomic<bool> cached_seen = false;
std::atomic<std::uint32_t> uncached_in_a_row = 0;
constexpr std::uint32_t uncached_to_start = 4;

struct Slot {
    AheadTicket ticket = 0;
    bool busy = false; // a request holds the slot until its close completes
    int folder = 0;    // the descriptor its open is relative to, while busy
    std::array<char, 256> name{};
};

struct Requests {
    IoRing ring;
    std::array<Slot, slot_count> slots{};
    unsigned free_slots[slot_count] = {};
    unsigned free_count = 0;
    AheadTicket serial = 0;
};

// The walk asks for files ahead and settles them; a thread that takes a file with other names for
// writing waits for them all: one lock over the requests.
std::mutex requests_lock;

Requests requests;
unsigned holds = 0;          // read_ahead_hold_for without its release
std::thread::id ring_thread; // the one thread that may enter the ring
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
    for (const Slot& slot : requests.slots) {
        if (!slot.busy)
            continue;
        bool known = false;
        for (unsigned i = 0; i < kept_count; ++i)
            known = known || kept_folders[i] == slot.folder;
        if (!known)
            kept_folders[kept_count++] = slot.folder;
    }
}

bool have_ring() {
    if (!ring_tried) {
        ring_tried = true;
        ring_ready = io_ring_set_up(requests.ring, ring_entries, slot_count);
        ring_thread = std::this_thread::get_id();
        for (unsigned slot = 0; slot < slot_count; ++slot)
            requests.free_slots[requests.free_count++] = slot_count - 1 - slot;
    }
    return ring_ready;
}

// Takes in the completions that have arrived; a slot is free again once its close has completed.
void take_completions() {
    io_ring_take_completions(requests.ring, [](std::uint64_t step, int result) {
        ring_declined = ring_declined || result == -ECANCELED;
        if (step < close_step)
            return; // an earlier step that failed; its close still follows
        const auto index = static_cast<unsigned>(step - close_step);
        requests.slots[index].busy = false;
        requests.free_slots[requests.free_count++] = index;
    });
}

// Submits what was filled in and, when `wait`, blocks until at least one completion arrives.
void enter(bool wait) {
    for (;;) {
        const int error = io_ring_enter(requests.ring, wait);
        if (error == 0)
            break;
        if (error == EAGAIN || error == EBUSY) {
            take_completions(); // the system wants completions taken before it takes more
        } else if (error != EINTR) {
            give_up_ring(); // the system stopped taking requests from it
            return;
        }
    }
    take_completions();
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
    if (requests.free_count == 0)
        take_completions();
    while (ring_ready && requests.free_count == 0)
        enter(true);
    if (ring_ready && io_ring_room(requests.ring) < steps_per_request)
        enter(false);
    // A queue the system took none of the waiting steps from is left as after a failed call.
    if (ring_ready && io_ring_room(requests.ring) < steps_per_request)
        give_up_ring();
    return ring_ready;
}

} // namespace

void read_ahead_first_read(bool cached) {
    // Threads read at once: the counts are a rough guide, and a race only moves the start.
    if (cached) {
        cached_seen.store(true, std::memory_order_relaxed);
        uncached_in_a_row.store(0, std::memory_order_relaxed);
    } else if (!cached_seen.load(std::memory_order_relaxed) ||
               uncached_in_a_row.fetch_add(1, std::memory_order_relaxed) + 1 >= uncached_to_start) {
        wanted = true;
    }
}

bool read_ahead_wanted() {
    return wanted;
}

AheadTicket read_ahead_ask(int folder, const std::string& name) {
    const std::lock_guard<std::mutex> held(requests_lock);
    if (holds > 0)
        return 0;
    if (!have_ring() || ring_declined || name.size() >= Slot{}.name.size() ||
        !ring_takes_request()) {
        ask_at_once(folder, name);
        return 0;
    }
    const unsigned index = requests.free_slots[--requests.free_count];
    Slot& slot = requests.slots[index];
    slot.ticket = ++requests.serial * slot_count + index;
    slot.busy = true;
    slot.folder = folder;
    std::memcpy(slot.name.data(), name.c_str(), name.size() + 1);

    // Each step runs even when the one before failed, so that the slot is always emptied. Only a
    // failed step and the close report their end. The open's look-up is left to the system's
    // workers at once: most names are not cached yet.
    io_uring_sqe& open = io_ring_next_entry(requests.ring, index);
    open.opcode = IORING_OP_OPENAT;
    open.flags = IOSQE_IO_HARDLINK | IOSQE_CQE_SKIP_SUCCESS | IOSQE_ASYNC;
    open.fd = folder;
    open.addr = reinterpret_cast<std::uintptr_t>(slot.name.data());
    open.open_flags = open_flags;
    open.file_index = index + 1;

    io_uring_sqe& advise = io_ring_next_entry(requests.ring, index);
    advise.opcode = IORING_OP_FADVISE;
    advise.flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK | IOSQE_CQE_SKIP_SUCCESS;
    advise.fd = static_cast<int>(index);
    advise.fadvise_advice = POSIX_FADV_WILLNEED;

    io_uring_sqe& close = io_ring_next_entry(requests.ring, index + close_step);
    close.opcode = IORING_OP_CLOSE;
    close.file_index = index + 1;
    return slot.ticket;
}

void read_ahead_submit() {
    const std::lock_guard<std::mutex> held(requests_lock);
    if (ring_ready)
        enter(false);
}

void read_ahead_settle(AheadTicket ticket) {
    if (ticket == 0)
        return;
    const std::lock_guard<std::mutex> held(requests_lock);
    const Slot& slot = requests.slots[ticket % slot_count];
    if (!ring_ready || slot.ticket != ticket || !slot.busy)
        return;
    take_completions();
    while (ring_ready && slot.ticket == ticket && slot.busy)
        enter(true);
}

bool read_ahead_hold_for(std::uint32_t link_count, bool other_names) {
    if (link_count <= 1 && !other_names)
        return false;
    std::unique_lock<std::mutex> held(requests_lock);
    ++holds;
    if (!ring_ready)
        return true;
    take_completions();
    while (ring_ready && requests.free_count < slot_count) {
        if (std::this_thread::get_id() == ring_thread) {
            enter(true);
            continue;
        }
        // Only the ring's own thread may enter it. The walk hands the system each batch it asks
        // for right away, so the completions arrive without an enter here.
        held.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held.lock();
        take_completions();
    }
    return true;
}

void read_ahead_release() {
    const std::lock_guard<std::mutex> held(requests_lock);
    --holds;
}

bool read_ahead_names_folder(int folder) {
    const std::lock_guard<std::mutex> held(requests_lock);
    for (unsigned i = 0; i < kept_count; ++i)
        if (kept_folders[i] == folder)
            return true;
    return false;
}
