#include "core/internal/session/stream/payload.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::session::stream {
namespace {

TEST(Payload, Hello) {
  Hello h{1, 80, 24};
  EXPECT_EQ(h.MarshalBinary(), std::string("\x01\x00\x50\x00\x18", 5));
  // Bytes past the fifth are ignored; the version is taken as it comes.
  auto got = Hello::UnmarshalBinary(std::string("\x07\x01\x00\x00\x30zz", 7));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->version, 7);
  EXPECT_EQ(got->cols, 256);
  EXPECT_EQ(got->rows, 48);
  EXPECT_EQ(Hello::UnmarshalBinary("abcd").error().message(), "stream: hello payload is 4 bytes, want at least 5");
}

TEST(Payload, Resize) {
  Resize r{0xfffe, 1};
  EXPECT_EQ(r.MarshalBinary(), std::string("\xff\xfe\x00\x01", 4));
  auto got = Resize::UnmarshalBinary(r.MarshalBinary() + "x");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->cols, 0xfffe);
  EXPECT_EQ(got->rows, 1);
  EXPECT_EQ(Resize::UnmarshalBinary("").error().message(), "stream: resize payload is 0 bytes, want at least 4");
}

TEST(Payload, Exit) {
  struct Case {
    int32_t code;
    std::string wire;
  } cases[] = {{0, std::string(4, '\0')}, {3, std::string("\0\0\0\x03", 4)}, {-1, "\xff\xff\xff\xff"},
               {130, std::string("\0\0\0\x82", 4)}, {INT32_MIN, std::string("\x80\0\0\0", 4)}};
  for (const Case& c : cases) {
    EXPECT_EQ(Exit{c.code}.MarshalBinary(), c.wire) << c.code;
    auto got = Exit::UnmarshalBinary(c.wire);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->code, c.code);
  }
  EXPECT_EQ(Exit::UnmarshalBinary("abc").error().message(), "stream: exit payload is 3 bytes, want at least 4");
}

}  // namespace
}  // namespace corvane::session::stream
