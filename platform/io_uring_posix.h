#pragma once
// The raw io_uring calls: a ring set up and mapped, entries filled and handed to the system,
// completions taken back. What is asked of the ring, and when, is its user's.
#include <cstdint>
#include <functional>
#include <linux/io_uring.h>

struct IoRing {
    unsigned registered = 0; // the ring's index among the registering thread's rings
    unsigned* sq_head = nullptr;
    unsigned* sq_tail = nullptr;
    unsigned sq_mask = 0;
    unsigned* sq_array = nullptr;
    io_uring_sqe* sqes = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned cq_mask = 0;
    io_uring_cqe* cqes = nullptr;
    unsigned local_tail = 0; // the submission tail as filled, ahead of the shared one until entered
    unsigned sq_entries = 0;
};

// Sets up a ring of `entries` with a table of `file_slots` empty slots for the files its requests
// open. The ring is then entered by a registered index, so that it takes no descriptor of the
// process's own; that index is the registering thread's alone, and only that thread may enter
// the ring. False where the system has no such ring to give.
bool io_ring_set_up(IoRing& ring, unsigned entries, unsigned file_slots);

// How many more entries the submission queue has room for.
unsigned io_ring_room(const IoRing& ring);

// The next submission entry, cleared, with its user data: the caller fills in the rest.
io_uring_sqe& io_ring_next_entry(IoRing& ring, std::uint64_t user_data);

// Hands the system the entries filled since the last call and, with `wait`, blocks until at least
// one completion has arrived. 0, or the call's errno (EAGAIN and EBUSY: completions must be taken
// before it takes more; EINTR: a signal came first).
int io_ring_enter(IoRing& ring, bool wait);

// Takes in the completions that have arrived, each with its user data and result.
void io_ring_take_completions(IoRing& ring,
                              const std::function<void(std::uint64_t user_data, int result)>& done);
