#pragma once
// What the process's environment says: its variables, and where the system keeps settings that
// other programs share with it.
#include <string>

// The value of the environment variable `name`; false where it is not set (or, Win32, its value
// can't be held exactly in the ANSI code page).
bool environment_value(const char* name, std::string& value);

// The system-wide configuration file of git, empty where there is none to read (Win32: git's own
// installation decides where it keeps one).
extern const char git_system_config[];
