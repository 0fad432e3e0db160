/*
 * Matches entry names against fixed names and the exclusion patterns in the settings, and records
 * failed folder listings; the name tests keep no state, and only the recording changes what the
 * caller passes in.
 */
#include "select/entry_rules.h"

#include "platform/wildcard.h"

#include <initializer_list>

bool has_wildcard(const std::string& pattern) {
    return pattern.find_first_of("*?") != std::string::npos;
}

bool version_control_name(const std::string& name) {
    for (const char* kept : {".git", ".hg", ".svn"})
        if (wildcard_match(name, kept))
            return true;
    return false;
}

bool gitignore_name(const std::string& name) {
    // Ten is the length of ".gitignore", so a name of another length is turned down before any
    // matching.
    return name.size() == 10 && wildcard_match(name, ".gitignore");
}

bool excluded(const Settings& settings, const std::string& name, bool folder) {
    for (const std::string& pattern : settings.excludes) {
        const bool folders_only = pattern.ends_with('/');
        // With "build/", a file is skipped by this pattern, while a folder's name is matched
        // against "build", without the slash.
        if ((folder || !folders_only) &&
            wildcard_match(name, folders_only ? pattern.substr(0, pattern.size() - 1) : pattern))
            return true;
    }
    return false;
}

void note_unlisted(Tallies& tallies, const std::string& folder_text, const FolderFailure& failure) {
    // The count rises on every call, but only the call that finds it at 0 goes on to store a
    // folder and reason.
    if (tallies.unlisted_count++ > 0)
        return;
    // Without its trailing separator, as a user names a folder.
    tallies.first_unlisted = folder_text.substr(0, folder_text.size() - 1);
    tallies.first_unlisted_reason = failure.reason;
}
