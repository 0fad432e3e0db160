#include "cli/run.h"

#include "cli/arguments.h"
#include "cli/banner.h"
#include "output/channels.h"
#include "platform/channels.h"
#include "platform/command_line.h"
#include "replace/conversion.h"
#include "replace/matching.h"
#include "select/target.h"
#include "select/walk.h"

namespace {

bool help_requested() {
    const std::string tail = to_narrow(command_tail());
    for (const char* marker : {"/?", "/H", "-?", "-H"})
        if (find_position(tail, marker) != 0)
            return true;
    return false;
}

// The letter of a switch: the argument past its first unit, upper-cased, cut to two bytes.
void apply_switch(RunState& state, std::u16string_view argument) {
    const std::string letter = to_narrow(upper_case(argument.substr(1))).substr(0, 2);
    const std::u16string wide = to_wide(letter);
    if (wide == u"S")
        state.recurse = true;
    else if (wide == u"U")
        state.wide_mode = true;
}

} // namespace

bool is_switch(std::string_view text) {
    if (text.empty())
        return false;
    if (text[0] == '-')
        return true;
    return text[0] == '/' && (!slash_begins_paths || text.size() == 2);
}

std::int32_t run_program(RunState& state) {
    if (help_requested()) {
        show_banner(1);
        return 0;
    }
    std::string path;
    for (std::int32_t n = 1;; ++n) {
        const std::u16string argument = command_argument(n);
        if (argument.empty())
            break;
        if (is_switch(to_narrow(argument))) {
            apply_switch(state, argument);
            continue;
        }
        std::string* slot = path.empty()                 ? &path
                            : state.find_text.empty()    ? &state.find_text
                            : state.replace_text.empty() ? &state.replace_text
                                                         : nullptr;
        const std::string value = to_narrow(trim_blanks(argument));
        if (slot != nullptr) {
            *slot = value;
        } else if (shell_expands_wildcards && !value.empty()) {
            stderr_write("pellomarch: more than three arguments (path, find, replace); quote a "
                         "wildcard path, as in '*.txt', so that the shell does not expand it\n");
            return -1;
        }
    }
    Target target;
    if (!path.empty())
        target = resolve_target(path);
    if (path.empty() || state.find_text.empty() || state.replace_text.empty()) {
        show_banner(1);
        return 0;
    }
    if (state.wide_mode) {
        state.find_wide = to_wide(state.find_text);
        state.replace_wide = to_wide(state.replace_text);
    }
    show_banner(0);
    walk_folder(state, target.folder, target.pattern, state.recurse);
    const auto plural = [](std::int32_t count) { return count > 0 ? "s" : ""; };
    stdout_write_line(number_text(state.folder_count) + " folder" + plural(state.folder_count) +
                      "," + number_text(state.file_count) + " file" + plural(state.file_count) +
                      "," + number_text(state.replaced_count) + " replaced");
    return state.replaced_count;
}
