/*
 * Runs ParseCgiReply over two tables, one of outputs it must read and one of outputs it must
 * refuse with an exact message.
 */
#include "core/internal/github/cgi_reply.h"

#include <gtest/gtest.h>

namespace corvane::github {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// "status:500" shows that names match in either case and need no blank after the colon, and its
// body keeps a later empty line. The binary row gives its length, 4, because a string built from
// the bare literal would stop at the NUL.
TEST(CgiReplyTest, Parses) {
  struct Case {
    std::string name, in;
    int status;
    Headers headers;
    std::string body;
  } cases[] = {
      {"no status", "Content-Type: text/plain\r\n\r\nhello", 200, {{"Content-Type", "text/plain"}}, "hello"},
      {"status and reason", "Status: 404 Not Found\r\nExpires: never\r\n\r\n", 404, {{"Expires", "never"}}, ""},
      {"bare newlines", "status:500\n\nboom\r\n\r\n", 500, {}, "boom\r\n\r\n"},
      {"framing dropped", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\nX-A:  b \r\n\r\nabc", 200,
       {{"X-A", "b"}}, "abc"},
      {"binary body", std::string("\r\n\0\xff", 4), 200, {}, std::string("\0\xff", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = ParseCgiReply(c.in);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->headers, c.headers);
    EXPECT_EQ(reply->body, c.body);
  }
}

// The last four rows break the status rule in turn: two digits, a first digit above 5, a letter in
// the middle and no code.
TEST(CgiReplyTest, Refuses) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"", "cgi: no end of headers"},
      {"Content-Type: text/plain\r\n", "cgi: no end of headers"},
      {"garbage\r\n\r\n", "cgi: header line without a colon"},
      {": value\r\n\r\n", "cgi: header line without a colon"},
      {"Status: 99 Low\r\n\r\n", "cgi: bad status \"99 Low\""},
      {"Status: 600\r\n\r\n", "cgi: bad status \"600\""},
      {"Status: 2x0 OK\r\n\r\n", "cgi: bad status \"2x0 OK\""},
      {"Status:\r\n\r\n", "cgi: bad status \"\""},
  };
  for (const Case& c : cases) {
    auto reply = ParseCgiReply(c.in);
    ASSERT_FALSE(reply.ok()) << c.in;
    EXPECT_EQ(reply.error().message(), c.err);
  }
}

}  // namespace
}  // namespace corvane::github
