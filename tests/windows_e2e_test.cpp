// What only the Windows program has: drive and share roots, a drive prefix, "/" between folder
// names; folder links and hard links; names that the ANSI code page or Win32 path handling would
// turn into another entry's name, and a command line the code page can't hold.
#include "harness.h"

#include <fstream>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class WindowsPaths : public TreeTest {
  protected:
    // A file of its own in the root of Wine's C: drive, with a find text no other file holds.
    void SetUp() override {
        TreeTest::SetUp();
        if (!windows_target())
            return;
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_NE(prefix, nullptr) << "WINEPREFIX must name the Wine prefix";
        name = "pellomarch-" + std::to_string(::getpid()) + ".txt";
        drive_file = std::string(prefix) + "/drive_c/" + name;
        find = "find-" + std::to_string(::getpid());
        write_drive_file();
    }
    void TearDown() override {
        if (!drive_file.empty())
            std::remove(drive_file.c_str());
        TreeTest::TearDown();
    }
    void write_drive_file() {
        FILE* file = std::fopen(drive_file.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(("x " + find + " y").c_str(), file);
        std::fclose(file);
    }
    std::string drive_text() {
        FILE* file = std::fopen(drive_file.c_str(), "rb");
        char buffer[256] = {};
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        std::fclose(file);
        return std::string(buffer, got);
    }
    bool has_line(const RunResult& r, const std::string& line) {
        for (const std::string& l : lines_of(r.out))
            if (l == line)
                return true;
        return false;
    }

    std::string name, drive_file, find;
};

// Among diffs a drive path is written as it is: its ":" and "\\" are no part of a name.
TEST_F(WindowsPaths, ADrivePathAmongDiffsIsNotQuoted) {
    WINDOWS_ONLY();
    const RunResult r = run({"C:\\" + name, find, "z", "/n", "/d"});
    EXPECT_EQ(lines_of(r.out.substr(0, r.out.find('\n') + 1)).front(),
              "C:\\" + name + " ASCII replacement would be done.");
}

TEST_F(WindowsPaths, ADriveRootSelectsItsEntries) {
    WINDOWS_ONLY();
    for (const std::string drive : {"C:", "C:\\", "C:/"}) {
        const RunResult r = run({drive, find, "done"});
        const std::string folder = drive == "C:/" ? drive : "C:\\";
        EXPECT_TRUE(has_line(r, folder + name + " ASCII replacement done.")) << drive << r.out;
        EXPECT_EQ(r.status, 1) << drive;
        EXPECT_EQ(drive_text(), "x done y");
        write_drive_file();
    }
}

TEST_F(WindowsPaths, ADriveOrShareRootAfterTheDevicePrefix) {
    WINDOWS_ONLY();
    for (const std::string drive : {"\\\\?\\C:\\", "\\\\.\\C:\\"}) {
        const RunResult r = run({drive, find, "done"});
        EXPECT_TRUE(has_line(r, drive + name + " ASCII replacement done.")) << drive << r.out;
        EXPECT_EQ(drive_text(), "x done y");
        write_drive_file();
    }
    // Without its separator, the prefix names the volume itself, no folder.
    EXPECT_EQ(run({"\\\\?\\C:", find, "done"}).out, " 0 folder, 0 file, 0 replaced\r\n");
    EXPECT_EQ(drive_text(), "x " + find + " y");
    const std::string host = "pellomarch-" + std::to_string(::getpid());
    const std::string unc = std::string(std::getenv("WINEPREFIX")) + "/dosdevices/unc/" + host;
    std::filesystem::create_directories(unc);
    std::filesystem::create_directory_symlink(root, unc + "/share");
    write("s.txt", "old");
    const std::string share = "\\\\?\\UNC\\" + host + "\\share";
    EXPECT_EQ(run({share, "old", "old+"}).out,
              share + "\\s.txt ASCII replacement done.\r\n 2 folders, 1 files, 1 replaced\r\n");
    EXPECT_EQ(read("s.txt"), "old+");
    std::filesystem::remove_all(unc);
}

TEST_F(WindowsPaths, ADrivePrefixNamesAFileInThatDrivesFolder) {
    WINDOWS_ONLY();
    const RunResult r = run({"C:" + name, find, "done"});
    EXPECT_EQ(r.out,
              "C:" + name + " ASCII replacement done.\r\n 0 folder, 1 files, 1 replaced\r\n");
    EXPECT_EQ(drive_text(), "x done y");
}

TEST_F(WindowsPaths, ADriveThatIsNotThereSelectsNothing) {
    WINDOWS_ONLY();
    EXPECT_EQ(run({"Q:", "old", "new"}).out, " 0 folder, 0 file, 0 replaced\r\n");
}

TEST_F(WindowsPaths, ForwardSlashesSeparateFoldersToo) {
    WINDOWS_ONLY();
    write("dir/a.txt", "old");
    const RunResult r = run({"dir/*.txt", "old", "new"});
    EXPECT_EQ(r.out, "dir/a.txt ASCII replacement done.\r\n 0 folder, 1 files, 1 replaced\r\n");
    EXPECT_EQ(read("dir/a.txt"), "new");
}

TEST_F(WindowsPaths, AShareRootSelectsItsEntries) {
    WINDOWS_ONLY();
    // Wine reaches \\HOST\SHARE through the prefix's dosdevices/unc/HOST/SHARE.
    const std::string host = "pellomarch-" + std::to_string(::getpid());
    const std::string unc = std::string(std::getenv("WINEPREFIX")) + "/dosdevices/unc/" + host;
    std::filesystem::create_directories(unc);
    std::filesystem::create_directory_symlink(root, unc + "/share");
    write("s.txt", "old");
    for (const std::string& share : {"\\\\" + host + "\\share", "\\\\" + host + "\\share\\"}) {
        const RunResult r = run({share, "old", "old+"});
        EXPECT_EQ(r.out, "\\\\" + host +
                             "\\share\\s.txt ASCII replacement done.\r\n"
                             " 2 folders, 1 files, 1 replaced\r\n")
            << share;
    }
    EXPECT_EQ(read("s.txt"), "old++");
    std::filesystem::remove_all(unc);
}

// The find text stays in the replacement text, so a file rewritten twice shows it.
class WindowsEntries : public TreeTest {
  protected:
    // The result lines of a run, sorted, then its summary line; its standard error must be `err`
    // (written with LF and -v, as error_lines takes it).
    std::vector<std::string> run_lines(const std::vector<std::string>& arguments,
                                       const RunOptions& options = {},
                                       const std::string& err = "") {
        const RunResult r = run(arguments, options);
        EXPECT_EQ(r.err, error_lines(err)) << testing::PrintToString(arguments);
        std::vector<std::string> lines = lines_of(r.out);
        if (!lines.empty())
            std::sort(lines.begin(), lines.end() - 1);
        return lines;
    }
};

using Lines = std::vector<std::string>;
const std::string skipped = " File skipped, may not be a text file.";

TEST_F(WindowsEntries, AFolderLinkIsCountedNeverEnteredUnlessThePathNamesIt) {
    WINDOWS_ONLY();
    write("dir/a.txt", "old");
    write("outside/b.txt", "old");
    ASSERT_EQ(::symlink(".", at("dir/loop").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", at("dir/out").c_str()), 0);
    // dir: . .. loop out
    EXPECT_EQ(run_lines({"dir", "old", "old+", "/s"}),
              (Lines{"dir\\a.txt ASCII replacement done.", " 4 folders, 1 files, 1 replaced"}));
    EXPECT_EQ(read("dir/a.txt"), "old+");
    EXPECT_EQ(read("outside/b.txt"), "old");
    EXPECT_EQ(
        run_lines({"dir\\loop", "old", "old+", "/s"}),
        (Lines{"dir\\loop\\a.txt ASCII replacement done.", " 4 folders, 1 files, 1 replaced"}));
    EXPECT_EQ(
        run_lines({"dir\\out", "old", "old+", "/s"}),
        (Lines{"dir\\out\\b.txt ASCII replacement done.", " 2 folders, 1 files, 1 replaced"}));
    EXPECT_EQ(read("dir/a.txt"), "old++");
    EXPECT_EQ(read("outside/b.txt"), "old+");
}

TEST_F(WindowsEntries, TheNamesOfOneFileAreRewrittenOnce) {
    WINDOWS_ONLY();
    write("a.txt", "old");
    ASSERT_EQ(::link(at("a.txt").c_str(), at("b.txt").c_str()), 0);
    const Lines lines = run_lines({"*.txt", "old", "old+"});
    ASSERT_EQ(lines.size(), 3u);
    const bool a_first = lines[0] == "a.txt ASCII replacement done.";
    EXPECT_EQ(lines, (Lines{a_first ? "a.txt ASCII replacement done."
                                    : "a.txt Same file as an earlier path, skipped.",
                            a_first ? "b.txt Same file as an earlier path, skipped."
                                    : "b.txt ASCII replacement done.",
                            " 0 folder, 2 files, 1 replaced"}));
    EXPECT_EQ(read("a.txt"), "old+");
}

// A name the code page holds only as a best-fit substitute or "?" names another entry, or none.
TEST_F(WindowsEntries, ANameTheCodePageCannotHoldIsNeverOpened) {
    WINDOWS_ONLY();
    write("a.txt", "old");
    write("\u0101.txt", "old");     // a with macron: best fit "a"
    write("t/x\uFF3Cy.txt", "old"); // full-width backslash: best fit "\"
    write("t/x/y.txt", "old");
    write("caf\u00E9.txt", "old"); // held exactly by code page 1252
    write("\u20AC.txt", "old");
    const std::string unreachable =
        "pellomarch: 1 file skipped: 1 with a name that can't be reached exactly; -v names each\n";
    EXPECT_EQ(run_lines({"*.txt", "old", "old+"}, {}, unreachable),
              (Lines{"?.txt" + skipped, "a.txt ASCII replacement done.",
                     "caf\xE9.txt ASCII replacement done.", "\x80.txt ASCII replacement done.",
                     " 0 folder, 4 files, 3 replaced"}));
    EXPECT_EQ(read("a.txt"), "old+");
    EXPECT_EQ(read("\u0101.txt"), "old");
    EXPECT_EQ(run_lines({"t", "old", "old+"}, {}, unreachable),
              (Lines{"t\\x?y.txt" + skipped, " 3 folders, 1 files, 0 replaced"}));
    EXPECT_EQ(read("t/x/y.txt"), "old");
    EXPECT_EQ(read("t/x\uFF3Cy.txt"), "old");
    // Nor is a folder of such a name entered.
    write("u/\u0101/b.txt", "old");
    write("u/a/b.txt", "old");
    EXPECT_EQ(run_lines({"u", "old", "old+", "/s"}),
              (Lines{"u\\a\\b.txt ASCII replacement done.", " 6 folders, 1 files, 1 replaced"}));
    EXPECT_EQ(read("u/a/b.txt"), "old+");
    EXPECT_EQ(read("u/\u0101/b.txt"), "old");
}

// "\\?\" and "\\.\" pass a path to the system as it stands: wildcards count only after them, and
// every other rule holds as without them.
TEST_F(WindowsEntries, APathAfterTheDevicePrefixSelectsAsWithoutIt) {
    WINDOWS_ONLY();
    write("p/a.txt", "old");
    write("p/c.dat", "old");
    write("p/trail.", "old");
    write("p/sub/b.txt", "old");
    for (const std::string prefix : {"\\\\?\\", "\\\\.\\"}) {
        const std::string top = prefix + native_at("p");
        EXPECT_EQ(
            run_lines({top, "old", "old+", "/s"}, {},
                      "pellomarch: 1 file skipped: 1 with a name that can't be reached exactly; -v "
                      "names each\n"),
            (Lines{top + "\\a.txt ASCII replacement done.", top + "\\c.dat ASCII replacement done.",
                   top + "\\sub\\b.txt ASCII replacement done.", top + "\\trail." + skipped,
                   " 5 folders, 4 files, 3 replaced"}))
            << prefix;
        EXPECT_EQ(
            run_lines({top + "\\*.txt", "old", "old+", "/s"}),
            (Lines{top + "\\a.txt ASCII replacement done.",
                   top + "\\sub\\b.txt ASCII replacement done.", " 0 folder, 2 files, 2 replaced"}))
            << prefix;
    }
    EXPECT_EQ(read("p/a.txt"), "old++++");
    EXPECT_EQ(read("p/c.dat"), "old++");
    EXPECT_EQ(read("p/trail."), "old");
}

// The system's matching takes the short 8.3 names too ("abc.txtx" is "ABC~~XWD.TXT" under Wine);
// only the long name counts, by the rules of DIR.
TEST_F(WindowsEntries, APatternSelectsByTheLongName) {
    WINDOWS_ONLY();
    for (const std::string name : {"a.txt", "abc.TXT", "abc.txtx", "noext", "x.y.z"})
        write("w/" + name, "old");
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"w\\*.txt",
         {"w\\a.txt ASCII replacement done.", "w\\abc.TXT ASCII replacement done.",
          " 0 folder, 2 files, 2 replaced"}},
        {"w\\*.", {"w\\noext ASCII replacement done.", " 2 folders, 1 files, 1 replaced"}},
        {"w\\*.Y*", {"w\\x.y.z ASCII replacement done.", " 0 folder, 1 files, 1 replaced"}},
    };
    for (const auto& [pattern, lines] : cases)
        EXPECT_EQ(run_lines({pattern, "old", "old+"}), lines) << pattern;
    EXPECT_EQ(read("w/abc.txtx"), "old");
}

// Root under Wine may open a read-only file for writing, as an administrator with backup rights
// may on Windows: the attribute keeps the file as it is all the same. A read-only folder is
// entered as any other.
TEST_F(WindowsEntries, AReadOnlyFileIsSkippedWhateverTheRights) {
    WINDOWS_ONLY();
    write("ro.txt", "old");
    write("rw.txt", "old");
    write("d/c.txt", "old");
    ASSERT_EQ(::chmod(at("ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(at("d").c_str(), 0555), 0);
    EXPECT_EQ(run_lines({"*.txt", "old", "new", "/s"}, {},
                        "pellomarch: 1 file skipped: 1 read-only; -v names each\n"),
              (Lines{"d\\c.txt ASCII replacement done.", "ro.txt" + skipped,
                     "rw.txt ASCII replacement done.", " 0 folder, 3 files, 2 replaced"}));
    EXPECT_EQ(read("ro.txt"), "old");
}

// Win32 path handling drops a trailing dot or blank and turns device names into devices.
TEST_F(WindowsEntries, ANameWin32PathsReadOtherwiseIsNeverOpened) {
    WINDOWS_ONLY();
    for (const std::string name :
         {"trail", "trail.", "trail ", "CON", "nul.txt", "Com1.log", "lpt9.a.b", "a:b"})
        write("n/" + name, "old");
    write("n/dot./c.txt", "old");
    EXPECT_EQ(
        run_lines({"n", "old", "old+", "/s"}, {},
                  "pellomarch: 7 files skipped: 7 with a name that can't be reached exactly; -v "
                  "names each\n"),
        (Lines{"n\\CON" + skipped, "n\\Com1.log" + skipped, "n\\a:b" + skipped,
               "n\\lpt9.a.b" + skipped, "n\\nul.txt" + skipped, "n\\trail " + skipped,
               "n\\trail ASCII replacement done.", "n\\trail." + skipped,
               " 3 folders, 8 files, 1 replaced"}));
    EXPECT_EQ(read("n/trail"), "old+");
    EXPECT_EQ(read("n/trail."), "old");
    EXPECT_EQ(read("n/trail "), "old");
    EXPECT_EQ(read("n/dot./c.txt"), "old");
}

TEST_F(WindowsEntries, ACommandLineTheCodePageCannotHoldIsRefused) {
    WINDOWS_ONLY();
    write("a.txt", "old");
    write("\u0101.txt", "old");
    const std::vector<std::vector<std::string>> refused = {
        {"*.txt", "\u0101", "x"}, {"\u0101.txt", "old", "new"}, {"*.txt", "old", "\u0101"}};
    for (const auto& arguments : refused) {
        const RunResult r = run(arguments);
        EXPECT_EQ(r.out, "") << arguments[1];
        // CR LF, as every other line of the Windows program.
        EXPECT_EQ(r.err, "pellomarch: an argument holds a character that the ANSI code page "
                         "cannot hold exactly; nothing was done\r\n")
            << arguments[1];
        EXPECT_EQ(r.status, 255) << arguments[1];
    }
    // The help test comes first: a character without a substitute behind "/" is the marker "/?".
    const RunResult help = run({"*.txt", "old", "new", "/\u6A5F"});
    EXPECT_EQ(help.out, "");
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(read("a.txt"), "old");
    EXPECT_EQ(read("\u0101.txt"), "old");
}

// In code page 932 the second byte of a character may be the byte of "\" (0x5C).
TEST_F(WindowsEntries, ADoubleByteNameEndingInTheByteOfABackslash) {
    WINDOWS_ONLY();
    const locale_t available = ::newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr);
    if (available == nullptr)
        GTEST_SKIP() << "no ja_JP.UTF-8 locale here, from which Wine would take code page 932";
    ::freelocale(available);
    RunOptions japanese;
    japanese.environment = {"LC_ALL=ja_JP.UTF-8"}; // Wine's ANSI code page is then 932
    write("\u6A5F\u80FD/a.txt", "old");            // its last byte in code page 932 is 0x5C
    const std::string folder = "\x8B\x40\x94\x5C\\";
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"\u6A5F\u80FD",
         {folder + "a.txt ASCII replacement done.", " 2 folders, 1 files, 1 replaced"}},
        {"\u6A5F\u80FD\\",
         {folder + "a.txt ASCII replacement done.", " 2 folders, 1 files, 1 replaced"}},
        {"\u6A5F\u80FD\\*.txt",
         {folder + "a.txt ASCII replacement done.", " 0 folder, 1 files, 1 replaced"}},
    };
    for (const auto& [path, lines] : cases)
        EXPECT_EQ(run_lines({path, "old", "old+"}, japanese), lines) << path;
    EXPECT_EQ(read("\u6A5F\u80FD/a.txt"), "old+++");
}

// The close, logoff and shutdown events, delivered as the console delivers them (and then ending
// the program as Windows does, once the handler returns or the 5 seconds granted are up), end the
// run after the file under way, with no summary but every line so far: none is left in the
// buffer that gathers lines for a redirected output. Ctrl+C is answered as handled.
TEST_F(WindowsEntries, AControlEventEndsTheRunWithItsLinesWritten) {
    WINDOWS_ONLY();
    constexpr int files = 5000;
    const auto file_name = [](int i) { return "many/f" + std::to_string(i) + ".txt"; };
    const std::string sender =
        std::filesystem::path(std::getenv("PELLOMARCH_BINARY")).parent_path() /
        "tests/send_control.exe";
    constexpr int control_c = 0, close = 2, logoff = 5, shutdown = 6;
    for (const int event : {control_c, close, logoff, shutdown}) {
        SCOPED_TRACE(event);
        for (int i = 0; i < files; ++i)
            write(file_name(i), "old");
        int to_sender[2];
        int from_sender[2];
        ASSERT_EQ(::pipe(to_sender), 0);
        ASSERT_EQ(::pipe(from_sender), 0);
        const std::string number = std::to_string(event);
        const pid_t sending =
            start_child({to_sender[0],
                         from_sender[1],
                         2,
                         {to_sender[0], to_sender[1], from_sender[0], from_sender[1]}},
                        [&] {
                            ::execl("/usr/bin/wine", "wine", sender.c_str(), "pellomarch.exe",
                                    number.c_str(), nullptr);
                        });
        ::close(to_sender[0]);
        ::close(from_sender[1]);
        const std::string out = at("out.txt");
        std::remove(out.c_str());
        RunOptions into_file;
        into_file.stdout_file = out;
        const pid_t running = start({"many", "old", "old+"}, into_file);
        // The first 64 KiB of lines are out: those gathered since wait for the next write.
        struct stat facts {};
        for (int waited = 0;
             waited < 6000 && (::stat(out.c_str(), &facts) != 0 || facts.st_size == 0); ++waited)
            ::usleep(10000);
        EXPECT_GT(facts.st_size, 0);
        EXPECT_EQ(::write(to_sender[1], "\n", 1), 1);
        char said[16] = {};
        EXPECT_GT(::read(from_sender[0], said, sizeof said - 1), 0);
        EXPECT_STREQ(said, "sent 1\r\n");
        ::close(to_sender[1]);
        ::close(from_sender[0]);
        EXPECT_EQ(finish(sending), 0);
        const int status = finish(running);
        const std::vector<std::string> lines = lines_of(read("out.txt"));
        int rewritten = 0;
        for (int i = 0; i < files; ++i)
            rewritten += read(file_name(i)) == "old+" ? 1 : 0;
        if (event == control_c) {
            EXPECT_EQ(status, files % 256);
            EXPECT_EQ(lines.back(), " 2 folders, 5000 files, 5000 replaced");
            continue;
        }
        EXPECT_EQ(status, 0x3A); // STATUS_CONTROL_C_EXIT, as Wine passes it on: its low byte
        EXPECT_LT(rewritten, files);
        // One line for each file rewritten, and no file rewritten without its line.
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(rewritten));
        for (const std::string& line : lines) {
            const std::string path = line.substr(0, line.find(' '));
            EXPECT_EQ(line, path + " ASCII replacement done.");
            std::string relative = path;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            EXPECT_EQ(read(relative), "old+") << path;
        }
    }
}

// A file or folder whose absolute path passes the system's limits (260 units for a file, 248 for a
// folder, the terminating zero counted) is reached through the "\\?\" form of that path: listed,
// opened, rewritten and reported under the path as the walk built it, also when the command line
// names it. The names skipped on purpose stay skipped there too.
TEST_F(WindowsEntries, DeepPathsAreRewrittenNeverDropped) {
    WINDOWS_ONLY();
    // The relative path from "deep" on whose absolute form ("Z:" and the Linux path) is `units`
    // long: folders of 100 letters, then the last name, `last` at its end.
    const auto relative_of = [&](std::size_t units, const std::string& stem,
                                 const std::string& last) {
        std::string relative = "deep/" + stem;
        const auto length = [&](const std::string& more) {
            return native_at(relative + more).size();
        };
        while (length("/" + std::string(100, 'd') + "/" + std::string(20, 'n') + last) < units)
            relative += "/" + std::string(100, 'd');
        const std::size_t name = units - length("/");
        return relative + "/" + std::string(name - last.size(), 'n') + last;
    };
    std::vector<std::string> files;
    for (const std::size_t units : {250u, 259u, 260u, 261u, 300u, 1000u})
        files.push_back(relative_of(units, "f" + std::to_string(units), ".txt"));
    for (const std::size_t units : {247u, 248u, 249u})
        files.push_back(relative_of(units, "g" + std::to_string(units), "") + "/a.txt");
    const std::string dotted = relative_of(300, "t", "."); // a name Win32 paths would drop
    for (const std::string& file : files)
        write(file, "old");
    write(dotted, "old");
    EXPECT_EQ(native_at(files[2]).size(), 260u);
    EXPECT_EQ(native_at(files[6]).size(), 247u + 6);
    const RunResult r = run({"deep", "old", "new", "/s"});
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), " 101 folders, 10 files, 9 replaced");
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    for (const std::string& file : files)
        expected.push_back(native(file) + " ASCII replacement done.");
    expected.push_back(native(dotted) + skipped);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(r.err, error_lines("pellomarch: 1 file skipped: 1 with a name that can't be reached "
                                 "exactly; -v names each\n"));
    for (const std::string& file : files)
        EXPECT_EQ(read(file), "new") << file.size();
    EXPECT_EQ(read(dotted), "old");
    // Named on the command line, relative and absolute.
    for (const std::string& path : {native(files[5]), native_at(files[5])}) {
        const RunResult named = run({path, "new", "old"});
        EXPECT_EQ(named.out,
                  path + " ASCII replacement done.\r\n 0 folder, 1 files, 1 replaced\r\n")
            << path.size();
        EXPECT_EQ(named.status, 1);
        EXPECT_EQ(run({path, "old", "new"}).status, 1);
    }
}

// A file that another program holds open without sharing; and, for the user nobody in a Wine
// prefix of nobody's own (root may write any file), a read-only file.
TEST_F(WindowsEntries, SkipsWhatItMayNotOrCannotWrite) {
    WINDOWS_ONLY();
    write("locked.txt", "old");
    const std::string holder_program =
        std::filesystem::path(std::getenv("PELLOMARCH_BINARY")).parent_path() /
        "tests/hold_file.exe";
    int to_holder[2];
    int from_holder[2];
    ASSERT_EQ(::pipe(to_holder), 0);
    ASSERT_EQ(::pipe(from_holder), 0);
    const pid_t holder = start_child({to_holder[0],
                                      from_holder[1],
                                      2,
                                      {to_holder[0], to_holder[1], from_holder[0], from_holder[1]}},
                                     [&] {
                                         if (::chdir(root.c_str()) == 0)
                                             ::execl("/usr/bin/wine", "wine",
                                                     holder_program.c_str(), "locked.txt", nullptr);
                                     });
    ::close(to_holder[0]);
    ::close(from_holder[1]);
    char said[5] = {};
    EXPECT_EQ(::read(from_holder[0], said, 4), 4);
    EXPECT_STREQ(said, "held");
    // Another program's hold fails the run; -v says which file and why.
    const RunResult locked = run({"locked.txt", "old", "new", "/v"});
    EXPECT_EQ(locked.out,
              target_lines("locked.txt" + skipped + "\n 0 folder, 1 files, 0 replaced\n"));
    EXPECT_EQ(locked.err,
              target_lines("pellomarch: skipped 'locked.txt': locked by another program\n"
                           "pellomarch: 1 file skipped: 1 locked by another program\n"
                           "pellomarch: 0 occurrences replaced; 0 bytes read, 0 bytes "
                           "written\n"));
    EXPECT_EQ(locked.status, 255);
    ::close(to_holder[1]);
    ::close(from_holder[0]);
    EXPECT_EQ(finish(holder), 0);
    EXPECT_EQ(read("locked.txt"), "old");

    const char* nobody_prefix = std::getenv("PELLOMARCH_NOBODY_WINEPREFIX");
    if (nobody_prefix == nullptr)
        GTEST_SKIP() << "PELLOMARCH_NOBODY_WINEPREFIX names no Wine prefix of the user nobody";
    write("readonly.txt", "old");
    write("rewritable.txt", "old");
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    for (const std::string& path : {root, at("readonly.txt"), at("rewritable.txt")})
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(at("readonly.txt").c_str(), 0444), 0);
    RunOptions nobody;
    nobody.as_nobody = true;
    nobody.environment = {std::string("WINEPREFIX=") + nobody_prefix};
    EXPECT_EQ(run_lines({"re*.txt", "old", "new"}, nobody,
                        "pellomarch: 1 file skipped: 1 read-only; -v names each\n"),
              (Lines{"readonly.txt" + skipped, "rewritable.txt ASCII replacement done.",
                     " 0 folder, 2 files, 1 replaced"}));
    EXPECT_EQ(read("readonly.txt"), "old");
}

} // namespace

namespace {

// A change at the end of a big file costs the memory of the change, not of the file: the file is
// read in pieces, and only its content from the first change on is kept (a system that commits
// what a program asks for would otherwise fail the file).
TEST_F(WindowsEntries, AChangeAtTheEndOfABigFileTakesLittleMemory) {
    const long size = 1L << 30;
    {
        std::ofstream file(at("big.txt"), std::ios::binary);
        file.seekp(size - 3);
        file << "old";
    }
    const RunResult r = run({"big.txt", "old", "new"});
    EXPECT_EQ(r.out, target_lines("big.txt ASCII replacement done.\n 0 folder, 1 files, 1 "
                                  "replaced\n"));
    EXPECT_LT(r.peak_kib, 200L << 10) << "peak " << r.peak_kib << " KiB";
    std::ifstream file(at("big.txt"), std::ios::binary);
    file.seekg(size - 3);
    std::string tail(3, '\0');
    file.read(tail.data(), 3);
    EXPECT_EQ(tail, "new");
}

} // namespace
