// Printer: the output of one command run.
//
//   Printer p = PrinterFor(inv);
//   if (p.JSON) return p.Message(response);
//   return p.Table({"NAME", "PATH"}, rows);
//
// With --json a command prints exactly one JSON document: a wire message
// through Message, or a value of the command's own shape through Value.
// Without it, text lines or a Table. The functions keep no state; write
// errors are returned to the command.
#ifndef CORVANE_CLI_PRINTER_H_
#define CORVANE_CLI_PRINTER_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/cli/invocation.h"
#include "core/internal/cli/json.h"
#include "core/internal/errs/error.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace corvane::cli {

struct Printer {
  bool JSON = false;            // the --json flag
  std::ostream* Out = nullptr;  // standard output of the command

  // Aligned columns: the header line, then one line per row. Every column
  // but the last is as wide as its widest cell (in characters) plus two
  // spaces; the last cell of a line is not padded. Every cell passes
  // through visible without keeping whitespace, so a tab or line feed
  // cannot break the layout. Prints whatever JSON says: callers that honour
  // --json decide before calling it.
  errs::Error Table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) const;

  // text as it is, followed by a line feed: the caller escapes what needs
  // escaping.
  errs::Error Line(std::string_view text) const;

  // message as JSON with every field shown (message_json.h), two spaces per
  // level, and a line feed. Fails with "encode json: ...".
  errs::Error Message(const google::protobuf::Message& message) const;

  // value as JSON with two spaces per level and a line feed; <, > and &
  // inside strings are written as \u003c, \u003e and \u0026. Fails with
  // "encode json: ...".
  errs::Error Value(const Json& value) const;
};

// The Printer of the running command.
Printer PrinterFor(const Invocation& inv);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_PRINTER_H_
