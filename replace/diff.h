#pragma once
// The change of one file as a unified diff, in the form that GNU diff -u writes and GNU patch
// reads, made from the old content and the occurrences of the find text alone: a changed line is
// the old line with its occurrences replaced, and a find or replacement text that holds a line
// feed joins or splits lines.
#include "replace/matching.h"

#include <cstdint>
#include <functional>
#include <string_view>

// Where no style says otherwise, the diff's own lines (headers, hunk heads, markers) end with LF,
// which every patch tool reads, and a line of the file ends with the file's own bytes, a CR
// before its LF included.
struct DiffStyle {
    // Removed lines red, added lines green, the replaced and replacing text in reverse video.
    bool colour = false;
    // A terminal that takes bytes: every control other than TAB, and every byte that is no part of
    // valid UTF-8, shown as "?".
    bool terminal = false;
    // A console that takes text (Win32): every line ends with CR LF, a CR just before a line feed
    // being the end of the file's line; every other control but TAB shows as "?", and the other
    // bytes of narrow content are the code page's characters. A wide diff is UTF-8 throughout,
    // its paths too, so that the console gets it as one text.
    bool console = false;
};

// Writes the diff of a file shown as `path` (C-quoted where it holds a blank, a control byte,
// `"` or `\`; the caller writes it as patch tools read it, with `patch_path`) to `sink`: "---" and
// "+++" lines, then hunks with three lines of context, hunks whose contexts meet joined into one.
// `text` is the file's content from the start of a line no more than three lines before the line of
// the first occurrence (or from the first line) to its end, and `first_line` the number of that
// line, from 1. A hunk that holds a zero unit makes the whole diff the one line "Binary file PATH
// changed" ("would change" for a `preview`). Wide content is shown as UTF-8 (an unpaired surrogate
// as U+FFFD), with "(UTF-16)" behind the paths. Nothing is written when no line changes. `find` and
// `replacement` are not empty. `words` says where an occurrence must stand as a word of its own, as
// the rewrite found them.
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

// One hunk of a diff as a program takes it: its ranges, and its lines, each with its sign (" ",
// "-", "+") and ending with a line feed, the marker "\\ No newline at end of file" a line of its
// own; wide content as UTF-8. The lines hold the hunk's old and new lines as `write_diff` writes
// them without colour or terminal safety.
struct DiffHunk {
    std::int64_t old_line = 0;
    std::int64_t old_count = 0;
    std::int64_t new_line = 0;
    std::int64_t new_count = 0;
    std::string_view lines;
};
using HunkSink = std::function<bool(const DiffHunk& hunk)>;

// Gives the hunks of the diff that `write_diff` writes, in order, while `sink` returns true; false
// where that diff is the one "Binary file" line, and then gives none.
bool diff_hunks(std::string_view text, std::int64_t first_line, std::string_view find,
                std::string_view replacement, const HunkSink& sink, const ScanRules& words = {});
bool diff_hunks(std::u16string_view text, std::int64_t first_line, std::u16string_view find,
                std::u16string_view replacement, const HunkSink& sink, const ScanRules& words = {});
