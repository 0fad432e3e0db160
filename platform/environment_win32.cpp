/*
 * Asks for the variable in UTF-16, then narrows its value to the ANSI code page.
 */
#include "platform/environment.h"

#include "platform/code_page.h"
#include "platform/win32_call.h"

const char git_system_config[] = "";

bool environment_value(const char* name, std::string& value) {
    const std::u16string wide_name = code_page_decode(name);
    std::u16string units(32767, u'\0');
    const auto [length, ok] = win32_call([&] {
        return GetEnvironmentVariableW(as_wchar(wide_name.c_str()),
                                       reinterpret_cast<WCHAR*>(units.data()),
                                       static_cast<DWORD>(units.size()));
    });
    // A length of 0 alone is no failure, as an empty value has it too; a too small buffer gives
    // the size needed.
    if (!ok || length >= units.size())
        return false;
    units.resize(length);
    return code_page_encode_exact(units, value);
}
