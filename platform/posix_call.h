#pragma once
// POSIX calls that a signal may interrupt: the run holds the signals that end it, so a blocking
// call can fail with EINTR and is made again.
#include <cerrno>

// What `call` returns once it fails with something other than EINTR, or succeeds.
template <typename Call> auto call_uninterrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}
