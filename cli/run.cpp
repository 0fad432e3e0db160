#include "cli/run.h"

#include "cli/arguments.h"
#include "cli/banner.h"
#include "output/channels.h"
#include "platform/channels.h"
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "replace/conversion.h"
#include "replace/matching.h"
#include "select/target.h"
#include "select/walk.h"

#include <initializer_list>
#include <vector>

namespace {

// The Windows rule: a marker anywhere in the raw command tail, quotes and all.
bool help_marker_in_tail() {
    const std::string tail = to_narrow(command_tail());
    for (const char* marker : {"/?", "/H", "-?", "-H"})
        if (find_position(tail, marker) != 0)
            return true;
    return false;
}

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// True when an argument before the first "--", as split and ASCII upper-cased, is one of the names.
bool whole_argument_given(std::initializer_list<std::string_view> names) {
    for (std::int32_t n = 1;; ++n) {
        const std::u16string argument = command_argument(n);
        if (argument.empty() || argument == u"--")
            return false;
        const std::string upper = ascii_upper(to_narrow(argument));
        for (std::string_view name : names)
            if (upper == name)
                return true;
    }
}

bool help_requested() {
    if (!unix_command_line)
        return help_marker_in_tail();
    return whole_argument_given({"/?", "/H", "-?", "-H", "--HELP"});
}

// A help request reaches a standard output that is no terminal as plain text, as a pager or a
// file wants it.
void show_help() {
    if (unix_command_line && !stdout_is_console())
        write_help_text();
    else
        show_banner(1);
}

// The letter of a switch: the argument past its first unit, upper-cased, cut to two bytes.
void apply_switch(RunState& state, std::u16string_view argument) {
    const std::string letter = to_narrow(upper_case(argument.substr(1))).substr(0, 2);
    const std::u16string wide = to_wide(letter);
    if (wide == u"S")
        state.recurse = true;
    else if (wide == u"U")
        state.wide_mode = true;
    else if (wide == u"N")
        state.preview = true;
}

struct Slot {
    std::string* value; // null when all three are filled
    const char* name;
};

// The first of path, find text and replacement text that is still empty.
Slot free_slot(std::string& path, RunState& state) {
    if (path.empty())
        return {&path, "the path"};
    if (state.find_text.empty())
        return {&state.find_text, "the find text"};
    if (state.replace_text.empty())
        return {&state.replace_text, "the replacement text"};
    return {nullptr, ""};
}

// Why trimming would change what the argument says, or empty when it wouldn't: a blank at its end,
// or one at its start that doesn't stand before "-" or "/" (the way to give such a text).
std::string blank_refusal(std::u16string_view argument) {
    const std::size_t first = argument.find_first_not_of(u' ');
    if (first == std::u16string_view::npos)
        return {}; // blanks only: fills no slot
    if (first > 0 && argument[first] != u'-' && argument[first] != u'/')
        return "begins with a blank, which would be dropped (a leading blank is only for a text "
               "that begins with - or /)";
    if (argument.back() == u' ')
        return "ends with a blank, which would be dropped";
    return {};
}

// "a", "a or b", "a, b or c".
std::string either_of(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

void write_summary(const RunState& state) {
    const auto plural = [](std::int32_t count) { return count > 0 ? "s" : ""; };
    stdout_write_line(number_text(state.folder_count) + " folder" + plural(state.folder_count) +
                      "," + number_text(state.file_count) + " file" + plural(state.file_count) +
                      "," + number_text(state.replaced_count) +
                      (state.preview ? " would be replaced" : " replaced"));
    if (state.files_passed_over > 0)
        stderr_write_line("pellomarch: the system lets this process open no more files;" +
                          number_text(state.files_passed_over) +
                          (state.files_passed_over == 1 ? " file was" : " files were") +
                          " passed over, the first " + state.first_file_passed_over);
    if (unix_command_line && state.failed_count > 0)
        stderr_write_line("pellomarch:" + number_text(state.failed_count) +
                          (state.failed_count == 1 ? " file" : " files") +
                          " could not be rewritten");
}

} // namespace

bool is_switch(std::string_view text) {
    if (text.empty())
        return false;
    if (text[0] == '-')
        return true;
    return text[0] == '/' && (!long_slash_argument_is_path || text.size() == 2);
}

std::int32_t run_program(RunState& state) {
    if (help_requested()) {
        show_help();
        return 0;
    }
    if (unix_command_line && whole_argument_given({"--VERSION"})) {
        stdout_write_line(std::string("pellomarch ") + version_text);
        return 0;
    }
    // A best-fit letter or "?" in place of what the user typed would select or replace other text.
    if (std::string narrow; !code_page_encode_exact(command_tail(), narrow)) {
        stderr_write(
            "pellomarch: an argument holds a character that the ANSI code page cannot hold "
            "exactly; nothing was done\n");
        return -1;
    }
    std::string path;
    bool switches_ended = false;
    for (std::int32_t n = 1;; ++n) {
        const std::u16string argument = command_argument(n);
        if (argument.empty())
            break;
        if (unix_command_line && !switches_ended && argument == u"--") {
            switches_ended = true;
            continue;
        }
        if (!switches_ended && is_switch(to_narrow(argument))) {
            apply_switch(state, argument);
            continue;
        }
        const Slot slot = free_slot(path, state);
        if (unix_command_line && slot.value != nullptr) {
            const std::string why = blank_refusal(argument);
            if (!why.empty()) {
                stderr_write_line("pellomarch: " + std::string(slot.name) + " '" +
                                  to_narrow(argument) + "' " + why);
                return -1;
            }
        }
        const std::string value = to_narrow(trim_blanks(argument));
        if (slot.value != nullptr) {
            *slot.value = value;
        } else if (surplus_arguments_refuse_run && !value.empty()) {
            stderr_write_line(
                "pellomarch: more than three arguments (path, find, replace); quote "
                "a wildcard path, as in '*.txt', so that the shell does not expand it");
            return -1;
        }
    }
    Target target;
    if (!path.empty())
        target = resolve_target(path);
    if (path.empty() || state.find_text.empty() || state.replace_text.empty()) {
        show_banner(1);
        if (!unix_command_line)
            return 0;
        std::vector<std::string> missing;
        if (path.empty())
            missing.push_back("path");
        if (state.find_text.empty())
            missing.push_back("find text");
        if (state.replace_text.empty())
            missing.push_back("replacement text");
        stderr_write_line("pellomarch: no " + either_of(missing) +
                          " given; pellomarch -h shows how to call it");
        return -1;
    }
    if (state.wide_mode) {
        state.find_wide = to_wide(state.find_text);
        state.replace_wide = to_wide(state.replace_text);
    }
    show_banner(0);
    if (!walk_folder(state, target.folder, target.pattern, state.recurse))
        return -1;
    write_summary(state);
    return state.replaced_count;
}
