// The JSON text of log lines. Internal to this package; exposed for tests.
#ifndef CORVANE_LOG_JSON_H_
#define CORVANE_LOG_JSON_H_

#include <string>
#include <string_view>

namespace corvane::log::detail {

// Appends s as a JSON string: quotes, backslashes and control characters
// escaped (\n, \r, \t, else \u00XX), each invalid UTF-8 byte replaced by
// \ufffd, and U+2028/U+2029 escaped so the line stays one line everywhere.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace corvane::log::detail

#endif  // CORVANE_LOG_JSON_H_
