/*
 * Checks Age on both sides of its limits, such as 59s and 60s, and with a negative value and
 * remainders that must be dropped.
 */
#include "core/internal/cli/age.h"

#include <gtest/gtest.h>

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

TEST(Age, LargestWholeUnit) {
  struct {
    clock::Duration d;
    const char* want;
  } cases[] = {
      {-5s, "0s"}, {0s, "0s"},       {1999ms, "1s"},  {59s, "59s"},     {60s, "1m"},
      {3599s, "59m"}, {1h, "1h"}, {23h + 59min, "23h"}, {24h, "1d"}, {24h * 400 + 23h, "400d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Age(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace corvane::cli
