#pragma once
// Reading the command line: the settings of a run, or what the program does instead.
#include "platform/command_line.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the command line decides for a run.
struct Settings {
    bool recurse = false;   // /s, --recursive
    bool wide_mode = false; // /u, --utf16
    bool preview = false;   // /n, --dry-run: every file is read and searched, none is written
    bool diff = false;      // /d, --diff: each change is shown as a unified diff
    bool hidden = false;    // --hidden: hidden folders are entered too
    std::vector<std::string> excludes; // --exclude: names left out wherever a listing meets them
    std::int32_t threads = 0;          // -j, --threads; 0: as many as the CPUs the run may use
    std::string path;
    std::string find_text;
    std::string replace_text;
};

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
};

// True when the argument is a switch. POSIX: "-" and at least one byte more, or "/" and exactly
// one byte more; Win32: "/" or "-" first.
bool is_switch(std::string_view text, const CommandLineRules& rules);

// Reads `arguments` (every argument in order, POSIX with the empty ones where they stood) by the
// platform's rules; `tail` is the command tail as given, which the Win32 help test searches.
Command read_command(const std::vector<std::u16string>& arguments, std::u16string_view tail,
                     const CommandLineRules& rules);
