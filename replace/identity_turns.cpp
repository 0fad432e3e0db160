// The identity turns: of two names of one file, the first in walk order is the one rewritten.
#include "replace/workers_shared.h"

#include "platform/files.h"
#include "replace/rewrite.h"

#include <cstdint>
#include <mutex>
#include <set>

// With the lock held: `index` has had its turn among those that `turn` (every file before it has
// had its turn) and `ahead` (those that had it out of turn) keep.
void end_turn(std::uint64_t& turn, std::set<std::uint64_t>& ahead, std::uint64_t index) {
    if (index != turn) {
        ahead.insert(index);
        return;
    }
    ++turn;
    while (!ahead.empty() && *ahead.begin() == turn) {
        ahead.erase(ahead.begin());
        ++turn;
    }
}

void end_identity_turn(Workers& workers, std::uint64_t index) {
    end_turn(workers.identity_turn, workers.checked_ahead, index);
    if (!workers.identity_waits.empty() && workers.identity_turn >= *workers.identity_waits.begin())
        wake_all(workers.identity);
}

// The identity turn of one file: a file that may be met again waits until every earlier file has
// had its turn, so that of two names of one file the first in walk order is the one rewritten;
// any other file can only be one that a link the path names led to, the first file. A file that
// can't be met again needs no lock where the first file is no such link: no other file can be it
// (all names of a file have its number of names).
// A file that may be met again and is not keeps its turn until its open settles (`turn_open`).
bool met_in_turn(Workers& workers, Untold& untold, std::uint64_t index,
                 const FileIdentity& identity, std::uint32_t link_count, bool follow_link,
                 bool& stopped, bool& turn_open) {
    FilesMet& files = *workers.files;
    const bool again = remembered(files, identity, link_count, follow_link);
    if (!again && !workers.first_follows_link) {
        untold.turns.push_back(index);
        return false;
    }
    std::unique_lock<std::mutex> held(workers.lock);
    tell(workers, untold, held);
    const std::uint64_t wait_for =
        again ? index : (workers.first_follows_link && index > 0 ? 1 : 0);
    if (workers.identity_turn < wait_for) {
        const auto waits = workers.identity_waits.insert(wait_for);
        wait_for_earlier(workers, workers.identity, held,
                         [&] { return workers.stopping || workers.identity_turn >= wait_for; });
        workers.identity_waits.erase(waits);
    }
    stopped = workers.stopping;
    const bool met = !stopped && met_before(files, identity, link_count, follow_link);
    turn_open = again && !met && !stopped;
    if (!turn_open)
        end_identity_turn(workers, index);
    // A file met again, or one a stop leaves alone, is not opened.
    return met || stopped;
}

// The open of a file that kept its turn has settled: one that could not be opened was not met, as
// one thread, which asks once a file is open, would have it; the next names may be asked now.
void settle_turn(Workers& workers, std::uint64_t index, const FileIdentity& identity, bool met) {
    const std::lock_guard<std::mutex> held(workers.lock);
    FilesMet& files = *workers.files;
    if (!met && identity.known)
        files.met.erase(identity);
    end_identity_turn(workers, index);
}
