// The JSON record end to end, byte for byte: a file's object with its counts and hunks, names that
// are no UTF-8, the summary, and the record of a preview and of -q.
#include "harness.h"

namespace {

class Json : public TreeTest {};

// The path as a JSON string holds it on the target: "\\" is escaped there.
std::string json_path(const std::string& path) {
    // Only the backslash is escaped, so a path with a quote or a control character would give a
    // wrong expected string. UTF-8 bytes such as those of "é" pass through as they are. A native
    // path T\a.txt becomes T\\a.txt.
    std::string quoted;
    for (const char c : native(path))
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return quoted;
}

// Builds the whole summary line from three fragments, each passed without a leading or trailing
// comma. The excluded, unlisted and passed-over counts and every reason are fixed at 0, so it fits
// only a run in which nothing was skipped or failed; other tests search the output for a piece of
// the summary instead.
std::string summary(const std::string& counts, const std::string& outcomes,
                    const std::string& sums) {
    return "{\"type\":\"summary\"," + counts +
           ",\"excluded\":0,\"unlisted_folders\":0,\"passed_over\":0,\"outcomes\":{" + outcomes +
           "},\"reasons\":{\"not_regular\":0,\"own_output\":0,\"unreachable_name\":0,\"empty\":0,"
           "\"too_large\":0,\"binary\":0,\"utf16\":0,\"not_readable\":0,\"read_only\":0,"
           "\"locked\":0,\"running_program\":0,\"open_failed\":0,\"not_found\":0}," +
           sums + "}\n";
}

TEST_F(Json, AFileObjectCarriesItsCountsAndHunks) {
    // The sizes expected below come from this text: 5 bytes for "one" with its CR LF, 13 for the
    // middle line and 5 for "three" make 23. Each of the two matches grows by one byte, which
    // gives 25. The missing final newline is what brings the "No newline" line into the hunk.
    write("T/caf\xc3\xa9.txt", "one\r\nold two old\r\nthree");
    const RunResult result = run({native("T/caf\xc3\xa9.txt"), "old", "new!", "/d"});
    EXPECT_EQ(read("T/caf\xc3\xa9.txt"), "one\r\nnew! two new!\r\nthree");
    // The first run has already rewritten the file, so the text is put back before the second;
    // otherwise the JSON run would find no "old" and report nothing.
    const RunResult json = [&] {
        write("T/caf\xc3\xa9.txt", "one\r\nold two old\r\nthree");
        return run({native("T/caf\xc3\xa9.txt"), "old", "new!", "/d", "--json"});
    }();
    // The Windows program's name comes from the ANSI code page, as UTF-8.
    EXPECT_EQ(json.out,
              "{\"type\":\"file\",\"path\":\"" + json_path("T/caf\xc3\xa9.txt") +
                  "\",\"outcome\":\"replaced\",\"reason\":null,\"occurrences\":2,"
                  "\"bytes_before\":23,\"bytes_after\":25,\"hunks\":[{\"old_start\":1,"
                  "\"old_lines\":3,\"new_start\":1,\"new_lines\":3,\"lines\":[\" one\\r\\n\","
                  "\"-old two old\\r\\n\",\"+new! two new!\\r\\n\",\" three\\n\","
                  "\"\\\\ No newline at end of file\\n\"]}]}\n" +
                  summary("\"preview\":false,\"folders\":0,\"files\":1,\"replaced\":1,\"failed\":0",
                          "\"replaced\":1,\"would_replace\":0,\"nothing\":0,\"skipped\":0,"
                          "\"failed\":0,\"damaged\":0,\"link\":0,\"same_file\":0",
                          "\"occurrences\":2,\"bytes_before\":23,\"bytes_after\":25"));
    // The run without --json is the reference: the option may change standard output, but neither
    // the error text nor the exit status.
    EXPECT_EQ(json.err, result.err);
    EXPECT_EQ(json.status, result.status);
}

TEST_F(Json, APreviewCountsEveryOccurrenceAndQuietLeavesTheOthersOut) {
    // All three matches lie beyond the first 200000 bytes, and the first follows the x's directly.
    // A count that stopped at an early part or at the first match would fall short of 3. The size
    // is 200000 + 11, the same afterwards because both words have three letters.
    write("T/a.txt", std::string(200000, 'x') + "old old\nold");
    write("T/b.txt", "none here");
    // Both passes use the same files, which works only because /n leaves them unwritten.
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        std::vector<std::string> arguments = {native("T/*.txt"), "old", "new", "/n", "--json"};
        if (quiet)
            arguments.push_back("-q");
        const RunResult json = run(arguments);
        const std::string a = "{\"type\":\"file\",\"path\":\"" + json_path("T/a.txt") +
                              "\",\"outcome\":\"would_replace\",\"reason\":null,"
                              "\"occurrences\":3,\"bytes_before\":200011,\"bytes_after\":200011}\n";
        const std::string b = "{\"type\":\"file\",\"path\":\"" + json_path("T/b.txt") +
                              "\",\"outcome\":\"nothing\",\"reason\":null,\"occurrences\":0,"
                              "\"bytes_before\":9,\"bytes_after\":9}\n";
        // Walk order is the listing's: either file may come first.
        const std::string objects = json.out.substr(0, json.out.find("{\"type\":\"summary\""));
        EXPECT_TRUE(quiet ? objects == a : objects == a + b || objects == b + a) << objects;
        // The summary is the same with -q: b.txt loses its object but still counts under "files",
        // "nothing" and the byte totals, 200011 + 9 = 200020.
        EXPECT_EQ(json.out.substr(objects.size()),
                  summary("\"preview\":true,\"folders\":0,\"files\":2,\"replaced\":1,\"failed\":0",
                          "\"replaced\":0,\"would_replace\":1,\"nothing\":1,\"skipped\":0,"
                          "\"failed\":0,\"damaged\":0,\"link\":0,\"same_file\":0",
                          "\"occurrences\":3,\"bytes_before\":200020,\"bytes_after\":200020"));
        EXPECT_EQ(json.err, "");
        // One file would change, though it holds three occurrences.
        EXPECT_EQ(json.status, 1);
    }
}

TEST_F(Json, ANameThatIsNoUnicodeTextIsItsBytes) {
    LINUX_ONLY(); // the Windows program's names are always text
    // The bytes 0xff and 0xfe never occur in UTF-8, so neither the name nor the changed lines can
    // be written as a JSON string.
    write("T/x\xff\n.txt", "old\xfe\n");
    const RunResult json = run({"T/x\xff\n.txt", "old", "new", "-d", "-n", "--json"});
    // "T/x\xff\n.txt", "-old\xfe\n", "+new\xfe\n" in base64.
    EXPECT_EQ(json.out.substr(0, json.out.find("{\"type\":\"summary\"")),
              "{\"type\":\"file\",\"path\":{\"bytes\":\"VC94/woudHh0\"},"
              "\"outcome\":\"would_replace\",\"reason\":null,\"occurrences\":1,"
              "\"bytes_before\":5,\"bytes_after\":5,\"hunks\":[{\"old_start\":1,\"old_lines\":1,"
              "\"new_start\":1,\"new_lines\":1,\"lines\":[{\"bytes\":\"LW9sZP4K\"},"
              "{\"bytes\":\"K25ld/4K\"}]}]}\n");
}

TEST_F(Json, WideContentIsShownAsUtf8AndABinaryDiffSaysSo) {
    // UTF-16 little-endian: a two-byte mark, "old ", the euro sign and a newline, 14 bytes in all.
    // The explicit length is needed because the text holds zero bytes. In the diff the mark
    // appears as its UTF-8 form, after the sign of the line.
    write("T/w.txt", std::string("\xff\xfeo\0l\0d\0 \0\xac\x20\n\0", 14));
    write("T/z.txt", std::string("old\0\n", 5));
    const RunResult wide = run({native("T/w.txt"), "old", "new", "/u", "/d", "/n", "--json"});
    EXPECT_EQ(wide.out.substr(0, wide.out.find("{\"type\":\"summary\"")),
              "{\"type\":\"file\",\"path\":\"" + json_path("T/w.txt") +
                  "\",\"outcome\":\"would_replace\",\"reason\":null,\"occurrences\":1,"
                  "\"bytes_before\":14,\"bytes_after\":14,\"hunks\":[{\"old_start\":1,"
                  "\"old_lines\":1,\"new_start\":1,\"new_lines\":1,\"lines\":[\"-\xef\xbb\xbfold "
                  "\xe2\x82\xac\\n\",\"+\xef\xbb\xbfnew \xe2\x82\xac\\n\"]}]}\n");
    // Without /u the zero byte makes the diff binary: the hunks are empty, yet the occurrence is
    // still counted.
    const RunResult binary = run({native("T/z.txt"), "old", "new", "/d", "/n", "--json"});
    EXPECT_EQ(binary.out.substr(0, binary.out.find("{\"type\":\"summary\"")),
              "{\"type\":\"file\",\"path\":\"" + json_path("T/z.txt") +
                  "\",\"outcome\":\"would_replace\",\"reason\":null,\"occurrences\":1,"
                  "\"bytes_before\":5,\"bytes_after\":5,\"hunks\":[],\"binary\":true}\n");
}

// A name in a list of files that names nothing is the object of a file that failed for it, in
// the list's order among the others, whatever the threads; the run fails.
TEST_F(Json, AListNameThatNamesNothingIsAFailedFileInItsTurn) {
    std::string list;
    for (int i = 0; i < 40; ++i) {
        write("f" + std::to_string(i) + ".txt", "old");
        // The missing name follows f30.txt, so it takes index 31 and each later file moves on by
        // one: index 32 is f31.txt.
        list += "f" + std::to_string(i) + ".txt\n" + (i == 30 ? "nope.txt\n" : "");
    }
    write("list", list);
    const RunResult json = run({"--files-from=list", "old", "new", "--json"});
    // JSON Lines end with LF alone on both programs.
    std::vector<std::string> lines;
    // Cuts at each LF and drops it; a last line without one would be left out and show up as a
    // wrong count.
    for (std::size_t start = 0, end; (end = json.out.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(json.out.substr(start, end - start));
    // Forty files, the missing name and the summary. This must stop the test on a mismatch, since
    // the checks below index up to 41.
    ASSERT_EQ(lines.size(), 42u);
    for (std::size_t i = 0; i < 41; ++i) {
        const std::string path = i <= 30   ? "f" + std::to_string(i) + ".txt"
                                 : i == 31 ? "nope.txt"
                                           : "f" + std::to_string(i - 1) + ".txt";
        EXPECT_TRUE(lines[i].starts_with("{\"type\":\"file\",\"path\":\"" + path + "\""))
            << lines[i];
    }
    EXPECT_EQ(lines[31], "{\"type\":\"file\",\"path\":\"nope.txt\",\"outcome\":\"failed\","
                         "\"reason\":\"not_found\",\"detail\":\"no such file: 'nope.txt'\","
                         "\"occurrences\":0,\"bytes_before\":0,\"bytes_after\":0}");
    EXPECT_NE(lines[41].find("\"not_found\":1"), std::string::npos) << lines[41];
    EXPECT_EQ(json.err, error_lines("pellomarch: no such file: 'nope.txt'\n"));
    // One missing name decides the status, although the list also names forty files that exist.
    EXPECT_EQ(json.status, 255);
}

} // namespace
