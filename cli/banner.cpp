#include "cli/banner.h"

#include "cli/version.h"
#include "output/channels.h"
#include "platform/command_line.h"
#include "replace/conversion.h"

#include <string>
#include <vector>

const char version_text[] = PELLOMARCH_VERSION;

namespace {

const char notice_text[] = "Pellomarch text substitution";
const char web_address[] = "https://pellomarch.example.org";

// The banner, and with full_help == 1 the help lines; the usage, the note and the example name
// the command as the platform's own shell takes it.
std::vector<std::string> screen_lines(std::int32_t full_help) {
    std::vector<std::string> lines = {
        std::string(notice_text) + " - " + web_address + " - Version " +
            std::string(version_text, 3),
        "In a text file, replace all occurrences of one with another string.",
    };
    if (full_help != 1)
        return lines;
    const bool posix = unix_command_line;
    lines.insert(
        lines.end(),
        {
            "USAGE:",
            posix ? "pellomarch path find replace [/s] [/u] [/n] [/? | /h]"
                  : "Pellomarch.exe path find replace [/s] [/u] [/n] [/? | /h]]",
            "WHERE:",
            "path      Path (and/or file specs) where (for) list files.",
            "find      String to find (match string).",
            "replace   New string that will replace all matched strings.",
            "/u        Specify that the match string to find is UNICODE instead of ASCII.",
            "/s        Apply the search to all files in the folder and all sub folders.",
            "/n        Show what would be replaced, and change no file.",
            "/? | /h   Display this help.",
            "NOTE:",
            posix
                ? "Wildcard characters in the last part of path are allowed; quote the path so "
                  "that the shell leaves them alone."
                : "Wildcard characters into path/filename.extension are allowed in similar way of "
                  "DIR command.",
            "EXAMPLE:",
            posix ? "pellomarch './*.txt' Test Text " : "Pellomarch .\\*.txt Test Text ",
        });
    return lines;
}

} // namespace

void show_banner(std::int32_t full_help) {
    for (const std::string& line : screen_lines(full_help))
        screen_write_line(to_wide(line));
}

void write_help_text() {
    for (const std::string& line : screen_lines(1))
        stdout_write_line(line);
}
