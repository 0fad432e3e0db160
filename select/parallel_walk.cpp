#include "select/parallel_walk.h"

#include "output/channels.h"
#include "output/progress.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wildcard.h"
#include "replace/rewrite.h"
#include "replace/workers.h"
#include "select/entry_rules.h"
#include "select/ignore_files.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Folders listed ahead of the walk's place, each holding its descriptor, at most; fewer where
// the process may open few files.
constexpr std::int32_t folders_ahead_most = 256;
// How many folders one step lists at most, one after another: fewer steps to take cost the
// threads fewer turns at the locks.
constexpr std::int32_t listings_per_step = 8;
// Steps the walk has made ready and not begun, at most: more could only find nothing to do.
constexpr std::int32_t steps_ready_most = 16;
// How many files the walk hands on between two looks at the threads' room.
constexpr std::size_t files_between_looks = 256;
// How often the run's driver looks whether a signal asked the process to end.
constexpr auto signal_poll = std::chrono::milliseconds(20);

enum NodeState { node_waiting, node_listing, node_listed };

// A file a listing selected: its name in the node's names.
struct ListedFile {
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t attributes = 0;
};

// One folder of the walk: where it is, and once listed, what its listing found, kept until the
// walk comes to it.
struct Node {
    std::shared_ptr<Node> parent;
    std::size_t place = 0;                 // among its parent's subfolders
    std::shared_ptr<Folder> parent_folder; // to open it from, until it is listed
    std::string name;
    std::string text;   // its folder text
    bool named = false; // the path names the entry its listing selects
    NodeState state = node_waiting;
    bool counted_ahead = false;    // among the folders listed ahead
    bool wants_descriptor = false; // its open found no descriptor free
    bool drain_asked = false;      // ... it waits for every file handed on to be out
    bool tried_when_out = false;   // ... and it is tried once more, every file handed on out
    bool dropped = false;          // a folder walked at an earlier place: walked nothing here
    std::shared_ptr<Folder> folder;
    IgnoreMark ignore_mark;
    // What its listing found, to be counted and handed on in walk order.
    std::shared_ptr<FolderFiles> shared_files; // the folder, its text and the files' names
    std::vector<ListedFile> files;
    std::vector<std::shared_ptr<Node>> subfolders;
    std::int32_t folder_count = 0;
    std::int32_t excluded_count = 0;
    std::int32_t ignored_count = 0;
    bool gitignore_met = false;
    bool unlisted = false; // a folder that could not be listed (or not opened): noted
    std::string unlisted_text;
    FolderFailure unlisted_failure;
    bool passed_over = false; // not opened for lack of descriptors
};

// Where the walk has come to in one folder.
struct Frame {
    std::shared_ptr<Node> node;
    bool entered = false;
    std::size_t next_file = 0;
    std::size_t next_subfolder = 0;
};

} // namespace

struct ParallelWalk {
    RunState* state = nullptr;
    Workers* workers = nullptr;
    std::string pattern;
    bool recurse = false;
    std::mutex lock;
    std::condition_variable finished;
    std::vector<std::shared_ptr<Node>> waiting; // to be listed, the latest first
    std::vector<Frame> place;                   // the walk's place, its folder last
    std::int32_t listed_ahead = 0;
    std::int32_t ahead_limit = 0;
    // Steps made ready for the walk and not begun yet, as far as the walk made them ready (the
    // threads make one ready of their own where the walk asked for room or for its files to be
    // out).
    std::int32_t steps_ready = 0;
    // Folders walked, by identity, so that none is walked twice: the one at the earliest place.
    std::map<FileIdentity, std::weak_ptr<Node>> walked;
    IgnoreState ignore;
    bool gitignore = false;
    bool told_folder_limit = false;
    bool done = false;
    bool stopping = false;
};

namespace {

// True when `a` comes before `b` in walk order: an ancestor before its folders, else as their
// first different ancestors' places say.
bool earlier(const Node& a, const Node& b) {
    std::vector<std::size_t> a_places;
    std::vector<std::size_t> b_places;
    for (const Node* node = &a; node != nullptr; node = node->parent.get())
        a_places.push_back(node->place);
    for (const Node* node = &b; node != nullptr; node = node->parent.get())
        b_places.push_back(node->place);
    std::reverse(a_places.begin(), a_places.end());
    std::reverse(b_places.begin(), b_places.end());
    return std::lexicographical_compare(a_places.begin(), a_places.end(), b_places.begin(),
                                        b_places.end());
}

bool below_dropped(const Node& node) {
    for (const Node* up = &node; up != nullptr; up = up->parent.get())
        if (up->dropped)
            return true;
    return false;
}

// True when --gitignore leaves the entry out; without it, notes a .gitignore file met.
bool ignored(ParallelWalk& walk, Node& node, const FolderEntry& entry) {
    if (!walk.gitignore) {
        if (gitignore_name(entry.name))
            node.gitignore_met = true;
        return false;
    }
    const bool folder =
        (entry.attributes & (attribute_folder | attribute_link)) == attribute_folder;
    return entry.name != "." && entry.name != ".." && ignore_entry(walk.ignore, entry.name, folder);
}

enum Listing { listing_done, listing_no_descriptor };

// Lists the node's folder, with no lock held, as one thread's walk lists it, keeping what it
// finds in the node: the entries the pattern selects, then with recurse its subfolders.
Listing list_node(ParallelWalk& walk, const std::shared_ptr<Node>& shared, FileIdentity& identity,
                  bool& has_identity) {
    Node& node = *shared;
    const Settings& settings = walk.state->settings;
    if (!node.folder) {
        FolderFailure failure;
        node.folder.reset(folder_open_child(*node.parent_folder, node.name, node.text, failure),
                          FolderCloser{});
        // Each thread's files may need two descriptors at once: a folder that leaves fewer is
        // opened again once they are out, and then listed whatever it leaves.
        if (node.folder && !node.tried_when_out && !process_can_open(2)) {
            node.folder.reset();
            failure.fault = folder_fault_out_of_handles;
        }
        if (!node.folder) {
            if (failure.fault == folder_fault_out_of_handles)
                return listing_no_descriptor;
            // Gone or replaced since it was listed is no loss.
            if (failure.fault != folder_fault_missing && failure.fault != folder_fault_not_folder) {
                node.unlisted = true;
                node.unlisted_text = node.text;
                node.unlisted_failure = failure;
            }
            node.parent_folder.reset();
            return listing_done;
        }
    }
    node.parent_folder.reset();
    Folder& folder = *node.folder;
    node.shared_files = std::make_shared<FolderFiles>();
    node.shared_files->folder = node.folder;
    node.shared_files->text = node.text;
    std::string& names = node.shared_files->names;
    const std::string& pattern = walk.pattern;
    if (walk.gitignore && node.parent)
        node.ignore_mark = ignore_enter(walk.ignore, folder, node.text, node.name);
    if (node.text.size() + std::max<std::size_t>(pattern.size(), 1) > query_text_limit) {
        node.unlisted = true;
        node.unlisted_text = node.text;
        node.unlisted_failure = {folder_fault_other, "its path is too long"};
        return listing_done;
    }
    progress_folder(node.text);
    has_identity = walk.recurse && folder_identity(folder, identity);
    const bool named = node.named;
    const std::uint32_t not_entered =
        attribute_link | attribute_no_open | (settings.hidden ? 0 : attribute_hidden);
    const auto take_subfolder = [&](const FolderEntry& entry) {
        auto child = std::make_shared<Node>();
        child->parent = shared;
        child->place = node.subfolders.size();
        child->parent_folder = node.folder;
        child->name = entry.name;
        child->text = node.text + entry.name + path_separator;
        node.subfolders.push_back(std::move(child));
    };
    // Where the pattern selects every name, one listing finds the subfolders too. No listing of
    // the threads asks for its files to be read ahead: the threads read many files at once, and
    // one ring of requests shared by all the listings cost a cold run more than it gained.
    const bool one_listing = walk.recurse && !named && (pattern == "*" || pattern == "*.*");
    for_each_entry(folder, node.text, pattern, listing_for_folders, [&](const FolderEntry& entry) {
        if (termination_requested())
            return false;
        if (one_listing && !walk.gitignore && gitignore_name(entry.name))
            node.gitignore_met = true;
        if (!named && version_control_name(entry.name))
            return true;
        if (!named && excluded(settings, entry.name, (entry.attributes & attribute_folder) != 0)) {
            if (entry.name != "." && entry.name != "..")
                ++node.excluded_count;
            return true;
        }
        if (!named && ignored(walk, node, entry)) {
            ++node.ignored_count;
            return true;
        }
        if ((entry.attributes & attribute_folder) != 0) {
            ++node.folder_count;
            if (one_listing && (entry.attributes & not_entered) == 0 && entry.name != "." &&
                entry.name != "..")
                take_subfolder(entry);
            return true;
        }
        node.files.push_back({static_cast<std::uint32_t>(names.size()),
                              static_cast<std::uint32_t>(entry.name.size()), entry.attributes});
        names += entry.name;
        return true;
    });
    if (!walk.recurse)
        return listing_done;
    if (FolderFailure failure; !folder_listable(folder, failure)) {
        node.unlisted = true;
        node.unlisted_text = node.text;
        node.unlisted_failure = failure;
        return listing_done;
    }
    if (one_listing)
        return listing_done;
    for_each_entry(folder, node.text, "*", listing_for_folders, [&](const FolderEntry& entry) {
        if (termination_requested())
            return false;
        if (!walk.gitignore && gitignore_name(entry.name))
            node.gitignore_met = true;
        if ((entry.attributes & attribute_folder) == 0 || (entry.attributes & not_entered) != 0 ||
            entry.name == "." || entry.name == ".." || version_control_name(entry.name))
            return true;
        if (excluded(settings, entry.name, true)) {
            if (!wildcard_match(entry.name, pattern))
                ++node.excluded_count;
            return true;
        }
        if (walk.gitignore && ignored(walk, node, entry)) {
            if (!wildcard_match(entry.name, pattern))
                ++node.ignored_count;
            return true;
        }
        take_subfolder(entry);
        return true;
    });
    return listing_done;
}

// What the walk no longer needs of the folders it has left goes, with no lock held: no step looks
// at a folder left any more. Their files hold their folders while they need them.
void let_go_of(std::vector<std::shared_ptr<Node>>& left) {
    for (const std::shared_ptr<Node>& node : left) {
        node->folder.reset();
        node->files = {};
        node->shared_files.reset();
        node->subfolders = {};
    }
    left.clear();
}

// With the lock held: the folder to list next, or null. The one the walk has come to first; else,
// where folders may be listed ahead, the latest found.
std::shared_ptr<Node> next_to_list(ParallelWalk& walk) {
    if (!walk.place.empty()) {
        const Frame& frame = walk.place.back();
        Node& node = *frame.node;
        // A folder that found no descriptor is tried once more when every file handed on is out.
        if (!frame.entered && node.state == node_waiting && node.wants_descriptor &&
            !node.tried_when_out) {
            if (workers_out_or_ask(*walk.workers))
                node.tried_when_out = true;
            else
                node.drain_asked = true; // the threads make a step ready once they are
        }
        if (!frame.entered && node.state == node_waiting &&
            (!node.wants_descriptor || node.tried_when_out)) {
            if (!node.counted_ahead) {
                node.counted_ahead = true;
                ++walk.listed_ahead;
            }
            return frame.node;
        }
    }
    if (walk.gitignore)
        return nullptr; // the rules follow the walk's place
    while (!walk.waiting.empty() && walk.listed_ahead < walk.ahead_limit) {
        std::shared_ptr<Node> node = std::move(walk.waiting.back());
        walk.waiting.pop_back();
        if (node->state != node_waiting || node->wants_descriptor || below_dropped(*node))
            continue;
        node->counted_ahead = true;
        ++walk.listed_ahead;
        return node;
    }
    return nullptr;
}

// With the lock held: the listing of `node` is done.
void take_listing(ParallelWalk& walk, const std::shared_ptr<Node>& shared, Listing listing,
                  const FileIdentity& identity, bool has_identity) {
    Node& node = *shared;
    const bool at_place = !walk.place.empty() && walk.place.back().node == shared;
    if (listing == listing_no_descriptor) {
        node.state = node_waiting;
        node.counted_ahead = false;
        --walk.listed_ahead;
        walk.ahead_limit = 0; // descriptors are short: no folder is listed ahead any more
        if (!at_place) {
            walk.waiting.push_back(shared); // listed once the walk comes to it
            return;
        }
        if (node.tried_when_out) {
            // Every file handed on is out, and still no descriptor: passed over, as one thread
            // passes it over.
            node.state = node_listed;
            node.passed_over = true;
            node.parent_folder.reset();
            return;
        }
        node.wants_descriptor = true; // tried again once every file handed on is out
        return;
    }
    node.state = node_listed;
    if (has_identity) {
        const auto [found, inserted] = walk.walked.emplace(identity, shared);
        if (!inserted) {
            const std::shared_ptr<Node> other = found->second.lock();
            if (other == nullptr || earlier(*other, node)) {
                // Reached again: walked where the walk met it first, so nothing of it counts here.
                node.dropped = true;
                node.subfolders.clear();
                return;
            }
            other->dropped = true; // listed ahead at a later place
            found->second = shared;
        }
    }
    for (auto child = node.subfolders.rbegin(); child != node.subfolders.rend(); ++child)
        walk.waiting.push_back(*child);
}

// With the lock held: counts what the node's listing found and what became of it, in walk order.
void count_node(ParallelWalk& walk, Node& node) {
    Tallies& tallies = walk.state->tallies;
    if (node.passed_over) {
        ++tallies.folders_passed_over;
        if (!walk.told_folder_limit) {
            walk.told_folder_limit = true;
            error_write_line("the system lets this process open no more folders; " + node.text +
                             " and folders as deep are passed over");
        }
        return;
    }
    tallies.folder_count += node.folder_count;
    tallies.file_count += static_cast<std::int32_t>(node.files.size());
    tallies.excluded_count += node.excluded_count;
    tallies.ignored_count += node.ignored_count;
    tallies.gitignore_met = tallies.gitignore_met || node.gitignore_met;
    if (node.unlisted)
        note_unlisted(tallies, node.unlisted_text, node.unlisted_failure);
}

// With the lock held: hands on the files in walk order as far as the listings and the threads'
// room let it. The folders it leaves go to `left`, to be let go once the lock is (`let_go_of`).
void go_on(ParallelWalk& walk, std::vector<std::shared_ptr<Node>>& left) {
    Workers& workers = *walk.workers;
    bool handed = false;
    while (!walk.place.empty() && !walk.stopping) {
        Frame& frame = walk.place.back();
        Node& node = *frame.node;
        if (!frame.entered) {
            if (node.state != node_listed)
                break; // waits for its listing
            frame.entered = true;
            if (node.counted_ahead) {
                node.counted_ahead = false;
                --walk.listed_ahead;
            }
            if (!node.dropped)
                count_node(walk, node);
        }
        if (!node.dropped && frame.next_file < node.files.size()) {
            if (frame.next_file % files_between_looks == 0 && !workers_room_or_ask(workers))
                break;
            const std::size_t end =
                std::min(node.files.size(), frame.next_file + files_between_looks);
            handed = true;
            for (; frame.next_file < end; ++frame.next_file) {
                const ListedFile& file = node.files[frame.next_file];
                // Only the one file that the path names itself, without a recursive walk, is
                // rewritten whatever it holds; a listing selects the others.
                workers_take(workers, node.shared_files, file.name_at, file.name_size,
                             file.attributes, node.named && (file.attributes & attribute_link) != 0,
                             !node.named || walk.recurse);
            }
            continue;
        }
        if (!node.dropped && frame.next_subfolder < node.subfolders.size()) {
            std::shared_ptr<Node> child = node.subfolders[frame.next_subfolder++];
            walk.place.push_back(Frame{std::move(child)});
            continue;
        }
        if (walk.gitignore && node.parent && node.folder)
            ignore_leave(walk.ignore, node.ignore_mark);
        left.push_back(std::move(frame.node));
        walk.place.pop_back();
    }
    // Files taken wait for a fuller chunk while the threads have enough to do; those the walk
    // waits on are handed on by the asks above, and the last ones when the walk is done.
    if (handed && !walk.stopping && workers_want_files(workers))
        workers_hand_on(workers);
    if (walk.place.empty() && !walk.done) {
        walk.done = true;
        walk.finished.notify_all();
    }
}

// With the lock held: how many more steps the walk wants made ready, beside those made ready
// and not yet begun: one for the folder the walk has come to where it waits to be listed, and one
// for each folder that may be listed ahead.
std::int32_t steps_wanted(ParallelWalk& walk) {
    std::int32_t listable = 0;
    if (!walk.place.empty()) {
        const Frame& frame = walk.place.back();
        const Node& node = *frame.node;
        listable = !frame.entered && node.state == node_waiting &&
                           (!node.wants_descriptor || node.tried_when_out || !node.drain_asked)
                       ? 1
                       : 0;
    }
    if (!walk.gitignore)
        listable += std::clamp<std::int32_t>(walk.ahead_limit - walk.listed_ahead, 0,
                                             static_cast<std::int32_t>(walk.waiting.size()));
    const std::int32_t wanted = std::min(listable, steps_ready_most) - walk.steps_ready;
    return std::max(0, wanted);
}

} // namespace

ParallelWalk* parallel_walk_make(RunState& state, std::int32_t threads,
                                 const std::shared_ptr<Folder>& top, const std::string& folder,
                                 const std::string& pattern, bool recurse) {
    auto* walk = new ParallelWalk;
    walk->state = &state;
    walk->pattern = pattern;
    walk->recurse = recurse;
    // Descriptors for the folders listed ahead: a quarter of what the threads' files (two each)
    // and the process's own leave.
    const std::int64_t spare = static_cast<std::int64_t>(process_open_limit()) - 16 -
                               4 * static_cast<std::int64_t>(threads);
    walk->ahead_limit =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(spare / 4, 0, folders_ahead_most));
    if (state.settings.gitignore) {
        walk->gitignore = true;
        ignore_start(walk->ignore, *top, folder);
    }
    auto node = std::make_shared<Node>();
    node->folder = top;
    node->text = folder;
    node->named = !has_wildcard(pattern);
    walk->place.push_back(Frame{std::move(node)});
    return walk;
}

void parallel_walk_start(ParallelWalk& walk, Workers& workers) {
    {
        const std::lock_guard<std::mutex> held(walk.lock);
        walk.workers = &workers;
        walk.steps_ready = 1;
    }
    workers_side_ready(workers, 1);
}

void parallel_walk_step(ParallelWalk& walk) {
    std::vector<std::shared_ptr<Node>> left;
    std::unique_lock<std::mutex> held(walk.lock);
    walk.steps_ready = std::max(0, walk.steps_ready - 1);
    if (walk.stopping || walk.done)
        return;
    std::shared_ptr<Node> node = next_to_list(walk);
    if (!node)
        go_on(walk, left);
    for (std::int32_t listed = 0; node;) {
        node->state = node_listing;
        held.unlock();
        let_go_of(left);
        FileIdentity identity;
        bool has_identity = false;
        const Listing listing = list_node(walk, node, identity, has_identity);
        held.lock();
        take_listing(walk, node, listing, identity, has_identity);
        if (walk.stopping)
            break;
        go_on(walk, left);
        if (++listed == listings_per_step)
            break;
        node = next_to_list(walk);
    }
    const std::int32_t wanted = walk.stopping ? 0 : steps_wanted(walk);
    walk.steps_ready += wanted;
    held.unlock();
    let_go_of(left);
    workers_side_ready(*walk.workers, wanted);
}

bool parallel_walk_wait(ParallelWalk& walk, Workers& workers) {
    std::unique_lock<std::mutex> held(walk.lock);
    while (!walk.done) {
        if (termination_requested() || workers_stopping(workers))
            return false;
        walk.finished.wait_for(held, signal_poll);
    }
    return true;
}

void parallel_walk_stop(ParallelWalk& walk) {
    const std::lock_guard<std::mutex> held(walk.lock);
    walk.stopping = true;
}

void parallel_walk_end(ParallelWalk* walk) {
    delete walk;
}
