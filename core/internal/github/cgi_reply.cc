/*
 * Cuts the program's output into lines from the front, so that what is left of the view once the
 * empty line is taken is the body. Each header line either sets the status, is dropped or is
 * copied into the reply, and the first bad line ends the parse with an error.
 */
#include "core/internal/github/cgi_reply.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::github {
namespace {

bool NameIs(std::string_view name, const char* want) {
  return name.size() == strlen(want) && strncasecmp(name.data(), want, name.size()) == 0;
}

}  // namespace

errs::Result<FakeReply> ParseCgiReply(std::string_view out) {
  FakeReply reply;
  while (true) {
    size_t nl = out.find('\n');
    if (nl == std::string_view::npos) return errs::New("cgi: no end of headers");
    std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return errs::New("cgi: header line without a colon");
    std::string_view name = line.substr(0, colon);
    std::string_view value = strfmt::Trim(line.substr(colon + 1), " \t");
    if (NameIs(name, "Status")) {
      // In "404 Not Found" code is "404"; with no blank, as in "600", find gives npos and code is
      // the whole value. The length test below comes first, so the three digits can be indexed
      // even when value is empty.
      std::string_view code = value.substr(0, value.find(' '));
      if (code.size() != 3 || code[0] < '1' || code[0] > '5' || code[1] < '0' || code[1] > '9' || code[2] < '0' ||
          code[2] > '9') {
        return errs::New("cgi: bad status " + strfmt::Quote(value));
      }
      reply.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    } else if (!NameIs(name, "Content-Length") && !NameIs(name, "Transfer-Encoding")) {
      reply.headers.emplace_back(std::string(name), std::string(value));
    }
  }
  reply.body = std::string(out);
  return reply;
}

}  // namespace corvane::github
