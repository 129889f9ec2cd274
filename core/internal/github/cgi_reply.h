// The answer a CGI program prints (git http-backend's, for the fake GitHub)
// turned into an HTTP reply.
//
//   auto reply = ParseCgiReply("Status: 404 Not Found\r\n\r\n");
//   // reply->status == 404, reply->body == ""
#ifndef CORVANE_GITHUB_CGI_REPLY_H_
#define CORVANE_GITHUB_CGI_REPLY_H_

#include <string_view>

#include "core/internal/errs/result.h"
#include "core/internal/github/fake_github.h"

namespace corvane::github {

// Header lines up to the first empty one (a line ends with "\n" or
// "\r\n"), then the body. "Status: <code> [reason]" sets the status, a
// three-digit code from 100 to 599; 200 without one. Content-Length and
// Transfer-Encoding are dropped: the server frames the body itself. Other
// headers are kept in order, names as printed, values without the blanks
// around them. Errors: "cgi: no end of headers", "cgi: header line without
// a colon", "cgi: bad status <value>".
errs::Result<FakeReply> ParseCgiReply(std::string_view out);

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_CGI_REPLY_H_
