// Prints a find text of a corpus's most common letters that occurs in none of its files, the case
// a search's filter finds hardest: common_text letters|pairs FOLDER [--wide]
//   letters  its nine most frequent lower-case letters, most frequent first
//   pairs    its four most frequent pairs of lower-case letters, one after another
// The letters are counted in the first 64 MiB of the files in walk order; with --wide the files
// are UTF-16LE and a letter is a unit whose high byte is zero. Where the text occurs in a file
// (as bytes, or as UTF-16LE with --wide), its parts are rotated until it occurs in none.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> contents_of(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> contents;
    for (const auto& path : paths) {
        std::ifstream file(path, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
    }
    return contents;
}

bool occurs(const std::vector<std::string>& contents, const std::string& text, bool wide) {
    std::string bytes;
    for (const char c : text) {
        bytes += c;
        if (wide)
            bytes += '\0';
    }
    return std::any_of(contents.begin(), contents.end(), [&](const std::string& content) {
        return content.find(bytes) != std::string::npos;
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: common_text letters|pairs FOLDER [--wide]\n");
        return 2;
    }
    const std::string_view kind = argv[1];
    const bool wide = argc > 3 && std::string_view(argv[3]) == "--wide";
    const std::vector<std::string> contents = contents_of(argv[2]);
    std::array<std::size_t, 26> letters{};
    std::array<std::size_t, 26 * 26> pairs{};
    const std::size_t step = wide ? 2 : 1;
    std::size_t counted = 0;
    for (const std::string& content : contents) {
        int before = -1;
        for (std::size_t i = 0; i + step <= content.size() && counted < (64u << 20); i += step) {
            ++counted;
            const char c = content[i];
            const bool letter = c >= 'a' && c <= 'z' && (!wide || content[i + 1] == '\0');
            if (!letter) {
                before = -1;
                continue;
            }
            ++letters[static_cast<std::size_t>(c - 'a')];
            if (before >= 0)
                ++pairs[static_cast<std::size_t>(before * 26 + (c - 'a'))];
            before = c - 'a';
        }
    }
    // The parts of the text, most frequent first.
    std::vector<std::string> parts;
    if (kind == "letters") {
        std::vector<std::size_t> order(26);
        for (std::size_t i = 0; i < 26; ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return letters[a] > letters[b]; });
        for (std::size_t i = 0; i < 9; ++i)
            parts.push_back(std::string(1, static_cast<char>('a' + order[i])));
    } else if (kind == "pairs") {
        std::vector<std::size_t> order(26 * 26);
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return pairs[a] > pairs[b]; });
        for (std::size_t i = 0; i < 4; ++i)
            parts.push_back(
                {static_cast<char>('a' + order[i] / 26), static_cast<char>('a' + order[i] % 26)});
    } else {
        std::fprintf(stderr, "unknown kind: %s\n", argv[1]);
        return 2;
    }
    for (std::size_t turn = 0; turn < parts.size(); ++turn) {
        std::string text;
        for (const std::string& part : parts)
            text += part;
        if (!occurs(contents, text, wide)) {
            std::printf("%s\n", text.c_str());
            return 0;
        }
        std::rotate(parts.begin(), parts.begin() + 1, parts.end());
    }
    std::fprintf(stderr, "every text of the most common %s occurs in %s\n", argv[1], argv[2]);
    return 1;
}
