/*
 * Looks a variable up with getenv and copies its value out; an empty one counts as set.
 */
#include "platform/environment.h"

#include <cstdlib>

const char git_system_config[] = "/etc/gitconfig";

bool environment_value(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (found == nullptr)
        return false;
    value = found;
    return true;
}
