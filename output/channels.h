#pragma once
// What the program writes: lines on standard output, lines on the console screen, and the
// number-to-text rule of the summary line.
#include <cstdint>
#include <string>
#include <string_view>

// The text's bytes as they stand, then the platform's line end; failures are ignored. To a terminal
// each line is out at once, shown as `terminal_safe_text` makes it where the terminal acts on
// control characters; elsewhere lines are gathered and go out in large writes, at the latest by
// `stdout_flush`.
void stdout_write_line(std::string_view text);

// A result line, as `stdout_write_line` writes it, that records what was done to the file at
// `path` (it changed, or may have): where the line never goes out, `report_lost_output` names the
// file.
void stdout_write_record(std::string_view text, const std::string& path);

// Bytes, as `stdout_write_text` writes them, that end a record of the file at `path` (a JSON
// object), named as a record line is where they never go out.
void stdout_write_record_bytes(std::string_view bytes, const std::string& path);

// Writes out the lines gathered so far. Called before the process ends, whatever the cause.
void stdout_flush();

// After the gathered lines are written out: how many record lines did not go out.
std::int32_t lost_record_count();

// The line "pellomarch: " and `text` and the platform's line end on standard error, after every
// line gathered for standard output, so that the two streams keep their order where they meet; to
// a terminal shown as `terminal_safe_text` makes it, as it may name files. Where the run's record
// is JSON (output/json.h), the note's object {"type":"note","text":TEXT} goes to standard output
// first; `json_object`, where given, goes there in its place.
void error_write_line(std::string_view text);
void error_write_line(std::string_view text, std::string_view json_object);

// The status line on standard error's terminal (see `stderr_takes_status_line`): `text` cut to the
// terminal's width, shown as `terminal_safe_text` makes it. It is erased before any line goes to
// that terminal and drawn again below it once that line has ended, until `status_line_erase`.
void status_line_show(std::string_view text);
void status_line_erase();

// After the gathered lines are written out: when a write to standard output failed, says so on
// standard error and returns true; where record lines were lost, the line names the first 20 of
// their files and counts them all. A run whose lines were lost has not done what it said.
bool report_lost_output();

// The text with every byte that a terminal could act on or misread shown as "?": bytes 0x00-0x1F
// and 0x7F (TAB too, unless `keep_tabs`), each C1 control (U+0080-U+009F as UTF-8) and each byte
// that is no part of valid UTF-8.
std::string terminal_safe_text(std::string_view text, bool keep_tabs = false);

// Writes the bytes to standard output as they are, gathered with the lines: text that ends its own
// lines, such as a diff. `utf8`: the bytes are UTF-8 whatever the code page, and a console that
// takes text gets them as such.
void stdout_write_text(std::string_view bytes, bool utf8 = false);

// The text at the console cursor, grey on black, wrapping at the row's end, then the start of the
// next line. Lost without a word when there is no console.
void screen_write_line(std::u16string_view text);

// A blank and the digits for n >= 0, "-" and the digits for n < 0.
std::string number_text(std::int32_t n);
