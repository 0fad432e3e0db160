#pragma once
// JSON Lines on standard output, for a run asked to give its record in a form programs read.
#include <cstdint>
#include <string>
#include <string_view>

// From here on the run's record on standard output is JSON: each note on standard error is also
// written there as an object.
void json_output_start();
bool json_output();

// The narrow text (code-page bytes: a path, a find text, a line of a file) as a JSON value: a
// string where it stands for Unicode text, else {"bytes":"<base64 of the bytes>"}. Narrow text is
// UTF-8 on POSIX, and converted from the ANSI code page on Win32.
std::string json_text(std::string_view narrow);

// UTF-8 as a JSON string; where the bytes are not valid UTF-8, as json_text's bytes object.
std::string json_utf8(std::string_view bytes);

// A JSON string of ASCII text.
std::string json_quoted(std::string_view ascii);

// One object and LF on standard output, gathered with the lines.
void json_write_object(std::string_view object);

// The object of a note on standard error: {"type":TYPE,"text":TEXT}.
std::string json_note(std::string_view type, std::string_view text);
