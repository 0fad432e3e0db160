/*
 * Wraps the code page's decoding and encoding so that running out of memory gives empty text, and
 * upper-cases a copy.
 */
#include "replace/conversion.h"

#include "platform/code_page.h"

#include <new>

std::u16string to_wide(std::string_view text) {
    if (text.empty())
        return {};
    // Only bad_alloc is caught; another exception would reach the caller.
    try {
        return code_page_decode(text);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string to_narrow(std::u16string_view text) {
    if (text.empty())
        return {};
    try {
        return code_page_encode(text);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::u16string upper_case(std::u16string_view text) {
    std::u16string copy(text);
    upper_case_units(copy);
    return copy;
}
