/*
 * Lays out the help screens and the version line as plain text. AppHelp and CommandHelp feed a
 * Screen section by section, and it adds headings, blank lines and column padding; Take then hands
 * over the text. Option rows come from DescribeFlag, so both screens show options alike. Sections
 * without content are left out, and the usage line drops the matching placeholder.
 */
#include "cli/help.h"

#include <algorithm>
#include <vector>

namespace quenmar::cli {
namespace {

constexpr std::string_view kIndent = "   ";
constexpr std::string_view kCommandIndent = "     ";

// Width on screen, in characters of UTF-8 text.
std::size_t TextWidth(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" has width
  // 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One table line; an empty `second` is allowed and gets no padding.
struct Row {
  std::string first;
  std::string second;
};

// Builds up one text in call order, so sections appear as they were added.
class Screen {
 public:
  void Section(std::string_view heading, std::string_view line) {
    Heading(heading);
    text_ += kIndent;
    text_ += line;
    text_ += '\n';
  }

  // Rows in two columns; the second starts two spaces after the widest
  // first column of the section.
  void Table(std::string_view heading, std::string_view indent, const std::vector<Row>& rows) {
    Heading(heading);
    // The width has to be known before the first row is written, hence two passes over the rows.
    std::size_t widest = 0;
    for (const auto& row : rows) widest = std::max(widest, TextWidth(row.first));
    for (const auto& row : rows) {
      text_ += indent;
      text_ += row.first;
      if (!row.second.empty()) {
        // With a widest name of 10 and a name of 4 this adds 8 blanks, so the second column starts
        // 12 characters after the indent. The subtraction cannot wrap, as `widest` is the maximum
        // over the same rows.
        text_.append(widest - TextWidth(row.first) + 2, ' ');
        text_ += row.second;
      }
      text_ += '\n';
    }
  }

  // Moves the text out, so it belongs at the end of a screen's use.
  std::string Take() { return std::move(text_); }

 private:
  void Heading(std::string_view heading) {
    // The first heading gets no blank line, which keeps the screen from starting with one.
    if (!text_.empty()) text_ += '\n';
    text_ += heading;
    text_ += '\n';
  }

  std::string text_;
};

std::vector<Row> OptionRows(std::span<const Flag> flags) {
  std::vector<Row> rows;
  for (const auto& flag : flags) {
    OptionColumns columns = DescribeFlag(flag);
    rows.push_back({std::move(columns.names), std::move(columns.usage)});
  }
  return rows;
}

std::string ArgsUsage(const std::string& args_usage) { return args_usage.empty() ? "[arguments...]" : args_usage; }

}  // namespace

std::string AppHelp(const App& app, std::string_view help_name, std::span<const Command> commands,
                    std::span<const Flag> global_flags) {
  Screen screen;
  screen.Section("NAME:", app.usage.empty() ? app.name : app.name + " - " + app.usage);

  std::string usage(help_name);
  if (!global_flags.empty()) usage += " [global options]";
  if (!commands.empty()) usage += " command [command options]";
  usage += " [arguments...]";
  screen.Section("USAGE:", usage);

  if (!app.version.empty()) screen.Section("VERSION:", app.version);

  if (!commands.empty()) {
    std::vector<Row> rows;
    for (const auto& command : commands) {
      std::string names;
      // Joins the main name and the aliases into one cell, such as "help, h".
      for (const auto& name : command.Names()) {
        if (!names.empty()) names += ", ";
        names += name;
      }
      rows.push_back({std::move(names), command.usage});
    }
    screen.Table("COMMANDS:", kCommandIndent, rows);
  }
  if (!global_flags.empty()) screen.Table("GLOBAL OPTIONS:", kIndent, OptionRows(global_flags));
  return screen.Take();
}

std::string CommandHelp(const Command& command, std::string_view help_name, std::span<const Flag> flags) {
  Screen screen;
  // Uses the main name only; aliases do not appear on a command's own screen.
  std::string full_name = std::string(help_name) + " " + command.name;
  screen.Section("NAME:", command.usage.empty() ? full_name : full_name + " - " + command.usage);

  std::string usage = full_name;
  if (!flags.empty()) usage += " [command options]";
  usage += " " + ArgsUsage(command.args_usage);
  screen.Section("USAGE:", usage);

  if (!flags.empty()) screen.Table("OPTIONS:", kIndent, OptionRows(flags));
  return screen.Take();
}

std::string VersionLine(const App& app) { return app.name + " version " + app.version + "\n"; }

}  // namespace quenmar::cli
