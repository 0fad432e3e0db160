// The space turns: the free space that the write-backs may take, granted in walk order.
#include "replace/workers_shared.h"

#include "platform/files.h"

#include <cstdint>
#include <mutex>

namespace {

// A write-back that may take free space starts out of its turn where its pool keeps this much
// more than all that is claimed there and its own need: more than the rewrite of the largest file
// the run rewrites may take (its content limit, with the file system's records), so that no
// earlier file's can be refused for the room it took, unless several earlier ones near that limit
// meet there. With less room, write-backs start in walk order, which costs the threads time.
constexpr std::uint64_t space_to_spare = 4ull << 30;

} // namespace

void end_space_turn(Workers& workers, std::uint64_t index) {
    end_turn(workers.space_turn, workers.space_ahead, index);
    wake_all(workers.turns);
}

// The free space of a write-back over [from, to) of the file, shared with the other threads' by
// pool and granted in walk order, so that a run ends as on one thread whatever the free space: a
// write-back that may take space waits for its turn, until every earlier file has had its own or
// needed none; it starts when the pool's free space, less what the write-backs in flight there may
// still take, and less what ended ones may have taken that its figures don't show yet, holds its
// need. One that doesn't fit waits for an earlier one in flight on the pool to end and tries
// again; where none is, the pool's figures are settled, and what they then say decides, as on one
// thread. One that may give space back (the file gets shorter) is in flight from now on, for later
// ones to wait for. Where the pool has room to spare, a write-back starts without its turn.
// `holds`: the file is in flight; `turn_ended`: it has had its turn.
bool reserve_in_turn(Workers& workers, Untold& untold, std::uint64_t index, File& file,
                     std::uint64_t from, std::uint64_t to, bool& stopped, bool& holds,
                     bool& turn_ended) {
    SpaceNeed need;
    if (!file_space_need(file, from, to, need))
        return false;
    std::uint64_t counted = 0;
    if (need.bytes == 0) {
        if (need.gives_back) {
            const std::lock_guard<std::mutex> held(workers.lock);
            workers.in_flight.emplace(index, SpaceHeld{need.pool, 0});
            holds = true;
        }
        return file_reserve(file, from, to, 0, counted) == reserve_done;
    }
    std::unique_lock<std::mutex> held(workers.lock);
    tell(workers, untold, held);
    std::uint64_t claimed = workers.unsettled[need.pool];
    for (const auto& [other, space] : workers.in_flight)
        claimed += space.pool == need.pool ? space.counted : 0;
    const bool plenty = need.free >= claimed && need.free - claimed >= need.bytes &&
                        need.free - claimed - need.bytes >= space_to_spare;
    if (!plenty)
        wait_for_earlier(workers, workers.turns, held,
                         [&] { return workers.stopping || workers.space_turn >= index; });
    turn_ended = true;
    for (;;) {
        if (workers.stopping) {
            stopped = true;
            end_space_turn(workers, index);
            return false;
        }
        std::uint64_t others = 0;
        bool earlier = false;
        for (const auto& [other, space] : workers.in_flight) {
            if (space.pool != need.pool)
                continue;
            others += space.counted;
            earlier = earlier || other < index;
        }
        const std::uint64_t behind = workers.unsettled[need.pool];
        const std::uint64_t ended_before = workers.space_ended;
        held.unlock();
        ReserveResult result = file_reserve(file, from, to, others + behind, counted);
        const bool settle = result == reserve_short && !earlier && behind > 0;
        if (settle && file_settle_space(file))
            result = file_reserve(file, from, to, others, counted);
        held.lock();
        if (settle)
            workers.unsettled[need.pool] -= behind; // what ended meanwhile may still lag
        if (result == reserve_done) {
            workers.in_flight.emplace(index, SpaceHeld{need.pool, counted});
            holds = true;
        }
        if (result != reserve_short || !earlier) {
            end_space_turn(workers, index);
            return result == reserve_done;
        }
        wait_for_earlier(workers, workers.turns, held,
                         [&] { return workers.stopping || workers.space_ended != ended_before; });
    }
}

// The write-back of the file has ended: its pool's free space is as it leaves it.
void release_space(Workers& workers, std::uint64_t index) {
    const std::lock_guard<std::mutex> held(workers.lock);
    const auto space = workers.in_flight.find(index);
    workers.unsettled[space->second.pool] += space->second.counted;
    workers.in_flight.erase(space);
    ++workers.space_ended;
    wake_all(workers.turns);
}
