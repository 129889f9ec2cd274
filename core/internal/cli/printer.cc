/*
 * Turns a command's result into text on the stream in Out: plain lines, padded tables or indented
 * JSON. Tables and JSON are built in full as strings before the first byte is written, so a failed
 * encoding leaves the output untouched. Writing ends with a flush and a look at the stream's
 * state, which is how a write failure becomes the returned error.
 */
#include "core/internal/cli/printer.h"

#include <algorithm>

#include "core/internal/cli/message_json.h"
#include "core/internal/cli/visible.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::cli {

namespace {

// Counts decoded characters, not bytes: an accented letter of two bytes in UTF-8 counts as one.
size_t Characters(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(strfmt::DecodeRune(s).width);
    ++n;
  }
  return n;
}

// A stream's error bits stay set until cleared, so one check after the flush also covers the
// writes before it.
errs::Error Written(const std::ostream& out) {
  if (out.fail()) return errs::New("write output: i/o error");
  return {};
}

errs::Error WriteJson(std::ostream& out, const errs::Result<std::string>& text) {
  if (!text.ok()) return errs::Wrap(text.error(), "encode json");
  out << *text << '\n';
  out.flush();
  return Written(out);
}

}  // namespace

errs::Error Printer::Line(std::string_view text) const {
  *Out << text << '\n';
  Out->flush();
  return Written(*Out);
}

errs::Error Printer::Table(const std::vector<std::string>& headers,
                           const std::vector<std::vector<std::string>>& rows) const {
  // Cells are escaped before they are measured: a tab becomes the two characters \t, and the
  // widths must count both.
  auto escaped = [](const std::vector<std::string>& cells) {
    std::vector<std::string> line;
    line.reserve(cells.size());
    for (const std::string& cell : cells) line.push_back(Visible(cell, false));
    return line;
  };
  std::vector<std::vector<std::string>> lines;
  lines.reserve(rows.size() + 1);
  lines.push_back(escaped(headers));
  for (const auto& row : rows) lines.push_back(escaped(row));

  // A line's last cell ends the line and takes no part in the widths.
  std::vector<size_t> widths;
  // Rows may differ in length, so widths grows to the longest line seen, less its last cell.
  for (const auto& line : lines) {
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], Characters(line[i]));
    }
  }

  std::string text;
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // With a widest cell of 5, a one-character cell gets 5 + 2 - 1 = 6 blanks. The widths are
      // maxima over the same cells, so the subtraction never gives less than 2.
      if (i + 1 < line.size()) text.append(widths[i] + 2 - Characters(line[i]), ' ');
    }
    text += '\n';
  }
  *Out << text;
  Out->flush();
  return Written(*Out);
}

errs::Error Printer::Message(const google::protobuf::Message& message) const {
  auto value = MessageJson(message);
  if (!value.ok()) return errs::Wrap(value.error(), "encode json");
  return WriteJson(*Out, EncodeJson(*value, {.indent = true, .escape_html = false}));
}

errs::Error Printer::Value(const Json& value) const {
  return WriteJson(*Out, EncodeJson(value, {.indent = true, .escape_html = true}));
}

Printer PrinterFor(const Invocation& inv) { return Printer{.JSON = inv.json, .Out = inv.out}; }

}  // namespace corvane::cli
