// Command-line splitting against a reference splitter, and the POSIX argv-to-text mapping: every
// element it accepts comes back out of the splitter unchanged.
#include "cli/arguments.h"
#include "platform/argv_text_posix.h"
#include "replace/conversion.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The splitting rules written again, as one pass that collects every argument.
std::vector<std::u16string> reference_split(const std::u16string& tail) {
    std::vector<std::u16string> arguments;
    std::size_t i = 0;
    while (true) {
        while (i < tail.size() && tail[i] == u' ')
            ++i;
        if (i == tail.size())
            return arguments;
        std::u16string argument;
        if (tail[i] == u'"') {
            ++i;
            while (i < tail.size() && tail[i] != u'"')
                argument += tail[i++];
            if (i < tail.size())
                ++i; // the closing quote
            if (argument.empty())
                continue;
        } else {
            while (i < tail.size() && tail[i] != u' ')
                argument += tail[i++];
        }
        arguments.push_back(argument);
    }
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as UTF-16 units, from a small alphabet where the special units are common.
    const char16_t alphabet[] = {u' ', u'"', u'a', u'b', u'\t', u'\0', u'/', u'\x00e9'};
    std::u16string tail;
    for (std::size_t i = 0; i < size; ++i)
        tail += alphabet[data[i] % 8];
    const std::vector<std::u16string> expected = reference_split(tail);
    for (std::size_t n = 1; n <= expected.size(); ++n) {
        const std::u16string argument = tail_argument(tail, static_cast<std::int32_t>(n));
        check(!argument.empty()); // never empty before the last argument
        check(argument == expected[n - 1]);
    }
    for (std::size_t n = expected.size() + 1; n <= expected.size() + 3; ++n)
        check(tail_argument(tail, static_cast<std::int32_t>(n)).empty());
    check(tail_argument(tail, 0) == tail);

    // The same bytes as argv elements, split at every byte 0xFF.
    std::vector<std::string> elements(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            elements.emplace_back();
        else
            elements.back() += static_cast<char>(data[i] == 0 ? 'z' : data[i]);
    }
    std::string text;
    std::string refusal;
    if (!join_arguments(elements, text, refusal)) {
        bool refusable = false;
        for (const std::string& e : elements)
            refusable |= (!e.empty() && e[0] == '"') ||
                         (e.find(' ') != std::string::npos && e.find('"') != std::string::npos);
        check(refusable && !refusal.empty());
        return 0;
    }
    const std::u16string joined_tail = command_tail_of(u" " + to_wide(text));
    std::int32_t n = 0;
    for (const std::string& e : elements) {
        if (e.empty())
            continue; // an empty element is no argument
        check(to_narrow(tail_argument(joined_tail, ++n)) == e);
    }
    check(tail_argument(joined_tail, n + 1).empty());
    return 0;
}
