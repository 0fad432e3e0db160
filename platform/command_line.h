#pragma once
// The process's command line as one UTF-16 text, program name first, and the rules by which the
// program reads it on this platform.
#include <cstdint>
#include <string>
#include <vector>

// Fills `line` and returns true; or returns false with `refusal` saying which argument no
// command-line text can carry unchanged. POSIX builds the text from argv; an empty element can't
// stand in it, so `empty_positions` lists where such elements stood (argv positions, from 1).
bool process_command_line(int argc, char** argv, std::u16string& line,
                          std::vector<std::int32_t>& empty_positions, std::string& refusal);

// How the arguments are read. POSIX keeps the habits of Unix tools; Win32 the rules of its own
// command line, where a help marker counts anywhere and the blanks around a text are trimmed.
struct CommandLineRules {
    // Help and version are asked for by whole arguments, "--" ends the switches, an unknown
    // switch, an empty or blank-only argument, a blank that trimming would drop, a missing
    // argument and a path whose folder isn't there refuse the run.
    bool unix_habits;
    // "/" and more than one byte is a path: "/" begins every absolute path.
    bool long_slash_argument_is_path;
    // The shell has expanded an unquoted wildcard path into names before the run, so a positional
    // argument past the third refuses the run instead of being ignored.
    bool surplus_arguments_refuse_run;
    // Long switches are lower-case only, so that none holds a help marker of the raw tail.
    bool long_switches_lower_case;
};

extern const CommandLineRules command_line_rules;
