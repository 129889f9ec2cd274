/*
 * Checks the exact bytes of each payload as well as the round trip, since a byte order mistake
 * made alike in encoding and decoding would cancel out in a round trip alone. Payloads that are
 * too short must fail with the exact message, and sizes are tried on both sides of the limit.
 */
#include "core/internal/session/stream/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace corvane::session::stream {
namespace {

TEST(Payload, Hello) {
  Hello h{1, 80, 24};
  EXPECT_EQ(h.MarshalBinary(), std::string("\x01\x00\x50\x00\x18", 5));
  // Bytes past the fifth are ignored; the version is taken as it comes.
  auto got = Hello::UnmarshalBinary(std::string("\x07\x01\x00\x00\x30zz", 7));
  ASSERT_TRUE(got.ok()) << got.error();
  // The values tell the fields and their bytes apart: 01 00 is 256 columns and 00 30 is 48 rows,
  // so swapped bytes or fields would show.
  EXPECT_EQ(got->version, 7);
  EXPECT_EQ(got->cols, 256);
  EXPECT_EQ(got->rows, 48);
  EXPECT_EQ(Hello::UnmarshalBinary("abcd").error().message(), "stream: hello payload is 4 bytes, want at least 5");
}

TEST(Payload, Resize) {
  // 0x03e8 is 1000, the largest size still accepted.
  Resize r{0x03e8, 1};
  EXPECT_EQ(r.MarshalBinary(), std::string("\x03\xe8\x00\x01", 4));
  auto got = Resize::UnmarshalBinary(r.MarshalBinary() + "x");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->cols, 1000);
  EXPECT_EQ(got->rows, 1);
  EXPECT_EQ(Resize::UnmarshalBinary("").error().message(), "stream: resize payload is 0 bytes, want at least 4");
}

// A size over the bound never reaches the screen: a terminal of 65535x65535
// cells would take the host's memory.
TEST(Payload, SizesAreBounded) {
  // The limit is inclusive and holds for columns and rows separately: 1000x1000 decodes, while
  // 1001x24 and 80x1001 each fail through one side alone.
  struct Case {
    uint16_t cols, rows;
    std::string hello_err, resize_err;  // empty: decoded
  } cases[] = {
      {0, 0, "", ""},
      {1000, 1000, "", ""},
      {1001, 24, "stream: hello of 1001x24 exceeds maximum 1000x1000", "stream: resize to 1001x24 exceeds maximum 1000x1000"},
      {80, 1001, "stream: hello of 80x1001 exceeds maximum 1000x1000", "stream: resize to 80x1001 exceeds maximum 1000x1000"},
      {65535, 65535, "stream: hello of 65535x65535 exceeds maximum 1000x1000",
       "stream: resize to 65535x65535 exceeds maximum 1000x1000"},
  };
  for (const Case& c : cases) {
    // MarshalBinary does not check the size, so it can produce the oversized payloads that
    // decoding has to refuse.
    auto hello = Hello::UnmarshalBinary(Hello{1, c.cols, c.rows}.MarshalBinary());
    auto resize = Resize::UnmarshalBinary(Resize{c.cols, c.rows}.MarshalBinary());
    EXPECT_EQ(hello.ok() ? "" : hello.error().message(), c.hello_err);
    EXPECT_EQ(resize.ok() ? "" : resize.error().message(), c.resize_err);
    if (hello.ok()) {
      EXPECT_EQ(std::pair(hello->cols, hello->rows), std::pair(c.cols, c.rows));
    }
    if (resize.ok()) {
      EXPECT_EQ(std::pair(resize->cols, resize->rows), std::pair(c.cols, c.rows));
    }
  }
}

TEST(Payload, Exit) {
  // 130 has the top bit of its last byte set (0x82) and would come back negative if that byte were
  // sign-extended; -1 and INT32_MIN show that the sign survives the trip through unsigned halves.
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
