#pragma once
// The process's command line as one UTF-16 text, program name first.
#include <string>

// Fills `line` and returns true; or returns false with `refusal` saying which argument no
// command-line text can carry unchanged (POSIX builds the text from argv).
bool process_command_line(int argc, char** argv, std::u16string& line, std::string& refusal);

// POSIX: "/" begins every absolute path, so only "/" and one character make a switch.
extern const bool slash_begins_paths;

// POSIX: the shell expands an unquoted wildcard path into names, so positional arguments beyond
// the third refuse the run instead of being ignored.
extern const bool shell_expands_wildcards;

// POSIX: the command line keeps the habits of Unix tools. Help and version are asked for by whole
// arguments, "--" ends the switches, a blank that trimming would drop and a missing argument
// refuse the run, and the help screen names the command as a shell takes it.
extern const bool unix_command_line;
