/*
 * Prices a response in two steps: Choose settles on one set of rates and a multiplier, then Cost
 * or Savings applies them to the token counts. Both share Choose, so a model, region, speed or
 * service tier it refuses is unpriced for both. With builds the table they read by laying
 * overrides over a copy, leaving its own table as it was.
 */
#include "core/internal/pricing/table.h"

#include "core/internal/strfmt/quote.h"

namespace corvane::pricing {
namespace {

// The rates and multiplier a response is priced with.
struct Chosen {
  Rates rates;
  double multiplier = 1;
};

std::optional<Chosen> Choose(const Table& t, const Usage& u) {
  auto it = t.Models.find(u.Model);
  if (it == t.Models.end()) return std::nullopt;
  const Model& m = it->second;
  Chosen c;
  if (!u.Geo.empty() && u.Geo != "global") {
    auto g = m.Geo.find(u.Geo);
    // A region listed with multiplier 0 counts as unpriced, not as free.
    if (g == m.Geo.end() || g->second == 0) return std::nullopt;
    c.multiplier = g->second;
  }
  if (u.Speed == "fast") {
    if (m.Fast == 0) return std::nullopt;
    // The multipliers compound: 1.1 for the region and 6 for fast mode give 6.6.
    c.multiplier *= m.Fast;
  } else if (!u.Speed.empty() && u.Speed != "standard") {
    return std::nullopt;
  }
  Rates base = m;
  std::optional<Rates> priority = m.Priority;
  std::optional<Rates> flex = m.Flex;
  // Cached tokens count towards the prompt's size; output does not.
  int64_t prompt = u.Input + u.CacheRead + u.CacheWrite5m + u.CacheWrite1h;
  // Tiers ascend, so the last match is the highest threshold exceeded. A match also replaces the
  // priority and flex rates, so a tier without flex leaves flex unpriced even if the model has it.
  for (const Tier& tier : m.Tiers) {
    if (tier.Above < prompt) {
      base = tier.Rates;
      priority = tier.Priority;
      flex = tier.Flex;
    }
  }
  if (u.Tier.empty() || u.Tier == "auto" || u.Tier == "default" || u.Tier == "standard") {
    c.rates = base;
  } else if ((u.Tier == "priority" || u.Tier == "fast") && priority) {
    c.rates = *priority;
  } else if (u.Tier == "flex" && flex) {
    c.rates = *flex;
  } else {
    return std::nullopt;
  }
  return c;
}

double D(int64_t n) { return static_cast<double>(n); }

}  // namespace

errs::Result<Table> Table::With(const std::map<std::string, config::ModelPrice>& overrides) const {
  Table out{Models};
  for (const auto& [name, p] : overrides) {
    if (errs::Error err = p.Check()) return errs::Errorf("pricing.models.{}: {}", strfmt::Quote(name), err);
    auto it = out.Models.find(name);
    if (it == out.Models.end()) {
      if (!p.Input || !p.Output) {
        return errs::Errorf("pricing.models.{}: a model not in the price table needs input and output",
                            strfmt::Quote(name));
      }
      Model m;
      // Cache rates start at the input rate, and those given in the override replace them below.
      m.CacheRead = m.CacheWrite5m = m.CacheWrite1h = *p.Input;
      it = out.Models.emplace(name, m).first;
    }
    Model& m = it->second;
    // Only the model's base rates change here; a prompt that reaches a tier is still priced at
    // that tier's rates.
    if (p.Input) m.Input = *p.Input;
    if (p.Output) m.Output = *p.Output;
    if (p.CacheRead) m.CacheRead = *p.CacheRead;
    if (p.CacheWrite5m) m.CacheWrite5m = *p.CacheWrite5m;
    if (p.CacheWrite1h) m.CacheWrite1h = *p.CacheWrite1h;
    if (p.Fast) m.Fast = *p.Fast;
    if (p.WebSearch) m.WebSearch = *p.WebSearch;
  }
  return out;
}

std::optional<double> Table::Cost(const Usage& u) const {
  auto c = Choose(*this, u);
  if (!c) return std::nullopt;
  const Rates& r = c->rates;
  double cost = (D(u.Input) * r.Input + D(u.Output) * r.Output + D(u.CacheRead) * r.CacheRead +
                 D(u.CacheWrite5m) * r.CacheWrite5m + D(u.CacheWrite1h) * r.CacheWrite1h) /
                1e6 * c->multiplier;
  // Added after the multiplier, so region and fast mode do not scale search fees.
  if (u.WebSearch > 0) {
    double price = Models.at(u.Model).WebSearch;
    if (price == 0) return std::nullopt;
    cost += D(u.WebSearch) * price;
  }
  return cost;
}

std::optional<double> Table::Savings(const Usage& u) const {
  auto c = Choose(*this, u);
  if (!c) return std::nullopt;
  return D(u.CacheRead) * (c->rates.Input - c->rates.CacheRead) / 1e6 * c->multiplier;
}

}  // namespace corvane::pricing
