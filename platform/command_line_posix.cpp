/*
 * Rebuilds one command-line text from argv: the arguments are joined as bytes, then decoded to
 * UTF-16 behind a leading blank.
 */
#include "platform/command_line.h"

#include "platform/argv_text_posix.h"
#include "platform/code_page.h"

bool process_command_line(int argc, char** argv, std::u16string& line,
                          std::vector<std::int32_t>& empty_positions, std::string& refusal) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
        if (arguments.back().empty())
            empty_positions.push_back(i);
    }
    std::string text;
    // A refusal returns before `line` is touched, but `empty_positions` may already have entries.
    if (!join_arguments(arguments, text, refusal))
        return false;
    // argv[0] plays no part: a leading blank stands for an empty program name.
    line = u" ";
    line += code_page_decode(text);
    return true;
}

const CommandLineRules command_line_rules = {true, true, true, false};
