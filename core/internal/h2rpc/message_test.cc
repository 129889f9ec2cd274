/*
 * Checks how request bytes become one message, and how header values are written and read back.
 * The reader tests pass a body through Add and then Finish, and compare either the message or the
 * status that stopped the reading. The metadata tests compare against literal values, and feed the
 * output of an encoder or formatter to its inverse to show what survives the trip.
 */
#include "core/internal/h2rpc/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/internal/h2rpc/metadata.h"

namespace corvane::h2rpc {
namespace {

using namespace std::chrono_literals;

TEST(RequestReaderTest, WholeMessageInAnyPieces) {
  std::string body = Frame("hello");
  // The explicit length of 10 is needed because the literal begins with NUL bytes. The prefix is
  // one zero byte and then the length, 5, in four bytes with the highest first.
  ASSERT_EQ(body, std::string("\0\0\0\0\5hello", 10));
  // Steps 1, 2 and 3 split the five-byte prefix itself, 5 cuts right after it, 7 cuts inside the
  // text, and 100 passes the body whole.
  for (size_t step : {1, 2, 3, 5, 7, 100}) {
    RequestReader r(1024);
    for (size_t i = 0; i < body.size(); i += step) ASSERT_TRUE(r.Add(body.substr(i, step)).ok());
    ASSERT_TRUE(r.Finish().ok()) << step;
    EXPECT_EQ(r.message(), "hello");
  }
}

TEST(RequestReaderTest, EmptyMessage) {
  RequestReader r(1024);
  ASSERT_TRUE(r.Add(Frame("")).ok());
  ASSERT_TRUE(r.Finish().ok());
  EXPECT_EQ(r.message(), "");
}

TEST(RequestReaderTest, BadBodies) {
  struct Case {
    std::string body;
    Code code;
    std::string message;
  } cases[] = {
      {"", Code::kInternal, "grpc: request has no message"},
      {std::string("\0\0\0", 3), Code::kInternal, "grpc: request ends inside a message"},
      {std::string("\0\0\0\0\5hel", 8), Code::kInternal, "grpc: request ends inside a message"},
      {Frame("a") + Frame("b"), Code::kInternal, "grpc: more than one request message"},
      {std::string("\1\0\0\0\1x", 6), Code::kUnimplemented, "grpc: compressed messages are not supported"},
      {std::string("\0\0\0\0\21", 5), Code::kResourceExhausted, "grpc: received message larger than max (17 vs. 16)"},
      {std::string("\0\xff\xff\xff\xff", 5), Code::kResourceExhausted,
       "grpc: received message larger than max (4294967295 vs. 16)"},
  };
  for (const auto& c : cases) {
    // With a limit of 16, the octal length \21 is 17, the smallest one refused. That body has no
    // payload, so the prefix alone must decide.
    RequestReader r(16);
    Status s = r.Add(c.body);
    // A body that is too short shows itself in Finish, one that breaks a rule may already fail in
    // Add.
    if (!s.ok()) {
      // A failed reader stays failed.
      EXPECT_EQ(r.Add("more").code, s.code);
      EXPECT_EQ(r.Finish().code, s.code);
    } else {
      s = r.Finish();
    }
    EXPECT_EQ(s.code, c.code) << c.message;
    EXPECT_EQ(s.message, c.message);
  }
}

TEST(MetadataTest, Timeout) {
  EXPECT_EQ(ParseTimeout("1H"), std::chrono::hours(1));
  EXPECT_EQ(ParseTimeout("2M"), std::chrono::minutes(2));
  EXPECT_EQ(ParseTimeout("3S"), 3s);
  EXPECT_EQ(ParseTimeout("250m"), 250ms);
  EXPECT_EQ(ParseTimeout("99999999u"), 99999999us);
  EXPECT_EQ(ParseTimeout("7n"), 7ns);
  EXPECT_EQ(ParseTimeout("99999999H"), clock::Duration::max());
  for (const char* bad : {"", "S", "1", "1s", "123456789S", "-1S", "1 S", "x1S"}) {
    EXPECT_FALSE(ParseTimeout(bad).has_value()) << bad;
  }
}

TEST(MetadataTest, PercentEncode) {
  EXPECT_EQ(PercentEncode("plain text: ok"), "plain text: ok");
  EXPECT_EQ(PercentEncode("100%"), "100%25");
  EXPECT_EQ(PercentEncode("a\nb\xc3\xa9"), "a%0Ab%C3%A9");
}

TEST(MetadataTest, FormatTimeoutRoundTrips) {
  const struct {
    clock::Duration in;
    const char* out;
  } cases[] = {{-5s, "1n"}, {0ns, "1n"}, {7ns, "7n"}, {99999999ns, "99999999n"}, {100000001ns, "100001u"},
               {30s, "30000000u"}, {300s, "300000m"}, {std::chrono::hours(24 * 365), "31536000S"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimeout(c.in), c.out);
    // Rounding may lengthen a timeout but not shorten it: 100000001ns becomes 100001u, which is
    // 999 ns more.
    EXPECT_GE(*ParseTimeout(FormatTimeout(c.in)), c.in);
  }
}

TEST(MetadataTest, DecodeWhatPeersSend) {
  EXPECT_EQ(PercentDecode(PercentEncode("a\nb\xc3\xa9 100%")), "a\nb\xc3\xa9 100%");
  EXPECT_EQ(PercentDecode("50% off %4"), "50% off %4");
  EXPECT_EQ(PercentDecode("%zz%41"), "%zzA");

  EXPECT_EQ(DecodeBinaryHeader("AQL/IGRldGFpbHM"), "\x01\x02\xff details");
  EXPECT_EQ(DecodeBinaryHeader("AQL/IGRldGFpbHM="), "\x01\x02\xff details");
  EXPECT_EQ(DecodeBinaryHeader(""), "");
  for (const char* bad : {"A", "AB*C", "a b"}) EXPECT_FALSE(DecodeBinaryHeader(bad).has_value()) << bad;
}

}  // namespace
}  // namespace corvane::h2rpc
