#pragma once
// Reading the command line: the settings of a run, or what the program does instead.
#include "cli/run_state.h"
#include "platform/command_line.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum CommandKind {
    command_run,        // the settings name a run
    command_help,       // the help screen was asked for
    command_version,    // --version
    command_refused,    // `refusal` says why; nothing is done
    command_incomplete, // `missing` names what is not given
};

struct Command {
    CommandKind kind = command_run;
    Settings settings;
    std::string refusal;              // the line for standard error, after "pellomarch: "
    std::vector<std::string> missing; // "path", "find text", "replacement text"
    // Win32, with the help: the line for standard error when a help marker inside a longer argument
    // asked for it, and whether the path, find text and replacement text were all given.
    std::string help_note;
    bool run_asked = false;
};

// True when the argument is a switch. POSIX: "-" and at least one byte more, or "/" and exactly
// one byte more; Win32: "/" or "-" first.
bool is_switch(std::string_view text, const CommandLineRules& rules);

// Reads `arguments` (every argument in order, POSIX with the empty ones where they stood) by the
// platform's rules; `tail` is the command tail as given, which the Win32 help test searches.
Command read_command(const std::vector<std::u16string>& arguments, std::u16string_view tail,
                     const CommandLineRules& rules);

// True when --json stands among the switches: a command refused still answers in JSON then.
bool json_asked(const std::vector<std::u16string>& arguments);
