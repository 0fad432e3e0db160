#pragma once
// POSIX only: the process receives its arguments already split. This joins them into one
// command-line text that the program's own splitting cuts back into exactly the same elements.
#include <string>
#include <vector>

// Elements are joined with one blank; an element with a blank, or that is empty-looking to the
// splitter, is quoted. Returns false, with `refusal` naming the element (numbered from 1), when an
// element holds a blank and a double quote or begins with a double quote.
bool join_arguments(const std::vector<std::string>& arguments, std::string& text,
                    std::string& refusal);
