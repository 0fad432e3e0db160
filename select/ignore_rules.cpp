/*
 * Decides whether git's ignore patterns leave out a path, and reads the entries of a git
 * configuration text. Parsing turns each usable line into a pattern and measures its plain start,
 * end and inner run once. Matching compares those plain parts as text first, so that the recursive
 * glob matcher runs only on names that can still fit. Lists are asked in order of precedence, and
 * the first one with a verdict decides. The plain lengths are counted on the glob without its
 * leading "/", so a matcher must drop that "/" before it uses them.
 */
#include "select/ignore_rules.h"

#include <cstddef>

namespace {

// Folds ASCII letters only, whatever the locale; bytes from 0x80 up come back unchanged, so other
// letters that differ in case stay different.
char lower(char unit) {
    return unit >= 'A' && unit <= 'Z' ? static_cast<char>(unit + ('a' - 'A')) : unit;
}

bool is_upper(unsigned char unit) {
    return unit >= 'A' && unit <= 'Z';
}
bool is_lower(unsigned char unit) {
    return unit >= 'a' && unit <= 'z';
}
bool is_digit(unsigned char unit) {
    return unit >= '0' && unit <= '9';
}

// A match that fails here fails every longer run of a "*" before it too: no later place of that
// "*" can succeed (`abort_all`), or only a "**" further out can (`abort_to_double_star`).
enum GlobResult { glob_match_found, glob_no_match, glob_abort_all, glob_abort_to_double_star };

// `known` tells a unit outside the class from a class name that doesn't exist, which makes the
// whole glob fail. With `fold_case` the matcher has already lowered `unit`, so "upper" must take
// lower-case letters too, or it would match no letter at all.
bool in_class(std::string_view name, unsigned char unit, bool fold_case, bool& known) {
    known = true;
    if (name == "alnum")
        return is_upper(unit) || is_lower(unit) || is_digit(unit);
    if (name == "alpha")
        return is_upper(unit) || is_lower(unit);
    if (name == "blank")
        return unit == ' ' || unit == '\t';
    if (name == "cntrl")
        return unit < 32 || unit == 127;
    if (name == "digit")
        return is_digit(unit);
    if (name == "graph")
        return unit > 32 && unit < 127;
    if (name == "lower")
        return is_lower(unit) || (fold_case && is_upper(unit));
    if (name == "print")
        return unit >= 32 && unit < 127;
    if (name == "punct")
        return unit > 32 && unit < 127 && !is_upper(unit) && !is_lower(unit) && !is_digit(unit);
    if (name == "space")
        return unit == ' ' || (unit >= '\t' && unit <= '\r');
    if (name == "upper")
        return is_upper(unit) || (fold_case && is_lower(unit));
    if (name == "xdigit")
        return is_digit(unit) || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
    known = false;
    return false;
}

// Matches the set that opens at glob[at] ("[") against `unit`; `at` ends on its "]". A set that
// is never closed, or names an unknown class, makes the whole glob fail.
GlobResult match_set(std::string_view glob, std::size_t& at, char unit, bool fold_case,
                     bool& matched) {
    const std::size_t end = glob.size();
    const auto t = static_cast<unsigned char>(unit);
    ++at;
    bool negated = false;
    if (at < end && (glob[at] == '!' || glob[at] == '^')) {
        negated = true;
        ++at;
    }
    matched = false;
    int previous = -1; // the unit a "-" may begin a range at; none right after a range or class
    bool first = true;
    for (;; first = false) {
        if (at >= end)
            return glob_abort_all;
        unsigned char p = static_cast<unsigned char>(glob[at]);
        // A "]" right after the opening (or after its "!") is a member: "[]a]" matches "]" or "a".
        if (p == ']' && !first)
            break;
        if (p == '\\') {
            if (++at >= end)
                return glob_abort_all;
            p = static_cast<unsigned char>(glob[at]);
            if (t == p)
                matched = true;
            previous = p;
        } else if (p == '-' && previous >= 0 && at + 1 < end && glob[at + 1] != ']') {
            p = static_cast<unsigned char>(glob[++at]);
            if (p == '\\') {
                if (++at >= end)
                    return glob_abort_all;
                p = static_cast<unsigned char>(glob[at]);
            }
            if (t <= p && t >= previous)
                matched = true;
            else if (fold_case && is_lower(t)) {
                // `unit` arrives lowered, so its upper-case form is tried as well: "b" (98) lies
                // outside "A-Z", but 98 - 32 = 66 is within 65 to 90.
                const unsigned char upper = static_cast<unsigned char>(t - ('a' - 'A'));
                if (upper <= p && upper >= previous)
                    matched = true;
            }
            // The end of a range can't begin another one: in "[a-c-e]" the second "-" and the "e"
            // are plain members.
            previous = -1;
        } else if (p == '[' && at + 1 < end && glob[at + 1] == ':') {
            const std::size_t start = at + 2;
            std::size_t close = start;
            while (close < end && glob[close] != ']')
                ++close;
            if (close >= end)
                return glob_abort_all;
            // In "[[:ab]" the first "]" has no ":" before it, so "[", ":", "a" and "b" are all
            // members, and that "]" closes the set.
            if (close == start || glob[close - 1] != ':') {
                // No ":]": the "[" is a plain member, and the set goes on after it.
                if (t == '[')
                    matched = true;
                previous = '[';
            } else {
                bool known = false;
                if (in_class(glob.substr(start, close - 1 - start), t, fold_case, known))
                    matched = true;
                if (!known)
                    return glob_abort_all;
                at = close;
                previous = -1;
            }
        } else {
            if (t == p)
                matched = true;
            previous = p;
        }
        ++at;
    }
    // Negation waits until the whole set is read: an early hit can't return, because `at` has to
    // reach the closing "]" for the caller to go on after it.
    matched = matched != negated;
    return glob_match_found;
}

bool glob_special(char unit) {
    return unit == '*' || unit == '?' || unit == '[' || unit == '\\';
}

// Matches the glob from `g` on against the text from `t` on. Plain units, "?" and sets move both
// on by one; a "*" calls this again for the rest of the glob at the places where its run may end,
// and the result tells it whether a longer run is worth trying. With `whole_path`, "?", sets and a
// single "*" don't match "/".
GlobResult match_from(std::string_view glob, std::size_t g, std::string_view text, std::size_t t,
                      bool whole_path, bool fold_case) {
    const std::size_t glob_start = g;
    for (; g < glob.size(); ++g, ++t) {
        char p = glob[g];
        // Only a "*" can match the empty rest of the text. A longer run of a star further out
        // would leave still less text, hence the abort.
        if (t >= text.size() && p != '*')
            return glob_abort_all;
        char unit = t < text.size() ? text[t] : '\0';
        if (fold_case) {
            unit = lower(unit);
            p = lower(p);
        }
        switch (p) {
        case '\\':
            if (++g >= glob.size())
                return glob_no_match;
            p = fold_case ? lower(glob[g]) : glob[g];
            if (unit != p)
                return glob_no_match;
            continue;
        case '?':
            if (whole_path && unit == '/')
                return glob_no_match;
            continue;
        case '[': {
            bool matched = false;
            if (const GlobResult result = match_set(glob, g, unit, fold_case, matched);
                result != glob_match_found)
                return result;
            if (!matched || (whole_path && unit == '/'))
                return glob_no_match;
            continue;
        }
        case '*': {
            bool cross = !whole_path; // this star may match "/"
            if (g + 1 < glob.size() && glob[g + 1] == '*') {
                const std::size_t before = g; // the first star
                while (g + 1 < glob.size() && glob[g + 1] == '*')
                    ++g;
                const std::size_t after = g + 1;
                const bool starts_part = before == glob_start || glob[before - 1] == '/';
                const bool ends_part =
                    after == glob.size() || glob[after] == '/' ||
                    (glob[after] == '\\' && after + 1 < glob.size() && glob[after + 1] == '/');
                if (starts_part && ends_part) {
                    // "**/" may stand for no folder at all.
                    if (after < glob.size() && glob[after] == '/' &&
                        match_from(glob, after + 1, text, t, whole_path, fold_case) ==
                            glob_match_found)
                        return glob_match_found;
                    cross = true;
                } else {
                    cross = false;
                }
            }
            const std::size_t rest = g + 1;
            if (rest == glob.size()) {
                if (!cross && text.find('/', t) != std::string_view::npos)
                    return glob_no_match;
                return glob_match_found;
            }
            if (!cross && glob[rest] == '/') {
                // One star before a "/" takes the rest of this folder's name.
                const std::size_t slash = text.find('/', t);
                if (slash == std::string_view::npos)
                    return glob_no_match;
                t = slash;
                g = rest; // the "/" in both is matched by the step below
                break;
            }
            // Tries the rest of the glob with the shortest run first. A match is returned at once,
            // and a plain failure lets the star take one more unit. An abort ends the search,
            // except that a star that may cross "/" goes on after `glob_abort_to_double_star`.
            for (;;) {
                // The rest is not empty and doesn't begin with a star, so it can't match at the
                // end of the text.
                if (t >= text.size())
                    break;
                // Jumps to the next place where the rest can begin, which saves a recursive call
                // for each unit between: for "*.cpp" against "ignore.cpp" `t` goes from 0 straight
                // to 6.
                if (!glob_special(glob[rest])) {
                    // The text before the next literal belongs to the star.
                    const char wanted = fold_case ? lower(glob[rest]) : glob[rest];
                    while (t < text.size() && (cross || text[t] != '/') &&
                           (fold_case ? lower(text[t]) : text[t]) != wanted)
                        ++t;
                    if (t >= text.size() || (fold_case ? lower(text[t]) : text[t]) != wanted)
                        return glob_no_match;
                }
                const GlobResult result = match_from(glob, rest, text, t, whole_path, fold_case);
                if (result != glob_no_match) {
                    if (!cross || result != glob_abort_to_double_star)
                        return result;
                } else if (!cross && text[t] == '/') {
                    // The rest has failed at the "/" itself, and this star can't go past it. A
                    // "**" further out still can, and may try again in a deeper folder.
                    return glob_abort_to_double_star;
                }
                ++t;
            }
            return glob_abort_all;
        }
        default:
            if (unit != p)
                return glob_no_match;
            continue;
        }
    }
    // Text left over is no abort, since a longer run may still fit. "a*b" against "abxb": the star
    // first ends at 1 and leaves "xb" over, then it goes on to 3 and the match succeeds.
    return t < text.size() ? glob_no_match : glob_match_found;
}

// The units before the first wildcard or escape.
std::size_t plain_length(std::string_view glob) {
    // For a glob without wildcards this comes to its whole size, by which `name_pattern_matches`
    // knows that comparing text is enough.
    std::size_t length = 0;
    while (length < glob.size() && !glob_special(glob[length]))
        ++length;
    return length;
}

// The units after the last wildcard, escape, end of a set or "/" (which a "**" before it may do
// without); 0 for a glob without any.
std::size_t plain_tail_length(std::string_view glob) {
    std::size_t length = 0;
    while (length < glob.size() && !glob_special(glob[glob.size() - 1 - length]) &&
           glob[glob.size() - 1 - length] != ']' && glob[glob.size() - 1 - length] != '/')
        ++length;
    return length == glob.size() ? 0 : length;
}

bool same_text(std::string_view a, std::string_view b, bool fold_case) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_case ? lower(a[i]) != lower(b[i]) : a[i] != b[i])
            return false;
    return true;
}

// Trailing blanks go, unless the last is escaped.
std::string_view without_trailing_blanks(std::string_view line) {
    // An escape and the unit after it are kept together: for "a", "\" and two blanks `keep` ends
    // at 3, so the first blank stays and the second goes. Only spaces are cut; a tab counts as
    // text.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ')
            continue;
        if (line[i] == '\\' && ++i >= line.size())
            return line; // a "\" at the end keeps the line as it is
        keep = i + 1;
    }
    return line.substr(0, keep);
}

// The longest run of two or more plain units that stands before the glob's first set or escape,
// between wildcards and "/" (which a "**" beside it may do without): a match holds it somewhere.
std::string plain_run(std::string_view glob) {
    std::string_view longest;
    std::size_t start = 0;
    // Runs one step past the last unit so that a run reaching the glob's end is measured too:
    // "*ab?cde" gives "cde". A "[" stops the search because the units in a set are choices, not
    // text that each match must hold.
    for (std::size_t at = 0; at <= glob.size(); ++at) {
        const bool end = at == glob.size() || glob[at] == '[' || glob[at] == '\\';
        if (end || glob_special(glob[at]) || glob[at] == '/') {
            if (at - start > longest.size())
                longest = glob.substr(start, at - start);
            start = at + 1;
        }
        if (end)
            break;
    }
    return longest.size() >= 2 ? std::string(longest) : std::string();
}

bool holds(std::string_view text, std::string_view part, bool fold_case) {
    if (!fold_case)
        return text.find(part) != std::string_view::npos;
    // Written as a sum because `text.size() - part.size()` would wrap round for a part longer than
    // the text.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (same_text(text.substr(at, part.size()), part, true))
            return true;
    return false;
}

// True when `text` ends with the pattern's plain end.
bool plain_end_fits(const IgnorePattern& pattern, std::string_view glob, std::string_view text,
                    bool fold_case) {
    const std::size_t end = pattern.plain_end;
    return end == 0 || (text.size() >= end && same_text(text.substr(text.size() - end),
                                                        glob.substr(glob.size() - end), fold_case));
}

// A pattern with a "/" before its end: matched against the path below the list's base. Its plain
// start is compared as text, and what follows it is a glob of its own, as git matches it.
bool path_pattern_matches(const IgnorePattern& pattern, std::string_view base,
                          std::string_view path, bool fold_case) {
    std::string_view glob = pattern.glob;
    if (!glob.empty() && glob.front() == '/')
        glob.remove_prefix(1);
    // For the base "src/" and the path "src/a/b" the pattern sees "a/b". A path no longer than the
    // base has nothing below it to match.
    if (path.size() <= base.size() || !same_text(path.substr(0, base.size()), base, fold_case))
        return false;
    std::string_view name = path.substr(base.size());
    if (!plain_end_fits(pattern, glob, name, fold_case))
        return false;
    const std::size_t plain = pattern.plain_start;
    if (plain > 0) {
        if (plain > name.size() ||
            !same_text(glob.substr(0, plain), name.substr(0, plain), fold_case))
            return false;
        // Cutting the start off changes what a "**" right after it means: "x/ab**" leaves "**",
        // which now begins its glob and so may cross "/", and "x/abc/d" matches. Matching the
        // uncut glob would refuse that path.
        glob.remove_prefix(plain);
        name.remove_prefix(plain);
        // A glob that was plain throughout must have used up the name: "a/b" doesn't match "a/bc".
        if (glob.empty())
            return name.empty();
    }
    if (!pattern.plain_inside.empty() && !holds(name, pattern.plain_inside, fold_case))
        return false;
    return glob_match(glob, name, true, fold_case);
}

// A pattern without a "/": matched against the entry's name. A plain one is compared as text, any
// other first by its plain start and end.
bool name_pattern_matches(const IgnorePattern& pattern, std::string_view name, bool fold_case) {
    const std::string_view glob = pattern.glob;
    const std::size_t start = pattern.plain_start;
    if (start == glob.size())
        return same_text(glob, name, fold_case);
    // The start and the end can't share units: "ab*b" needs 2 + 1 = 3 of them, so "ab" is refused
    // here although it both starts and ends as asked.
    if (name.size() < start + pattern.plain_end ||
        !same_text(name.substr(0, start), glob.substr(0, start), fold_case) ||
        !plain_end_fits(pattern, glob, name, fold_case))
        return false;
    if (!pattern.plain_inside.empty() && !holds(name, pattern.plain_inside, fold_case))
        return false;
    return glob_match(glob, name, false, fold_case);
}

} // namespace

bool glob_match(std::string_view glob, std::string_view text, bool whole_path, bool fold_case) {
    // The two abort results only steer the recursion; to a caller they are failures like any
    // other.
    return match_from(glob, 0, text, 0, whole_path, fold_case) == glob_match_found;
}

std::vector<IgnorePattern> parse_ignore_text(std::string_view text) {
    std::vector<IgnorePattern> patterns;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // "#" makes a comment only as the very first unit of a line. "\#" begins a pattern, whose
        // escape the matcher resolves.
        if (line.empty() || line.front() == '#')
            continue;
        // The order of these steps matters: the CR has to go before the blanks, and both before
        // the test for "/", or "out/" followed by a blank and a CR would not be taken as a pattern
        // for folders only. A line of a lone CR ends up empty and is dropped below.
        if (line.back() == '\r')
            line.remove_suffix(1);
        line = without_trailing_blanks(line);
        IgnorePattern pattern;
        if (!line.empty() && line.front() == '!') {
            pattern.negated = true;
            line.remove_prefix(1);
        }
        if (!line.empty() && line.back() == '/') {
            pattern.folders_only = true;
            line.remove_suffix(1);
        }
        if (line.empty())
            continue; // matches nothing
        // The "/" at the end is already gone, so "build/" is still matched by name at any depth,
        // while "/build" and "a/b" are tied to the list's own folder.
        pattern.by_path = line.find('/') != std::string_view::npos;
        pattern.glob = std::string(line);
        // `pattern.glob` keeps the leading "/", but the lengths are counted without it: "!/out/"
        // becomes a negated pattern for folders only, with the glob "/out" and a `plain_start` of
        // 3.
        const std::string_view glob =
            pattern.by_path && line.front() == '/' ? line.substr(1) : line;
        pattern.plain_start = plain_length(glob);
        pattern.plain_end = plain_tail_length(glob);
        pattern.plain_inside = plain_run(glob.substr(pattern.plain_start));
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

IgnoreVerdict list_verdict(const IgnoreList& list, std::string_view path, bool folder,
                           bool fold_case) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // From the last pattern back, so that a later line overrules an earlier one: after "*.log",
    // "!keep.log" keeps that one file.
    for (auto pattern = list.patterns.rbegin(); pattern != list.patterns.rend(); ++pattern) {
        // Skipped, not answered: an earlier pattern may still decide about a file that has the
        // folder's name.
        if (pattern->folders_only && !folder)
            continue;
        const bool matches = pattern->by_path
                                 ? path_pattern_matches(*pattern, list.base, path, fold_case)
                                 : name_pattern_matches(*pattern, name, fold_case);
        if (matches)
            return pattern->negated ? ignore_kept : ignore_ignored;
    }
    return ignore_unmatched;
}

// `folders` is read from its end, so the list added last, for the deepest folder, comes first;
// `excludes` is read from its front and only where no folder list decided. A kept verdict ends the
// search just as an ignored one does, so "!a.log" below overrules "*.log" above. Only `path`
// itself is tested, not the folders it lies in.
bool path_ignored(const std::vector<IgnoreList>& folders, const std::vector<IgnoreList>& excludes,
                  std::string_view path, bool folder, bool fold_case) {
    for (auto list = folders.rbegin(); list != folders.rend(); ++list)
        if (const IgnoreVerdict verdict = list_verdict(*list, path, folder, fold_case);
            verdict != ignore_unmatched)
            return verdict == ignore_ignored;
    for (const IgnoreList& list : excludes)
        if (const IgnoreVerdict verdict = list_verdict(list, path, folder, fold_case);
            verdict != ignore_unmatched)
            return verdict == ignore_ignored;
    return false;
}

namespace {

bool name_unit(char unit) {
    return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
           (unit >= '0' && unit <= '9') || unit == '-' || unit == '.';
}

// CR counts as blank so that the one before a LF is cut from an unquoted value along with its
// trailing blanks.
bool blank(char unit) {
    return unit == ' ' || unit == '\t' || unit == '\r';
}

// The value after a key's "=", from `at` to its line's end; `at` ends past that line.
std::string read_config_value(std::string_view text, std::size_t& at) {
    // Blanks are added as they come and cut at the end, since only what follows shows whether they
    // are trailing. The text `a "b " # c` gives "a b " with 4 units: the quotes hold the blank
    // after "b", and the one before "#" goes.
    std::string value;
    std::size_t kept = 0; // the value's length up to its last unit that is no trailing blank
    bool quoted = false;
    while (at < text.size() && blank(text[at]))
        ++at;
    for (; at < text.size(); ++at) {
        const char unit = text[at];
        // Within quotes a newline belongs to the value. Otherwise `at` stays on it, and
        // `config_entries` steps over it.
        if (unit == '\n' && !quoted)
            break;
        if (!quoted && (unit == '#' || unit == ';')) {
            while (at < text.size() && text[at] != '\n')
                ++at;
            break;
        }
        if (unit == '"') {
            quoted = !quoted;
            kept = value.size();
            continue;
        }
        if (unit == '\\' && at + 1 < text.size()) {
            const char next = text[++at];
            // `kept` is not moved here, so blanks before the line break stay only if more text
            // follows on the next line.
            if (next == '\n' || (next == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
                at += next == '\r' ? 1 : 0; // the line goes on
                continue;
            }
            // A unit without a meaning of its own stands for itself, which is how a quote or a "\"
            // gets into a value.
            value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next;
            kept = value.size();
            continue;
        }
        value += unit;
        if (quoted || !blank(unit))
            kept = value.size();
    }
    value.resize(kept);
    return value;
}

} // namespace

std::vector<ConfigEntry> config_entries(std::string_view text) {
    std::vector<ConfigEntry> entries;
    std::string section; // empty outside a section, or in one with a subsection
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size()) {
        // Each branch moves `at` on by at least one unit, which is what ends the loop on malformed
        // text too.
        const char unit = text[at];
        if (blank(unit) || unit == '\n') {
            ++at;
        } else if (unit == '#' || unit == ';') {
            while (at < text.size() && text[at] != '\n')
                ++at;
        } else if (unit == '[') {
            const std::size_t close = text.find(']', at);
            if (close == std::string_view::npos)
                return entries; // git refuses the whole file; what came before stands
            const std::string_view header = text.substr(at + 1, close - at - 1);
            // Cleared before the header is judged, so that the keys below a header with a
            // subsection are dropped and not counted to the section before it.
            section.clear();
            if (header.find_first_of(" \t\"") == std::string_view::npos)
                for (const char name : header)
                    section +=
                        name >= 'A' && name <= 'Z' ? static_cast<char>(name + ('a' - 'A')) : name;
            at = close + 1;
        } else if (name_unit(unit)) {
            const std::size_t start = at;
            while (at < text.size() && name_unit(text[at]))
                ++at;
            std::string key;
            for (const char name : text.substr(start, at - start))
                key += name >= 'A' && name <= 'Z' ? static_cast<char>(name + ('a' - 'A')) : name;
            while (at < text.size() && blank(text[at]))
                ++at;
            if (at < text.size() && text[at] == '=') {
                ++at;
                // The value is read even where no entry is made of it, because it may run over
                // several lines and `at` has to get past them all.
                std::string read = read_config_value(text, at);
                if (!section.empty())
                    entries.push_back({section, std::move(key), std::move(read)});
            }
        } else {
            while (at < text.size() && text[at] != '\n')
                ++at;
        }
    }
    return entries;
}

// Where a key is given more than once, the last entry wins. `value` is left as it was when the
// result is false.
bool config_value(std::string_view text, std::string_view section, std::string_view key,
                  std::string& value) {
    bool found = false;
    for (ConfigEntry& entry : config_entries(text))
        if (same_text(entry.section, section, true) && same_text(entry.key, key, true)) {
            value = std::move(entry.value);
            found = true;
        }
    return found;
}
