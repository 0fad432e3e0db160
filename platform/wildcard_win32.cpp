#include "platform/wildcard_win32.h"
#include "platform/wildcard.h"

#include "platform/code_page.h"

#include <string>
#include <vector>

namespace {

// The pattern's characters as DIR reads them: "*" before a "." takes no name's last dot, "?" at
// a dot or the name's end takes nothing, and a "." before "*" or "?" or at the pattern's end
// also matches the name's end.
enum class Token { any_run, run_before_dot, one, dot_or_end, unit };

struct Step {
    Token token;
    char16_t unit;
};

std::vector<Step> steps_of(std::u16string_view pattern) {
    std::vector<Step> steps;
    steps.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char16_t unit = pattern[i];
        const char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : u'\0';
        const bool last = i + 1 == pattern.size();
        if (unit == u'*')
            steps.push_back({next == u'.' ? Token::run_before_dot : Token::any_run, unit});
        else if (unit == u'?')
            steps.push_back({Token::one, unit});
        else if (unit == u'.' && (last || next == u'*' || next == u'?'))
            steps.push_back({Token::dot_or_end, unit});
        else
            steps.push_back({Token::unit, unit});
    }
    return steps;
}

// Adds to `reached` (one flag per step, and one for the pattern's end) every step that a reached
// one leads to without taking a unit: before a "." of the name (`dot`), or at its end.
void close_over(const std::vector<Step>& steps, std::vector<char>& reached, bool at_end, bool dot) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!reached[i])
            continue;
        const Token token = steps[i].token;
        if (token == Token::any_run || token == Token::run_before_dot ||
            (token == Token::one && (at_end || dot)) || (token == Token::dot_or_end && at_end))
            reached[i + 1] = 1;
    }
}

} // namespace

bool wildcard_match_units(std::u16string_view name, std::u16string_view pattern) {
    const std::vector<Step> steps = steps_of(pattern);
    const std::size_t last_dot = name.rfind(u'.');
    // The steps reached after each unit of the name, all at once: no backtracking, so any
    // pattern costs at most its length per unit of the name.
    std::vector<char> reached(steps.size() + 1, 0);
    std::vector<char> next(steps.size() + 1, 0);
    reached[0] = 1;
    for (std::size_t n = 0; n < name.size(); ++n) {
        const char16_t unit = name[n];
        close_over(steps, reached, false, unit == u'.');
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (!reached[i])
                continue;
            const Step& step = steps[i];
            bool stays = false;
            bool moves = false;
            switch (step.token) {
            case Token::any_run:
                stays = true;
                break;
            case Token::run_before_dot:
                stays = n != last_dot;
                break;
            case Token::one:
                moves = unit != u'.';
                break;
            case Token::dot_or_end:
                moves = unit == u'.';
                break;
            case Token::unit:
                moves = unit == step.unit;
                break;
            }
            if (stays)
                next[i] = 1;
            if (moves)
                next[i + 1] = 1;
            any = any || stays || moves;
        }
        if (!any)
            return false;
        reached.swap(next);
    }
    close_over(steps, reached, true, false);
    return reached[steps.size()] != 0;
}

bool wildcard_match(std::string_view name, std::string_view pattern) {
    std::u16string units = code_page_decode(name);
    std::u16string wanted = code_page_decode(pattern);
    upper_case_units(units);
    upper_case_units(wanted);
    return wildcard_match_units(units, wanted);
}
