// The folder walk at every thread count. Over random trees of many folders (some with hundreds of
// entries, chains 30 deep, hundreds of empty ones), runs with 1, 2 and 16 threads give the same
// standard output and error, exit status and resulting tree (types, modes, bytes, link targets,
// which names share a file), byte for byte. The run on one thread is held to the walk order: a
// folder's own files in its listing's order, then its subfolders' blocks in that order, depth
// first; of the names of one file, the first in that order is the one read.
//
// Each test takes a fixed seed and two new ones; PELLOMARCH_WALK_SEEDS=1,2,... takes those instead,
// to run a failure's seed again.
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entry = TreeEntry;

// Words for text: near misses of the find text "fox", but never the find text itself.
const char* const plain_words[] = {"the", "quick", "brown", "fo",  "ox",   "f",
                                   "x",   "foo",   "fxo",   "dog", "over", "jumps"};

// A tree under "t" of names that need no quoting among diffs, with a few of each kind that the
// switches treat apart: "skipme" (excluded by name), "cache" (excluded as a folder), hidden
// folders, ".git", what the .gitignore files name (*.log but keep.log, build/, g*.txt, /e1*/,
// and the rules of nested files), a nested repository, and folders and files that the user
// nobody can't list, enter or read (mode 0, 0311, 0644; 0200).
class Generator : Dice {
  public:
    explicit Generator(std::uint64_t seed) {
        random.seed(seed);
        make();
    }

    std::vector<Entry> entries;

  private:
    std::set<std::string> used;
    std::vector<std::string> folders;  // where later entries go
    std::vector<std::string> plain;    // of them, those that every run enters
    std::vector<std::string> empties;  // folders made empty, some to get empty folders in turn
    std::vector<std::string> changing; // files that hold the find text
    std::vector<std::string> regular;  // every file
    int names = 0;

    // About `bytes` of text with "fox" (or words that hold it, which -w leaves alone) at about
    // `per_mille` of its words.
    std::string text(std::size_t bytes, int per_mille) {
        std::string made;
        while (made.size() < bytes) {
            if (static_cast<int>(below(1000)) < per_mille)
                made += chance(60) ? "fox" : chance(50) ? "foxes" : "a_fox";
            else
                made += plain_words[below(std::size(plain_words))];
            made += chance(12) ? "\n" : " ";
        }
        return made;
    }

    static std::string wide(const std::string& narrow) {
        std::string bytes = "\xff\xfe";
        for (const char c : narrow)
            bytes += std::string{c, '\0'};
        return bytes;
    }

    // A path in `folder` not yet used: its `name`, else a name numbered after `fallback`.
    std::string fresh(const std::string& folder, const std::string& name, const char* fallback) {
        std::string path = folder + "/" + name;
        if (!used.insert(path).second) {
            path = folder + "/" + fallback + std::to_string(names++);
            used.insert(path);
        }
        return path;
    }
    std::string numbered(const char* stem, const char* extension = "") {
        return stem + std::to_string(names++) + extension;
    }

    void add(Entry::Kind kind, const std::string& path, const std::string& bytes,
             mode_t mode = 0644) {
        used.insert(path);
        entries.push_back({kind, path, bytes, mode});
        if (kind == Entry::file) {
            regular.push_back(path);
            if (bytes.find("fox") != std::string::npos)
                changing.push_back(path);
        }
    }
    // A folder that later entries may go into; a plain one if its parent is and its name is.
    // The parent is a copy: it may be one of `folders`, which this grows.
    std::string folder(std::string parent, const std::string& name, mode_t mode = 0755,
                       bool is_plain = false) {
        const std::string path = fresh(parent, name, "d");
        add(Entry::folder, path, "", mode);
        folders.push_back(path);
        const bool plain_parent =
            parent == "t" || std::find(plain.begin(), plain.end(), parent) != plain.end();
        if (is_plain && plain_parent)
            plain.push_back(path);
        return path;
    }

    // A file of a kind chosen at random, of a name chosen at random.
    void random_file(const std::string& where) {
        const int name_kind = static_cast<int>(below(100));
        const std::string name = name_kind < 68   ? numbered("f", ".txt")
                                 : name_kind < 76 ? numbered("g", ".txt")
                                 : name_kind < 83 ? numbered("k", ".log")
                                 : name_kind < 85 ? "keep.log"
                                 : name_kind < 87 ? "skipme"
                                 : name_kind < 89 ? "cache"
                                 : name_kind < 92 ? numbered(".dot", ".txt")
                                                  : numbered("n");
        const std::string path = fresh(where, name, "f");
        const int kind = static_cast<int>(below(100));
        if (kind < 45)
            add(Entry::file, path, text(1 + below(600), 30 + static_cast<int>(below(150))));
        else if (kind < 72)
            add(Entry::file, path, text(below(600), 0));
        else if (kind < 77)
            add(Entry::file, path, "");
        else if (kind < 81)
            add(Entry::file, path, "fox\n", 0444);
        else if (kind < 84)
            add(Entry::file, path, "fox\n", 0200); // nobody can't read it
        else if (kind < 89)
            add(Entry::file, path, text(below(300), 100) + std::string(1, '\0') + "fox"); // binary
        else if (kind < 94)
            add(Entry::file, path, "\xff\xfe" + text(below(300), 100)); // a UTF-16 mark
        else
            add(Entry::file, path, wide(text(below(300), 100)));
    }

    void make() {
        add(Entry::folder, "out", "", 0755);
        add(Entry::file, "out/f.txt", "fox\n");
        add(Entry::folder, "t", "", 0755);
        add(Entry::file, "t/.gitignore", "*.log\n!keep.log\nbuild/\ng*.txt\n/e1*/\n");
        folders.push_back("t");
        plain.push_back("t");
        // One of each kind for every run to meet, where no .gitignore file but the top's rules.
        add(Entry::folder, "t/sure", "", 0755);
        add(Entry::folder, "t/sure/deep", "", 0755);
        add(Entry::file, "t/sure/f.txt", "a fox\n");
        add(Entry::file, "t/sure/none.txt", "a dog\n");
        add(Entry::hard_link, "t/sure/deep/h.txt", "t/sure/f.txt");
        add(Entry::symbolic_link, "t/sure/l.txt", "f.txt");
        add(Entry::fifo, "t/sure/p.txt", "");
        add(Entry::file, "t/sure/b.txt", std::string("fox\0", 4));
        add(Entry::file, "t/sure/cache", "fox\n");
        add(Entry::file, "t/sure/keep.log", "fox\n");
        add(Entry::file, "t/sure/private.txt", "fox\n", 0200);
        add(Entry::folder, "t/sure/.hsure", "", 0755);
        add(Entry::file, "t/sure/.hsure/f.txt", "fox\n");
        add(Entry::folder, "t/sure/locked", "", 0);
        add(Entry::file, "t/sure/locked/f.txt", "fox\n");
        // The folders, of the kinds the switches treat apart now and then.
        for (int i = 0; i < 150; ++i) {
            const std::string parent = any(folders);
            const int kind = static_cast<int>(below(100));
            if (kind < 78)
                folder(parent, numbered("d"), 0755, true);
            else if (kind < 81)
                folder(parent, "skipme");
            else if (kind < 84)
                folder(parent, "cache");
            else if (kind < 87)
                folder(parent, "build");
            else if (kind < 91)
                folder(parent, numbered(".h"));
            else if (kind < 93)
                folder(parent, ".git");
            else if (kind < 95)
                folder(parent, numbered("locked"), 0);
            else if (kind < 97)
                folder(parent, numbered("blind"), 0311);
            else
                folder(parent, numbered("shut"), 0644);
        }
        // Chains 30 deep, with a file at some levels and at the bottom.
        std::vector<std::string> bottoms;
        for (int chain = 0; chain < 3; ++chain) {
            std::string level = any(plain);
            for (int depth = 0; depth < 30; ++depth) {
                level = folder(level, numbered("c"), 0755, true);
                if (chance(30) || depth == 29)
                    add(Entry::file, fresh(level, numbered("f", ".txt"), "f"), text(200, 100));
            }
            bottoms.push_back(level);
        }
        // Wide folders: hundreds of entries, files and folders empty or of one file.
        std::vector<std::string> wide_folders;
        for (int i = 0; i < 2; ++i) {
            const std::string wide_folder = folder(any(plain), numbered("w"), 0755, true);
            wide_folders.push_back(wide_folder);
            for (int k = 0, count = 200 + static_cast<int>(below(200)); k < count; ++k) {
                const int kind = static_cast<int>(below(100));
                if (kind < 70) {
                    random_file(wide_folder);
                } else {
                    const std::string sub = fresh(wide_folder, numbered("d"), "d");
                    add(Entry::folder, sub, "", 0755);
                    if (kind < 85)
                        empties.push_back(sub);
                    else
                        add(Entry::file, sub + "/" + numbered("f", ".txt"), "fox\n");
                }
            }
        }
        // Empty folders, some in empty folders.
        for (int i = 0; i < 300; ++i) {
            const std::string parent = !empties.empty() && chance(30) ? any(empties) : any(folders);
            const std::string empty =
                fresh(parent, chance(10) ? numbered("e1") : numbered("e"), "e");
            add(Entry::folder, empty, "", 0755);
            empties.push_back(empty);
        }
        for (int i = 0; i < 450; ++i)
            random_file(any(folders));
        // Gitignore files further down, and a nested repository with rules of its own.
        static const char* const rules[] = {"f1*.txt\n", "!g1*.txt\n",  "d1*/\n",       "n*\n",
                                            "/f2*\n",    "**/c1*/f*\n", "*.txt\n!f3*\n"};
        for (int i = 0; i < 8; ++i) {
            const std::string path = fresh(any(folders), ".gitignore", "f");
            if (path.ends_with("/.gitignore"))
                add(Entry::file, path, rules[below(std::size(rules))]);
        }
        const std::string repository = folder(any(plain), numbered("repo"));
        add(Entry::folder, repository + "/.git", "", 0755);
        add(Entry::file, repository + "/.git/HEAD", "ref: refs/heads/main\n");
        add(Entry::folder, repository + "/.git/info", "", 0755);
        add(Entry::file, repository + "/.git/info/exclude", "f4*\n");
        add(Entry::file, repository + "/.gitignore", "!g*.txt\n*.log\n");
        for (int i = 0; i < 12; ++i)
            random_file(repository);
        // Hard links: the first name in a wide folder and a later one at a chain's bottom, in
        // another wide folder and one more at the top; then names anywhere, of changing files,
        // of a file out of the tree and of any file.
        const std::string first = wide_folders[0] + "/" + numbered("f", ".txt");
        add(Entry::file, first, "a fox\n");
        add(Entry::hard_link, bottoms[0] + "/" + numbered("h", ".txt"), first);
        add(Entry::hard_link, wide_folders[1] + "/" + numbered("h", ".txt"), first);
        add(Entry::hard_link, "t/" + numbered("h", ".txt"), first);
        for (int i = 0; i < 25; ++i)
            add(Entry::hard_link, any(folders) + "/" + numbered("h", ".txt"), any(changing));
        add(Entry::hard_link, any(plain) + "/" + numbered("h", ".txt"), "out/f.txt");
        add(Entry::hard_link, any(folders) + "/" + numbered("h", ".txt"), any(regular));
        // Symbolic links, never followed in a listing: to files, to folders in the tree (the
        // top, which would loop, and a chain's bottom), out of it, and to nothing.
        const auto link = [&](const std::string& where, const std::string& target) {
            const std::string path = where + "/" + numbered("l", ".txt");
            add(Entry::symbolic_link, path,
                std::filesystem::path(target)
                    .lexically_relative(std::filesystem::path(path).parent_path())
                    .string());
        };
        link(any(plain), first);
        link(any(plain), "t");
        link(any(plain), bottoms[1]);
        link(any(plain), "out");
        link(any(plain), "out/f.txt");
        link(any(plain), "t/nowhere.txt");
        for (int i = 0; i < 6; ++i)
            link(any(folders), chance(50) ? any(changing) : any(folders));
        // FIFOs, never to be opened: a run that opened one would wait for a writer.
        add(Entry::fifo, any(plain) + "/" + numbered("p", ".txt"), "");
        for (int i = 0; i < 3; ++i)
            add(Entry::fifo, any(folders) + "/" + numbered("p"), "");
    }
};

// A run's path and switches, with "fox" and "[fox]".
struct Mode {
    const char* name;
    std::string path;
    std::vector<std::string> switches;
    std::vector<std::string> shown; // what the one-thread run must show, so that the trees hold
                                    // what they are meant to
    std::vector<std::string> absent = {}; // and what it must not
    enum Order { all_files, all_but_hidden, some_files } order = all_but_hidden;
    bool as_nobody = false;         // the tree given to nobody, who runs the program
    bool error_with_output = false; // standard error's lines among the result lines
};

void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

const std::vector<std::string> kinds_shown = {
    " ASCII replacement done.", " Same file as an earlier path, skipped.", " Link not followed.",
    " File skipped, may not be a text file.", " Nothing to do."};
const std::string gitignore_note =
    "pellomarch: the tree holds .gitignore files; --gitignore leaves out the files they name";

std::vector<std::string> with(std::vector<std::string> lines, const std::string& more) {
    lines.push_back(more);
    return lines;
}

const Mode modes[] = {
    {"Run", "t", {"-s"}, with(kinds_shown, gitignore_note), {}, Mode::all_but_hidden},
    {"Hidden", "t", {"-s", "--hidden"}, with(kinds_shown, "/.h"), {}, Mode::all_files},
    {"Exclusions",
     "t",
     {"-s", "--exclude=skipme", "--exclude", "cache/", "--exclude=*.log"},
     with(kinds_shown, "/cache "),
     {"/skipme/", "/skipme ", "/cache/", ".log "},
     Mode::some_files},
    {"Gitignore",
     "t",
     {"-s", "--gitignore"},
     with(kinds_shown, "keep.log "),
     {"/build/", gitignore_note},
     Mode::some_files},
    {"Words", "t", {"-s", "-w"}, kinds_shown},
    {"Preview", "t", {"-s", "-n"}, {" ASCII replacement would be done."}},
    {"Diff", "t", {"-s", "-d"}, with(kinds_shown, "\n+++ t/")},
    {"PreviewDiff", "t", {"-snd"}, {" ASCII replacement would be done.", "\n+++ t/"}},
    {"Json", "t", {"-s", "--json", "-d"}, {"\"outcome\":\"same_file\"", "\"hunks\":"}},
    // Each skipped file's reason right behind its line.
    {"Verbose",
     "t",
     {"-s", "-v"},
     with(kinds_shown, "\npellomarch: skipped 't/"),
     {},
     Mode::all_but_hidden,
     false,
     true},
    {"Wildcard", "t/*.txt", {"-s"}, kinds_shown, {".log "}, Mode::some_files},
    {"Quiet",
     "t",
     {"-s", "-q"},
     {" ASCII replacement done."},
     {" Nothing to do."},
     Mode::some_files},
    // Folders that can't be listed (the first of them named after the summary) or entered, and
    // files that can't be read.
    {"Nobody",
     "t",
     {"-s", "-v"},
     {" ASCII replacement done.", "pellomarch: can't list 't/",
      "pellomarch: skipped 't/sure/private.txt': not readable"},
     {},
     Mode::some_files,
     true,
     true},
};

// The seeds of this run, each said with a failure.
std::vector<std::uint64_t> seeds() {
    std::vector<std::uint64_t> chosen;
    if (const char* given = std::getenv("PELLOMARCH_WALK_SEEDS"); given != nullptr) {
        std::istringstream list(given);
        for (std::string seed; std::getline(list, seed, ',');)
            chosen.push_back(std::stoull(seed));
        return chosen;
    }
    std::random_device device;
    return {2026, (std::uint64_t{device()} << 32) | device(),
            (std::uint64_t{device()} << 32) | device()};
}

// Where two texts first differ, with the bytes around it in each, and the entry of the tree's
// description it falls in.
std::string first_difference(const std::string& expected, const std::string& got) {
    const auto at = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.end(), got.begin(), got.end()).first -
        expected.begin());
    const auto around = [at](const std::string& text) {
        const std::size_t from = at < 150 ? 0 : at - 150;
        const std::size_t entry = text.rfind("\n=== ", at);
        const std::string header = entry == std::string::npos
                                       ? ""
                                       : text.substr(entry + 1, text.find('\n', entry + 1) - entry);
        return header + testing::PrintToString(text.substr(from, 300));
    };
    return "at byte " + std::to_string(at) + "\n  one thread: " + around(expected) +
           "\n  this run:   " + around(got);
}

// The paths and outcomes of the result lines (or JSON objects of files) in a run's output.
std::vector<std::pair<std::string, std::string>> results_in(const std::string& out) {
    static const char* const outcomes[] = {" ASCII replacement done.",
                                           " ASCII replacement would be done.",
                                           " File skipped, may not be a text file.",
                                           " Replacement failed, file left unchanged.",
                                           " Replacement failed, file may be damaged.",
                                           " Link not followed.",
                                           " Same file as an earlier path, skipped.",
                                           " Nothing to do."};
    static const std::string object_head = "{\"type\":\"file\",\"path\":\"";
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(object_head)) {
            const std::size_t end = line.find('"', object_head.size());
            const std::size_t outcome = line.find("\"outcome\":\"") + 11;
            found.emplace_back(line.substr(object_head.size(), end - object_head.size()),
                               line.substr(outcome, line.find('"', outcome) - outcome));
            continue;
        }
        if (!line.starts_with("t/"))
            continue; // a diff's line, the summary, a note
        for (const char* outcome : outcomes)
            if (line.ends_with(outcome)) {
                found.emplace_back(line.substr(0, line.size() - std::strlen(outcome)), outcome);
                break;
            }
    }
    return found;
}

bool is_same_file(const std::string& outcome) {
    return outcome == " Same file as an earlier path, skipped." || outcome == "same_file";
}

class Walk : public TreeTest, public testing::WithParamInterface<Mode> {
  protected:
    void make_tree(const std::vector<Entry>& entries, bool for_nobody) {
        for (const char* top : {"t", "out"})
            std::filesystem::remove_all(at(top));
        make_entries(entries, for_nobody);
    }

    // Every entry's path (the test's own files aside) with its inode, sorted by path.
    std::map<std::string, ino_t> inodes() const {
        std::map<std::string, ino_t> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            struct stat facts {};
            EXPECT_EQ(::lstat(entry.path().c_str(), &facts), 0) << entry.path();
            found[entry.path().string().substr(root.size() + 1)] = facts.st_ino;
        }
        return found;
    }

    // The entries that are no folders, in walk order: each folder's in its listing's order, then
    // each subfolder's in turn. Links to folders are neither (counted as folders, never entered),
    // nor are version control's folders entered, nor hidden ones unless asked.
    void walk_order(const std::string& folder, bool hidden, std::vector<std::string>& order) {
        DIR* listing = ::opendir(at(folder).c_str());
        ASSERT_NE(listing, nullptr) << folder;
        std::vector<std::string> subfolders;
        while (const dirent* item = ::readdir(listing)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "/" + name;
            struct stat facts {};
            struct stat followed {};
            ASSERT_EQ(::lstat(at(path).c_str(), &facts), 0);
            if (S_ISDIR(facts.st_mode)) {
                if (name != ".git" && (hidden || !name.starts_with(".")))
                    subfolders.push_back(path);
            } else if (!S_ISLNK(facts.st_mode) || ::stat(at(path).c_str(), &followed) != 0 ||
                       !S_ISDIR(followed.st_mode) || GetParam().as_nobody) {
                // A link to a folder is a folder of the listing's; to nobody, where its folder
                // can't be reached, a file link.
                order.push_back(path);
            }
        }
        ::closedir(listing);
        for (const std::string& subfolder : subfolders)
            walk_order(subfolder, hidden, order);
    }

    // The one-thread run: the files in walk order, and of the names of one file the first read.
    void expect_walk_order(const std::string& out, const std::map<std::string, ino_t>& inodes) {
        const Mode& mode = GetParam();
        std::vector<std::string> order;
        walk_order("t", mode.order == Mode::all_files, order);
        const auto results = results_in(out);
        std::vector<std::string> paths;
        for (const auto& result : results)
            paths.push_back(result.first);
        if (mode.order == Mode::some_files) {
            auto next = order.begin();
            for (const std::string& path : paths) {
                next = std::find(next, order.end(), path);
                ASSERT_NE(next, order.end()) << path << " out of walk order";
            }
        } else {
            const auto [walked, said] =
                std::mismatch(order.begin(), order.end(), paths.begin(), paths.end());
            ASSERT_TRUE(walked == order.end() && said == paths.end())
                << "result " << said - paths.begin()
                << " out of walk order: " << (said == paths.end() ? "none" : *said)
                << " where the walk meets " << (walked == order.end() ? "none" : *walked);
        }
        if (mode.as_nobody)
            return; // a file nobody can't read is skipped under each name
        std::set<ino_t> met;
        for (const auto& [path, outcome] : results) {
            const bool first = met.insert(inodes.at(path)).second;
            if (is_same_file(outcome) == first) {
                ADD_FAILURE() << path << outcome
                              << (first ? ": the first name of its file"
                                        : ": a later name of a file read");
                break;
            }
        }
    }

    struct Outcome {
        RunResult result;
        std::string tree;
    };

    Outcome run_on(const std::vector<Entry>& entries, const std::vector<std::string>& threads) {
        const Mode& mode = GetParam();
        make_tree(entries, mode.as_nobody);
        if (mode.as_nobody) {
            EXPECT_EQ(::chmod(root.c_str(), 0755), 0);
        }
        made = inodes();
        std::vector<std::string> arguments = {mode.path, "fox", "[fox]"};
        arguments.insert(arguments.end(), mode.switches.begin(), mode.switches.end());
        arguments.insert(arguments.end(), threads.begin(), threads.end());
        RunOptions options;
        options.as_nobody = mode.as_nobody;
        options.error_with_output = mode.error_with_output;
        Outcome outcome;
        outcome.result = run(arguments, options);
        outcome.tree = describe_tree(made);
        return outcome;
    }

    std::map<std::string, ino_t> made; // the inodes of the last run's tree, as made
};

TEST_P(Walk, TheSameAtEveryThreadCount) {
    LINUX_ONLY(); // hard links, FIFOs, users and "-j" are tested here, on Linux
    if (std::getenv("PELLOMARCH_TEST_THREADS") != nullptr)
        GTEST_SKIP() << "sets its own thread counts";
    const Mode& mode = GetParam();
    if (mode.as_nobody && ::geteuid() != 0)
        GTEST_SKIP() << "runs as nobody, which needs root";
    for (const std::uint64_t seed : seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + mode.name +
                     " (PELLOMARCH_WALK_SEEDS=" + std::to_string(seed) + " runs it again)");
        const Generator generator(seed);
        const Outcome one = run_on(generator.entries, {"-j1"});
        const std::string shown = one.result.out + one.result.err;
        for (const std::string& line : mode.shown)
            EXPECT_NE(shown.find(line), std::string::npos) << line;
        for (const std::string& line : mode.absent)
            EXPECT_EQ(shown.find(line), std::string::npos) << line;
        expect_walk_order(one.result.out, made);
        // Twice with 16: a race shows in one run of several.
        for (const std::vector<std::string>& threads :
             std::vector<std::vector<std::string>>{{"-j", "2"}, {"-j16"}, {"--threads=16"}}) {
            SCOPED_TRACE(testing::PrintToString(threads));
            const Outcome other = run_on(generator.entries, threads);
            EXPECT_EQ(other.result.status, one.result.status);
            EXPECT_TRUE(other.result.out == one.result.out)
                << "standard output " << first_difference(one.result.out, other.result.out);
            EXPECT_TRUE(other.result.err == one.result.err)
                << "standard error " << first_difference(one.result.err, other.result.err);
            EXPECT_TRUE(other.tree == one.tree)
                << "the tree " << first_difference(one.tree, other.tree);
        }
        if (HasFailure())
            break; // the seed to run again is said
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Walk, testing::ValuesIn(modes),
                         [](const testing::TestParamInfo<Mode>& test) { return test.param.name; });

class FewDescriptors : public TreeTest {};

// 3,010 folders of one file each (10 x 10 x 29, and the folders above), walked with 16 threads
// and 9 to 37 descriptors besides the standard ones, for which the folders held open and the
// files compete (a walk on one thread takes 5): every run rewrites every file, exits with the
// count and writes what one thread writes with descriptors to spare. The long stage repeats it.
TEST_F(FewDescriptors, EveryFileOfManyTinyFoldersIsRewrittenWithSixteenThreads) {
    LINUX_ONLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own to check memory";
#endif
    if (std::getenv("PELLOMARCH_TEST_THREADS") != nullptr)
        GTEST_SKIP() << "sets its own thread counts";
    std::vector<std::string> files;
    for (int a = 0; a < 10; ++a)
        for (int b = -1; b < 10; ++b)
            for (int c = -1; c < (b < 0 ? 0 : 29); ++c) {
                std::string path = "t/a" + std::to_string(a);
                if (b >= 0)
                    path += "/b" + std::to_string(b);
                if (c >= 0)
                    path += "/c" + std::to_string(c);
                files.push_back(path + "/f.txt");
                write(files.back(), "fox\n");
            }
    ASSERT_EQ(files.size(), 3010u);
    const auto expect_all = [&](const std::string& text, const std::string& what) {
        int wrong = 0;
        for (const std::string& file : files)
            if (read(file) != text && wrong++ < 5)
                ADD_FAILURE() << what << ": " << file << " holds " << read(file);
        EXPECT_EQ(wrong, 0) << what;
    };
    // Each way once with one thread, then back and forth with 16.
    const RunResult there = run({"t", "fox", "cat", "-s", "-j1"});
    EXPECT_EQ(there.status, 254);
    EXPECT_EQ(lines_of(there.out).back(), " 9032 folders, 3010 files, 3010 replaced");
    EXPECT_EQ(there.err, "");
    expect_all("cat\n", "-j1");
    const RunResult back = run({"t", "cat", "fox", "-s", "-j1"});
    expect_all("fox\n", "-j1 back");
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 3; ++round)
        for (const bool forth : {true, false}) {
            RunOptions few;
            const int free = 9 + static_cast<int>(random() % 29);
            few.open_files_soft = few.open_files_hard = limit_leaving(free);
            const std::string what = "round " + std::to_string(round) + (forth ? "" : " back") +
                                     ", " + std::to_string(free) + " descriptors free";
            const RunResult r =
                run({"t", forth ? "fox" : "cat", forth ? "cat" : "fox", "-s", "-j16"}, few);
            const RunResult& one = forth ? there : back;
            EXPECT_EQ(r.status, one.status) << what;
            EXPECT_TRUE(r.out == one.out) << what << ": standard output differs";
            EXPECT_EQ(r.err, one.err) << what;
            expect_all(forth ? "cat\n" : "fox\n", what);
            if (HasFailure())
                return;
        }
}

} // namespace
