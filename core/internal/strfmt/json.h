// Text as a JSON string, in the form Go's encoding/json writes it, for the
// log, the event log and the command line's --json output alike; and in the
// minimal form most other writers use, for files that must read as those
// writers left them.
//
//   std::string out;
//   AppendJSONString(out, "a\tb\xff");  // out == "\"a\\tb\\ufffd\""
#ifndef CORVANE_STRFMT_JSON_H_
#define CORVANE_STRFMT_JSON_H_

#include <string>
#include <string_view>

namespace corvane::strfmt {

// Appends s as a JSON string: quotes, backslashes and control characters
// escaped (\n, \r, \t, else \u00XX), each invalid UTF-8 byte replaced by
// \ufffd, and U+2028/U+2029 escaped so the line stays one line everywhere.
// With escape_html, <, > and & become \u003c, \u003e and \u0026 too.
void AppendJSONString(std::string& out, std::string_view s, bool escape_html = false);

// Appends s as a JSON string escaping only what JSON requires: quotes,
// backslashes, \b \f \n \r \t, other controls as \u00XX; each invalid
// UTF-8 byte becomes U+FFFD itself, and U+2028/U+2029 are escaped only with
// escape_separators.
void AppendMinimalJSONString(std::string& out, std::string_view s, bool escape_separators = false);

}  // namespace corvane::strfmt

#endif  // CORVANE_STRFMT_JSON_H_
