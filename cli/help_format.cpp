/*
 * Lays out CLI11's help so that it fits the terminal. UseWrappedHelp measures the width once and
 * installs a WrappingFormatter, whose overrides let CLI11 produce names, usage and descriptions
 * and then pass them through Entry (two columns) or Wrapped (running text). Both rely on WrapText,
 * which splits at line breaks and hands each line to WrapLine. That fills lines unit by unit, so
 * that a bracketed group or an option and its value stay together where they fit.
 */
#include "cli/help_format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <memory>
#include <numeric>

namespace vizir::cli {

namespace {

constexpr std::size_t kNarrowest = 40;
constexpr std::size_t kWidest = 100;
constexpr std::size_t kNotTerminal = 80;
constexpr std::size_t kContinuation = 4;  // the extra indent of an indented line's continuation

// The columns of the terminal on standard output, 0 when it is none.
std::size_t TerminalColumns() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) return 0;
    // Both window edges are inclusive, hence the 1.
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    if (isatty(STDOUT_FILENO) == 0) return 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
#endif
}

// Whether `word` stands for an option's value in a usage line: "N", "DIR", "H[,V]", "R,G,B".
bool IsMetavariable(std::string_view word) {
    // The casts matter: the character tests are undefined for a negative char, which a UTF-8 byte
    // can be.
    return !word.empty() && std::isupper(static_cast<unsigned char>(word[0])) != 0 &&
           std::none_of(word.begin(), word.end(),
                        [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

// The words of `line` as units kept on one line: a bracketed group, an option with the value
// that follows it.
std::vector<std::vector<std::string>> Units(std::string_view line) {
    std::vector<std::vector<std::string>> units;
    // Counts brackets left open across words: "[--size N] FILE" gives the units "[--size N]" and
    // "FILE". A stray ']' is ignored; a '[' that is never closed draws the rest of the line into
    // its unit.
    int depth = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, end - at);
        const bool value =
            !units.empty() && IsMetavariable(word) && units.back().back().starts_with('-');
        // The first word lands here with depth 0 and no unit before it, so a unit exists whenever
        // back() is used below.
        if (depth == 0 && !value) units.emplace_back();
        units.back().emplace_back(word);
        for (const char c : word) {
            if (c == '[') ++depth;
            if (c == ']' && depth > 0) --depth;
        }
        at = end;
    }
    return units;
}

// The words plus one space between neighbours: "--size" and "N" take 6 + 1 + 1 = 8. `words` must
// not be empty, or size() - 1 wraps around; Units makes no empty unit.
std::size_t JoinedWidth(const std::vector<std::string>& words) {
    return std::accumulate(
        words.begin(), words.end(), words.size() - 1,
        [](std::size_t width, const std::string& word) { return width + TextWidth(word); });
}

void WrapLine(std::string_view line, std::size_t width, std::vector<std::string>& lines) {
    // A line that is empty or all spaces has no first word; its lead is then its whole length, and
    // it comes out as one line.
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    const std::size_t hang = lead == 0 ? 0 : lead + kContinuation;
    std::string current(lead, ' ');
    std::size_t used = lead;
    bool empty = true;  // nothing but the indent on `current` yet
    const auto add = [&](const std::string& word) {
        const std::size_t wide = TextWidth(word);
        // The first word on a line is placed without this test, so a word wider than `width`
        // overruns instead of causing endless breaks.
        if (!empty && used + 1 + wide > width) {
            lines.push_back(current);
            current.assign(hang, ' ');
            used = hang;
            empty = true;
        }
        if (!empty) {
            current += ' ';
            ++used;
        }
        current += word;
        used += wide;
        empty = false;
    };
    for (const std::vector<std::string>& unit : Units(line.substr(lead))) {
        // At width 20 with 15 columns used, a unit of 10 would reach 26, so it moves to the next
        // line, where it fits.
        const std::size_t wide = JoinedWidth(unit);
        // A group that fits on a line of its own is moved there whole; a longer one breaks.
        if (unit.size() > 1 && !empty && used + 1 + wide > width && hang + wide <= width) {
            lines.push_back(current);
            current.assign(hang, ' ');
            used = hang;
            empty = true;
        }
        for (const std::string& word : unit) add(word);
    }
    lines.push_back(current);
}

}  // namespace

std::size_t HelpWidth() {
    const std::size_t columns = TerminalColumns();
    if (columns == 0) return kNotTerminal;
    // A terminal 30 columns wide is treated as 40, one of 200 as 100.
    return std::clamp(columns, kNarrowest, kWidest);
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx), so a two-byte letter such as
// é is one column.
std::size_t TextWidth(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Returns at least one line, even for empty text. A closing line break adds an empty last line:
// "a\n" gives "a" and "".
std::vector<std::string> WrapText(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        WrapLine(text.substr(at, end - at), width, lines);
        if (end == text.size()) break;
        at = end + 1;
    }
    return lines;
}

// A width of 40 puts the column at 20; from 60 on it is 30. At most half the width keeps room for
// the description, and keeps the unsigned `width_ - column` in Entry from wrapping.
WrappingFormatter::WrappingFormatter(std::size_t width) : width_(width) {
    // Descriptions start at column 30, or halfway on a narrow terminal.
    column_width(std::min<std::size_t>(30, width / 2));
}

std::string WrappingFormatter::Entry(const std::string& name,
                                     const std::string& description) const {
    std::string out = "  " + name;
    if (description.empty()) return out + "\n";
    const std::size_t column = get_column_width();
    const std::size_t nameWidth = TextWidth(out);
    // A name that just reaches the column would touch its description, so it also gets a line of
    // its own. With column 30, a name of 27 characters plus the indent of 2 leaves one space.
    if (nameWidth >= column) {
        out += "\n" + std::string(column, ' ');
    } else {
        out += std::string(column - nameWidth, ' ');
    }
    const std::vector<std::string> lines = WrapText(description, width_ - column);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Empty lines get no padding, which avoids trailing spaces.
        if (i > 0) out += "\n" + std::string(lines[i].empty() ? 0 : column, ' ');
        out += lines[i];
    }
    return out + "\n";
}

std::string WrappingFormatter::Wrapped(const std::string& text, std::size_t indent) const {
    // The text ends with a line break, which is kept.
    const bool broken = !text.empty() && text.back() == '\n';
    // Taken off before wrapping, as WrapText would turn it into an extra empty line.
    const std::string_view body(text.data(), text.size() - (broken ? 1 : 0));
    std::string out;
    // The indent is added only to later lines, but all are wrapped to the reduced width, so none
    // passes `width_` once indented.
    const std::vector<std::string> lines = WrapText(body, width_ - indent);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\n" + std::string(lines[i].empty() ? 0 : indent, ' ');
        out += lines[i];
    }
    return broken ? out + "\n" : out;
}

std::string WrappingFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
    return Entry(make_option_name(opt, is_positional) + make_option_opts(opt),
                 make_option_desc(opt));
}

std::string WrappingFormatter::make_subcommand(const CLI::App* sub) const {
    return Entry(sub->get_display_name(true), sub->get_description());
}

std::string WrappingFormatter::make_description(const CLI::App* app) const {
    return Wrapped(CLI::Formatter::make_description(app));
}

std::string WrappingFormatter::make_usage(const CLI::App* app, std::string name) const {
    // Continued under the first word after "Usage:".
    return Wrapped(CLI::Formatter::make_usage(app, std::move(name)), 7);
}

std::string WrappingFormatter::make_footer(const CLI::App* app) const {
    return Wrapped(CLI::Formatter::make_footer(app));
}

// The width is fixed at this call, not when help is printed. CLI11 subcommands take their parent's
// formatter when they are created, so call this before adding them.
void UseWrappedHelp(CLI::App& app) {
    app.formatter(std::make_shared<WrappingFormatter>(HelpWidth()));
}

}  // namespace vizir::cli
