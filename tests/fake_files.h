#pragma once
// A stand-in for the platform's file calls over bytes in memory, with faults to order: what the
// write-back and putting back see of a file, and what another process does to it meanwhile.
#include "platform/files.h"

#include <functional>
#include <string>

struct File {
    std::string bytes;
    int writes_before_failure = -1; // writes that succeed before every later one fails; -1: all
    bool flush_fails = false;
    bool sole_use = true;
    // Another process's deed, done once right after the first write: it appends or cuts.
    std::function<void(std::string& bytes)> at_first_write;
    int writes = 0;
    int error = 0;
};
