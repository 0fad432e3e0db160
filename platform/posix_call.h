#pragma once
// POSIX calls that a signal may interrupt: the run holds the signals that end it, so a blocking
// call can fail with EINTR and is made again.
#include <cerrno>
#include <cstring>
#include <string>

// What `call` returns once it fails with something other than EINTR, or succeeds.
template <typename Call> auto call_uninterrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

// The system's words for an error, in lower case.
inline std::string error_words(int error) {
    std::string words = std::strerror(error);
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}
