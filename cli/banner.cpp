#include "cli/banner.h"

#include "output/channels.h"
#include "replace/conversion.h"

#include <string>

const char version_text[] = "1.0.0.1";

namespace {

const char notice_text[] = "Pellomarch text substitution";
const char web_address[] = "https://pellomarch.example.org";

const char* const help_lines[] = {
    "USAGE:",
    "Pellomarch.exe path find replace [/s] [/u] [/? | /h]]",
    "WHERE:",
    "path      Path (and/or file specs) where (for) list files.",
    "find      String to find (match string).",
    "replace   New string that will replace all matched strings.",
    "/u        Specify that the match string to find is UNICODE instead of ASCII.",
    "/s        Apply the search to all files in the folder and all sub folders.",
    "/? | /h   Display this help.",
    "NOTE:",
    "Wildcard characters into path/filename.extension are allowed in similar way of DIR command.",
    "EXAMPLE:",
    "Pellomarch .\\*.txt Test Text ",
};

} // namespace

void show_banner(std::int32_t full_help) {
    const std::string first = std::string(notice_text) + " - " + web_address + " - Version " +
                              std::string(version_text, 3);
    screen_write_line(to_wide(first));
    screen_write_line(
        to_wide("In a text file, replace all occurrences of one with another string."));
    if (full_help != 1)
        return;
    for (const char* line : help_lines)
        screen_write_line(to_wide(line));
}
