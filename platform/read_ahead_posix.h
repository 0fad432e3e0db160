#pragma once
// Reading ahead: asking the system to bring the files that listings are about to yield into the
// page cache before the run reads them. This file owns the whole policy: when it starts, what is
// asked for, and what must wait for the requests.
//
// It starts once files' first reads show that files come from the disk (`read_ahead_first_read`):
// from then on listings ask for their next regular files (`read_ahead_wanted`). A request opens
// its file read-only, never through a link, and closes it again itself. While a file with other
// names is held for writing, no request is made or under way (`read_ahead_hold_for`), as one could
// open another of its names and break its lease.
//
// Where the system takes requests in a ring and later stops taking them, the ring is given up
// with its requests still under way, and each later request is made at once with plain calls.
// From then on nothing is known of the requests of the ring: settling or holding returns without
// them, so such a request may still hold its file open (a lease on that file may then be refused,
// or broken, as by any other process's open), and the folder descriptors they name stay open to
// the end of the run (`read_ahead_names_folder`).
#include <cstdint>
#include <string>

// What a file's first read found: the file in the page cache or not. Reading ahead starts where
// the run's first reads find their files out of the cache (a cold run), or, once a file was found
// there, where several first reads in a row don't: one file that a warm cache let go of is no
// reason to ask for every file after it.
void read_ahead_first_read(bool cached);

// True once reading ahead has started.
bool read_ahead_wanted();

// Names one request; 0 when nothing of it is still under way.
using AheadTicket = std::uint64_t;

// Asks for a regular file of a folder to be read into the page cache, without waiting. Where the
// system takes requests in batches, the request waits for `read_ahead_submit`.
AheadTicket read_ahead_ask(int folder, const std::string& name);

// Hands the requests asked for so far to the system.
void read_ahead_submit();

// Returns once the request no longer holds its file open (but see above for a ring given up):
// before the file's own turn, whose lease can't be had while another descriptor of it is open.
void read_ahead_settle(AheadTicket ticket);

// A file with `link_count` names (or, with `other_names`, one the run may meet under another name)
// is taken for writing: where it may have other names, no request is made, and none is under way,
// until `read_ahead_release`. True when it holds reading ahead so.
bool read_ahead_hold_for(std::uint32_t link_count, bool other_names);
void read_ahead_release();

// True when a request that may still be under way names the folder descriptor: one of a ring that
// was given up. Such a descriptor must stay open to the end of the run, so that its number leads
// those requests to no other folder.
bool read_ahead_names_folder(int folder);
