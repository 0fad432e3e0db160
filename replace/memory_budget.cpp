// The memory budget: the content that the files rewritten at once may hold.
#include "replace/workers_shared.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace {

// The content that the files not first in turn may hold at once: this much, or the largest
// file's content asked for so far. The first in turn may always hold its own, so that the run goes
// on whatever the files; so at most about twice the largest changing file is held.
constexpr std::size_t content_budget_floor = 64u << 20;

} // namespace

// Content for a file: granted in walk order, within the budget, and always to the first in turn.
// While no file waits for content and the budget's floor has room, a grant needs no lock: in walk
// order or not, it refuses no one. Adds what it granted to `quick_granted`, or sets `granted`.
bool grant_content(Workers& workers, Untold& untold, std::uint64_t index, std::size_t bytes,
                   std::size_t& quick_granted, bool& granted) {
    if (workers.content_waiting.load() == 0) {
        std::size_t now = workers.quick_held.load();
        while (now + bytes <= content_budget_floor)
            if (workers.quick_held.compare_exchange_weak(now, now + bytes)) {
                quick_granted += bytes;
                return true;
            }
    }
    granted = true;
    std::unique_lock<std::mutex> held(workers.lock);
    tell(workers, untold, held);
    workers.largest_content = std::max(workers.largest_content, bytes);
    workers.waiting_for_content.insert(index);
    ++workers.content_waiting;
    wait_for_earlier(workers, workers.turns, held, [&] {
        if (workers.stopping || index == workers.next_out)
            return true;
        const auto head = workers.held.find(workers.next_out);
        const std::size_t others = workers.held_bytes + workers.quick_held.load() -
                                   (head == workers.held.end() ? 0 : head->second);
        const std::size_t budget = std::max(content_budget_floor, workers.largest_content);
        return *workers.waiting_for_content.begin() == index && others + bytes <= budget;
    });
    --workers.content_waiting;
    workers.waiting_for_content.erase(index);
    wake_all(workers.turns); // the next one waiting may be granted now
    if (workers.stopping)
        return false;
    workers.held[index] += bytes;
    workers.held_bytes += bytes;
    return true;
}

// Content granted without the lock goes back; a file that waits for content looks again.
void release_quick_content(Workers& workers, std::size_t bytes) {
    workers.quick_held -= bytes;
    if (workers.content_waiting.load() > 0) {
        const std::lock_guard<std::mutex> held(workers.lock);
        wake_all(workers.turns);
    }
}

// With the lock held.
void release_content(Workers& workers, std::uint64_t index) {
    const auto granted = workers.held.find(index);
    if (granted == workers.held.end())
        return;
    workers.held_bytes -= granted->second;
    workers.held.erase(granted);
    wake_all(workers.turns);
}
