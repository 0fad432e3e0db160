#pragma once
// The change of one file as a unified diff, in the form that GNU diff -u writes and GNU patch
// reads, made from the old content and the occurrences of the find text alone: a changed line is
// the old line with its occurrences replaced, and a find or replacement text that holds a line
// feed joins or splits lines.
#include "replace/matching.h"

#include <cstdint>
#include <string_view>

struct DiffStyle {
    // Removed lines red, added lines green, the replaced and replacing text in reverse video.
    bool colour = false;
    // Every control other than TAB, and every byte that is no part of valid UTF-8, shown as "?".
    bool terminal = false;
    // What ends the lines that are not the file's own (headers, hunk heads, markers); a line of
    // the file ends with its own bytes.
    std::string_view line_end = "\n";
};

// Writes the diff of a file shown as `path` (C-quoted where it holds a blank, a control byte,
// `"` or `\`) to `sink`: "---" and "+++" lines, then hunks with three lines of context, hunks
// whose contexts meet joined into one. `text` is the file's content from the start of a line no
// more than three lines before the line of the first occurrence (or from the first line) to its
// end, and `first_line` the number of that line, from 1. A hunk that holds a zero unit makes the
// whole diff the one line "Binary file PATH changed" ("would change" for a `preview`). Wide
// content is shown as UTF-8 (an unpaired surrogate as U+FFFD), with "(UTF-16)" behind the paths.
// Nothing is written when no line changes. `find` and `replacement` are not empty. `words` says
// where an occurrence must stand as a word of its own, as the rewrite found them.
void write_diff(std::string_view path, std::string_view text, std::int64_t first_line,
                std::string_view find, std::string_view replacement, bool preview,
                const DiffStyle& style, const PieceSink& sink, const ScanRules& words = {});
void write_diff(std::string_view path, std::u16string_view text, std::int64_t first_line,
                std::u16string_view find, std::u16string_view replacement, bool preview,
                const DiffStyle& style, const PieceSink& sink, const ScanRules& words = {});

// The path as a diff's header names it: as it is, or C-quoted.
std::string diff_path(std::string_view path);

// The path as a result line among diffs shows it: C-quoted also where it holds any byte but a
// letter, a digit, ".", "_", "-", "+" or "/", or begins with one of "-" and "+" or a digit, so
// that no file's name can make its result line read as a line of a diff (a hunk for another
// file, say) to whoever applies the diffs.
std::string diff_result_path(std::string_view path);
