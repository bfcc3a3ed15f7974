// Help screens that fit the terminal: descriptions, usage lines and notes are wrapped to its
// width, an option's or a subcommand's description hangs under the description column.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vizir::cli {

// The width help is wrapped to: the terminal's columns when standard output is one (at least 40,
// at most 100, which keeps lines readable on a wide window), else 80.
std::size_t HelpWidth();

// The width of `text` on a terminal: its UTF-8 characters.
std::size_t TextWidth(std::string_view text);

// `text` broken at spaces into lines of at most `width` columns (a word longer than that keeps
// a line to itself). Each line of `text` is wrapped on its own, keeping its leading spaces; the
// lines it continues on are indented four more columns when it was indented, so that a usage
// line stays apart from the paragraph above it. A bracketed group ("[--key R,G,B]") and an
// option with its value ("--out-dir DIR") are kept on one line when they fit.
std::vector<std::string> WrapText(std::string_view text, std::size_t width);

// The command-line parser's help layout with every part wrapped to `width` columns.
class WrappingFormatter : public CLI::Formatter {
  public:
    explicit WrappingFormatter(std::size_t width);

    std::string make_option(const CLI::Option* opt, bool is_positional) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_footer(const CLI::App* app) const override;

  private:
    // "  NAME" in the first column, `description` wrapped in the second.
    std::string Entry(const std::string& name, const std::string& description) const;
    std::string Wrapped(const std::string& text, std::size_t indent = 0) const;

    std::size_t width_;
};

// Makes `app` and the subcommands added to it after this print their help wrapped to
// HelpWidth().
void UseWrappedHelp(CLI::App& app);

}  // namespace vizir::cli
