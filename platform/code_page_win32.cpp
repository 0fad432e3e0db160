/*
 * Converts through the system's code page, in two passes: one call without a buffer learns the
 * length, a second fills a string of exactly that size. The plain conversions return an empty
 * string both for empty input and for failure, so the result alone can't tell them apart. The
 * exact form makes a stricter call first, falls back on the plain encoder when that fails, and
 * otherwise decodes its bytes again to compare.
 */
#include "platform/code_page.h"

#include "platform/win32_call.h"

#include <climits>
#include <utility>

std::u16string code_page_decode(std::string_view bytes) {
    // The API takes int lengths and fails on 0; a larger size could turn negative in the cast, and
    // -1 would mean null-terminated text.
    if (bytes.empty() || bytes.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(bytes.size());
    const auto [needed, sized] = win32_call([&] {
        return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(), length, nullptr, 0);
    });
    if (!sized || needed <= 0)
        return {};
    std::u16string units(static_cast<std::size_t>(needed), u'\0');
    const auto [filled, ok] = win32_call([&] {
        return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(), length,
                                   reinterpret_cast<wchar_t*>(units.data()), needed);
    });
    // A count other than the first pass's is a failure, so no half-filled string is returned.
    if (!ok || filled != needed)
        return {};
    return units;
}

std::string code_page_encode(std::u16string_view units) {
    if (units.empty() || units.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(units.size());
    const auto [needed, sized] = win32_call([&] {
        return WideCharToMultiByte(CP_ACP, 0, as_wchar(units.data()), length, nullptr, 0, nullptr,
                                   nullptr);
    });
    if (!sized || needed <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    const auto [filled, ok] = win32_call([&] {
        return WideCharToMultiByte(CP_ACP, 0, as_wchar(units.data()), length, bytes.data(), needed,
                                   nullptr, nullptr);
    });
    if (!ok || filled != needed)
        return {};
    return bytes;
}

bool code_page_encode_exact(std::u16string_view units, std::string& bytes) {
    bytes.clear();
    if (units.empty())
        return true;
    if (units.size() > INT_MAX)
        return false;
    const int length = static_cast<int>(units.size());
    // UTF-8 takes no best-fit flag nor the used-default flag; an unpaired surrogate fails there.
    const UINT code_page = win32_call([] { return GetACP(); }).value;
    // CP_ACP is only an alias that never equals CP_UTF8, hence the question for the actual number.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used = utf8 ? nullptr : &used_default;
    const auto [needed, sized] = win32_call([&] {
        return WideCharToMultiByte(code_page, flags, as_wchar(units.data()), length, nullptr, 0,
                                   nullptr, used);
    });
    if (!sized || needed <= 0) {
        // The strict call gave no bytes, so the caller gets the lossy form along with the false.
        bytes = code_page_encode(units);
        return false;
    }
    bytes.assign(static_cast<std::size_t>(needed), '\0');
    const auto [filled, ok] = win32_call([&] {
        return WideCharToMultiByte(code_page, flags, as_wchar(units.data()), length, bytes.data(),
                                   needed, nullptr, used);
    });
    if (!ok || filled != needed) {
        bytes = code_page_encode(units);
        return false;
    }
    // With UTF-8 `used_default` stays FALSE, and the comparison alone decides.
    return !used_default && code_page_decode(bytes) == units;
}

void upper_case_units(std::u16string& units) {
    if (units.empty() || units.size() > INT_MAX)
        return;
    const int length = static_cast<int>(units.size());
    // Mapped into a second string, so that a failed call leaves the caller's units untouched.
    std::u16string upper(units.size(), u'\0');
    // The invariant locale's letters, as file names compare. (Not through user32: a console
    // program that loads it gets no logoff or shutdown event in its control handler.)
    const auto [mapped, ok] = win32_call([&] {
        return LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, as_wchar(units.data()), length,
                            reinterpret_cast<wchar_t*>(upper.data()), length);
    });
    if (ok && mapped == length)
        units = std::move(upper);
}
