/*
 * Runs ParsePortRange over a table of accepted and refused texts, comparing whole error messages,
 * and checks the text form of one range.
 */
#include "core/internal/config/port_range.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

// The dash rows follow from the cut at the first dash. "-5-10" leaves nothing before it, so the
// first number is missing; "5--10" splits into 5 and -10, two valid integers in the wrong order,
// and so gets the bounds error.
TEST(PortRange, Parse) {
  const struct {
    const char* text;
    PortRange want;  // {0, 0}: an error is expected
    const char* err;
  } cases[] = {
      {"47000-47999", {47000, 47999}, ""},
      {"48000 - 48100", {48000, 48100}, ""},
      {" 1-65535\t", {1, 65535}, ""},
      {"80-80", {80, 80}, ""},
      {"+80-+90", {80, 90}, ""},
      {"abc", {}, "port range \"abc\": want first-last"},
      {"1000", {}, "port range \"1000\": want first-last"},
      {"-5-10", {}, "port range \"-5-10\": want first-last"},
      {"1-x", {}, "port range \"1-x\": want first-last"},
      {"1 0-20", {}, "port range \"1 0-20\": want first-last"},
      {"1-99999999999999999999", {}, "port range \"1-99999999999999999999\": want first-last"},
      {"0-10", {}, "port range \"0-10\": need 1 <= first <= last <= 65535"},
      {"100-99", {}, "port range \"100-99\": need 1 <= first <= last <= 65535"},
      {"1-70000", {}, "port range \"1-70000\": need 1 <= first <= last <= 65535"},
      {"5--10", {}, "port range \"5--10\": need 1 <= first <= last <= 65535"},
  };
  for (const auto& c : cases) {
    auto got = ParsePortRange(c.text);
    // An empty err marks a row that must parse; want is compared only for these.
    if (c.err[0] == '\0') {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(PortRange, String) { EXPECT_EQ((PortRange{47000, 47999}).String(), "47000-47999"); }

}  // namespace
}  // namespace corvane::config
