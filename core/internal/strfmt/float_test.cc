/*
 * Checks FormatFloat against a table of exact texts and by reading its output back.
 */
#include "core/internal/strfmt/float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::strfmt {
namespace {

// The pairs 0.0001 and 1e-5, and 999999.5 and 1e6, sit on either side of the two switches to
// exponent form. Other rows take in negative zero, the smallest and largest positive doubles and
// the special values.
TEST(FormatFloat, Table) {
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {200.5, "200.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {1e-5, "1e-05"},
      {0.00001234, "1.234e-05"},
      {100000, "100000"},
      {999999.5, "999999.5"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {9223372036854775807.0, "9.223372036854776e+18"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.v), c.want) << c.want;
  }
}

TEST(FormatFloat, ReadsBackAsTheSameNumber) {
  for (double v : {0.1 + 0.2, 1.0 / 3, 123.456e-7, 6.02214076e23, 2.5e-300}) {
    // The comparison is exact on purpose: a single digit too few would read back as a neighbouring
    // double.
    EXPECT_EQ(std::strtod(FormatFloat(v).c_str(), nullptr), v) << FormatFloat(v);
  }
}

}  // namespace
}  // namespace corvane::strfmt
