#include "platform/command_line.h"

#include "platform/argv_text.h"
#include "platform/code_page.h"

#include <vector>

bool process_command_line(int argc, char** argv, std::u16string& line, std::string& refusal) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    std::string text;
    if (!join_arguments(arguments, text, refusal))
        return false;
    // argv[0] plays no part: a leading blank stands for an empty program name.
    line = u" ";
    line += code_page_decode(text);
    return true;
}

const bool slash_begins_paths = true;
const bool shell_expands_wildcards = true;
const bool unix_command_line = true;
