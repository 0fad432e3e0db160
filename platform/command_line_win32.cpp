/*
 * Hands over the command line as the system holds it; it never refuses, and a null text leaves
 * `line` as it was.
 */
#include "platform/command_line.h"

#include "platform/win32_call.h"

bool process_command_line(int, char**, std::u16string& line, std::vector<std::int32_t>&,
                          std::string&) {
    const wchar_t* text = win32_call([] { return GetCommandLineW(); }).value;
    if (text != nullptr)
        line.assign(reinterpret_cast<const char16_t*>(text));
    return true;
}

const CommandLineRules command_line_rules = {false, false, false, true};
