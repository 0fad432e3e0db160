#pragma once
// The rules of git's ignore files, apart from the files: the patterns that a file's text holds, and
// whether a path below a work tree's top is ignored by a list of them. Paths separate their
// folders with "/" and are relative to the work tree's top (outside one, to the walk's top).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct IgnorePattern {
    std::string glob;          // as written, without a leading "!" and a trailing "/"
    bool negated = false;      // "!": a path it matches is not ignored
    bool folders_only = false; // a trailing "/": it matches folders only
    bool by_path = false;      // a "/" before its end: matched against the path from the list's
                               // folder, else against the last name alone
    // How many units at the start of the glob (past a leading "/") and at its end are plain
    // text, which every text it matches begins and ends with: most texts fail on those alone.
    std::size_t plain_start = 0;
    std::size_t plain_end = 0;
    std::string plain_inside; // the longest plain run before any set, which every match holds
};

// The patterns of one ignore file, and the folder it belongs to: empty for the work tree's top
// (and for the files that apply to the whole tree), else ending with "/".
struct IgnoreList {
    std::string base;
    std::vector<IgnorePattern> patterns;
};

enum IgnoreVerdict { ignore_unmatched, ignore_ignored, ignore_kept };

// The patterns of an ignore file's text: one a line (LF or CR LF), a UTF-8 byte-order mark
// skipped; blank lines and those that begin with "#" hold none, trailing blanks are cut unless
// escaped with "\".
std::vector<IgnorePattern> parse_ignore_text(std::string_view text);

// Matches `text` against `glob`: "*" any run, "?" any one character, "[...]" a set (with "!" or
// "^" negated, ranges, "[:class:]"), "\" makes the next character plain. With `whole_path`, no
// wildcard matches "/", except "**" standing as a whole part ("**/", "/**/", "/**"), which matches
// any number of folders. `fold_case`: ASCII letters match either case.
bool glob_match(std::string_view glob, std::string_view text, bool whole_path, bool fold_case);

// What the list's last pattern that matches the entry at `path` (below the list's base) says.
IgnoreVerdict list_verdict(const IgnoreList& list, std::string_view path, bool folder,
                           bool fold_case);

// What a set of lists says of the entry at `path`: `folders` are the lists of the ignore files
// from the top down to the entry's folder, the deeper deciding first; `excludes` apply to the whole
// tree, in the order they are asked. The first list whose pattern matches decides.
bool path_ignored(const std::vector<IgnoreList>& folders, const std::vector<IgnoreList>& excludes,
                  std::string_view path, bool folder, bool fold_case);

// A key's value in a git configuration file, its section and key in lower case.
struct ConfigEntry {
    std::string section;
    std::string key;
    std::string value;
};

// The values of a git configuration file's text in their order, in sections without a
// subsection: quotes, escapes, line continuations and comments read as git reads them.
std::vector<ConfigEntry> config_entries(std::string_view text);

// The last value that a git configuration file's text gives the key `key` (lower case) of the
// section `section` (lower case, without a subsection): quotes, escapes, line continuations and
// comments read as git reads them. False where the text gives none.
bool config_value(std::string_view text, std::string_view section, std::string_view key,
                  std::string& value);
