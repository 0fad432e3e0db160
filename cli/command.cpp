#include "cli/command.h"

#include "cli/arguments.h"
#include "platform/code_page.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "replace/conversion.h"
#include "replace/matching.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

// The checks come in this order, the first that applies deciding (an argument that no command
// line can carry is refused before, when the command line is taken):
// 1. a help request: POSIX a whole argument before "--", Win32 a marker anywhere in the tail, or
//    "/h" or "-h" as a whole argument;
// 2. POSIX: --version, as a whole argument before "--";
// 3. Win32: a character that the ANSI code page can't hold exactly;
// 4. argument by argument: an unknown switch, a switch value that is missing or not what the switch
//    takes (a name for --exclude, a thread count for -j),
//    an empty argument, one of blanks only, a blank that trimming would drop, a fourth positional
//    argument (POSIX; Win32 refuses only an unknown switch and a bad value);
// 5. a missing path, find text or replacement text.
// The path's own errors come after these, where the run asks the file system.

namespace {

constexpr std::size_t npos = std::string::npos;

constexpr const char* help_markers[] = {"/?", "/H", "-?", "-H"};

// The Win32 rule: a marker anywhere in the raw command tail, quotes and all.
bool help_marker_in_tail(std::u16string_view tail) {
    const std::string narrow = to_narrow(tail);
    for (const char* marker : help_markers)
        if (find_position(narrow, marker) != 0)
            return true;
    return false;
}

// Win32: an argument that is a help request as a whole: a marker, or "/h" or "-h".
bool help_argument(const std::string& narrow) {
    if (narrow == "/h" || narrow == "-h")
        return true;
    for (const char* marker : help_markers)
        if (narrow == marker)
            return true;
    return false;
}

// Win32: why the help is shown where no argument asks for it as a whole, but a marker stands
// inside one (a find text such as "old-Header"); empty where an argument asks for it.
std::string help_marker_note(const std::vector<std::u16string>& arguments) {
    for (const std::u16string& argument : arguments)
        if (help_argument(to_narrow(argument)))
            return {};
    for (const std::u16string& argument : arguments) {
        const std::string narrow = to_narrow(argument);
        std::size_t first = npos;
        const char* found = nullptr;
        for (const char* marker : help_markers)
            if (const std::size_t at = narrow.find(marker); at < first) {
                first = at;
                found = marker;
            }
        if (found != nullptr)
            return "'" + narrow + "' holds the help marker " + found +
                   ", so the help is shown and no file is touched; the help markers count "
                   "anywhere in the command line";
    }
    return {};
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (text == name)
            return true;
    return false;
}

// The switch, as its refusals name it, whose value is the next argument, whatever that is; empty
// for any other argument. POSIX only: the Windows program takes values behind "=" alone.
std::string takes_next_argument(std::string_view argument) {
    const std::string upper = ascii_upper_text(argument);
    if (upper == "--EXCLUDE")
        return "--exclude";
    if (upper == "--THREADS")
        return "--threads";
    if (upper == "--FILES-FROM")
        return "--files-from";
    return argument == "-j" ? "-j" : "";
}

// POSIX: the help or version request among the whole arguments before "--", as upper-cased; the
// value of a switch that takes the next argument is skipped.
bool whole_argument_given(const std::vector<std::u16string>& arguments,
                          std::initializer_list<std::string_view> names) {
    bool value_next = false;
    for (const std::u16string& argument : arguments) {
        if (value_next) {
            value_next = false;
            continue;
        }
        if (argument == u"--")
            return false;
        const std::string narrow = to_narrow(argument);
        if (one_of(ascii_upper_text(narrow), names))
            return true;
        value_next = !takes_next_argument(narrow).empty();
    }
    return false;
}

// True when --files-from stands among the arguments before "--", as a whole argument (POSIX) or
// with its value behind "=".
bool files_from_before_end(const std::vector<std::u16string>& arguments,
                           const CommandLineRules& rules) {
    bool value_next = false;
    for (const std::u16string& argument : arguments) {
        if (value_next) {
            value_next = false;
            continue;
        }
        if (rules.unix_habits && argument == u"--")
            return false;
        const std::string narrow = to_narrow(argument);
        const std::string upper = ascii_upper_text(narrow);
        if (rules.long_switches_lower_case ? narrow.starts_with("--files-from=")
                                           : upper.starts_with("--FILES-FROM="))
            return true;
        if (rules.unix_habits) {
            if (upper == "--FILES-FROM")
                return true;
            value_next = !takes_next_argument(narrow).empty();
        }
    }
    return false;
}

std::string position_text(std::size_t index) {
    return "argument " + std::to_string(index + 1);
}

// What an exclusion pattern is refused for, or empty: patterns match names, not paths.
std::string pattern_refusal(const std::string& pattern, std::size_t index) {
    // One "/" at the end says that the pattern names folders only.
    const std::string name =
        pattern.ends_with('/') ? pattern.substr(0, pattern.size() - 1) : pattern;
    if (name.empty())
        return "the pattern of --exclude (" + position_text(index) + ") is empty";
    for (const char16_t unit : to_wide(name))
        if (is_path_separator(unit))
            return "the --exclude pattern '" + pattern + "' holds a " +
                   std::string(1, static_cast<char>(unit)) +
                   "; patterns match the names in each folder, not paths";
    return {};
}

// A thread count: a whole number from 1 to 1024, as given.
bool read_thread_count(std::string_view text, std::int32_t& threads) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != npos)
        return false;
    threads = static_cast<std::int32_t>(std::stoi(std::string(text)));
    return threads >= 1 && threads <= 1024;
}

// Takes the value of a switch that has one; returns the refusal, or empty.
std::string take_value(Settings& settings, std::string_view name, const std::string& value,
                       std::size_t index) {
    if (name == "--exclude") {
        const std::string refusal = pattern_refusal(value, index);
        if (refusal.empty())
            settings.excludes.push_back(value);
        return refusal;
    }
    if (name == "--files-from") {
        if (value.empty())
            return "the list of --files-from (" + position_text(index) + ") has no name";
        settings.files_from_given = true;
        settings.files_from = value;
        return {};
    }
    if (read_thread_count(value, settings.threads))
        return {};
    return std::string(name) + " takes a whole number of threads from 1 to 1024, not '" + value +
           "'";
}

// Sets the switch letter S, U, N, D, A, W, Q or V (either case) or 0; false for any other.
bool apply_letter(Settings& settings, char16_t letter) {
    switch (letter) {
    case u'A':
    case u'a':
        settings.text = true;
        return true;
    case u'W':
    case u'w':
        settings.whole_words = true;
        return true;
    case u'Q':
    case u'q':
        settings.quiet = true;
        return true;
    case u'V':
    case u'v':
        settings.verbose = true;
        return true;
    case u'0':
        settings.null_names = true;
        return true;
    case u'S':
    case u's':
        settings.recurse = true;
        return true;
    case u'U':
    case u'u':
        settings.wide_mode = true;
        return true;
    case u'N':
    case u'n':
        settings.preview = true;
        return true;
    case u'D':
    case u'd':
        settings.diff = true;
        return true;
    default:
        return false;
    }
}

// Sets a long switch given in upper case, other than --exclude; false for an unknown one. (Help
// and version are asked for before any switch is read.)
bool apply_long_switch(Settings& settings, std::string_view upper) {
    if (upper == "--RECURSIVE")
        settings.recurse = true;
    else if (upper == "--UTF16")
        settings.wide_mode = true;
    else if (upper == "--DRY-RUN")
        settings.preview = true;
    else if (upper == "--DIFF")
        settings.diff = true;
    else if (upper == "--HIDDEN")
        settings.hidden = true;
    else if (upper == "--TEXT")
        settings.text = true;
    else if (upper == "--WORD")
        settings.whole_words = true;
    else if (upper == "--GITIGNORE")
        settings.gitignore = true;
    else if (upper == "--NULL")
        settings.null_names = true;
    else if (upper == "--VERBOSE")
        settings.verbose = true;
    else if (upper == "--QUIET")
        settings.quiet = true;
    else if (upper == "--NO-PROGRESS")
        settings.progress = false;
    else if (upper == "--JSON")
        settings.json = true;
    else
        return false;
    return true;
}

// The end of a refusal of the unknown switch `narrow`: where to find the switches, and how a text
// that begins with "-" or "/" is given instead.
std::string switch_hint(const std::string& narrow, const CommandLineRules& rules) {
    if (!rules.unix_habits)
        return "; Pellomarch /? lists the switches, and a text that begins with - or / is given "
               "in double quotes after a blank, which is trimmed: \" " +
               narrow + "\"";
    return "; pellomarch -h lists the switches, and -- before a text that begins with - or / makes "
           "it a text";
}

// Reads one switch; returns the refusal, or empty. `value_next` names the switch when the next
// argument is its value.
std::string read_switch(Settings& settings, const std::u16string& argument,
                        const std::string& narrow, std::size_t index, const CommandLineRules& rules,
                        std::string& value_next) {
    const std::string unknown = "unknown switch '" + narrow + "'" + switch_hint(narrow, rules);
    if (narrow.starts_with("--")) {
        const std::string name = narrow.substr(0, narrow.find('='));
        if (rules.long_switches_lower_case &&
            name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
            return unknown;
        const std::string upper = ascii_upper_text(narrow);
        if (rules.unix_habits && !takes_next_argument(narrow).empty()) {
            value_next = takes_next_argument(narrow);
            return {};
        }
        for (const char* valued : {"--exclude", "--threads", "--files-from"})
            if (upper.starts_with(ascii_upper_text(valued) + "="))
                return take_value(settings, valued, narrow.substr(std::strlen(valued) + 1), index);
        return apply_long_switch(settings, upper) ? std::string() : unknown;
    }
    // "-j" and its value, never combined with other letters (POSIX; Win32 takes --threads=N).
    if (rules.unix_habits && narrow == "-j") {
        value_next = "-j";
        return {};
    }
    if (rules.unix_habits && narrow.starts_with("-j"))
        return take_value(settings, "-j", narrow.substr(2), index);
    // "-" and one or more letters, or "/" and one letter (Win32: one or more); a character outside
    // ASCII is no letter. A lone "-" or "/" is a switch of the Win32 command line, and no known
    // one.
    const std::u16string_view letters = std::u16string_view(argument).substr(1);
    if (letters.empty())
        return unknown;
    for (std::size_t i = 0; i < letters.size();) {
        const std::size_t length =
            letters[i] >= 0xD800 && letters[i] < 0xDC00 && i + 1 < letters.size() ? 2 : 1;
        if (length == 2 || !apply_letter(settings, letters[i])) {
            if (letters.size() == length)
                return unknown;
            return "unknown switch letter '" + to_narrow(letters.substr(i, length)) + "' in '" +
                   narrow + "'" + switch_hint(narrow, rules);
        }
        i += length;
    }
    return {};
}

struct Slot {
    std::string* value; // null when all three are filled
    const char* name;
};

// The first of path, find text and replacement text that is still empty; a list of files takes
// the path's place.
Slot free_slot(Settings& settings, bool files_listed) {
    if (!files_listed && settings.path.empty())
        return {&settings.path, "the path"};
    if (settings.find_text.empty())
        return {&settings.find_text, "the find text"};
    if (settings.replace_text.empty())
        return {&settings.replace_text, "the replacement text"};
    return {nullptr, ""};
}

// The slot and position of an argument, as a refusal names them.
std::string argument_name(const Slot& slot, std::size_t index) {
    if (slot.value == nullptr)
        return position_text(index);
    return std::string(slot.name) + " (" + position_text(index) + ")";
}

// Why trimming would change what the argument says, or empty when it wouldn't: a blank at its end,
// or one at its start that doesn't stand before "-" or "/" (the way to give such a text).
std::string blank_refusal(std::u16string_view argument) {
    const std::size_t first = argument.find_first_not_of(u' ');
    if (first > 0 && argument[first] != u'-' && argument[first] != u'/')
        return "begins with a blank, which would be dropped (a leading blank is only for a text "
               "that begins with - or /)";
    if (argument.back() == u' ')
        return "ends with a blank, which would be dropped";
    return {};
}

// POSIX: what refuses a positional argument before it takes its slot, or empty.
std::string positional_refusal(const Slot& slot, const std::u16string& argument, std::size_t index,
                               bool switches_ended) {
    if (argument.empty())
        return argument_name(slot, index) + " is empty" +
               (slot.value == nullptr || std::string_view(slot.name) == "the path"
                    ? ""
                    : "; this program does not delete text");
    if (switches_ended)
        return {}; // used as given
    if (argument.find_first_not_of(u' ') == std::u16string::npos)
        return argument_name(slot, index) +
               " holds only blanks; put it after -- to use blanks as a text";
    if (slot.value == nullptr)
        return {};
    const std::string why = blank_refusal(argument);
    if (why.empty())
        return {};
    return std::string(slot.name) + " '" + to_narrow(argument) + "' " + why;
}

// Win32: the arguments that fill a positional slot: those that are no switch and not blanks only.
std::size_t positional_count(const std::vector<std::u16string>& arguments,
                             const CommandLineRules& rules) {
    return static_cast<std::size_t>(
        std::count_if(arguments.begin(), arguments.end(), [&](const std::u16string& argument) {
            return !is_switch(to_narrow(argument), rules) && !trim_blanks(argument).empty();
        }));
}

Command refused(std::string refusal) {
    Command command;
    command.kind = command_refused;
    command.refusal = std::move(refusal);
    return command;
}

} // namespace

bool is_switch(std::string_view text, const CommandLineRules& rules) {
    if (text.empty())
        return false;
    // A lone "-" is a text where switches are strict.
    if (text[0] == '-')
        return !rules.unix_habits || text.size() >= 2;
    return text[0] == '/' && (!rules.long_slash_argument_is_path || text.size() == 2);
}

Command read_command(const std::vector<std::u16string>& arguments, std::u16string_view tail,
                     const CommandLineRules& rules) {
    Command command;
    const bool unix_habits = rules.unix_habits;
    if (unix_habits ? whole_argument_given(arguments, {"/?", "/H", "-?", "-H", "--HELP"})
                    : help_marker_in_tail(tail) ||
                          std::any_of(arguments.begin(), arguments.end(),
                                      [](const std::u16string& argument) {
                                          return help_argument(to_narrow(argument));
                                      })) {
        command.kind = command_help;
        if (!unix_habits) {
            command.help_note = help_marker_note(arguments);
            // A run was asked for, with all it needs, and none is made.
            command.run_asked =
                !command.help_note.empty() && positional_count(arguments, rules) >= 3;
        }
        return command;
    }
    if (unix_habits && whole_argument_given(arguments, {"--VERSION"})) {
        command.kind = command_version;
        return command;
    }
    // A best-fit letter or "?" in place of what the user typed would select or replace other text.
    if (std::string narrow; !code_page_encode_exact(tail, narrow))
        return refused("an argument holds a character that the ANSI code page cannot hold "
                       "exactly; nothing was done");
    Settings& settings = command.settings;
    // The list takes the path's place wherever --files-from stands, so it is looked for first.
    const bool files_listed = files_from_before_end(arguments, rules);
    bool switches_ended = false;
    std::string value_next; // the switch whose value the next argument is
    bool surplus_given = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::u16string& argument = arguments[index];
        const std::string narrow = to_narrow(argument);
        if (!value_next.empty()) {
            if (const std::string refusal = take_value(settings, value_next, narrow, index);
                !refusal.empty())
                return refused(refusal);
            value_next.clear();
            continue;
        }
        if (unix_habits && !switches_ended && argument == u"--") {
            switches_ended = true;
            continue;
        }
        if (!switches_ended && is_switch(narrow, rules)) {
            const std::string refusal =
                read_switch(settings, argument, narrow, index, rules, value_next);
            if (!refusal.empty())
                return refused(refusal);
            continue;
        }
        const Slot slot = free_slot(settings, files_listed);
        if (unix_habits) {
            if (const std::string refusal =
                    positional_refusal(slot, argument, index, switches_ended);
                !refusal.empty())
                return refused(refusal);
        }
        // After "--" a text is used as given; before it, its outer blanks are no part of it.
        const std::string value = switches_ended ? narrow : to_narrow(trim_blanks(argument));
        if (value.empty())
            continue; // Win32: blanks only fill no slot
        if (slot.value != nullptr)
            *slot.value = value;
        else if (files_listed)
            surplus_given = true;
        else if (rules.surplus_arguments_refuse_run)
            return refused("more than three arguments (path, find, replace); quote a wildcard "
                           "path, as in '*.txt', so that the shell does not expand it");
    }
    if (!value_next.empty())
        return refused(value_next + (value_next == "--exclude" ? " needs a pattern"
                                     : value_next == "--files-from"
                                         ? " needs the name of a list"
                                         : " needs a number of threads"));
    if (settings.null_names && !settings.files_from_given)
        return refused("-0 (--null) goes with --files-from: it reads the list's names as "
                       "NUL-separated");
    if (settings.files_from_given && settings.recurse)
        return refused("--files-from takes the files from its list, so -s can't go with it");
    if (files_listed && surplus_given)
        return refused("with --files-from the command takes two texts, find and replace, and no "
                       "path");
    if (!files_listed && settings.path.empty())
        command.missing.push_back("path");
    if (settings.find_text.empty())
        command.missing.push_back("find text");
    if (settings.replace_text.empty())
        command.missing.push_back("replacement text");
    if (!command.missing.empty())
        command.kind = command_incomplete;
    return command;
}

bool json_asked(const std::vector<std::u16string>& arguments) {
    return whole_argument_given(arguments, {"--JSON"});
}
