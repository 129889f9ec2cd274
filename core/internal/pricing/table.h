// Table: model prices, and what one model response cost.
//
//   pricing::Table t = pricing::Builtin().With(overrides).value_or(...);
//   std::optional<double> dollars = t.Cost(usage);  // nullopt: unpriced
//
// Rates are US dollars per million tokens. A model may have tiers for large
// prompts (the last tier whose threshold the prompt exceeds wins), rates of
// the priority and flex service tiers, a fast-mode multiplier, multipliers
// per inference region, and a price per web search. A Table never changes
// once built: With makes a new one, so tables are shared by value.
#ifndef CORVANE_PRICING_TABLE_H_
#define CORVANE_PRICING_TABLE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/config/user.h"
#include "core/internal/errs/result.h"

namespace corvane::pricing {

struct Rates {
  double Input = 0;
  double Output = 0;
  double CacheRead = 0;
  double CacheWrite5m = 0;
  double CacheWrite1h = 0;

  friend bool operator==(const Rates&, const Rates&) = default;
};

// Rates for prompts strictly larger than Above tokens.
struct Tier {
  int64_t Above = 0;
  pricing::Rates Rates;
  std::optional<pricing::Rates> Priority;
  std::optional<pricing::Rates> Flex;

  friend bool operator==(const Tier&, const Tier&) = default;
};

struct Model : Rates {
  std::vector<Tier> Tiers;             // ascending by Above
  double Fast = 0;                     // fast-mode multiplier; 0: none
  std::map<std::string, double> Geo;   // multiplier by inference region
  std::optional<pricing::Rates> Priority;
  std::optional<pricing::Rates> Flex;
  double WebSearch = 0;                // dollars per request; 0: unknown

  friend bool operator==(const Model&, const Model&) = default;
};

// What is priced of one model response.
struct Usage {
  std::string Model;
  std::string Speed;  // "", "standard" or "fast"
  std::string Tier;   // "", "auto", "default", "standard", "priority", "fast" or "flex"
  std::string Geo;    // "", "global" or a region name
  int64_t Input = 0;
  int64_t Output = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite5m = 0;
  int64_t CacheWrite1h = 0;
  int64_t WebSearch = 0;
};

struct Table {
  std::map<std::string, Model> Models;  // by model name as the agent reports it

  // A new table with the user's overrides applied; the first failing
  // override in name order is the error:
  //   pricing.models."x": input -1: must be a finite number, not negative
  //   pricing.models."x": a model not in the price table needs input and output
  errs::Result<Table> With(const std::map<std::string, config::ModelPrice>& overrides) const;

  // The dollars a response cost, or nullopt when it cannot be priced (an
  // unknown model, region, speed or service tier, or web searches without
  // a price).
  std::optional<double> Cost(const Usage& u) const;

  // What the cache reads saved against the input rate, or nullopt when the
  // response's rates cannot be chosen.
  std::optional<double> Savings(const Usage& u) const;
};

}  // namespace corvane::pricing

#endif  // CORVANE_PRICING_TABLE_H_
