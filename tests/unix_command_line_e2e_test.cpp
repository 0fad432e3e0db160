// The command line as the Linux program takes it, the way of Unix tools: help and version as whole
// arguments, strict switches and their values, "--", the refusals of empty texts, of texts that
// trimming would change, of missing arguments and of paths that name nothing, and the order in
// which these checks decide.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// PELLOMARCH_VERSION has to be a string literal here, since it is joined to its neighbours by
// literal concatenation at compile time.
const std::string version_line = "pellomarch " PELLOMARCH_VERSION "\n";

// The tests compare standard error as a whole, so this text must match to the byte, closing
// newline included.
const std::string more_than_three =
    "pellomarch: more than three arguments (path, find, replace); quote a wildcard path, as in "
    "'*.txt', so that the shell does not expand it\n";

// Shared tail of both unknown-switch messages. It begins with "; " because it continues a sentence
// that the two functions below start.
const std::string switch_hint = "; pellomarch -h lists the switches, and -- before a text that "
                                "begins with - or / makes it a text\n";

// For an argument refused as a whole: a long switch, or a single character behind - or /. When one
// letter in a group is at issue, unknown_letter is the one to use.
std::string unknown(const std::string& argument) {
    return "pellomarch: unknown switch '" + argument + "'" + switch_hint;
}

// The letter is passed as a string, not a char, because it may take several bytes: the é in "-sé"
// is two bytes in UTF-8 and is named as one letter.
std::string unknown_letter(const std::string& letter, const std::string& argument) {
    return "pellomarch: unknown switch letter '" + letter + "' in '" + argument + "'" + switch_hint;
}

// The caller passes the full list of what is still lacking: with only a path given it is "find
// text or replacement text", with a path and a find text just "replacement text".
std::string missing(const std::string& what) {
    return "pellomarch: no " + what + " given; pellomarch -h shows how to call it\n";
}

// The position starts at 1 and counts switches and "--" too. The slot is compared by its exact
// wording: "the path" ends after "is empty", while any other slot gets the remark about deleting
// text, so empty("the find text", 2) gives "... the find text (argument 2) is empty; this program
// does not delete text".
std::string empty(const std::string& slot, int position) {
    return "pellomarch: " + slot + " (argument " + std::to_string(position) + ") is empty" +
           (slot == "the path" ? "" : "; this program does not delete text") + "\n";
}

std::string blanks_only(const std::string& slot, int position) {
    return "pellomarch: " + slot + " (argument " + std::to_string(position) +
           ") holds only blanks; put it after -- to use blanks as a text\n";
}

std::string ends_with_blank(const std::string& slot, const std::string& argument) {
    return "pellomarch: " + slot + " '" + argument +
           "' ends with a blank, which would be dropped\n";
}

// The bracketed hint states the one exception: a blank before - or / is accepted and dropped,
// which ALeadingBlankBeforeADashOrSlashIsDropped checks.
std::string begins_with_blank(const std::string& slot, const std::string& argument) {
    return "pellomarch: " + slot + " '" + argument +
           "' begins with a blank, which would be dropped (a leading blank is only for a text that "
           "begins with - or /)\n";
}

// One run and all that it must show. The tables fill it by position, so the order of the fields
// matters: swapping out and err would still compile, as both are strings.
struct Expected {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

// Fixture for the tests below. They rely on the small tree made in SetUp and add their own files
// to it, so a change to these three files shifts the counts and messages expected further down.
class UnixCommandLine : public TreeTest {
  protected:
    // The base set-up runs first, before any file is written. The folder d holds one file directly
    // and one in a subfolder, so a run on d with -s reaches a file that a run without it does not.
    void SetUp() override {
        TreeTest::SetUp();
        write("a.txt", "food foo");
        write("d/b.txt", "old");
        write("d/sub/c.txt", "old");
    }

    // Runs every case; a case that ends with 255 or 0 and no summary touches nothing.
    void expect_all(const std::vector<Expected>& cases) {
        // The snapshot is taken anew for each case, so a case that changes a file is reported
        // under its own arguments. Use this only for runs that must leave the tree alone; tests
        // that replace text call run themselves.
        for (const Expected& c : cases) {
            const std::string before = tree_snapshot();
            const RunResult r = run(c.arguments);
            const std::string shown = testing::PrintToString(c.arguments);
            EXPECT_EQ(r.status, c.status) << shown;
            EXPECT_EQ(r.out, c.out) << shown;
            EXPECT_EQ(r.err, c.err) << shown;
            EXPECT_EQ(tree_snapshot(), before) << shown;
        }
    }
};

TEST_F(UnixCommandLine, HelpIsAskedForByAWholeArgumentAnywhere) {
    LINUX_ONLY();
    const std::string help = help_screen_text();
    // Case makes no difference, and neither does the place: help is found after three complete
    // arguments, between them, and behind a switch that would otherwise be refused.
    expect_all({
        {{"-h"}, 0, help, ""},
        {{"--help"}, 0, help, ""},
        {{"/H"}, 0, help, ""},
        {{"/?"}, 0, help, ""},
        {{"-?"}, 0, help, ""},
        {{"--HeLp"}, 0, help, ""},
        {{"a.txt", "foo", "bar", "/h"}, 0, help, ""},
        {{"a.txt", "-H", "foo", "bar"}, 0, help, ""},
        {{"--bogus", "-h"}, 0, help, ""},
    });
    // Into a file as into a pipe.
    RunOptions options;
    // The output goes into the test's own tree, so it can be read back by its relative name. No
    // snapshot comparison is possible here, as the run itself adds a file.
    options.stdout_file = at("help.txt");
    const RunResult r = run({"-h"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("help.txt"), help);
}

TEST_F(UnixCommandLine, AMarkerInsideALongerArgumentIsText) {
    LINUX_ONLY();
    write("docs/a.txt", "old");
    write("srv/Html/index.htm", "old");
    write("x-Hy", "old");
    // The file is made with one slash after "http:" and called with two. The system takes repeated
    // slashes as one, so both name the same file, while the output keeps the path as it was typed.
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
    // The "2 folders" expected for srv/Html, which has no subfolder, are the entries "." and ".."
    // of the listed folder. For docs/?.txt they do not fit the pattern, so the count there is 0.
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
    // The runs below build on each other: each one searches the text that the previous one left,
    // so they can't be reordered or dropped singly.
    write("m.txt", "-h -x /s");
    // The blank keeps both texts from being taken as a call for help and is then dropped itself,
    // so "-h" becomes "/?" and the file reads "/? -x /s".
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
    // The first "--" ends the switches and the second is the find text. It is found at the start
    // of "--version", which turns into "-hversion".
    r = run({"m.txt", "--", "--", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("m.txt"), "/? -y -hversion");
}

TEST_F(UnixCommandLine, VersionWritesOneLineAndTouchesNothing) {
    LINUX_ONLY();
    // In the last case v passes as a known switch letter, so e is the first one refused and the
    // one the message names.
    expect_all({
        {{"--version"}, 0, version_line, ""},
        {{"--VERSION"}, 0, version_line, ""},
        {{"a.txt", "foo", "bar", "--Version"}, 0, version_line, ""},
        {{"-version"}, 255, "", unknown_letter("e", "-version")}, // letters behind one dash
    });
}

// Every spelling of the switches does what its plain form does: the same lines, status and
// files afterwards.
TEST_F(UnixCommandLine, EverySwitchFormDoesWhatItsPlainFormDoes) {
    LINUX_ONLY();
    write("d/.h/e.txt", "old");
    // The length 6 is needed: without it the string would end at the first zero byte and hold just
    // "o". The bytes are "old" in UTF-16, low byte first and without a byte order mark, which
    // gives -u something to find.
    write("d/w.txt", std::string("o\0l\0d\0", 6));
    // Besides spelling and case, the pairs check that letters can be grouped in any order, that a
    // switch given twice acts as if given once, and that --exclude takes its value after = or as
    // the next argument.
    const struct {
        std::vector<std::string> form;
        std::vector<std::string> plain;
    } cases[] = {
        {{"-S"}, {"-s"}},
        {{"/s"}, {"-s"}},
        {{"/S"}, {"-s"}},
        {{"--recursive"}, {"-s"}},
        {{"--RECURSIVE"}, {"-s"}},
        {{"-U"}, {"-u"}},
        {{"/u"}, {"-u"}},
        {{"--utf16"}, {"-u"}},
        {{"--UTF16"}, {"-u"}},
        {{"-N"}, {"-n"}},
        {{"/n"}, {"-n"}},
        {{"--dry-run"}, {"-n"}},
        {{"--Dry-Run"}, {"-n"}},
        {{"-D"}, {"-d"}},
        {{"/d"}, {"-d"}},
        {{"/D"}, {"-d"}},
        {{"--diff"}, {"-d"}},
        {{"--DIFF"}, {"-d"}},
        {{"--HIDDEN", "-s"}, {"--hidden", "-s"}},
        {{"-sn"}, {"-s", "-n"}},
        {{"-ns"}, {"-s", "-n"}},
        {{"-Snd"}, {"-s", "-n", "-d"}},
        {{"-sNuD"}, {"-s", "-n", "-u", "-d"}},
        {{"-sd", "-s", "-d"}, {"-s", "-d"}},
        {{"--exclude=sub", "-s"}, {"--exclude", "sub", "-s"}},
        {{"--EXCLUDE=sub", "-s"}, {"--exclude", "sub", "-s"}},
    };
    // The files are written afresh before each run, because the run before may have turned "old"
    // into "new" and the next would then find nothing. Status, both outputs and the tree are
    // joined into one string, so a single comparison covers them all.
    const auto outcome = [&](const std::vector<std::string>& switches) {
        write("d/b.txt", "old");
        write("d/sub/c.txt", "old");
        write("d/.h/e.txt", "old");
        write("d/w.txt", std::string("o\0l\0d\0", 6));
        std::vector<std::string> arguments = {"d", "old", "new"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        const RunResult r = run(arguments);
        return std::to_string(r.status) + "\n" + r.out + r.err + tree_snapshot(false);
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.form), outcome(c.plain)) << testing::PrintToString(c.form);
    // And each plain form has its own effect.
    const std::string none = outcome({});
    // The first element spells out its type because the bare braces after it give the compiler
    // nothing to deduce one from.
    for (const std::vector<std::string>& plain :
         {std::vector<std::string>{"-s"}, {"-u"}, {"-n"}, {"-d"}, {"--hidden", "-s"}})
        EXPECT_NE(outcome(plain), none) << plain[0];
    // "--hidden -s" could differ from a plain run through -s alone. Only this comparison shows
    // that --hidden adds something of its own: the file in d/.h.
    EXPECT_NE(outcome({"--hidden", "-s"}), outcome({"-s"}));
}

TEST_F(UnixCommandLine, AnUnknownSwitchRefusesTheRun) {
    LINUX_ONLY();
    const std::vector<std::string> path_texts = {"d", "old", "new"};
    // A single character behind the dash or slash is named as the whole argument, "-x". In a group
    // the first letter that is not a switch is named: in "-sub" s and u pass and b is refused. The
    // letter h is refused in "-sh", since help counts only as a whole argument.
    const struct {
        std::string argument;
        std::string err;
    } cases[] = {
        {"--dryrun", unknown("--dryrun")},
        {"--dry_run", unknown("--dry_run")},
        {"--s", unknown("--s")},
        {"---", unknown("---")},
        {"--exclude-x", unknown("--exclude-x")},
        {"--help=x", unknown("--help=x")},
        {"/x", unknown("/x")},
        {"-x", unknown("-x")},
        {"-sxn", unknown_letter("x", "-sxn")},
        {"-sub", unknown_letter("b", "-sub")},
        {"-s2", unknown_letter("2", "-s2")},
        {"-sh", unknown_letter("h", "-sh")},
        {"-s?", unknown_letter("?", "-s?")},
        {"-\xC3\xA9", unknown("-\xC3\xA9")},
        {"-s\xC3\xA9", unknown_letter("\xC3\xA9", "-s\xC3\xA9")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = path_texts;
        arguments.push_back(c.argument);
        expect_all({{arguments, 255, "", c.err}});
        // The argument is put in front while the copy at the end is still there, and pop_back then
        // removes that copy: "d old new -x" becomes "-x d old new -x" and then "-x d old new".
        arguments.insert(arguments.begin(), c.argument); // before the texts too
        arguments.pop_back();
        expect_all({{arguments, 255, "", c.err}});
    }
    // "/" and more than one byte, or a lone "-", is a text; so is any switch after "--".
    write("slash.txt", "-x /x /sub");
    // "/sub" has more than one letter behind the slash and "-" has none, so both are texts: "-x /x
    // /sub" becomes "-x /x -".
    EXPECT_EQ(run({"slash.txt", "/sub", "-"}).status, 1);
    EXPECT_EQ(read("slash.txt"), "-x /x -");
    // Here "/é" is a text although it shows one character: behind the slash stand two bytes. Both
    // dashes in the file are replaced.
    EXPECT_EQ(run({"slash.txt", "-", "/\xC3\xA9"}).status, 1);
    // The x may stand right behind \xA9 because it is no hex digit. A digit or a letter from a to
    // f there would be read as part of the escape.
    EXPECT_EQ(read("slash.txt"), "/\xC3\xA9x /x /\xC3\xA9");
    // Without "--" both "/x" and "-y" would be refused as unknown switches. The "/éx" at the start
    // stays, as é stands between its slash and its x.
    EXPECT_EQ(run({"slash.txt", "--", "/x", "-y"}).status, 1);
    EXPECT_EQ(read("slash.txt"), "/\xC3\xA9x -y /\xC3\xA9");
}

// A switch that takes a value takes the next argument, whatever it is; the help, version and
// "--" tests pass it over.
TEST_F(UnixCommandLine, ASwitchValueIsTheNextArgumentWhateverItIs) {
    LINUX_ONLY();
    // These names equal the values given to --exclude below. Their files must keep "old", which
    // shows that the values were used as patterns and did not ask for help, print the version or
    // end the switches.
    write("d/-h", "old");
    write("d/--", "old");
    write("d/--version", "old");
    // With -s, d/sub would be searched as well if "sub" were not left out. What remains is
    // d/b.txt, and the 2 folders counted are "." and "..".
    const RunResult r = run({"d", "old", "new", "--exclude", "-h", "--exclude", "--", "--exclude",
                             "--version", "--exclude", "sub", "-s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "d/b.txt ASCII replacement done.\n 2 folders, 1 files, 1 replaced\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("d/-h"), "old");
    EXPECT_EQ(read("d/sub/c.txt"), "old");
    // The position named is that of the value: 5 when it is an argument of its own, but that of
    // the switch itself when joined by =. The last two cases fit one closing slash being taken off
    // first: "a//" still holds a slash, while "/" leaves nothing and is called empty.
    expect_all({
        {{"d", "old", "new", "--exclude"}, 255, "", "pellomarch: --exclude needs a pattern\n"},
        {{"d", "old", "new", "--exclude", ""},
         255,
         "",
         "pellomarch: the pattern of --exclude (argument 5) is empty\n"},
        {{"--exclude=", "d", "old", "new"},
         255,
         "",
         "pellomarch: the pattern of --exclude (argument 1) is empty\n"},
        {{"d", "old", "new", "--exclude=sub/c.txt"},
         255,
         "",
         "pellomarch: the --exclude pattern 'sub/c.txt' holds a /; patterns match the names in "
         "each folder, not paths\n"},
        {{"d", "old", "new", "--exclude", "a//"},
         255,
         "",
         "pellomarch: the --exclude pattern 'a//' holds a /; patterns match the names in each "
         "folder, not paths\n"},
        {{"d", "old", "new", "--exclude=/"},
         255,
         "",
         "pellomarch: the pattern of --exclude (argument 4) is empty\n"},
    });
}

TEST_F(UnixCommandLine, TextsAfterADoubleDashAreUsedAsGiven) {
    LINUX_ONLY();
    write("t.txt", "foo food  x -y");
    // The blank belongs to the find text, so only "foo " at the start matches and the "foo" in
    // "food" stays. Had the blank been dropped, "food" would have changed too.
    RunResult r = run({"t.txt", "--", "foo ", "bar"});
    EXPECT_EQ(r.out, "t.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    EXPECT_EQ(read("t.txt"), "barfood  x -y");
    r = run({"t.txt", "--", "  ", " _ "}); // blanks only, and edge blanks
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("t.txt"), "barfood _ x -y");
    // "--" may also come before the path. The blank before -y is part of the match here and goes
    // with it, leaving "x=", whereas without "--" it would be dropped from the find text.
    r = run({"--", "t.txt", " -y", "="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("t.txt"), "barfood _ x=");
}

TEST_F(UnixCommandLine, BlanksThatTrimmingWouldDropRefuseTheRun) {
    LINUX_ONLY();
    // " = " has a blank at both ends and is refused for the one in front. "  -x " is refused for
    // the one at the end, because blanks before a dash are allowed.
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

TEST_F(UnixCommandLine, ALeadingBlankBeforeADashOrSlashIsDropped) {
    LINUX_ONLY();
    write("b.txt", "-x /y z");
    // Any number of leading blanks goes, one before -x and two before /y. If they were kept, " -x"
    // would not be found at the start of the file.
    const RunResult r = run({"b.txt", " -x", "  /y"});
    EXPECT_EQ(r.out, "b.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("b.txt"), "/y /y z");
    // at() gives a path that begins with a slash. That slash is cut off and put back behind a
    // blank, so this is the same absolute path with a blank in front, which shows that the rule
    // holds for paths too.
    EXPECT_EQ(run({" /" + at("b.txt").substr(1), "z", "w"}).status, 1);
    EXPECT_EQ(read("b.txt"), "/y /y w");
}

// An empty or blank-only argument is named by its place and its position, switches and "--"
// counted.
TEST_F(UnixCommandLine, AnEmptyOrBlankOnlyArgumentRefusesTheRun) {
    LINUX_ONLY();
    // A fourth text has no place name, so its messages say just "argument 4", and being empty or
    // blank is reported before there being too many. In {"a.txt", "foo", "", "-x"} the empty text
    // is met before the unknown switch and decides.
    expect_all({
        {{"", "foo", "bar"}, 255, "", empty("the path", 1)},
        {{"a.txt", "", "bar"}, 255, "", empty("the find text", 2)},
        {{"a.txt", "foo", ""}, 255, "", empty("the replacement text", 3)},
        {{"-s", "a.txt", "-n", "", "bar"}, 255, "", empty("the find text", 4)},
        {{"a.txt", "--", "foo", ""}, 255, "", empty("the replacement text", 4)},
        {{"a.txt", "foo", "bar", ""}, 255, "", "pellomarch: argument 4 is empty\n"},
        {{"a.txt", "foo", "", "-x"}, 255, "", empty("the replacement text", 3)},
        {{"   ", "foo", "bar"}, 255, "", blanks_only("the path", 1)},
        {{"a.txt", "   ", "foo"}, 255, "", blanks_only("the find text", 2)},
        {{"-d", "a.txt", "foo", " "}, 255, "", blanks_only("the replacement text", 4)},
        {{"a.txt", "foo", "bar", "  "},
         255,
         "",
         "pellomarch: argument 4 holds only blanks; put it "
         "after -- to use blanks as a text\n"},
    });
}

TEST_F(UnixCommandLine, AMissingArgumentRefusesTheRun) {
    LINUX_ONLY();
    // Switches and "--" don't count as texts, so "-s -u /n" lacks all three and "a.txt foo --"
    // still lacks the replacement.
    expect_all({
        {{}, 255, "", missing("path, find text or replacement text")},
        {{"a.txt"}, 255, "", missing("find text or replacement text")},
        {{"a.txt", "foo"}, 255, "", missing("replacement text")},
        {{"-s", "-u", "/n"}, 255, "", missing("path, find text or replacement text")},
        {{"a.txt", "foo", "--"}, 255, "", missing("replacement text")},
    });
}

// The folder part of the path must be there and a folder, a name without wildcards must name an
// entry where no subfolder may hold it, and a folder that must be listed must be listable.
TEST_F(UnixCommandLine, APathThatNamesNothingRefusesTheRun) {
    LINUX_ONLY();
    // A link to a name that does not exist. It is used after the refusals to show that the check
    // asks for an entry in the folder, not for a file that can be opened.
    ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);
    // This hint is expected only where the folder part itself holds a wildcard, as in 'd*'. A
    // plain missing folder such as 'nonexist' gets the message without it.
    const std::string wildcards = " (wildcards are allowed in the last part of the path only)";
    // The message names the whole folder part, not the first piece that fails: 'd/x/y' although
    // d/x is missing already, and 'a.txt/sub' although a.txt is the file in the way.
    expect_all({
        {{"nonexist", "foo", "bar"}, 255, "", "pellomarch: no such file or folder: 'nonexist'\n"},
        {{"d/nonexist.txt", "foo", "bar"},
         255,
         "",
         "pellomarch: no such file or folder: 'd/nonexist.txt'\n"},
        {{"nonexist/*.txt", "foo", "bar"}, 255, "", "pellomarch: no such folder: 'nonexist'\n"},
        {{"d/nothere/", "foo", "bar"}, 255, "", "pellomarch: no such folder: 'd/nothere'\n"},
        {{"d/x/y/", "foo", "bar", "-s"}, 255, "", "pellomarch: no such folder: 'd/x/y'\n"},
        {{"d*/b.txt", "foo", "bar"},
         255,
         "",
         "pellomarch: no such folder: 'd*'" + wildcards + "\n"},
        {{"?/*/b.txt", "foo", "bar"},
         255,
         "",
         "pellomarch: no such folder: '?/*'" + wildcards + "\n"},
        {{"a.txt/x", "foo", "bar"}, 255, "", "pellomarch: not a folder: 'a.txt'\n"},
        {{"a.txt/", "foo", "bar"}, 255, "", "pellomarch: not a folder: 'a.txt'\n"},
        {{"a.txt/*", "foo", "bar", "-s"}, 255, "", "pellomarch: not a folder: 'a.txt'\n"},
        {{"a.txt/sub/x", "foo", "bar"}, 255, "", "pellomarch: not a folder: 'a.txt/sub'\n"},
    });
    // A name that a subfolder may hold, and a dangling link, which is an entry: runs.
    RunResult r = run({"nonexist.txt", "old", "new", "-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " 0 folder, 0 file, 0 replaced\n");
    EXPECT_EQ(r.err, "pellomarch: no file matched 'nonexist.txt'\n");
    r = run({"dangling", "old", "new"});
    EXPECT_EQ(r.out, "dangling File skipped, may not be a text file.\n 0 folder, 1 files, 0 "
                     "replaced\n");
    EXPECT_EQ(r.err, "pellomarch: 1 file skipped: 1 could not be read; -v names each\n");
    EXPECT_EQ(r.status, 255); // the link leads to no file
}

TEST_F(UnixCommandLine, AFolderThatCantBeLookedIntoOrListedRefusesTheRun) {
    LINUX_ONLY();
    write("closed/f.txt", "old");
    write("entered/f.txt", "old");
    ASSERT_EQ(::chmod(at("closed").c_str(), 0700), 0);
    // With 0711 other users may pass through the folder to a name they know but may not list it.
    // With 0700 they can do neither. The two modes lead to the two messages "can't list" and
    // "can't look into".
    ASSERT_EQ(::chmod(at("entered").c_str(), 0711), 0);
    // The root of the tree must be open to other users, or the run as nobody would fail there and
    // not at the folder under test.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    RunOptions as_nobody;
    as_nobody.as_nobody = true;
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"closed/f.txt", "old", "new"},
         "pellomarch: can't look into 'closed': permission denied\n"},
        {{"closed/sub/*.txt", "old", "new"},
         "pellomarch: can't look into 'closed/sub': permission denied\n"},
        {{"entered", "old", "new"}, "pellomarch: can't list 'entered': permission denied\n"},
        {{"entered/*.txt", "old", "new"}, "pellomarch: can't list 'entered': permission denied\n"},
        {{"entered/f.txt", "old", "new", "-s"},
         "pellomarch: can't list 'entered': permission denied\n"},
    };
    for (const auto& c : cases) {
        const std::string before = tree_snapshot();
        const RunResult r = run(c.arguments, as_nobody);
        EXPECT_EQ(r.status, 255) << c.arguments[0];
        EXPECT_EQ(r.out, "") << c.arguments[0];
        EXPECT_EQ(r.err, c.err) << c.arguments[0];
        EXPECT_EQ(tree_snapshot(), before) << c.arguments[0];
    }
    // A named file in a folder that may be entered is reached without a listing.
    ASSERT_EQ(::chmod(at("entered/f.txt").c_str(), 0666), 0);
    const RunResult r = run({"entered/f.txt", "old", "new"}, as_nobody);
    EXPECT_EQ(r.out, "entered/f.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    EXPECT_EQ(r.err, "");
}

// Subfolders that can't be listed are passed over; one line names the first and the count.
TEST_F(UnixCommandLine, SubfoldersThatCantBeListedAreNamedOnce) {
    LINUX_ONLY();
    write("t/a/f.txt", "old");
    write("t/b/f.txt", "old");
    write("t/c/f.txt", "old");
    write("t/ok.txt", "old");
    // Of the four files only this one is opened for writing by others. t/c/f.txt keeps the mode it
    // was made with and is the one expected to be skipped as read-only.
    ASSERT_EQ(::chmod(at("t/ok.txt").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(at("t/a").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(at("t/b").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(at("t").c_str(), 0755), 0);
    RunOptions as_nobody;
    as_nobody.as_nobody = true;
    const RunResult r = run({"t/*.txt", "old", "new", "-s"}, as_nobody);
    EXPECT_EQ(r.status, 255); // folders not listed fail the run
    EXPECT_EQ(r.out, "t/ok.txt ASCII replacement done.\nt/c/f.txt File skipped, may not be a "
                     "text file.\n 0 folder, 2 files, 1 replaced\n");
    // Which of a and b is listed first is the file system's order.
    // The file that nobody may write is read-only to the run.
    const std::string skip = "pellomarch: 1 file skipped: 1 read-only; -v names each\n";
    // Both orders are accepted for the folder named, but the count of 2 and the line on the
    // skipped file must be the same in either.
    EXPECT_TRUE(r.err == "pellomarch: can't list 't/a': permission denied; 2 folders could not "
                         "be listed\n" +
                             skip ||
                r.err == "pellomarch: can't list 't/b': permission denied; 2 folders could not "
                         "be listed\n" +
                             skip)
        << r.err;
}

// Lines that standard output could not take are said to be lost, and the run is no success.
TEST_F(UnixCommandLine, LinesThatCantBeWrittenAreSaidToBeLost) {
    LINUX_ONLY();
    RunOptions full;
    // On Linux each write to /dev/full fails with "no space left on device", so the failure can be
    // had without filling a disk.
    full.stdout_file = "/dev/full";
    // The three calls cover the three kinds of output: the lines of a run, the help screen and the
    // version. The run is a dry one, so the files stay as they are.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"d", "old", "new", "-snd"}, {"-h"}, {"--version"}}) {
        const RunResult r = run(arguments, full);
        EXPECT_EQ(r.status, 255) << arguments[0];
        EXPECT_EQ(r.err, "pellomarch: standard output could not be written (no space left on "
                         "device); the lines from there on were lost\n")
            << arguments[0];
    }
}

// Paths past the system's limits are refused, and folders too deep to list are said to be.
TEST_F(UnixCommandLine, PathsTooLongAreSaid) {
    LINUX_ONLY();
    // 200 characters are within the 255 that Linux file systems commonly allow for one name, so
    // here only the length of the whole path is put to the test. The 300 of the second case below
    // go past the limit for a name.
    const std::string name(200, 'n');
    std::string deep = "t";
    folder(deep);
    // Folders made one level at a time, from the one above: their paths pass PATH_MAX.
    int parent = ::open(at(deep).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(parent, 0);
    // Each level adds 201 characters, the slash included, so the path of the deepest folder has 1
    // + 22 * 201 = 4423, more than the 4096 allowed. The relative calls see just one name at a
    // time and so are not bound by that limit.
    for (int level = 0; level < 22; ++level) {
        ASSERT_EQ(::mkdirat(parent, name.c_str(), 0755), 0);
        const int child = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(parent);
        // The child becomes the parent of the next round, after the old parent was closed, so the
        // descriptors do not pile up with the depth.
        parent = child;
        deep += "/" + name;
        const int file = ::openat(parent, "f.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::write(file, "old", 3), 3);
        ::close(file);
    }
    ::close(parent);
    expect_all({
        {{deep + "/f.txt", "old", "new"},
         255,
         "",
         "pellomarch: the path is longer than the 4096 characters a path may have\n"},
        {{"t/" + std::string(300, 'x'), "old", "new"},
         255,
         "",
         "pellomarch: a name in the path is too long: 't/" + std::string(300, 'x') + "'\n"},
    });
    const RunResult r = run({"t", "old", "new", "-sn"});
    // This takes the last line: the search starts before the final newline, finds the one that
    // ends the line above, and goes one further. With a single line nothing is found, and npos + 1
    // is 0, the start of the text. In each of the 21 folders listed ".", ".." and one subfolder
    // are counted, which makes 63; t has no file of its own, so there are 20.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
              " 63 folders, 20 files, 20 would be replaced\n");
    // t and the 20 folders below it are listed; the 21st's path is too long for a listing.
    const std::string first_unlisted = deep.substr(0, 1 + 21 * 201);
    EXPECT_EQ(r.err, "pellomarch: can't list '" + first_unlisted + "': its path is too long\n");
}

TEST_F(UnixCommandLine, ARunThatMatchesNoFileSaysSo) {
    LINUX_ONLY();
    RunResult r = run({"d/*.xyz", "old", "new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " 0 folder, 0 file, 0 replaced\n");
    EXPECT_EQ(r.err, "pellomarch: no file matched 'd/*.xyz'\n");
    // The two left out are d/b.txt and d/sub/c.txt: files kept out in subfolders count as well.
    r = run({"d/*.txt", "old", "new", "-s", "--exclude=*.txt"});
    EXPECT_EQ(r.out, " 0 folder, 0 file, 0 replaced\n");
    EXPECT_EQ(r.err, "pellomarch: no file matched 'd/*.txt'; 2 left out by --exclude\n");
    // Here one file and one folder are left out. The 2 folders in the summary are "." and "..",
    // which neither pattern fits.
    r = run({"d", "old", "new", "--exclude=b.txt", "--exclude=sub"});
    EXPECT_EQ(r.out, " 2 folders, 0 file, 0 replaced\n");
    EXPECT_EQ(r.err, "pellomarch: no file matched 'd'; 2 left out by --exclude\n");
    // A folder's "." and ".." are no entries a user excludes: not counted.
    r = run({"d", "old", "new", "--exclude=*"});
    EXPECT_EQ(r.out, " 0 folder, 0 file, 0 replaced\n");
    EXPECT_EQ(r.err, "pellomarch: no file matched 'd'; 2 left out by --exclude\n");
}

// Before a run, the first check that applies decides.
TEST_F(UnixCommandLine, TheChecksBeforeARunComeInOneOrder) {
    LINUX_ONLY();
    const std::string help = help_screen_text();
    // Most cases break two rules at once, and the expected message shows which check comes first.
    // Swapped pairs prove that the place decides: "foo " before -x is refused for its blank, -x
    // before "foo " as an unknown switch. "-h" behind --exclude is its pattern and "-h" behind
    // "--" is the path, so neither brings up the help.
    expect_all({
        // an argument no command line can carry, before the help test
        {{"\"x", "-H"},
         255,
         "",
         "pellomarch: argument 1 can't be passed: it begins with a double quote\n"},
        // the help test, before --version and every refusal
        {{"--version", "-h"}, 0, help, ""},
        {{"d", "a", "b", "c", "-H"}, 0, help, ""},
        {{"d", "foo ", "-h"}, 0, help, ""},
        {{"-h", "--"}, 0, help, ""},
        {{"--dryrun", "", "-h"}, 0, help, ""},
        {{"--exclude", "-h", "nothere", "a", "b"},
         255,
         "",
         "pellomarch: no such file or folder: 'nothere'\n"},
        // --version, before the refusals
        {{"d", "foo ", "a", "b", "--version"}, 0, version_line, ""},
        {{"-x", "--version"}, 0, version_line, ""},
        // argument by argument: a switch, an empty or blank argument, a fourth positional one
        {{"d", "foo ", "-x"}, 255, "", ends_with_blank("the find text", "foo ")},
        {{"d", "-x", "foo "}, 255, "", unknown("-x")},
        {{"", "-x"}, 255, "", empty("the path", 1)},
        {{"-x", ""}, 255, "", unknown("-x")},
        {{"d", "   ", "-x"}, 255, "", blanks_only("the find text", 2)},
        {{"d", "a ", "b", "c"}, 255, "", ends_with_blank("the find text", "a ")},
        {{"d", "a", "b", "c", "e "}, 255, "", more_than_three},
        {{"d", "a", "b", "c", "-x"}, 255, "", more_than_three},
        {{"d", "a", "b", "-x", "c"}, 255, "", unknown("-x")},
        {{"d", "a", "b", "--exclude"}, 255, "", "pellomarch: --exclude needs a pattern\n"},
        // the run condition, then the path's own errors
        {{"d", "a"}, 255, "", missing("replacement text")},
        {{"nothere", "a"}, 255, "", missing("replacement text")},
        {{"--", "-h"}, 255, "", missing("find text or replacement text")},
        {{"nothere", "a", "b"}, 255, "", "pellomarch: no such file or folder: 'nothere'\n"},
        {{"d", "a", "b", "-h", "--"}, 0, help, ""},
    });
}

} // namespace
