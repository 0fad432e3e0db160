#pragma once
// The names of a list of files, cut from the bytes as they are read: one name a line (LF; with
// `windows_text` also CR LF), or each ended by a NUL. With `windows_text` the list is in the ANSI
// code page, or in UTF-8 or UTF-16 LE after its byte-order mark, and each name is given in the
// ANSI code page; else its names are the bytes as they stand.
#include <functional>
#include <string>
#include <string_view>

enum ListEncoding {
    list_encoding_unknown,
    list_encoding_bytes,
    list_encoding_utf8,
    list_encoding_utf16
};

struct NameCutter {
    bool null_names = false;
    bool windows_text = false;
    ListEncoding encoding = list_encoding_unknown; // known once the first bytes are in
    std::string pending;                           // the bytes of a name not yet ended
};

// Called for each name in turn, empty ones too; `exact` is false for a name whose characters the
// ANSI code page can't hold, or that is no valid UTF-8 or UTF-16.
using TakeName = std::function<void(const std::string& name, bool exact)>;

// Takes the next bytes read and hands on every name they end.
void names_cut(NameCutter& cutter, std::string_view bytes, const TakeName& take);

// The list has ended: hands on a last name that no separator ended.
void names_finish(NameCutter& cutter, const TakeName& take);
