/*
 * Joins the elements in order into one command line, quoting those with a blank, and stops at the
 * first element it can't express, with the text built so far left in place.
 */
#include "platform/argv_text_posix.h"

bool join_arguments(const std::vector<std::string>& arguments, std::string& text,
                    std::string& refusal) {
    text.clear();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& element = arguments[i];
        const bool blank = element.find(' ') != std::string::npos;
        const bool quote = element.find('"') != std::string::npos;
        const std::string number = std::to_string(i + 1);
        // The empty check comes first because front() on an empty string is undefined.
        if (!element.empty() && element.front() == '"') {
            refusal = "argument " + number + " can't be passed: it begins with a double quote";
            return false;
        }
        // Quotes are added without any escape, so an inner quote would look like the closing one.
        if (blank && quote) {
            refusal =
                "argument " + number + " can't be passed: it holds a blank and a double quote";
            return false;
        }
        if (i > 0)
            text.push_back(' ');
        if (blank) {
            text.push_back('"');
            text += element;
            text.push_back('"');
        } else {
            text += element; // an empty element adds nothing and is no argument
        }
    }
    return true;
}
