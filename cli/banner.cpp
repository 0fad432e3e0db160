/*
 * Builds the banner and help text once as a list of narrow lines, which goes either to the console
 * screen, widened line by line, or unchanged to standard output.
 */
#include "cli/banner.h"

#include "cli/help_text.h"
#include "cli/version.h"
#include "output/channels.h"
#include "replace/conversion.h"

#include <string>
#include <string_view>
#include <vector>

const char version_text[] = PELLOMARCH_VERSION;

namespace {

const char notice_text[] = "Pellomarch text substitution";
const char web_address[] = "https://pellomarch.example.org";

// The banner, and with full_help == 1 the help lines below it.
std::vector<std::string> screen_lines(std::int32_t full_help) {
    // Exactly three characters of the version are shown, so version_text must hold at least that
    // many.
    std::vector<std::string> lines = {
        std::string(notice_text) + " - " + web_address + " - Version " +
            std::string(version_text, 3),
        "In a text file, replace all occurrences of one with another string.",
    };
    if (full_help != 1)
        return lines;
    // Blank lines inside the help text are kept, while a newline at its very end adds no empty
    // line. A last line without a newline is taken whole.
    for (std::string_view rest = help_lines; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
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
