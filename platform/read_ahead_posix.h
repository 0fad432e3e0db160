#pragma once
// Asking the system to bring listed files into the page cache before the run reads them.
#include <cstdint>
#include <string>

// Names one request; 0 when nothing of it is still under way.
using AheadTicket = std::uint64_t;

// Asks for a regular file of a folder to be read into the page cache, without waiting. The file
// is opened read-only, never through a link, and closed again by the request itself. Where the
// system takes requests in batches, the request waits for `read_ahead_submit`.
AheadTicket read_ahead_ask(int folder, const std::string& name);

// Hands the requests asked for so far to the system.
void read_ahead_submit();

// Returns once the request no longer holds its file open: before the file's own turn, whose
// lease can't be had while another descriptor of the file is open.
void read_ahead_settle(AheadTicket ticket);

// While held (holds count), no file is asked for and none is held by a request: a file with
// other names is being written, and a request for one of them would break its lease.
void read_ahead_hold();
void read_ahead_release();

// True when a request that may still be under way names the folder descriptor: one of a ring that
// was given up, whose requests are never known to be done. Such a descriptor must stay open to
// the end of the run, so that its number leads those requests to no other folder.
bool read_ahead_names_folder(int folder);
