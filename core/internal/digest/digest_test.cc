/*
 * Compares Sha256Hex with fixed digests for inputs from zero to a million bytes, among them some
 * with NUL and high bytes.
 */
#include "core/internal/digest/digest.h"

#include <gtest/gtest.h>

namespace corvane::digest {
namespace {

TEST(Sha256Hex, KnownDigests) {
  struct Case {
    // The input is a std::string, not a C string, so that cases built with an explicit length keep
    // the bytes after a NUL.
    std::string in, want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Bytes past a NUL and above 0x7f count.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      {std::string("\xff\x00\x80", 3), "ef192b7af54e943f206ab27075ec1805384c972c9959fc5820f1fa7d5268fcef"},
  };
  // Failures print the length, since an input may be huge or unprintable.
  for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.in), c.want) << c.in.size();
}

}  // namespace
}  // namespace corvane::digest
