// The command line end to end: help, switches, positional slots, the argv mapping and the exit
// status, checked on the exact bytes of standard output.
#include "harness.h"

namespace {

const std::string nothing_run = " 0 folder, 0 file, 0 replaced\n";

class CommandLine : public TreeTest {};

// The line that says why a marker inside an argument shows the help.
std::string marker_note(const std::string& argument, const std::string& marker) {
    return "pellomarch: '" + argument + "' holds the help marker " + marker +
           ", so the help is shown and no file is touched; the help markers count anywhere in "
           "the command line\r\n";
}

TEST_F(CommandLine, HelpOrMissingArgumentsWriteNothingAndExitZero) {
    WINDOWS_ONLY(); // Linux takes help as whole arguments and refuses a run with one missing
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"only-a-path"},
        {"a.txt", "find"},
        {"/?"},
        {"-H"},
        {"a.txt", "old", "new", "/?"},
        {"a.txt", "old", "new", "/h"}, // lower case too, as a whole argument
        {"-h", "a.txt", "old", "new"},
        {"a.txt", "x /? y"},     // a marker inside a text, and no run asked for
        {"a.txt", "   ", "old"}, // blanks fill no slot: no replacement text
        {"-s", "-u"},
    };
    write("a.txt", "old");
    for (const auto& arguments : cases) {
        const RunResult r = run(arguments);
        EXPECT_EQ(r.out, "") << testing::PrintToString(arguments);
        const bool inner = arguments.size() == 2 && arguments[1] == "x /? y";
        EXPECT_EQ(r.err, inner ? marker_note("x /? y", "/?") : "")
            << testing::PrintToString(arguments);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(arguments);
    }
    EXPECT_EQ(read("a.txt"), "old");
}

// A marker inside a path or a text shows the help all the same, and says so: a run asked for
// with all it needs, and not made, ends with 255.
TEST_F(CommandLine, AHelpMarkerInsideAnArgumentSaysSo) {
    WINDOWS_ONLY(); // Linux takes help as whole arguments only
    write("h.txt", "old-Header");
    const struct {
        std::vector<std::string> arguments;
        std::string note;
    } cases[] = {
        {{"h.txt", "old-Header", "new-Header"}, marker_note("old-Header", "-H")},
        {{native("Web-Html/*.htm"), "old", "new"}, marker_note(native("Web-Html/*.htm"), "-H")},
        {{"h.txt", "a/?b-Hc", "x", "/s"}, marker_note("a/?b-Hc", "/?")},
        {{"h.txt", "old-Header", "new", "/?"}, ""}, // asked for as a whole: nothing to say
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.arguments);
        EXPECT_EQ(r.out, "") << c.arguments[1];
        EXPECT_EQ(r.err, c.note) << c.arguments[1];
        EXPECT_EQ(r.status, c.note.empty() ? 0 : 255) << c.arguments[1];
    }
    EXPECT_EQ(read("h.txt"), "old-Header");
}

TEST_F(CommandLine, RunOverNothingPrintsTheEmptySummary) {
    WINDOWS_ONLY(); // Linux refuses a path that names nothing
    folder("dir");
    for (const char* path : {"nothere.txt", "dir\\nothere\\"}) {
        const RunResult r = run({path, "old", "new"});
        EXPECT_EQ(r.out, target_lines(nothing_run)) << path;
        EXPECT_EQ(r.err, "pellomarch: no file matched '" + std::string(path) + "'\r\n") << path;
        EXPECT_EQ(r.status, 0) << path;
    }
}

TEST_F(CommandLine, SwitchesStandAnywhere) {
    const std::string path = native("d/*.txt");
    const std::vector<std::vector<std::string>> recursive = {
        {"/s", path, "old", "new"},
        {path, "-S", "old", "new"},
        {path, "old", "new", "/S"},
        {path, "old", "/s", "new", "/s"},
    };
    for (const auto& arguments : recursive) {
        write("d/a.txt", "old");
        write("d/sub/b.txt", "old");
        const RunResult r = run(arguments);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(r.out, target_lines(native("d/a.txt ASCII replacement done.\n"
                                             "d/sub/b.txt ASCII replacement done.\n") +
                                      " 0 folder, 2 files, 2 replaced\n"));
    }
}

// Known letters combine behind one "/" or "-"; anything else that is a switch refuses the run, so
// that a preview asked for with a typo is never a run. "h" and "?" stand alone.
TEST_F(CommandLine, WindowsLetterSwitchesCombineOrRefuseTheRun) {
    WINDOWS_ONLY(); // Linux takes "/" and more than one letter for a path
    write("d/a.txt", "old");
    write("d/sub/b.txt", "old");
    const std::string hint = "; Pellomarch /? lists the switches, and a text that begins with - "
                             "or / is given in double quotes after a blank, which is trimmed: ";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"-x", "unknown switch '-x'"},
        {"-", "unknown switch '-'"},
        {"/", "unknown switch '/'"},
        {"-sub", "unknown switch letter 'b' in '-sub'"},
        {"/s2", "unknown switch letter '2' in '/s2'"},
        {"/-n", "unknown switch letter '-' in '/-n'"},
        {"/n-", "unknown switch letter '-' in '/n-'"},
        {"/n ", "unknown switch letter ' ' in '/n '"},
        {"/sh", "unknown switch letter 'h' in '/sh'"},
        {"-s?", "unknown switch letter '?' in '-s?'"},
        {"-j4", "unknown switch letter 'j' in '-j4'"},
    };
    for (const auto& [argument, refusal] : refused) {
        const RunResult r = run({native("d/*.txt"), argument, "old", "new"});
        EXPECT_EQ(r.status, 255) << argument;
        EXPECT_EQ(r.out, "") << argument;
        EXPECT_EQ(r.err, "pellomarch: " + refusal + hint + "\" " + argument + "\"\r\n") << argument;
    }
    EXPECT_EQ(read("d/a.txt"), "old");
    for (const char* preview : {"/nd", "/dn", "-snd", "/Sn", "-n", "/n", "/N", "/nN"}) {
        const RunResult r = run({native("d/*.txt"), preview, "old", "new"});
        EXPECT_EQ(r.status, std::string(preview).find_first_of("sS") == std::string::npos ? 1 : 2)
            << preview;
        EXPECT_NE(r.out.find("would be done."), std::string::npos) << preview;
    }
    EXPECT_EQ(read("d/a.txt"), "old");
    EXPECT_EQ(read("d/sub/b.txt"), "old");
    EXPECT_EQ(run({native("d/*.txt"), "/su", "old", "new"}).status, 0); // UTF-16: no match
    EXPECT_EQ(run({native("d/*.txt"), "-sS", "old", "new"}).status, 2);
    EXPECT_EQ(read("d/sub/b.txt"), "new");
}

TEST_F(CommandLine, AbsolutePathsAreNoSwitches) {
    write("a.txt", "old");
    const RunResult r = run({native_at("a.txt"), "old", "new"});
    EXPECT_EQ(r.out, target_lines(native_at("a.txt") +
                                  " ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n"));
    EXPECT_EQ(read("a.txt"), "new");
}

TEST_F(CommandLine, ALeadingBlankGivesADash) {
    write("a.txt", "one -x two");
    // " -x" is no switch (it begins with a blank) and is trimmed to "-x".
    const RunResult r = run({"a.txt", " -x", "="});
    EXPECT_EQ(r.out,
              target_lines("a.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n"));
    EXPECT_EQ(read("a.txt"), "one = two");
}

TEST_F(CommandLine, BlankArgumentsFillNoSlot) {
    WINDOWS_ONLY(); // Linux refuses them before --
    write("a.txt", "one -x two");
    const RunResult r = run({"a.txt", "   ", " -x", "=", "  "});
    EXPECT_EQ(r.out,
              target_lines("a.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n"));
    EXPECT_EQ(read("a.txt"), "one = two");
}

TEST_F(CommandLine, TrimmingDropsEveryOuterBlank) {
    WINDOWS_ONLY(); // Linux refuses such texts
    write("a.txt", "one -x two");
    const RunResult r = run({" a.txt ", " -x ", "  =  "});
    EXPECT_EQ(r.out,
              target_lines("a.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n"));
    EXPECT_EQ(read("a.txt"), "one = two");
}

TEST_F(CommandLine, SurplusPositionalArgumentsRefuseTheRun) {
    LINUX_ONLY(); // where a shell expands wildcards
    write("a.txt", "old b.txt");
    write("b.txt", "old");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"a.txt", "b.txt", "old", "new"},
          std::vector<std::string>{"a.txt", "b.txt", "old", "new", "more"}}) {
        const RunResult r = run(arguments);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pellomarch: more than three arguments (path, find, replace); quote a "
                         "wildcard path, as in '*.txt', so that the shell does not expand it\n");
    }
    EXPECT_EQ(read("a.txt"), "old b.txt");
    EXPECT_EQ(read("b.txt"), "old");
}

TEST_F(CommandLine, SurplusPositionalArgumentsAreIgnored) {
    WINDOWS_ONLY(); // no shell expands wildcards there
    write("a.txt", "old b.txt");
    const RunResult r = run({"a.txt", "old", "new", "b.txt", "more"});
    EXPECT_EQ(r.out,
              target_lines("a.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n"));
    EXPECT_EQ(read("a.txt"), "new b.txt");
}

TEST_F(CommandLine, ArgvElementsArriveUnchanged) {
    LINUX_ONLY(); // Wine writes the command line with its own escapes
    write("a.txt", "say hello world, say\"hi\"");
    RunResult r = run({"a.txt", "hello world", "bye"}); // an element with a blank
    EXPECT_EQ(r.status, 1);
    r = run({"a.txt", "say\"hi", "x"}); // an inner double quote
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("a.txt"), "say bye, x\"");
    // An empty element keeps its place, which the command line's text can't carry.
    r = run({"a.txt", "-s", "", "x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "pellomarch: the find text (argument 3) is empty; this program does not "
                     "delete text\n");
}

TEST_F(CommandLine, ArgvElementsNoTextCanCarryAreRefused) {
    LINUX_ONLY();
    write("a.txt", "a \"b");
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"\"a.txt", "old", "new"},
         "pellomarch: argument 1 can't be passed: it begins with a double quote\n"},
        {{"a.txt", "a \"b", "c"},
         "pellomarch: argument 2 can't be passed: it holds a blank and a double quote\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.arguments);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
    EXPECT_EQ(read("a.txt"), "a \"b");
}

TEST_F(CommandLine, ExitStatusCountsRewrittenFiles) {
    for (int i = 0; i < 3; ++i)
        write("three/" + std::to_string(i) + ".txt", "old");
    EXPECT_EQ(run({"three", "old", "new"}).status, 3);
    for (int i = 0; i < 300; ++i)
        write("many/" + std::to_string(i) + ".txt", "old");
    const RunResult r = run({"many", "old", "new"});
    // Linux caps the count at 254; Windows returns 300, which Linux sees modulo 256.
    EXPECT_EQ(r.status, windows_target() ? 300 % 256 : 254);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), " 2 folders, 300 files, 300 replaced");
}

TEST_F(CommandLine, WindowsLongSwitchesAreKnownOrRefused) {
    WINDOWS_ONLY(); // Linux reads them as its own long switches, in either case
    write("d/a.txt", "old");
    write("d/sub/b.txt", "old");
    RunResult r = run({"d", "old", "new", "--recursive", "--dry-run", "--utf16", "--diff",
                       "--hidden", "--exclude=x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = run({"d", "old", "new", "--recursive", "--dry-run"});
    EXPECT_EQ(r.status, 2);
    for (const char* refused : {"--dryrun", "--", "--Recursive", "--exclude", "--s"}) {
        r = run({"d", "old", "new", refused});
        EXPECT_EQ(r.status, 255) << refused;
        EXPECT_EQ(r.out, "") << refused;
        EXPECT_EQ(r.err, "pellomarch: unknown switch '" + std::string(refused) +
                             "'; Pellomarch /? lists the switches, and a text that begins with - "
                             "or / is given in double quotes after a blank, which is trimmed: \" " +
                             refused + "\"" + line_end())
            << refused;
    }
    EXPECT_EQ(read("d/a.txt"), "old");
}

} // namespace
