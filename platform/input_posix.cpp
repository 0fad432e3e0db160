/*
 * Reads a list of names from a plain descriptor, with no buffer of its own. Opening yields a heap
 * object that holds the descriptor, a read passes on whatever the system gave, which may be less
 * than was asked for, and closing frees the object. Failures are turned from errno into words on
 * the spot.
 */
#include "platform/input.h"

#include "platform/posix_call.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const bool name_lists_are_ansi = false;

struct ListInput {
    int descriptor;
    bool owned; // opened here, so closed here; standard input is not
};

namespace {} // namespace

ListInput* list_input_open(const std::string& name, std::string& reason) {
    const bool standard = name == "-";
    const int descriptor =
        standard ? 0
                 : call_uninterrupted([&] { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); });
    if (descriptor < 0) {
        reason = error_words(errno);
        return nullptr;
    }
    struct stat facts {};
    // open() accepts a folder for reading and only the later read would fail, so the type is
    // checked here, for standard input too. If fstat itself fails, the list is let through.
    if (::fstat(descriptor, &facts) == 0 && S_ISDIR(facts.st_mode)) {
        reason = "it is a folder";
        if (!standard)
            ::close(descriptor);
        return nullptr;
    }
    return new ListInput{descriptor, !standard};
}

bool list_input_read(ListInput& input, char* buffer, std::size_t count, std::size_t& got,
                     std::string& reason) {
    const ssize_t read =
        call_uninterrupted([&] { return ::read(input.descriptor, buffer, count); });
    if (read < 0) {
        reason = error_words(errno);
        got = 0;
        return false;
    }
    got = static_cast<std::size_t>(read);
    return true;
}

void list_input_close(ListInput* input) {
    if (input == nullptr)
        return;
    if (input->owned)
        ::close(input->descriptor);
    delete input;
}
