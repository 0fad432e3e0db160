// Which files a run takes for text, and which occurrences it takes for words: binary files that a
// listing selects are left alone, a file the path names is rewritten whatever it holds, and -w
// replaces only whole words, across the search's windows too.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using namespace std::string_literals;

const std::string skipped = " File skipped, may not be a text file.";

std::string replaced(std::string text, const std::string& find, const std::string& replacement) {
    for (std::size_t at = text.find(find); at != std::string::npos;
         at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
    return text;
}

class TextFiles : public TreeTest {
  protected:
    int shell(const std::string& command) {
        return std::system(("cd '" + root + "' && " + command).c_str());
    }

    // The files under `top`, relative to the test's folder, with their bytes.
    std::map<std::string, std::string> files_under(const std::string& top) const {
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(at(top)))
            if (entry.is_regular_file())
                found[entry.path().string().substr(root.size() + 1)] =
                    read(entry.path().string().substr(root.size() + 1));
        return found;
    }

    // A copy of Python's logging package with its compiled files, and image and PDF files that
    // hold the find text: false where the machine has no Python.
    bool make_library(const std::string& top) {
        FILE* pipe = ::popen("python3 -c 'import logging, os; "
                             "print(os.path.dirname(logging.__file__))' 2>/dev/null",
                             "r");
        if (pipe == nullptr)
            return false;
        char line[4096] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        ::pclose(pipe);
        std::string source = got ? line : "";
        if (!source.empty() && source.back() == '\n')
            source.pop_back();
        if (source.empty() || !std::filesystem::is_directory(source))
            return false;
        std::filesystem::create_directories(at(top));
        std::filesystem::copy(source, at(top + "/logging"),
                              std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(at(top + "/logging/__pycache__"));
        if (shell("python3 -m compileall -q '" + top + "/logging' >/dev/null") != 0)
            return false;
        write(top + "/img/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20) +
                                         "tEXtComment\0getLogger here\n"s + "\0\0IEND"s);
        write(top + "/doc/manual.pdf", "%PDF-1.4\n1 0 obj\n<< /Length 24 >>\nstream\n"s +
                                           std::string("x\0\x01\x02", 4) +
                                           "getLogger\n\0\nendstream\nendobj\n%%EOF\n"s);
        write(top + "/doc/plain.pdf",
              "%PDF-1.4\n1 0 obj\n<< /Title (getLogger) >>\nendobj\n%%EOF\n");
        return true;
    }
};

// A walk rewrites the text files that hold the find text and leaves every binary one as it was;
// -a rewrites them too; a binary file that the path names is rewritten; the patch of a preview's
// diffs gives the run's tree.
TEST_F(TextFiles, AWalkLeavesBinaryFilesAlone) {
    LINUX_ONLY(); // Python, and GNU patch on the Linux program's diffs
    if (!make_library("lib"))
        GTEST_SKIP() << "no Python on this machine";
    const std::map<std::string, std::string> before = files_under("lib");
    std::size_t binary = 0;
    std::size_t text = 0;
    for (const auto& [path, bytes] : before)
        if (bytes.find("getLogger") != std::string::npos)
            ++(bytes.find('\0') != std::string::npos ? binary : text);
    ASSERT_GE(binary, 3u); // compiled files, the image, one PDF
    ASSERT_GE(text, 3u);   // the sources, the other PDF

    std::filesystem::create_directories(at("copy"));
    std::filesystem::copy(at("lib"), at("copy/lib"), std::filesystem::copy_options::recursive);
    const RunResult preview = run({"-snd", "lib", "getLogger", "get_logger"});
    EXPECT_EQ(files_under("lib"), before);
    EXPECT_NE(preview.out.find("lib/img/logo.png" + skipped), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find("lib/doc/plain.pdf ASCII replacement would be done."),
              std::string::npos);
    EXPECT_EQ(preview.out.find("Binary file"), std::string::npos);

    const RunResult r = run({"-s", "lib", "getLogger", "get_logger"});
    EXPECT_EQ(r.status, static_cast<int>(text));
    EXPECT_NE(r.out.find("lib/doc/manual.pdf" + skipped), std::string::npos) << r.out;
    for (const auto& [path, bytes] : files_under("lib")) {
        const std::string& old = before.at(path);
        EXPECT_EQ(bytes, old.find('\0') == std::string::npos
                             ? replaced(old, "getLogger", "get_logger")
                             : old)
            << path;
    }
    write("p.diff", preview.out);
    ASSERT_EQ(shell("cd copy && patch -p0 -F0 -s --no-backup-if-mismatch < ../p.diff"), 0);
    for (const auto& [path, bytes] : files_under("lib"))
        EXPECT_EQ(read("copy/" + path), bytes) << path;

    // Taken as text, the binary files are rewritten too; so is one that the path names.
    const RunResult all = run({"-s", "-a", "lib", "getLogger", "get_logger"});
    EXPECT_EQ(all.status, static_cast<int>(binary));
    for (const auto& [path, bytes] : files_under("lib"))
        EXPECT_EQ(bytes, replaced(before.at(path), "getLogger", "get_logger")) << path;
    EXPECT_EQ(run({"lib/img/logo.png", "get_logger", "getLogger"}).out,
              "lib/img/logo.png ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    // A wildcard is a listing, and so is a recursive walk from a name.
    const RunResult listed = run({"lib/doc/*.pdf", "get_logger", "getLogger"});
    EXPECT_NE(listed.out.find("lib/doc/manual.pdf" + skipped + "\n"), std::string::npos);
    EXPECT_NE(listed.out.find("lib/doc/plain.pdf ASCII replacement done.\n"), std::string::npos);
    EXPECT_EQ(run({"lib/img/logo.png", "getLogger", "x", "/s"}).out,
              "lib/img/logo.png" + skipped + "\n 0 folder, 1 files, 0 replaced\n");
}

TEST_F(TextFiles, WhatMakesAFileBinary) {
    struct Case {
        std::string bytes;
        bool wide;
        bool binary;
    };
    const Case cases[] = {
        // A zero byte anywhere, before or after the occurrence, and past the first window.
        {std::string("\0 old", 5), false, true},
        {std::string("old \0", 5), false, true},
        {"old " + std::string(600 << 10, 'x') + std::string(1, '\0'), false, true},
        {std::string(600 << 10, 'x') + std::string(1, '\0') + " old", false, true},
        {"old " + std::string(600 << 10, 'x'), false, false},
        // A UTF-16 byte-order mark, searched as bytes.
        {"\xFF\xFE old", false, true},
        {"\xFE\xFF old", false, false},
        // With /u a zero unit: two zero bytes at an even offset, never at an odd one.
        {std::string("o\0l\0d\0\0\0", 8), true, true},
        {std::string("\0\0o\0l\0d\0", 8), true, true},
        {std::string("o\0l\0d\0x\0\0y", 10), true, false},
        {std::string("\xFF\xFEo\0l\0d\0", 8), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 12)));
        write("d/f.dat", c.bytes);
        std::vector<std::string> arguments = {native("d/*.dat"), "old", "new"};
        if (c.wide)
            arguments.push_back("/u");
        RunResult r = run(arguments);
        const std::string done = c.wide ? " UNICODE replacement done." : " ASCII replacement done.";
        EXPECT_EQ(r.out,
                  target_lines(native("d/f.dat") + (c.binary ? skipped : done) +
                               "\n 0 folder, 1 files, " + (c.binary ? "0" : "1") + " replaced\n"));
        EXPECT_EQ(read("d/f.dat") == c.bytes, c.binary);
        // A preview tells the same, with or without a diff.
        write("d/f.dat", c.bytes);
        for (const bool diff : {false, true}) {
            std::vector<std::string> previewed = arguments;
            previewed.push_back("/n");
            if (diff)
                previewed.push_back("/d");
            r = run(previewed);
            // Among diffs the path may be quoted; the diff's own lines end with LF alone.
            EXPECT_TRUE(r.out.substr(0, r.out.find(line_end()))
                            .ends_with(c.binary ? skipped
                                       : c.wide ? " UNICODE replacement would be done."
                                                : " ASCII replacement would be done."))
                << r.out;
        }
        // Equal texts change nothing, whatever the file holds.
        write("d/f.dat", c.bytes);
        std::vector<std::string> same = arguments;
        same[2] = "old";
        r = run(same);
        EXPECT_EQ(r.out, target_lines(native("d/f.dat") +
                                      " Nothing to do.\n 0 folder, 1 files, 0 replaced\n"));
        EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err; // a hint may come
        // Without an occurrence, nothing to do.
        arguments[1] = "absent";
        r = run(arguments);
        EXPECT_EQ(r.out, target_lines(native("d/f.dat") +
                                      " Nothing to do.\n 0 folder, 1 files, 0 replaced\n"));
    }
}

// Whole words: the table of what -w replaces, narrow and wide.
TEST_F(TextFiles, WholeWordsOnly) {
    struct Case {
        std::string before;
        std::string find;
        std::string after;
    };
    const Case cases[] = {
        {"getLoggerClass _getLogger getLogger2 xgetLogger", "getLogger",
         "getLoggerClass _getLogger getLogger2 xgetLogger"},
        {"getLogger a.getLogger( getLogger", "getLogger", "get_logger a.get_logger( get_logger"},
        {"aaa aa", "aa", "aaa get_logger"},
        // A UTF-8 letter is part of its word; a byte-order mark at the start is no letter.
        {"\xC3\xA9getLogger getLogger\xC3\xA9 \xC2\xA0", "getLogger",
         "\xC3\xA9getLogger getLogger\xC3\xA9 \xC2\xA0"},
        {"\xEF\xBB\xBFgetLogger()", "getLogger", "\xEF\xBB\xBFget_logger()"},
        // Only an end of the find text that is a word character is checked.
        {"xfoo( foo(x", "foo(", "xfoo( get_loggerx"},
        {"(xy a(x", "(x", "(xy aget_logger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        write("d/f.txt", c.before);
        RunResult r = run({native("d/f.txt"), c.find, "get_logger", "-w"});
        EXPECT_EQ(read("d/f.txt"), c.after);
        EXPECT_EQ(r.status, c.after == c.before ? 0 : 1);
        // Wide: the same rows as UTF-16, where a unit of 0x80 or more is part of a word.
        std::string wide = c.before.starts_with("\xEF\xBB\xBF") ? "\xFF\xFE" : "";
        std::string wide_after = wide;
        if (c.before.find('\xC3') == std::string::npos) {
            for (const char ch : c.before.substr(wide.empty() ? 0 : 3))
                wide += std::string{ch, '\0'};
            for (const char ch : c.after.substr(wide_after.empty() ? 0 : 3))
                wide_after += std::string{ch, '\0'};
        } else {
            wide = std::string("\xE9\0g\0e\0t\0L\0o\0g\0g\0e\0r\0 \0", 22);
            wide_after = wide;
        }
        write("d/w.txt", wide);
        r = run({native("d/w.txt"), c.find, "get_logger", "-w", "/u"});
        EXPECT_EQ(read("d/w.txt"), wide_after);
    }
    // The preview's diff and the counts follow; the file's own lines end as they do.
    write("f.txt", "getLoggerClass\ngetLogger\n");
    const RunResult r = run({"f.txt", "getLogger", "get_logger", "-w", "-n", "-d"});
    // The diff's own lines end with LF alone on both programs, so that patch reads them.
    EXPECT_EQ(r.out, target_lines("f.txt ASCII replacement would be done.\n") +
                         "--- f.txt\n+++ f.txt\n@@ -1,2 +1,2 @@\n"
                         " getLoggerClass\n-getLogger\n+get_logger\n" +
                         target_lines(" 0 folder, 1 files, 1 would be replaced\n"));
}

// A word at the end of one window of the search is judged by the next window's first unit, and a
// word at the start of a window by the last unit of the window before.
TEST_F(TextFiles, WholeWordsAcrossTheSearchsWindows) {
    const std::string find = "getLogger";
    struct Case {
        std::string text;
        bool replaced;
    };
    // `window`: the units of the search's first window.
    const auto cases_for = [&](std::size_t window) {
        return std::vector<Case>{
            {std::string(window - find.size(), ' ') + find + "Class", false},
            {std::string(window - find.size(), ' ') + find + " x", true},
            {std::string(window - 1, 'y') + " " + find, true},
            {std::string(window, 'y') + find + " ", false},
            {std::string(window - find.size() + 1, ' ') + find + "s", false},
            {std::string(window - 2, 'y') + "_" + find + " " + find, true},
        };
    };
    const auto as_wide = [](const std::string& text) {
        std::string units;
        for (const char ch : text)
            units += std::string{ch, '\0'};
        return units;
    };
    constexpr std::size_t window_bytes = 256 << 10;
    for (const bool wide : {false, true}) {
        for (const Case& c : cases_for(wide ? window_bytes / 2 : window_bytes)) {
            SCOPED_TRACE(testing::Message() << c.text.size() << (wide ? " wide" : ""));
            const std::size_t last = c.text.rfind(find);
            const std::string after = c.replaced ? c.text.substr(0, last) + "get_logger" +
                                                       c.text.substr(last + find.size())
                                                 : c.text;
            write("d/f.txt", wide ? as_wide(c.text) : c.text);
            std::vector<std::string> arguments = {native("d/*.txt"), find, "get_logger", "-w"};
            if (wide)
                arguments.push_back("/u");
            run(arguments);
            EXPECT_TRUE(read("d/f.txt") == (wide ? as_wide(after) : after));
        }
    }
}

} // namespace
