/*
 * Checks pricing against a small hand-made table whose figures can be worked out by head. Sample
 * has one model with every feature but flex and one with flat rates only, so each refusal has a
 * model to trigger it. The tests cover rate choice, search fees, cache savings and overrides in
 * turn.
 */
#include "core/internal/pricing/table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::pricing {
namespace {

Table Sample() {
  Table t;
  Model m;
  static_cast<Rates&>(m) = {2, 8, 0.5, 2.5, 4};
  m.Priority = Rates{4, 16, 1, 5, 8};
  // This tier has priority rates but no flex rates.
  m.Tiers.push_back({272000, Rates{4, 12, 1, 5, 8}, Rates{8, 24, 2, 10, 16}, std::nullopt});
  m.Fast = 6;
  // The "zero" region is there to show that a multiplier of 0 means unpriced.
  m.Geo = {{"us", 1.1}, {"zero", 0}};
  m.WebSearch = 0.01;
  t.Models["m"] = m;
  Model plain;
  static_cast<Rates&>(plain) = {1, 1, 1, 1, 1};
  t.Models["plain"] = plain;
  return t;
}

Usage U(std::string model, int64_t input, int64_t output = 0) {
  Usage u;
  u.Model = std::move(model);
  u.Input = input;
  u.Output = output;
  return u;
}

// A failed ASSERT leaves only this helper, which is enough to keep the empty optional from being
// read.
void Near(std::optional<double> got, double want) {
  ASSERT_TRUE(got.has_value());
  EXPECT_NEAR(*got, want, 1e-9);
}

TEST(TableTest, CostTable) {
  Table t = Sample();
  Usage all = U("m", 1000000, 1000000);
  all.CacheRead = 1000000;
  all.CacheWrite5m = 1000000;
  all.CacheWrite1h = 1000000;
  // Input and the three cache counts make the 4M; output is not part of the prompt. With a million
  // tokens of each kind, the cost is simply the sum of the tier's rates, 30.
  Near(t.Cost(all), 4 + 12 + 1 + 5 + 8);  // prompt of 4M tokens: the tier

  // The threshold itself still gets the base rate of 2; one token more moves the whole prompt to
  // 4.
  Near(t.Cost(U("m", 272000)), 272000 * 2 / 1e6);
  Near(t.Cost(U("m", 272001)), 272001 * 4 / 1e6);

  // At 100,000 tokens the base rate of 2 gives 0.2, priority's 4 gives 0.4, fast speed's factor of
  // 6 gives 1.2 and "us" gives 0.22. An empty want means unpriced.
  struct Case {
    std::string speed, tier, geo;
    std::optional<double> want;  // for 100,000 input tokens
  } cases[] = {
      {"", "", "", 0.2},         {"standard", "auto", "global", 0.2}, {"", "default", "", 0.2},
      {"", "priority", "", 0.4}, {"", "fast", "", 0.4},               {"fast", "", "", 1.2},
      {"", "flex", "", {}},      {"turbo", "", "", {}},               {"", "", "eu", {}},
      {"", "", "zero", {}},      {"", "", "us", 0.22},                {"", "scale", "", {}},
  };
  for (const Case& c : cases) {
    Usage u = U("m", 100000);
    u.Speed = c.speed;
    u.Tier = c.tier;
    u.Geo = c.geo;
    auto got = t.Cost(u);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.speed << "/" << c.tier << "/" << c.geo;
    if (got && c.want) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.speed << "/" << c.tier << "/" << c.geo;
    }
  }
  Usage fast_plain = U("plain", 10);
  fast_plain.Speed = "fast";
  EXPECT_FALSE(t.Cost(fast_plain));
  EXPECT_FALSE(t.Cost(U("unknown", 1)));
}

TEST(TableTest, WebSearches) {
  Table t = Sample();
  Usage u = U("m", 100000);
  u.WebSearch = 3;
  Near(t.Cost(u), 0.2 + 0.03);
  u.Geo = "us";
  // Only the token part is scaled by the region: 0.22 + 0.03 = 0.25.
  Near(t.Cost(u), 0.2 * 1.1 + 0.03);
  Usage p = U("plain", 1000000);
  p.WebSearch = 3;
  // One missing search price makes the whole response unpriced, tokens included.
  EXPECT_FALSE(t.Cost(p));
}

TEST(TableTest, Savings) {
  Table t = Sample();
  Usage u = U("m", 0);
  u.CacheRead = 100000;
  // 100,000 tokens at 1.5 dollars less per million save 0.15.
  Near(t.Savings(u), (2 - 0.5) / 10);
  u.Geo = "eu";
  EXPECT_FALSE(t.Savings(u));
}

TEST(TableTest, WithOverrides) {
  Table t = Sample();
  std::map<std::string, config::ModelPrice> o;
  o["m"].Output = 9;
  o["m"].Fast = 2;
  o["new"].Input = 2;
  o["new"].Output = 8;
  auto got = t.With(o);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->Models.at("m").Output, 9);
  EXPECT_EQ(got->Models.at("m").Fast, 2);
  EXPECT_EQ(got->Models.at("m").Tiers, t.Models.at("m").Tiers);
  // The three cache rates were not given, so they follow the input rate of 2.
  EXPECT_EQ(static_cast<const Rates&>(got->Models.at("new")), (Rates{2, 8, 2, 2, 2}));
  EXPECT_EQ(t.Models.at("m").Output, 8);  // the original is unchanged

  std::map<std::string, config::ModelPrice> half;
  half["new"].Input = 2;
  auto bad = t.With(half);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), R"(pricing.models."new": a model not in the price table needs input and output)");
  std::map<std::string, config::ModelPrice> negative;
  negative["m"].CacheRead = -1;
  auto neg = t.With(negative);
  ASSERT_FALSE(neg.ok());
  EXPECT_EQ(neg.error().message(), R"(pricing.models."m": cache_read -1: must be a finite number, not negative)");
}

}  // namespace
}  // namespace corvane::pricing
