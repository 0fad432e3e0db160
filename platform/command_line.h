#pragma once
// The process's command line as one UTF-16 text, program name first.
#include <string>

// Fills `line` and returns true; or returns false with `refusal` saying which argument no
// command-line text can carry unchanged (POSIX builds the text from argv).
bool process_command_line(int argc, char** argv, std::u16string& line, std::string& refusal);

// POSIX: the command line keeps the habits of Unix tools. Help and version are asked for by whole
// arguments, "--" ends the switches, a blank that trimming would drop and a missing argument
// refuse the run, and the help screen names the command as a shell takes it.
extern const bool unix_command_line;
