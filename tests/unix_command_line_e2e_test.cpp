// The command line as the Linux program takes it, the way of Unix tools: help and version as whole
// arguments, "--", the refusals of texts that trimming would change and of missing arguments, and
// the order in which these checks decide.
#include "harness.h"

namespace {

// The banner and help lines as a help request writes them into a pipe or a file.
const std::string help_text =
    "Pellomarch text substitution - https://pellomarch.example.org - Version 1.0\n"
    "In a text file, replace all occurrences of one with another string.\n"
    "USAGE:\n"
    "pellomarch path find replace [/s] [/u] [/n] [/? | /h]\n"
    "WHERE:\n"
    "path      Path (and/or file specs) where (for) list files.\n"
    "find      String to find (match string).\n"
    "replace   New string that will replace all matched strings.\n"
    "/u        Specify that the match string to find is UNICODE instead of ASCII.\n"
    "/s        Apply the search to all files in the folder and all sub folders.\n"
    "/n        Show what would be replaced, and change no file.\n"
    "/? | /h   Display this help.\n"
    "NOTE:\n"
    "Wildcard characters in the last part of path are allowed; quote the path so that the shell "
    "leaves them alone.\n"
    "EXAMPLE:\n"
    "pellomarch './*.txt' Test Text \n";

const std::string version_line = "pellomarch " PELLOMARCH_VERSION "\n";

const std::string more_than_three =
    "pellomarch: more than three arguments (path, find, replace); quote a wildcard path, as in "
    "'*.txt', so that the shell does not expand it\n";

std::string missing(const std::string& what) {
    return "pellomarch: no " + what + " given; pellomarch -h shows how to call it\n";
}

std::string ends_with_blank(const std::string& slot, const std::string& argument) {
    return "pellomarch: " + slot + " '" + argument +
           "' ends with a blank, which would be dropped\n";
}

std::string begins_with_blank(const std::string& slot, const std::string& argument) {
    return "pellomarch: " + slot + " '" + argument +
           "' begins with a blank, which would be dropped (a leading blank is only for a text that "
           "begins with - or /)\n";
}

struct Expected {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

class UnixCommandLine : public TreeTest {
  protected:
    void SetUp() override {
        TreeTest::SetUp();
        write("a.txt", "food foo");
    }

    // Runs every case and leaves a.txt as it was.
    void expect_all(const std::vector<Expected>& cases) {
        for (const Expected& c : cases) {
            const RunResult r = run(c.arguments);
            const std::string shown = testing::PrintToString(c.arguments);
            EXPECT_EQ(r.status, c.status) << shown;
            EXPECT_EQ(r.out, c.out) << shown;
            EXPECT_EQ(r.err, c.err) << shown;
            EXPECT_EQ(read("a.txt"), "food foo") << shown;
        }
    }
};

TEST_F(UnixCommandLine, HelpIsAskedForByAWholeArgumentAnywhere) {
    LINUX_ONLY();
    expect_all({
        {{"-h"}, 0, help_text, ""},
        {{"--help"}, 0, help_text, ""},
        {{"/H"}, 0, help_text, ""},
        {{"/?"}, 0, help_text, ""},
        {{"-?"}, 0, help_text, ""},
        {{"--HeLp"}, 0, help_text, ""},
        {{"a.txt", "foo", "bar", "/h"}, 0, help_text, ""},
        {{"a.txt", "-H", "foo", "bar"}, 0, help_text, ""},
    });
    // Into a file as into a pipe.
    RunOptions options;
    options.stdout_file = at("help.txt");
    const RunResult r = run({"-h"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("help.txt"), help_text);
}

TEST_F(UnixCommandLine, AMarkerInsideALongerArgumentIsText) {
    LINUX_ONLY();
    write("docs/a.txt", "old");
    write("srv/Html/index.htm", "old");
    write("x-Hy", "old");
    write("http:/host/Help", "old");
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"docs/?.txt", "old", "new"},
         "docs/a.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n"},
        {{at("srv/Html"), "old", "new"},
         at("srv/Html/index.htm") + " ASCII replacement done.\n 2 folders, 1 files, 1 replaced\n"},
        {{at("x-Hy"), "old", "new"},
         at("x-Hy") + " ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n"},
        {{"http://host/Help", "old", "new"},
         "http://host/Help ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments[0];
        EXPECT_EQ(r.out, c.out) << c.arguments[0];
        EXPECT_EQ(r.err, "") << c.arguments[0];
    }
    EXPECT_EQ(read("http:/host/Help"), "new");
}

TEST_F(UnixCommandLine, ALeadingBlankOrADoubleDashMakesAMarkerText) {
    LINUX_ONLY();
    write("m.txt", "-h -x /s");
    RunResult r = run({"m.txt", " -h", " /?"}); // tested as split: " -h" is no marker
    EXPECT_EQ(r.out, "m.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    EXPECT_EQ(read("m.txt"), "/? -x /s");
    // After "--" every argument is positional: switches, markers, "--version" and "--" too.
    r = run({"m.txt", "--", "-x", "-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("m.txt"), "/? -y /s");
    r = run({"--", "m.txt", "/s", "--version"});
    EXPECT_EQ(r.out, "m.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    EXPECT_EQ(read("m.txt"), "/? -y --version");
    r = run({"m.txt", "--", "--", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("m.txt"), "/? -y -hversion");
}

TEST_F(UnixCommandLine, VersionWritesOneLineAndTouchesNothing) {
    LINUX_ONLY();
    expect_all({
        {{"--version"}, 0, version_line, ""},
        {{"--VERSION"}, 0, version_line, ""},
        {{"a.txt", "foo", "bar", "--Version"}, 0, version_line, ""},
        {{"-version"}, 255, "", missing("path, find text or replacement text")}, // a switch
    });
}

TEST_F(UnixCommandLine, BlanksThatTrimmingWouldDropRefuseTheRun) {
    LINUX_ONLY();
    expect_all({
        {{"a.txt", "foo ", "x"}, 255, "", ends_with_blank("the find text", "foo ")},
        {{"a.txt", "foo", "foo_ "}, 255, "", ends_with_blank("the replacement text", "foo_ ")},
        {{"a.txt ", "foo", "x"}, 255, "", ends_with_blank("the path", "a.txt ")},
        {{"a.txt", "  -x ", "y"}, 255, "", ends_with_blank("the find text", "  -x ")},
        {{"a.txt", " = ", "="}, 255, "", begins_with_blank("the find text", " = ")},
        {{" a.txt", "foo", "x"}, 255, "", begins_with_blank("the path", " a.txt")},
        {{"a.txt", "foo", " x"}, 255, "", begins_with_blank("the replacement text", " x")},
    });
}

TEST_F(UnixCommandLine, ALeadingBlankBeforeADashOrSlashAndBlankOnlyArgumentsAreAccepted) {
    LINUX_ONLY();
    write("b.txt", "-x /y z");
    const RunResult r = run({"b.txt", "   ", " -x", "  /y"});
    EXPECT_EQ(r.out, "b.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("b.txt"), "/y /y z");
    EXPECT_EQ(run({" /" + at("b.txt").substr(1), "z", "w", "  "}).status, 1);
    EXPECT_EQ(read("b.txt"), "/y /y w");
}

TEST_F(UnixCommandLine, AMissingArgumentRefusesTheRun) {
    LINUX_ONLY();
    expect_all({
        {{}, 255, "", missing("path, find text or replacement text")},
        {{"a.txt"}, 255, "", missing("find text or replacement text")},
        {{"a.txt", "foo"}, 255, "", missing("replacement text")},
        {{"a.txt", "foo", ""}, 255, "", missing("replacement text")}, // a script's empty variable
        {{"", "foo", "bar"}, 255, "", missing("replacement text")},   // empty elements are none
        {{"a.txt", "   ", "foo"}, 255, "", missing("replacement text")},
        {{"-s", "-u", "/n"}, 255, "", missing("path, find text or replacement text")},
    });
}

// Before a run, the first check that applies decides.
TEST_F(UnixCommandLine, TheChecksBeforeARunComeInOneOrder) {
    LINUX_ONLY();
    expect_all({
        // an argument no command line can carry, before the help test
        {{"\"x", "-H"},
         255,
         "",
         "pellomarch: argument 1 can't be passed: it begins with a double quote\n"},
        // the help test, before --version and every refusal
        {{"--version", "-h"}, 0, help_text, ""},
        {{"d", "a", "b", "c", "-H"}, 0, help_text, ""},
        {{"d", "foo ", "-h"}, 0, help_text, ""},
        {{"-h", "--"}, 0, help_text, ""},
        // --version, before the refusals
        {{"d", "foo ", "a", "b", "--version"}, 0, version_line, ""},
        // argument by argument: a blank, then the fourth positional argument
        {{"d", "foo "}, 255, "", ends_with_blank("the find text", "foo ")},
        {{"d", "a ", "b", "c"}, 255, "", ends_with_blank("the find text", "a ")},
        {{"d", "a", "b", "c", "e "}, 255, "", more_than_three},
        // the run condition last
        {{"d", "a"}, 255, "", missing("replacement text")},
        {{"--", "-h"}, 255, "", missing("find text or replacement text")},
        {{"d", "a", "b", "-h", "--"}, 0, help_text, ""},
    });
}

} // namespace
