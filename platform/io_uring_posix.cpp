/*
 * Sets up an io_uring ring, maps its two queues into the process and moves entries through them
 * with raw system calls. A request is filled in place and counted only in local_tail; entering the
 * ring publishes that tail and tells the system how many entries wait. Results come back through
 * the completion queue, whose head is moved on once they have been handed over. Head and tail
 * counters run freely and are masked only to index a slot.
 */
#include "platform/io_uring_posix.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Pairs with the system's release of the same counter: what it wrote before moving the counter is
// visible after this load.
unsigned load_acquire(const unsigned* place) {
    return std::atomic_ref<const unsigned>(*place).load(std::memory_order_acquire);
}

void store_release(unsigned* place, unsigned value) {
    std::atomic_ref<unsigned>(*place).store(value, std::memory_order_release);
}

char* offset_in(void* base, unsigned offset) {
    return static_cast<char*>(base) + offset;
}

} // namespace

bool io_ring_set_up(IoRing& ring, unsigned entries, unsigned file_slots) {
    io_uring_params params{};
    const long descriptor = ::syscall(__NR_io_uring_setup, entries, &params);
    if (descriptor < 0)
        return false;
    const int ring_descriptor = static_cast<int>(descriptor);
    io_uring_rsrc_register table{};
    table.nr = file_slots;
    table.flags = IORING_RSRC_REGISTER_SPARSE;
    // Each ring's size is the offset of its trailing array plus that array's length.
    const std::size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const std::size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const std::size_t rings_size = sq_size > cq_size ? sq_size : cq_size;
    const std::size_t sqes_size = params.sq_entries * sizeof(io_uring_sqe);
    void* rings = MAP_FAILED;
    void* sqes = MAP_FAILED;
    // With this feature one mapping holds both rings, hence the larger of the two sizes; the
    // completion offsets below are taken from that same base.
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
    io_uring_rsrc_update index{};
    index.offset = -1U; // any free index
    index.data = static_cast<__u64>(ring_descriptor);
    // The call returns how many descriptors it registered, so 1 is success. The registration keeps
    // the ring alive after the close.
    const bool registered = ::syscall(__NR_io_uring_register, ring_descriptor,
                                      IORING_REGISTER_RING_FDS, &index, 1) == 1;
    ::close(ring_descriptor);
    if (!registered) {
        ::munmap(rings, rings_size);
        ::munmap(sqes, sqes_size);
        return false;
    }
    // The system has written the index it chose over the -1.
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
    return true;
}

unsigned io_ring_room(const IoRing& ring) {
    // Unsigned subtraction survives the counters' wrap: with 8 entries, head 4294967295 and tail
    // 2, 3 are in use and 5 are free.
    return ring.sq_entries - (ring.local_tail - load_acquire(ring.sq_head));
}

// Doesn't check for room: with the queue full, this would overwrite an entry the system has yet to
// take.
io_uring_sqe& io_ring_next_entry(IoRing& ring, std::uint64_t user_data) {
    io_uring_sqe& sqe = ring.sqes[ring.local_tail & ring.sq_mask];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.user_data = user_data;
    ring.sq_array[ring.local_tail & ring.sq_mask] = ring.local_tail & ring.sq_mask;
    ++ring.local_tail;
    return sqe;
}

int io_ring_enter(IoRing& ring, bool wait) {
    store_release(ring.sq_tail, ring.local_tail);
    // Counted from the system's head, so entries an earlier call left untaken are offered again.
    const unsigned pending = ring.local_tail - load_acquire(ring.sq_head);
    if (pending == 0 && !wait)
        return 0;
    const unsigned flags = IORING_ENTER_REGISTERED_RING | (wait ? IORING_ENTER_GETEVENTS : 0u);
    const long done =
        ::syscall(__NR_io_uring_enter, ring.registered, pending, wait ? 1u : 0u, flags, nullptr, 0);
    return done >= 0 ? 0 : errno;
}

void io_ring_take_completions(
    IoRing& ring, const std::function<void(std::uint64_t user_data, int result)>& done) {
    unsigned head = *ring.cq_head;
    const unsigned tail = load_acquire(ring.cq_tail);
    for (; head != tail; ++head) {
        const io_uring_cqe& completion = ring.cqes[head & ring.cq_mask];
        done(completion.user_data, completion.res);
    }
    // Only now may the system reuse the slots, after every callback has read its completion.
    store_release(ring.cq_head, head);
}
