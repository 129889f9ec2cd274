#include "core/internal/pricing/price_file.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace corvane::pricing {
namespace {

using Json = nlohmann::json;

enum class Base { kInput, kOutput, kCacheRead, kCacheWrite5m, kCacheWrite1h };

// (threshold in tokens, variant "", "priority" or "flex")
using Bucket = std::pair<int64_t, std::string>;
using Prices = std::map<Base, double>;

errs::Result<Json> Decode(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return errs::Errorf("price file: {}", e.what());
  }
}

bool Kept(const Json& entry, std::string* provider) {
  if (!entry.is_object()) return false;
  auto p = entry.find("litellm_provider");
  auto m = entry.find("mode");
  if (p == entry.end() || m == entry.end() || !p->is_string() || !m->is_string()) return false;
  const std::string& prov = p->get_ref<const std::string&>();
  const std::string& mode = m->get_ref<const std::string&>();
  if ((prov != "anthropic" && prov != "openai") || (mode != "chat" && mode != "responses")) return false;
  if (provider) *provider = prov;
  return true;
}

// Splits a price member name into base, threshold and variant; false for
// names of any other form.
bool PriceName(std::string_view name, Base* base, Bucket* bucket) {
  static const std::pair<std::string_view, Base> kBases[] = {
      {"cache_creation_input_token_cost_above_1hr", Base::kCacheWrite1h},
      {"cache_creation_input_token_cost", Base::kCacheWrite5m},
      {"cache_read_input_token_cost", Base::kCacheRead},
      {"input_cost_per_token", Base::kInput},
      {"output_cost_per_token", Base::kOutput},
  };
  std::string_view rest;
  bool found = false;
  for (const auto& [prefix, b] : kBases) {
    if (name.substr(0, prefix.size()) == prefix) {
      *base = b;
      rest = name.substr(prefix.size());
      found = true;
      break;
    }
  }
  if (!found) return false;
  bucket->second.clear();
  for (std::string_view variant : {"_priority", "_flex"}) {
    if (rest.size() >= variant.size() && rest.substr(rest.size() - variant.size()) == variant) {
      bucket->second = std::string(variant.substr(1));
      rest.remove_suffix(variant.size());
      break;
    }
  }
  bucket->first = 0;
  if (rest.empty()) return true;
  constexpr std::string_view kAbove = "_above_", kUnit = "k_tokens";
  if (rest.size() <= kAbove.size() + kUnit.size() || rest.substr(0, kAbove.size()) != kAbove ||
      rest.substr(rest.size() - kUnit.size()) != kUnit) {
    return false;
  }
  std::string_view digits = rest.substr(kAbove.size(), rest.size() - kAbove.size() - kUnit.size());
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > std::numeric_limits<int32_t>::max()) return false;
  }
  if (n <= 0) return false;
  bucket->first = n * 1000;
  return true;
}

double Round6(double v) { return std::round(v * 1e6) / 1e6; }

// A rate or multiplier: finite, 0 to 1000, rounded to six decimals.
std::optional<double> Valid(const Json& v, double scale) {
  if (!v.is_number()) return std::nullopt;
  double x = v.get<double>() * scale;
  if (!std::isfinite(x) || x < 0 || x > 1000) return std::nullopt;
  return Round6(x);
}

std::optional<Rates> MakeRates(const Prices& p, bool anthropic) {
  auto in = p.find(Base::kInput);
  auto out = p.find(Base::kOutput);
  if (in == p.end() || out == p.end()) return std::nullopt;
  Rates r;
  r.Input = in->second;
  r.Output = out->second;
  if (anthropic) {
    r.CacheRead = Round6(0.1 * r.Input);
    r.CacheWrite5m = Round6(1.25 * r.Input);
    r.CacheWrite1h = Round6(2 * r.Input);
  } else {
    r.CacheRead = r.CacheWrite5m = r.Input;
  }
  if (auto it = p.find(Base::kCacheRead); it != p.end()) r.CacheRead = it->second;
  if (auto it = p.find(Base::kCacheWrite5m); it != p.end()) r.CacheWrite5m = it->second;
  if (!anthropic) r.CacheWrite1h = r.CacheWrite5m;
  if (auto it = p.find(Base::kCacheWrite1h); it != p.end()) r.CacheWrite1h = it->second;
  return r;
}

std::optional<Rates> RatesOf(const std::map<Bucket, Prices>& buckets, const Bucket& b, bool anthropic) {
  auto it = buckets.find(b);
  if (it == buckets.end()) return std::nullopt;
  return MakeRates(it->second, anthropic);
}

std::optional<Model> ParseModel(const Json& entry, bool anthropic) {
  std::map<Bucket, Prices> buckets;
  for (auto e = entry.begin(); e != entry.end(); ++e) {
    const std::string& name = e.key();
    const Json& value = e.value();
    Base base;
    Bucket bucket;
    if (value.is_null() || !PriceName(name, &base, &bucket)) continue;
    auto rate = Valid(value, 1e6);
    if (!rate) return std::nullopt;
    buckets[bucket][base] = *rate;
  }
  Model m;
  auto rates = RatesOf(buckets, {0, ""}, anthropic);
  if (!rates) return std::nullopt;
  static_cast<Rates&>(m) = *rates;
  m.Priority = RatesOf(buckets, {0, "priority"}, anthropic);
  m.Flex = RatesOf(buckets, {0, "flex"}, anthropic);
  for (const auto& [bucket, prices] : buckets) {  // ascending by threshold
    if (bucket.first <= 0 || !bucket.second.empty()) continue;
    auto tier_rates = MakeRates(prices, anthropic);
    if (!tier_rates) continue;
    m.Tiers.push_back({bucket.first, *tier_rates, RatesOf(buckets, {bucket.first, "priority"}, anthropic),
                       RatesOf(buckets, {bucket.first, "flex"}, anthropic)});
  }
  if (auto it = entry.find("provider_specific_entry"); it != entry.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    for (auto e = it->begin(); e != it->end(); ++e) {
      const std::string& name = e.key();
      const Json& value = e.value();
      if (value.is_null()) continue;
      if (!value.is_number()) {
        if (name == "fast") return std::nullopt;
        continue;
      }
      auto x = Valid(value, 1);
      if (!x) return std::nullopt;
      if (name == "fast") {
        m.Fast = *x;
      } else {
        m.Geo[name] = *x;
      }
    }
  }
  if (auto it = entry.find("search_context_cost_per_query"); it != entry.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    if (auto medium = it->find("search_context_size_medium"); medium != it->end() && !medium->is_null()) {
      auto x = Valid(*medium, 1);
      if (!x) return std::nullopt;
      m.WebSearch = *x;
    }
  }
  return m;
}

}  // namespace

errs::Result<std::string> Filter(std::string_view raw) {
  auto doc = Decode(raw);
  if (!doc.ok()) return doc.error();
  if (doc->is_null()) return errs::New("price file: not a JSON object");
  if (!doc->is_object()) return errs::New("price file: expected a JSON object");
  Json kept = Json::object();
  for (auto e = doc->begin(); e != doc->end(); ++e) {
    if (Kept(e.value(), nullptr)) kept[e.key()] = std::move(e.value());
  }
  try {
    return kept.dump(4) + "\n";
  } catch (const Json::exception& e) {
    return errs::Errorf("price file: {}", e.what());
  }
}

errs::Result<Table> Parse(std::string_view filtered) {
  auto doc = Decode(filtered);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return errs::New("price file: expected a JSON object");
  Table t;
  int anthropic = 0, openai = 0;
  for (auto e = doc->cbegin(); e != doc->cend(); ++e) {  // ascending byte order
    const std::string& name = e.key();
    const Json& entry = e.value();
    std::string provider;
    if (!Kept(entry, &provider)) continue;
    std::string key = name;
    std::string prefix = provider + "/";
    if (key.substr(0, prefix.size()) == prefix) {
      std::string bare = key.substr(prefix.size());
      if (doc->contains(bare)) continue;
      key = bare;
    }
    auto model = ParseModel(entry, provider == "anthropic");
    if (!model) continue;
    t.Models[key] = std::move(*model);
    (provider == "anthropic" ? anthropic : openai)++;
  }
  if (anthropic < 3 || openai < 3) {
    return errs::Errorf("price file looks incomplete: {} Anthropic and {} OpenAI models", anthropic, openai);
  }
  return t;
}

const Table& Builtin() {
  static const Table* table = [] {
    auto t = Parse(BuiltinFile());
    return new Table(t.ok() ? std::move(*t) : Table{});
  }();
  return *table;
}

}  // namespace corvane::pricing
