// Writes a seeded benchmark corpus: make_corpus KIND FOLDER [SCALE]
//   many        20,000 source-like files of 1 to 16 KiB in 400 folders; about 10% hold the find
//               text a few times, and near misses are everywhere
//   big-sparse  4 files of 256 MiB with about 1,000 occurrences each
//   big-dense   4 files of 256 MiB with an occurrence about every 100 bytes
//   wide        3 UTF-16LE files of 64 MiB with a byte-order mark
//   adversarial the worst case of a search that compares in full wherever the first and one more
//               character of the find text stand, for a find text of 2,000 "a": 2 files of 32 MiB,
//               one of "a" with a "b" every 2,000 bytes (no occurrence), one of runs of "a" 1,990
//               to 2,010 long between "b"s (near-periodic: about half the runs hold one)
//   adversarial-wide  the same two texts as UTF-16LE files of 64 MiB with a byte-order mark
//   hardlinks   100,000 source-like files of 200 to 600 bytes in 1,000 folders, half of them
//               holding the find text once; a fifth have a second name (a hard link) in the
//               folder half the tree away
//   million     1,000,000 files of 1 KiB in 10,000 folders; one in a hundred holds the find text
//   million-small  the same with 10,000 files in 100 folders
// SCALE divides every size and count (for a quick trial). The same arguments give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string find_text = "quuxfrob";

std::uint64_t state = 0x9E3779B97F4A7C15ull;

std::uint64_t next_random() { // splitmix64: the same sequence on every platform
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::size_t below(std::size_t n) {
    return static_cast<std::size_t>(next_random() % n);
}

const char* const words[] = {"int",    "return", "const",  "value", "buffer", "count", "index",
                             "static", "struct", "void",   "size",  "quux",   "frob",  "quuxfro",
                             "qu",     "result", "string", "while", "for",    "if"};

// A line of source-like text; near misses of the find text ("quux", "quuxfro") are common.
void append_line(std::string& out) {
    out.append(below(4) * 4, ' ');
    const std::size_t count = 3 + below(8);
    for (std::size_t i = 0; i < count; ++i) {
        out += words[below(sizeof words / sizeof *words)];
        out += i + 1 < count ? (below(5) == 0 ? "(" : " ") : ";\n";
    }
}

// `size` bytes of text with `occurrences` copies of the find text spread through it.
std::string text_of(std::size_t size, std::size_t occurrences) {
    std::string out;
    out.reserve(size + 256);
    const std::size_t gap = occurrences > 0 ? size / occurrences : size + 1;
    std::size_t next = occurrences > 0 ? below(gap) : size + 1;
    while (out.size() < size) {
        if (out.size() >= next) {
            out += find_text;
            out += ' ';
            next += gap / 2 + below(gap);
        }
        append_line(out);
    }
    out.resize(size);
    // A find text cut by the resize is no occurrence the generator meant; it stays a near miss.
    return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Runs of "a", each `shortest` to `longest` long, with a "b" behind each, `size` bytes in all.
std::string runs_of_a(std::size_t size, std::size_t shortest, std::size_t longest) {
    std::string out;
    out.reserve(size + longest + 1);
    while (out.size() < size) {
        out.append(shortest + below(longest - shortest + 1), 'a');
        out += 'b';
    }
    out.resize(size);
    return out;
}

// `size` bytes of text (a few bytes more with the find text) that hold the find text once or not.
std::string small_text(std::size_t size, bool holds) {
    std::string out = text_of(size, 0);
    if (holds)
        out.insert(below(size / 2 + 1), find_text + " ");
    return out;
}

// The `index`th folder of files: two levels, a hundred folders in each group.
std::filesystem::path leaf_of(const std::filesystem::path& folder, std::size_t index) {
    return folder / ("group" + std::to_string(index / 100)) /
           ("folder" + std::to_string(index % 100));
}

std::string utf16le(const std::string& ascii) {
    std::string out = "\xff\xfe";
    out.reserve(2 + ascii.size() * 2);
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: make_corpus "
                     "many|big-sparse|big-dense|wide|adversarial|adversarial-wide|hardlinks|"
                     "million|million-small FOLDER [SCALE]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::filesystem::path folder = argv[2];
    const std::size_t scale = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    constexpr std::size_t mib = 1024 * 1024;
    if (kind == "many") {
        const std::size_t files = 20000 / scale;
        for (std::size_t i = 0; i < files; ++i) {
            const std::size_t leaf =
                i % 400; // 20 folders of 20 subfolders; every 4th a level deeper
            std::filesystem::path path = folder / ("module" + std::to_string(leaf / 20)) /
                                         ("part" + std::to_string(leaf % 20));
            if (leaf % 4 == 0)
                path /= "detail";
            const std::size_t size = 1024 + below(15 * 1024);
            const std::size_t occurrences = below(10) == 0 ? 1 + below(4) : 0;
            write_file(path / ("file" + std::to_string(i) + ".c"), text_of(size, occurrences));
        }
    } else if (kind == "big-sparse" || kind == "big-dense") {
        const std::size_t size = 256 * mib / scale;
        const std::size_t occurrences = kind == "big-sparse" ? 1000 : size / 100;
        for (int i = 0; i < 4; ++i)
            write_file(folder / ("big" + std::to_string(i) + ".txt"), text_of(size, occurrences));
    } else if (kind == "wide") {
        const std::size_t size = 32 * mib / scale; // characters: 64 MiB as UTF-16
        for (int i = 0; i < 3; ++i)
            write_file(folder / ("wide" + std::to_string(i) + ".txt"),
                       utf16le(text_of(size, 10000)));
    } else if (kind == "adversarial" || kind == "adversarial-wide") {
        const bool wide = kind == "adversarial-wide";
        const std::size_t size = 32 * mib / scale; // characters
        const std::string runs = runs_of_a(size, 1999, 1999);
        const std::string periodic = runs_of_a(size, 1990, 2010);
        write_file(folder / "runs.txt", wide ? utf16le(runs) : runs);
        write_file(folder / "periodic.txt", wide ? utf16le(periodic) : periodic);
    } else if (kind == "hardlinks") {
        const std::size_t files = 100000 / scale;
        const std::size_t folders = std::max<std::size_t>(2, 1000 / scale);
        for (std::size_t i = 0; i < files; ++i) {
            const std::size_t leaf = i % folders;
            const std::string name = "file" + std::to_string(i) + ".c";
            const std::filesystem::path path = leaf_of(folder, leaf) / name;
            write_file(path, small_text(200 + below(400), i % 2 == 0));
            if (below(5) == 0) {
                const std::filesystem::path other = leaf_of(folder, (leaf + folders / 2) % folders);
                std::filesystem::create_directories(other);
                std::filesystem::create_hard_link(path, other / ("alias-" + name));
            }
        }
    } else if (kind == "million" || kind == "million-small") {
        const std::size_t files = (kind == "million" ? 1000000 : 10000) / scale;
        const std::size_t folders = std::max<std::size_t>(1, files / 100);
        for (std::size_t i = 0; i < files; ++i)
            write_file(leaf_of(folder, i % folders) / ("file" + std::to_string(i) + ".txt"),
                       i % 100 == 0 ? small_text(1024 - find_text.size() - 1, true)
                                    : text_of(1024, 0));
    } else {
        std::fprintf(stderr, "unknown corpus: %s\n", kind.c_str());
        return 2;
    }
    return 0;
}
