#include "output/channels.h"

#include "output/json.h"
#include "tests/fake_console.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The minimum is included because its magnitude doesn't fit the type; the sign has to come from
// the conversion, not from negating the number.
TEST(NumberText, BlankBeforeNonNegativeNumbers) {
    EXPECT_EQ(number_text(0), " 0");
    EXPECT_EQ(number_text(42), " 42");
    EXPECT_EQ(number_text(-1), "-1");
    EXPECT_EQ(number_text(-5), "-5");
    EXPECT_EQ(number_text(std::numeric_limits<std::int32_t>::max()), " 2147483647");
    EXPECT_EQ(number_text(std::numeric_limits<std::int32_t>::min()), "-2147483648");
}

TEST(TerminalSafeText, ShowsWhatATerminalWouldActOnAsQuestionMarks) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\nb\rc\td", "a?b?c?d"},
        {"\x1b[2Jx\x7f", "?[2Jx?"},
        {std::string("nul\0!", 5), "nul?!"},
        {"c1 \xc2\x9b"
         "31m \xc2\x85",
         "c1 ?31m ?"},
        {"bad \xff \xc3 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "bad ? ? ?? ??? ????"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_safe_text(c.text), c.shown) << c.text;
}

// On a console of 5 x 3 cells, rows of digits at the start; "_" stands for a blank.
TEST(ScreenWriteLine, WrapsAndScrollsTheGrid) {
    // In the last case "abcde" fills the bottom row and leaves a scroll pending. "fghij" and "kl"
    // each scroll before they are written, and the final advance scrolls once more, so "fghij"
    // ends in row 0 and "kl" in row 1.
    const struct {
        const char* what;
        std::int32_t column, row; // the cursor before the line
        std::u16string text;
        std::vector<std::string> grid; // afterwards; the cursor is then at (0, end_row)
        std::int32_t end_row;
    } cases[] = {
        {"a short line", 1, 0, u"ab", {"1ab11", "22222", "33333"}, 1},
        {"a line as wide as the screen: an empty row follows",
         0,
         0,
         u"abcde",
         {"abcde", "22222", "33333"},
         2},
        {"a line that wraps", 2, 0, u"abcdef", {"11abc", "def22", "33333"}, 2},
        {"an empty line only advances", 3, 1, u"", {"11111", "22222", "33333"}, 2},
        {"the bottom row scrolls once", 0, 2, u"ab", {"22222", "ab333", "_____"}, 2},
        {"an empty line on the bottom row scrolls once", 4, 2, u"", {"22222", "33333", "_____"}, 2},
        {"a line as wide as the screen on the bottom row scrolls twice",
         0,
         2,
         u"abcde",
         {"abcde", "_____", "_____"},
         2},
        {"a line longer than the screen on the bottom row scrolls before it goes on",
         0,
         2,
         u"abcdefg",
         {"abcde", "fg___", "_____"},
         2},
        {"a line longer than the whole screen",
         0,
         2,
         u"abcdefghijkl",
         {"fghij", "kl___", "_____"},
         2},
    };
    for (const auto& c : cases) {
        // No scroll stays pending between cases, because screen_write_line settles it before
        // returning from the bottom row.
        fake_console_start({"11111", "22222", "33333"}, c.column, c.row);
        screen_write_line(c.text);
        // The blanks are replaced in this copy, so the attribute check below still sees the fake's
        // own cells.
        std::vector<std::string> grid = fake_console_rows();
        for (std::string& row : grid)
            for (char& cell : row)
                cell = cell == ' ' ? '_' : cell;
        EXPECT_EQ(grid, c.grid) << c.what;
        EXPECT_EQ(fake_console().column, 0) << c.what;
        EXPECT_EQ(fake_console().row, c.end_row) << c.what;
        // Every cell written or blanked is grey on black; the others keep their colours.
        for (const FakeCell& cell : fake_console().cells)
            EXPECT_EQ(cell.attribute, cell.unit >= u'1' && cell.unit <= u'3' ? 0 : 7) << c.what;
    }
}

TEST(StdoutWriteLine, GathersLinesForAStandardOutputThatIsNoConsole) {
    fake_console().out.clear();
    fake_console().err.clear();
    stdout_write_line("one");
    stdout_write_line("");
    // The 7 bytes so far, "one" with its line end and a bare line end, are far below the gathering
    // limit, so nothing has been written yet.
    EXPECT_EQ(fake_console().out, "");
    // A message on standard error goes out after the lines gathered before it.
    error_write_line("two");
    EXPECT_EQ(fake_console().out, "one\r\n\r\n");
    EXPECT_EQ(fake_console().err, "pellomarch: two\r\n"); // the platform's line end, as on stdout
    stdout_write_line("three");
    stdout_flush();
    EXPECT_EQ(fake_console().out, "one\r\n\r\nthree\r\n");
}

// On a terminal of 20 columns: the status line takes 19 at most, a wide character two; it is
// erased before a line on standard error and drawn again below it, until it is erased for good.
TEST(StatusLine, IsCutToTheRowAndErasedBeforeALine) {
    fake_console_start({std::string(20, ' ')}, 0, 0);
    fake_console().err.clear();
    status_line_show("12 files, 3 rewritten, 4 KiB read");
    status_line_show("\xe6\x97\xa5\xe6\x9c\xac/\xe6\x97\xa5\xe6\x9c\xac/\xe6\x97\xa5"
                     "\xe6\x9c\xac/\xe6\x97\xa5\xe6\x9c\xac/");
    error_write_line("a note");
    status_line_erase();
    EXPECT_EQ(fake_console().err, "[status 12 files, 3 rewritt]"
                                  "[status \xe6\x97\xa5\xe6\x9c\xac/\xe6\x97\xa5\xe6\x9c\xac/"
                                  "\xe6\x97\xa5\xe6\x9c\xac/\xe6\x97\xa5\xe6\x9c\xac]"
                                  "[erased]pellomarch: a note\r\n"
                                  "[status \xe6\x97\xa5\xe6\x9c\xac/\xe6\x97\xa5\xe6\x9c\xac/"
                                  "\xe6\x97\xa5\xe6\x9c\xac/\xe6\x97\xa5\xe6\x9c\xac][erased]");
}

TEST(JsonText, IsAStringWhereTheBytesAreUnicodeTextElseTheirBase64) {
    const struct {
        std::string text;
        std::string value;
    } cases[] = {
        {"", "\"\""},
        {"dir/caf\xc3\xa9 \xe2\x82\xac.txt", "\"dir/caf\xc3\xa9 \xe2\x82\xac.txt\""},
        {"q\"b\\s\nl\tt\rc", "\"q\\\"b\\\\s\\nl\\tt\\rc\""},
        {"\x1b[31m\x7f\xc2\x85", "\"\\u001b[31m\\u007f\\u0085\""},
        {std::string("n\0l", 3), "\"n\\u0000l\""},
        {"a\xff", "{\"bytes\":\"Yf8=\"}"},
        {"\xc0\xaf", "{\"bytes\":\"wK8=\"}"},
        {"\xed\xa0\x80z", "{\"bytes\":\"7aCAeg==\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text(c.text), c.value) << c.text;
        EXPECT_EQ(json_utf8(c.text), c.value) << c.text;
    }
}

// In a JSON record a note's object goes to standard output before its line on standard error.
TEST(JsonRecord, HoldsAnObjectForEachNote) {
    fake_console().out.clear();
    fake_console().err.clear();
    json_output_start();
    stdout_write_line("before");
    error_write_line("can't list 'x\xff'");
    error_write_line("stopped", "{\"type\":\"stopped\"}");
    EXPECT_EQ(fake_console().out,
              "before\r\n"
              "{\"type\":\"note\",\"text\":{\"bytes\":\"Y2FuJ3QgbGlzdCAneP8n\"}}\n"
              "{\"type\":\"stopped\"}\n");
    EXPECT_EQ(fake_console().err, "pellomarch: can't list 'x\xff'\r\npellomarch: stopped\r\n");
}

// Record lines that standard output could not take are counted and named, the first 20 of them
// in the order they were written; one whose last byte went out is not lost, and lines that record
// nothing are not named.
TEST(StdoutWriteRecord, NamesTheFilesWhoseLinesWereLost) {
    FakeConsole& console = fake_console();
    console.out.clear();
    console.err.clear();
    stdout_write_record("a.txt done", "a.txt"); // 12 bytes with the line end
    stdout_write_line("b.txt nothing");         // 15
    stdout_write_record("c.txt done", "c.txt");
    console.out_room = 12 + 15 + 12; // c's line end is its last byte: it is out
    stdout_flush();
    EXPECT_EQ(lost_record_count(), 0);
    console.out_room = 12 + 15 + 12 + 5; // the next line is cut short
    for (int i = 0; i < 25; ++i)
        stdout_write_record("f" + std::to_string(i) + " done", "f" + std::to_string(i));
    stdout_write_line("summary");
    EXPECT_EQ(lost_record_count(), 25);
    EXPECT_TRUE(report_lost_output());
    std::string named = "pellomarch: the result lines of 25 files were lost (standard output: no "
                        "room): ";
    for (int i = 0; i < 20; ++i)
        named += (i == 0 ? "'f" : ", 'f") + std::to_string(i) + "'";
    EXPECT_EQ(console.err, named + " and 5 more\r\n");
    console.out_room = std::string::npos;
}

} // namespace
